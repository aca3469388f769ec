// The executable in a Wayland session: weston's headless backend, with and
// without Xwayland, in a runtime folder of the test's own. Qt's Wayland
// platform (qt6-wayland) is installed, so Qt alone would take it here.
#include "platform/UserDefaults.h"
#include "platform/WaylandSession.h"
#include "platform/gui/StatusItem.h"
#include "settings/TimerPersistence.h"
#include "support/TestSupport.h"
#include "support/XcbProperties.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace
{

class WaylandSessionProcess : public ::testing::Test
{
protected:
    // Starts weston and gives the X display of its Xwayland (":N"), or "-"
    // once it listens without one; empty when it did not start.
    QString startWeston(bool xwayland)
    {
        // QTemporaryDir makes the folder 0700, as a runtime folder must be.
        const QString log = m_runtime.filePath(QStringLiteral("weston.log"));
        QStringList arguments{QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--no-config"),
                              QStringLiteral("--idle-time=0"), QStringLiteral("--socket=") + socket,
                              QStringLiteral("--log=") + log};
        if (xwayland) {
            arguments << QStringLiteral("--xwayland");
            // Weston binds Xwayland's socket there but, unlike an X server,
            // does not make the folder; a fresh machine has none yet.
            if (::mkdir("/tmp/.X11-unix", 01777) == 0)
                ::chmod("/tmp/.X11-unix", 01777);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
            env.remove(QLatin1String(name));
        m_weston.setProcessEnvironment(env);
        m_weston.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_weston.start(QStringLiteral("weston"), arguments);
        if (!m_weston.waitForStarted(10000))
            return {};
        QString display;
        const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
        waitUntil(
            [&] {
                if (!QFile::exists(m_runtime.filePath(socket)))
                    return false;
                if (!xwayland) {
                    display = QStringLiteral("-");
                    return true;
                }
                QFile file(log);
                if (file.open(QIODevice::ReadOnly))
                    display = listening.match(QString::fromUtf8(file.readAll())).captured(1);
                return !display.isEmpty();
            },
            20000);
        return display;
    }

    // The executable in that session, with the user's choice of no platform.
    void startApp(const QString &display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        if (display.startsWith(QLatin1Char(':')))
            useX11Display(env, display);
        else
            env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_app.setProcessEnvironment(env);
        m_app.start(QStringLiteral(QUILLFEN_EXECUTABLE), {});
    }

    void TearDown() override
    {
        for (QProcess *process : {&m_app, &m_weston}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    const QString socket = QStringLiteral("quillfen-test");
    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
    QProcess m_weston;
    QProcess m_app;
};

// Whether the process has a mapped window on the X server that covers its
// whole screen.
bool coversTheScreen(xcb_connection_t *c, uint32_t pid)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    if (!tree)
        return false;
    const xcb_atom_t pidAtom = xcbAtom(c, "_NET_WM_PID");
    bool found = false;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        if (xcbCardinal(c, children[i], pidAtom) != pid)
            continue;
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        found = g && a && g->width == screen->width_in_pixels && g->height == screen->height_in_pixels &&
                a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(g);
        std::free(a);
    }
    std::free(tree);
    return found;
}

} // namespace

TEST_F(WaylandSessionProcess, WithXwaylandTheBreakScreenIsAnX11WindowThatCoversTheScreen)
{
    const QString display = startWeston(true);
    ASSERT_TRUE(display.startsWith(QLatin1Char(':'))) << "weston with Xwayland did not start";
    {
        // An interval that ran out while the application was not running:
        // the break screens come at once.
        UserDefaults d(m_home.filePath(QStringLiteral(".config/Quillfen/defaults.sqlite3")));
        d.setInteger(TimerPersistence::remainingSecondsKey, 1500);
        d.setBool(TimerPersistence::isUserPausedKey, false);
        d.setDouble(TimerPersistence::intervalStartKey, double(QDateTime::currentSecsSinceEpoch() - 2000));
    }
    startApp(display);
    ASSERT_TRUE(m_app.waitForStarted());

    xcb_connection_t *c = xcb_connect(display.toLatin1().constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const auto pid = uint32_t(m_app.processId());
    EXPECT_TRUE(waitUntil([&] { return coversTheScreen(c, pid) || m_app.state() == QProcess::NotRunning; }, 30000) &&
                m_app.state() == QProcess::Running)
        << m_app.readAllStandardError().constData();
    xcb_disconnect(c);
    m_app.terminate();
    ASSERT_TRUE(m_app.waitForFinished(10000));
    EXPECT_EQ(m_app.exitCode(), 0);
    EXPECT_FALSE(m_app.readAllStandardError().contains(WaylandSession::noX11Message().toUtf8()));
}

TEST_F(WaylandSessionProcess, WithoutX11ItSaysSoInOneLineAndGoesOnWithNothingElseToSay)
{
    ASSERT_EQ(startWeston(false), QStringLiteral("-")) << "weston did not start";
    {
        // The break screens come at once and fade in: windows that take no
        // opacity there, and no XEmbed tray to show the item.
        UserDefaults d(m_home.filePath(QStringLiteral(".config/Quillfen/defaults.sqlite3")));
        d.setInteger(TimerPersistence::remainingSecondsKey, 1500);
        d.setBool(TimerPersistence::isUserPausedKey, false);
        d.setDouble(TimerPersistence::intervalStartKey, double(QDateTime::currentSecsSinceEpoch() - 2000));
    }
    startApp({});
    ASSERT_TRUE(m_app.waitForStarted());
    // The tray's line comes once the launch has run, well after ours.
    const QByteArray launched = StatusItem::noTrayMessage().toUtf8();
    QByteArray errors;
    waitUntil(
        [&] {
            errors += m_app.readAllStandardError();
            return errors.contains(launched) || m_app.state() == QProcess::NotRunning;
        },
        30000);
    // The fades of the break screens run meanwhile and end.
    waitUntil(
        [&] {
            errors += m_app.readAllStandardError();
            return m_app.state() == QProcess::NotRunning;
        },
        1500);
    EXPECT_EQ(m_app.state(), QProcess::Running);
    const QString expected =
        WaylandSession::noX11Message() + QLatin1Char('\n') + StatusItem::noTrayMessage() + QLatin1Char('\n');
    EXPECT_EQ(QString::fromUtf8(errors).toStdString(), expected.toStdString());
}
