// The executable under a real X server (Xvfb): what its overlay windows ask
// the server to report, what they show, and that a gradient stays mapped
// between blinks.
#include "app/EdgeGradientView.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"
#include "settings/TimerPersistence.h"
#include "support/X11Probe.h"
#include "support/XcbProperties.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

namespace
{

struct OverlayState {
    xcb_window_t window = 0;
    bool viewable = false;
    uint32_t eventMasks = 0;
    std::optional<uint32_t> opacity;
};

// The full-screen window of the process, if it has one.
std::optional<OverlayState> overlayOf(xcb_connection_t *c, uint32_t pid)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return std::nullopt;
    std::optional<OverlayState> found;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        const xcb_window_t w = children[i];
        if (xcbCardinal(c, w, xcbAtom(c, "_NET_WM_PID")) != pid)
            continue;
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        const bool fullScreen = g && g->width == 1440 && g->height == 900;
        std::free(g);
        if (!fullScreen)
            continue;
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        if (!a)
            continue;
        found = OverlayState{w, a->map_state == XCB_MAP_STATE_VIEWABLE, a->all_event_masks,
                             xcbCardinal(c, w, xcbAtom(c, "_NET_WM_WINDOW_OPACITY"))};
        std::free(a);
    }
    std::free(tree);
    return found;
}

} // namespace

TEST(X11Overlay, TheGradientWindowAsksForNoPropertyEventsAndStaysMappedBetweenBlinks)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "no Xvfb here";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // The server picks a free display and writes its number.
    QProcess server;
    server.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec \"$0\" -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>\"$1\""), xvfb,
                  dir.filePath(QStringLiteral("display"))});
    ASSERT_TRUE(server.waitForStarted());
    QString display;
    ASSERT_TRUE(waitUntil([&] {
        QFile f(dir.filePath(QStringLiteral("display")));
        if (f.open(QIODevice::ReadOnly))
            display = QString::fromLatin1(f.readAll()).trimmed();
        return !display.isEmpty();
    }));

    // An interval with 14 seconds left: blinks at 12 and 10.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("home/.config/Quillfen"))));
    {
        UserDefaults d(dir.filePath(QStringLiteral("home/.config/Quillfen/defaults.sqlite3")));
        d.setInteger(TimerPersistence::remainingSecondsKey, 14);
        d.setBool(TimerPersistence::isUserPausedKey, false);
        d.setDouble(TimerPersistence::intervalStartKey, double(QDateTime::currentSecsSinceEpoch()) - 1500 + 14 + 0.5);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.filePath(QStringLiteral("home")));
    env.insert("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("home/.config")));
    env.insert("XDG_DATA_HOME", dir.filePath(QStringLiteral("home/.local/share")));
    useX11Display(env, QLatin1Char(':') + display);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(QUILLFEN_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted());

    xcb_connection_t *c = xcb_connect((QLatin1Char(':') + display).toLatin1().constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const auto pid = uint32_t(app.processId());
    std::optional<OverlayState> state;
    const auto lit = [&] {
        state = overlayOf(c, pid);
        return state && state->viewable && state->opacity && *state->opacity > 0;
    };
    // The blink at 12 seconds left lights it...
    ASSERT_TRUE(waitUntil(lit, 15000));
    EXPECT_EQ(state->eventMasks & XCB_EVENT_MASK_PROPERTY_CHANGE, 0u);
    EXPECT_NE(state->eventMasks & XCB_EVENT_MASK_STRUCTURE_NOTIFY, 0u);
    // It shows the gradient of the solid phase's edge opacity, drawn in one
    // pass, whatever the blink's peak (the window's opacity carries that).
    const QSize screen(1440, 900);
    QImage gradient(screen, QImage::Format_ARGB32_Premultiplied);
    gradient.fill(Qt::transparent);
    {
        QPainter painter(&gradient);
        EdgeGradientView::paintPicture(painter, screen, Settings::shared().gradientColor(),
                                       EdgeGradientView::solidIntensity());
    }
    EXPECT_EQ(windowPixels(c, state->window, screen), gradient);
    // ...and once it has faded out, it stays mapped for the next one. The
    // server sees the steps of the fade, not only its ends.
    std::set<uint32_t> seen;
    ASSERT_TRUE(waitUntil(
        [&] {
            state = overlayOf(c, pid);
            if (state && state->opacity)
                seen.insert(*state->opacity);
            return state && state->opacity == 0u;
        },
        15000));
    EXPECT_TRUE(state->viewable);
    EXPECT_GE(seen.size(), 4u);
    ASSERT_TRUE(waitUntil(lit, 15000));

    xcb_disconnect(c);
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(10000));
    server.terminate();
    server.waitForFinished(5000);
}
