/*
 * Checks how WaylandSession picks a Qt platform from session variables and command-line arguments,
 * and how prepare applies that choice to this process. environment() builds the variable sets for
 * both tests, with a null pointer meaning a variable is absent. The first test runs a table
 * through choose() alone. The second sets those variables on the real process through
 * ProcessEnvironment, calls prepare(), then reads back QT_QPA_PLATFORM and the captured log lines.
 */
#include "platform/WaylandSession.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace WaylandSession
{
// Indexes names by the enum's integer value, so the array's order must follow the order of
// Platform's enumerators; gtest uses this to print a failing value by name instead of as a number.
void PrintTo(Platform platform, std::ostream *out)
{
    const char *const names[] = {"asChosen", "xcb", "noX11"};
    *out << names[int(platform)];
}
} // namespace WaylandSession

namespace
{

using WaylandSession::Platform;

// A null argument leaves the variable out entirely, while an empty string inserts it set but
// empty; the cases rely on this to tell "no DISPLAY" from "empty DISPLAY".
QProcessEnvironment environment(const char *sessionType, const char *waylandDisplay, const char *display,
                                const char *qtPlatform)
{
    QProcessEnvironment env;
    const std::pair<const char *, const char *> values[] = {{"XDG_SESSION_TYPE", sessionType},
                                                            {"WAYLAND_DISPLAY", waylandDisplay},
                                                            {"DISPLAY", display},
                                                            {"QT_QPA_PLATFORM", qtPlatform}};
    for (const auto &[name, value] : values)
        if (value)
            env.insert(QLatin1String(name), QLatin1String(value));
    return env;
}

// Sets or clears the variables of this process while it lives.
class ProcessEnvironment
{
public:
    // Saves each variable's old value and whether it was set at all before replacing it, because
    // qgetenv gives an empty array for both unset and empty variables.
    explicit ProcessEnvironment(const QProcessEnvironment &env)
    {
        for (const char *name : names) {
            m_old.append(qgetenv(name));
            m_had.append(qEnvironmentVariableIsSet(name));
            if (env.contains(QLatin1String(name)))
                qputenv(name, env.value(QLatin1String(name)).toLocal8Bit());
            else
                qunsetenv(name);
        }
    }
    // Puts back exactly what the constructor saw: variables that were set get their old value, the
    // rest are unset again.
    ~ProcessEnvironment()
    {
        for (qsizetype i = 0; i < qsizetype(std::size(names)); ++i)
            m_had.at(i) ? qputenv(names[i], m_old.at(i)) : qunsetenv(names[i]);
    }

private:
    // Only these four variables are saved and replaced; any other variable in the given
    // environment is ignored.
    static constexpr const char *names[] = {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"};
    QList<QByteArray> m_old;
    QList<bool> m_had;
};

} // namespace

TEST(WaylandSession, AWaylandSessionRunsOnXwaylandUnlessThereIsNoneOrTheUserChoseAPlatform)
{
    const QStringList none{QStringLiteral("quillfen")};
    const struct {
        const char *name;
        QProcessEnvironment env;
        QStringList arguments;
        Platform platform;
    } cases[] = {
        {"X11 session", environment("x11", nullptr, ":0", nullptr), none, Platform::asChosen},
        {"no display at all", environment(nullptr, nullptr, nullptr, nullptr), none, Platform::asChosen},
        {"Wayland with Xwayland", environment("wayland", "wayland-0", ":0", nullptr), none, Platform::xcb},
        {"only the session type", environment("wayland", nullptr, ":1", nullptr), none, Platform::xcb},
        {"only WAYLAND_DISPLAY", environment(nullptr, "wayland-1", ":1", nullptr), none, Platform::xcb},
        {"empty WAYLAND_DISPLAY", environment("x11", "", ":0", nullptr), none, Platform::asChosen},
        {"Wayland without X11", environment("wayland", "wayland-0", nullptr, nullptr), none, Platform::noX11},
        {"empty DISPLAY", environment("wayland", "wayland-0", "", nullptr), none, Platform::noX11},
        {"QT_QPA_PLATFORM chosen", environment("wayland", "wayland-0", ":0", "wayland"), none, Platform::asChosen},
        {"chosen without X11", environment("wayland", "wayland-0", nullptr, "wayland"), none, Platform::asChosen},
        // Qt takes an empty value for none.
        {"empty QT_QPA_PLATFORM", environment("wayland", "wayland-0", ":0", ""), none, Platform::xcb},
        {"-platform",
         environment("wayland", "wayland-0", ":0", nullptr),
         {"quillfen", "-platform", "wayland"},
         Platform::asChosen},
        {"--platform",
         environment("wayland", "wayland-0", nullptr, nullptr),
         {"quillfen", "--platform", "wayland"},
         Platform::asChosen},
        // Qt reads neither as a choice.
        {"-platform without a value",
         environment("wayland", "wayland-0", ":0", nullptr),
         {"quillfen", "-platform"},
         Platform::xcb},
        {"-platformtheme",
         environment("wayland", "wayland-0", ":0", nullptr),
         {"quillfen", "-platformtheme", "gtk3"},
         Platform::xcb},
    };
    for (const auto &c : cases) {
        // Names the case in any failure message, since one loop checks every row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WaylandSession::choose(c.env, c.arguments), c.platform);
    }
}

TEST(WaylandSession, PrepareSetsXcbForThisProcessOrSaysOnceThatThereIsNoX11)
{
    char program[] = "quillfen";
    char *argv[] = {program, nullptr};
    {
        // Each block has its own ProcessEnvironment, so the variables are restored before the next
        // block sets its own.
        ProcessEnvironment env(environment("wayland", "wayland-0", ":0", nullptr));
        LogCapture logged;
        EXPECT_TRUE(WaylandSession::prepare(1, argv));
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("xcb"));
        EXPECT_TRUE(logged.lines().isEmpty());
    }
    {
        // With no DISPLAY, prepare must fail, leave QT_QPA_PLATFORM unset and log the no-X11
        // message exactly once.
        ProcessEnvironment env(environment("wayland", "wayland-0", nullptr, nullptr));
        LogCapture logged;
        EXPECT_FALSE(WaylandSession::prepare(1, argv));
        EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
        EXPECT_EQ(logged.lines(), QStringList{WaylandSession::noX11Message()});
    }
    {
        // A platform the user already chose is kept as it is, so prepare reports false and logs
        // nothing even though X11 is present.
        ProcessEnvironment env(environment("wayland", "wayland-0", ":0", "offscreen"));
        LogCapture logged;
        EXPECT_FALSE(WaylandSession::prepare(1, argv));
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
        EXPECT_TRUE(logged.lines().isEmpty());
    }
}
