// The real executable under Xvfb with an XEmbed tray (trayer) and a
// StatusNotifierWatcher on a private bus, the watcher going and coming as a
// panel's does when it restarts.
#include "platform/PrivateDBus.h"
#include "platform/gui/FakeWatcher.h"
#include "platform/gui/StatusNotifierItem.h"
#include "support/TestSupport.h"
#include "support/XcbProperties.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// Whether a window of the process sits inside another program's window: the
// tray has docked it.
bool docked(xcb_connection_t *c, xcb_window_t window, xcb_atom_t pidAtom, uint32_t pid, int depth = 0)
{
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!tree)
        return false;
    bool found = false;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
        found = (depth > 0 && xcbCardinal(c, children[i], pidAtom) == pid) ||
                docked(c, children[i], pidAtom, pid, depth + 1);
    std::free(tree);
    return found;
}

} // namespace

TEST(XEmbedTrayProcess, WhileTheWatcherIsGoneTheItemDocksInTheXEmbedTrayAndLeavesItWhenTheWatcherReturns)
{
    QProcess server;
    const QString display = startXvfb(server, QStringLiteral("1024x640x24"));
    ASSERT_FALSE(display.isEmpty()) << "no Xvfb";
    xcb_connection_t *c = xcb_connect(display.toLatin1().constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t pidAtom = xcbAtom(c, "_NET_WM_PID");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    useX11Display(env, display);
    QProcess tray;
    tray.setProcessEnvironment(env);
    tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                          QStringLiteral("right"), QStringLiteral("--widthtype"),
                                          QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("100")});
    ASSERT_TRUE(tray.waitForStarted()) << "no trayer";
    const xcb_atom_t selection = xcbAtom(c, "_NET_SYSTEM_TRAY_S0");
    ASSERT_TRUE(waitUntil([&] {
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
        const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
        return owned;
    }));

    PrivateDBus bus;
    QDBusConnection panel = bus.connect(QStringLiteral("panel"));
    ASSERT_TRUE(panel.isConnected());
    QObject watcherObject;
    auto *watcher = new FakeWatcher(&watcherObject);
    ASSERT_TRUE(panel.registerObject(StatusNotifierItem::watcherPath, &watcherObject));
    ASSERT_TRUE(panel.registerService(StatusNotifierItem::watcherService));

    QTemporaryDir home;
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(QUILLFEN_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted());
    const auto pid = uint32_t(app.processId());
    ASSERT_TRUE(waitUntil([&] { return !watcher->items.isEmpty(); }, 30000));
    EXPECT_FALSE(docked(c, root, pidAtom, pid));

    watcher->items.clear();
    ASSERT_TRUE(panel.unregisterService(StatusNotifierItem::watcherService));
    EXPECT_TRUE(waitUntil([&] { return docked(c, root, pidAtom, pid); }));

    ASSERT_TRUE(panel.registerService(StatusNotifierItem::watcherService));
    EXPECT_TRUE(waitUntil([&] { return !watcher->items.isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return !docked(c, root, pidAtom, pid); }));

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0);
    tray.terminate();
    tray.waitForFinished(5000);
    xcb_disconnect(c);
    server.terminate();
    server.waitForFinished(5000);
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
}
