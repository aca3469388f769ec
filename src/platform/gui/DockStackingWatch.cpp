/*
 * Raises the kept widgets again whenever an X11 dock window is mapped or restacked. The Watch
 * object, made once through watch(), adds substructure notifications to the root window's event
 * mask and filters the native xcb events that Qt receives. When the root reports that a window was
 * mapped or configured, that window is checked first against the kept widgets and then against its
 * _NET_WM_WINDOW_TYPE property. The type answers are cached until the window is destroyed. A dock
 * found this way queues one raise of the visible kept widgets. Without an X11 connection no watch
 * is made, and keepAbove() does nothing.
 */
#include "platform/gui/DockStackingWatch.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>

#if defined(QUILLFEN_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define QUILLFEN_DOCK_WATCH 1
#endif

#include <cstdlib>
#include <cstring>

namespace
{

class Watch : public QAbstractNativeEventFilter
{
public:
    explicit Watch(xcb_connection_t *connection) : m_connection(connection)
    {
        // The first screen's root window, whose child windows are the top-level windows whose
        // notifications are watched.
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        m_root = screen->root;
        m_dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        m_type = atom("_NET_WM_WINDOW_TYPE");
        // Added to what Qt selects on the root, never in its place.
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, m_root), nullptr);
        // Keeps the mask already set on the root; if the query fails, only substructure
        // notifications are selected.
        const uint32_t mask =
            (attributes ? attributes->your_event_mask : 0) | uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        std::free(attributes);
        xcb_change_window_attributes(connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }

    void add(QWidget *window)
    {
        // Entries whose widget was deleted have turned null and are dropped first. A window that
        // is added twice keeps its first place in the order.
        m_windows.removeAll(nullptr);
        if (!m_windows.contains(window))
            m_windows.append(window);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<xcb_generic_event_t *>(message);
        xcb_window_t window = 0;
        // The top bit marks an event sent by another client, so masking it handles such events
        // like those from the server.
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY: {
            const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
            // Only notifications delivered for the root, which concern its child windows, name a
            // window. Otherwise window stays zero and nothing is checked.
            if (map->event == m_root)
                window = map->window;
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
            if (configure->event == m_root)
                window = configure->window;
            break;
        }
        case XCB_DESTROY_NOTIFY:
            // Forgets the cached type, so a window id that is reused later is asked again.
            m_isDock.remove(reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window);
            break;
        default:
            break;
        }
        // Our own windows are skipped before any property query to the server.
        if (window && !isOurs(window) && isDock(window))
            scheduleRaise();
        // Returning false lets Qt handle every event as usual.
        return false;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    bool isOurs(xcb_window_t window) const
    {
        for (const QPointer<QWidget> &kept : m_windows) {
            if (kept && kept->internalWinId() == window)
                return true;
        }
        return false;
    }

    // Asked once per window; a window keeps its type.
    bool isDock(xcb_window_t window)
    {
        if (auto known = m_isDock.constFind(window); known != m_isDock.cend())
            return *known;
        bool dock = false;
        // Reads at most 32 atoms, since the length is counted in 32-bit units. No reply or a
        // format other than 32 means the window counts as not a dock.
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_type, XCB_ATOM_ATOM, 0, 32), nullptr);
        if (reply && reply->format == 32) {
            const auto *types = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            for (int i = 0; i < count && !dock; ++i)
                dock = types[i] == m_dock;
        }
        std::free(reply);
        // A false answer is cached too, and stays until the window's DestroyNotify arrives.
        m_isDock.insert(window, dock);
        return dock;
    }

    // Once per turn of the event loop, after the dock's burst of events.
    void scheduleRaise()
    {
        // A dock's burst of map and configure events queues only one raise.
        if (m_raiseQueued)
            return;
        m_raiseQueued = true;
        // A zero delay runs the raise after the events already pending. The lambda uses this, so
        // the watch must exist when the timer fires.
        QTimer::singleShot(0, qApp, [this] {
            m_raiseQueued = false;
            // Raised in the order they were added, so the last one added ends on top.
            for (const QPointer<QWidget> &kept : std::as_const(m_windows)) {
                if (kept && kept->isVisible())
                    kept->raise();
            }
        });
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
    xcb_atom_t m_dock = XCB_ATOM_NONE;
    xcb_atom_t m_type = XCB_ATOM_NONE;
    QList<QPointer<QWidget>> m_windows;
    QHash<xcb_window_t, bool> m_isDock;
    bool m_raiseQueued = false;
};

Watch *watch()
{
    // Made on the first call. A null result is kept as well, so a platform without X11 is never
    // asked again.
    static Watch *instance = []() -> Watch * {
        auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return nullptr;
        auto *created = new Watch(x11->connection());
        qApp->installNativeEventFilter(created);
        // Lives as long as the application's event loop can call it.
        QObject::connect(qApp, &QObject::destroyed, [created] { delete created; });
        return created;
    }();
    return instance;
}

} // namespace

namespace DockStackingWatch
{

void keepAbove(QWidget *window)
{
    if (Watch *w = watch())
        w->add(window);
}

bool isWatching()
{
    return watch() != nullptr;
}

} // namespace DockStackingWatch
