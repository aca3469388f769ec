/*
 * Puts the tray item on the session bus as an org.kde.StatusNotifierItem and keeps the hosts told
 * of what changes. The constructor takes a numbered service name, exports the object and asks the
 * watcher whether a host is registered. A yes, a later StatusNotifierHostRegistered signal or a
 * watcher that registers again all lead to RegisterStatusNotifierItem. Each setter compares the
 * new value with the stored one and emits its change signal only when they differ. Icons travel as
 * SniPixmap structures through the streaming operators, which registerTypes must make known before
 * a host reads a property.
 */
#include "platform/gui/StatusNotifierItem.h"

#include "platform/gui/DBusMenuExporter.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QMenu>
#include <QtEndian>

SniPixmap SniPixmap::fromImage(const QImage &image)
{
    // Converting first gives one known 32-bit layout per pixel, whatever format the caller passed
    // in.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap;
    pixmap.width = argb.width();
    pixmap.height = argb.height();
    // Four bytes per pixel, so a 22 by 22 picture takes 1936 bytes; the cast to qsizetype before
    // multiplying keeps a large image from overflowing int.
    pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto *out = reinterpret_cast<uchar *>(pixmap.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        // Each QRgb is written big-endian, so the bytes of a pixel come out as alpha, red, green,
        // blue whatever the host's byte order.
        for (int x = 0; x < argb.width(); ++x, out += 4)
            qToBigEndian<quint32>(line[x], out);
    }
    return pixmap;
}

QDBusArgument &operator<<(QDBusArgument &argument, const SniPixmap &pixmap)
{
    // The field order here has to match operator>> exactly, since the structure is read back field
    // by field.
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &toolTip)
{
    argument.beginStructure();
    // The order is icon name, pixmaps, title, text, and the reader below keeps the same order.
    argument << toolTip.iconName << toolTip.icon << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.icon >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

namespace
{

bool samePixmaps(const SniPixmapList &a, const SniPixmapList &b)
{
    // Comparing the sizes first keeps b[i] in range in the loop.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].bytes != b[i].bytes)
            return false;
    }
    return true;
}

} // namespace

StatusNotifierItem::StatusNotifierItem(const QDBusConnection &connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    registerTypes();
    // The counter lives for the whole process, so a second item made later gets a new number (the
    // -2 name) and does not clash with the first.
    static int items = 0;
    m_service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++items);
    // The object is exported before the name is taken, so a host that sees the name can read the
    // properties at once.
    m_connection.registerObject(itemPath, this, QDBusConnection::ExportAllContents);
    m_connection.registerService(m_service);

    // A watcher that comes (back) or gains a host is told of the item again.
    auto *watcher =
        new QDBusServiceWatcher(watcherService, m_connection, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierItem::askWatcherForHost);
    m_connection.connect(watcherService, watcherPath, watcherInterface, QStringLiteral("StatusNotifierHostRegistered"),
                         this, SLOT(registerWithWatcher()));
    // Asked once here as well, because a watcher already on the bus never raises
    // serviceRegistered.
    askWatcherForHost();
}

StatusNotifierItem::~StatusNotifierItem()
{
    m_connection.disconnect(watcherService, watcherPath, watcherInterface,
                            QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(registerWithWatcher()));
    m_connection.unregisterService(m_service);
    m_connection.unregisterObject(itemPath);
}

void StatusNotifierItem::registerTypes()
{
    // The static lambda runs these registrations once per process, however many items are made.
    static const bool registered = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        qRegisterMetaType<SniPixmapList>("SniPixmapList");
        return true;
    }();
    Q_UNUSED(registered);
    DBusMenuExporter::registerTypes();
}

bool StatusNotifierItem::watcherPresent(const QDBusConnection &connection)
{
    if (!connection.isConnected() || !connection.interface())
        return false;
    // A failed isServiceRegistered reply gives a default value, so it counts as no watcher.
    return connection.interface()->isServiceRegistered(watcherService).value();
}

void StatusNotifierItem::askWatcherForHost()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Properties.Get takes the interface name, then the property name.
    get.setArguments({watcherInterface, QStringLiteral("IsStatusNotifierHostRegistered")});
    auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // An error reply neither registers nor reports a missing host. Only a clear false from the
        // watcher reaches the handler.
        if (!reply.isError() && reply.value().variant().toBool())
            registerWithWatcher();
        else if (!reply.isError() && m_hostMissing)
            m_hostMissing();
    });
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherInterface,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call.setArguments({m_service});
    auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *reply) {
        reply->deleteLater();
        // m_registered is only ever set to true here; nothing in this class sets it back.
        if (!reply->isError())
            m_registered = true;
    });
}

void StatusNotifierItem::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    // Hosts get the new status string, "Active" or "Passive", with the signal.
    emit NewStatus(Status());
}

void StatusNotifierItem::setIconImages(const QList<QImage> &images)
{
    SniPixmapList icon;
    for (const QImage &image : images)
        icon << SniPixmap::fromImage(image);
    // The pixmaps are compared byte for byte, so drawing the same picture again sends no NewIcon.
    if (samePixmaps(icon, m_icon))
        return;
    m_icon = icon;
    emit NewIcon();
}

void StatusNotifierItem::setToolTip(const QString &title, const QString &text)
{
    if (title == m_toolTip.title && text == m_toolTip.text)
        return;
    m_toolTip.title = title;
    m_toolTip.text = text;
    emit NewToolTip();
}

void StatusNotifierItem::setLabel(const QString &label, const QString &guide)
{
    if (label == m_label && guide == m_labelGuide)
        return;
    m_label = label;
    m_labelGuide = guide;
    emit XAyatanaNewLabel(m_label, m_labelGuide);
}

void StatusNotifierItem::setMenu(QMenu *menu)
{
    if (menu == m_menu)
        return;
    // The old exporter is deleted before the new one is made, so the two never hold menuPath at
    // the same time.
    delete m_menuExporter;
    m_menuExporter = nullptr;
    m_menu = menu;
    if (menu)
        m_menuExporter = new DBusMenuExporter(menu, m_connection, menuPath, this);
}

QDBusObjectPath StatusNotifierItem::Menu() const
{
    // With no exporter the path is the root, which hosts read as no menu.
    return QDBusObjectPath(m_menuExporter ? menuPath : QStringLiteral("/"));
}

// Hosts that do not read the exported menu ask for it here.
void StatusNotifierItem::ContextMenu(int x, int y)
{
    // A menu request handler takes precedence; the QMenu pops up directly only when no handler is
    // set.
    if (m_menuRequested)
        m_menuRequested(QPoint(x, y));
    else if (m_menu)
        m_menu->popup(QPoint(x, y));
}

// The item has no window to raise: a click opens the menu, as a right click does.
void StatusNotifierItem::Activate(int x, int y)
{
    ContextMenu(x, y);
}

void StatusNotifierItem::SecondaryActivate(int x, int y)
{
    // Both calls are accepted from hosts and ignored.
    Q_UNUSED(x);
    Q_UNUSED(y);
}

void StatusNotifierItem::Scroll(int delta, const QString &orientation)
{
    Q_UNUSED(delta);
    Q_UNUSED(orientation);
}
