// The command line of the real executable, started as a child process with a
// home of its own and, unless a case gives one, no display at all.
#include "app/CommandLine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Filled in full by run from the finished child: its exit code, whether it ended normally, and
// both output streams decoded from the local 8-bit encoding.
struct Result {
    int status = -1;
    QProcess::ExitStatus exit = QProcess::CrashExit;
    QString out;
    QString err;
};

// Each test gets a fresh temporary directory that serves as the child's home. run points every
// home and XDG location into it, and filesLeft scans it afterwards.
class CommandLineProcess : public ::testing::Test
{
protected:
    QTemporaryDir home;

    // Without DISPLAY, WAYLAND_DISPLAY and a chosen Qt platform; extra on top.
    Result run(const QStringList &arguments, const QMap<QString, QString> &extra = {}) const
    {
        // Starts from the test's own environment, then removes every variable that could name a
        // display, a Qt platform, a session bus or a report address. The child then starts with no
        // graphical session unless a case adds one back.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                                 "DBUS_SESSION_BUS_ADDRESS", "QUILLFEN_BUG_REPORTING_ADDRESS"})
            env.remove(QString::fromLatin1(name));
        // Moving HOME and all XDG locations into the temporary directory keeps the child away from
        // the user's real settings and data. Any file it writes then lands where filesLeft can see
        // it.
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        // Without it Qt warns on standard error.
        QDir().mkpath(home.filePath("runtime"));
        // The runtime directory gets owner-only permissions. Qt warns on standard error about a
        // runtime directory with looser permissions, and several cases require standard error to
        // be empty.
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The extra variables go in after the removals, so a case can set DISPLAY or
        // QT_QPA_PLATFORM back on purpose.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            env.insert(it.key(), it.value());
        QProcess process;
        process.setProcessEnvironment(env);
        // QUILLFEN_EXECUTABLE is a compile-time macro that names the binary under test.
        process.start(QStringLiteral(QUILLFEN_EXECUTABLE), arguments);
        // A hang beyond 30 seconds is recorded as a non-fatal failure, tagged with the arguments.
        // Whatever status and output the process has at that point are still returned.
        EXPECT_TRUE(process.waitForFinished(30000)) << arguments.join(u' ').toStdString();
        return {process.exitCode(), process.exitStatus(), QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

    // Nothing of a launch happened: no lock, no store, no crash reporter.
    QStringList filesLeft() const
    {
        QStringList left;
        // Only files count, hidden ones included, searched recursively. Empty directories, such as
        // the runtime directory that run creates itself, do not count as leftovers.
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        return left;
    }
};

} // namespace

TEST_F(CommandLineProcess, HelpAndVersionAreAnsweredWithoutADisplay)
{
    for (const QString &option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        SCOPED_TRACE(option.toStdString());
        const Result help = run({option});
        EXPECT_EQ(help.exit, QProcess::NormalExit);
        EXPECT_EQ(help.status, 0);
        // The usage line must come first, before any option list.
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: quillfen [options]\n"))) << help.out.toStdString();
        for (const char *listed : {"-h, --help", "-v, --version", "--render-end-screen-previews <directory>"})
            EXPECT_TRUE(help.out.contains(QLatin1String(listed))) << listed;
        // Qt's own options pass unlisted.
        EXPECT_FALSE(help.out.contains(QLatin1String("platform")));
        EXPECT_EQ(help.err.toStdString(), "");
    }
    for (const QString &option : {QStringLiteral("--version"), QStringLiteral("-v")}) {
        SCOPED_TRACE(option.toStdString());
        const Result version = run({option});
        EXPECT_EQ(version.exit, QProcess::NormalExit);
        EXPECT_EQ(version.status, 0);
        // The string literals and the version macro join at compile time into one expected line.
        EXPECT_EQ(version.out.toStdString(), "Quillfen " QUILLFEN_VERSION "\n");
        EXPECT_EQ(version.err.toStdString(), "");
    }
    // After all four runs the home must hold no file at all, so none of these answers started a
    // real launch.
    EXPECT_EQ(filesLeft().join(u' ').toStdString(), "");
}

TEST_F(CommandLineProcess, AnUnknownOptionOrArgumentIsRefusedWithTheUsage)
{
    struct Case {
        QStringList arguments;
        QString error;
    };
    // Each case pairs its arguments with the first line expected on standard error.
    for (const Case &c : {Case{{"--frobnicate"}, "quillfen: Unknown option 'frobnicate'.\n"},
                          Case{{"-x"}, "quillfen: Unknown option 'x'.\n"},
                          Case{{"--help=yes"}, "quillfen: Unexpected value after '--help'.\n"},
                          Case{{"tasks.txt"}, "quillfen: Unexpected argument 'tasks.txt'.\n"},
                          // An option after a valid one is read too.
                          Case{{"--version", "--frobnicate"}, "quillfen: Unknown option 'frobnicate'.\n"}}) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Result refused = run(c.arguments);
        EXPECT_EQ(refused.exit, QProcess::NormalExit);
        // A refusal exits with 2. This keeps it apart from 0 for answered help or version and from
        // 1 for a missing graphical session.
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out.toStdString(), "");
        // The error is followed by a blank line and then the usage text. startsWith lets the usage
        // run on past that.
        EXPECT_TRUE(refused.err.startsWith(c.error + QStringLiteral("\nUsage: quillfen [options]\n")))
            << refused.err.toStdString();
    }
    EXPECT_EQ(filesLeft().join(u' ').toStdString(), "");
}

TEST_F(CommandLineProcess, WithoutADisplayOneLineSaysAGraphicalSessionIsNeeded)
{
    struct Case {
        const char *name;
        QMap<QString, QString> environment;
        QStringList arguments;
        const char *line;
    };
    const QString missing = QStringLiteral("none was found: DISPLAY and WAYLAND_DISPLAY are not set.");
    // A display that is named but has no server behind it.
    const QString unreachable = QStringLiteral("none could be reached: could not connect to display :987");
    for (const Case &c : {
             Case{"nothing set", {}, {}, "missing"},
             Case{"xcb chosen", {{"QT_QPA_PLATFORM", "xcb"}}, {}, "missing"},
             Case{"xcb chosen by argument", {}, {"-platform", "xcb"}, "missing"},
             Case{"wayland chosen", {{"QT_QPA_PLATFORM", "wayland;xcb"}}, {}, "missing"},
             Case{"a dead display", {{"DISPLAY", ":987"}}, {}, "unreachable"},
             Case{"a dead display by argument", {}, {"-display", ":987"}, "unreachable"},
         }) {
        SCOPED_TRACE(c.name);
        const Result result = run(c.arguments, c.environment);
        EXPECT_EQ(result.exit, QProcess::NormalExit);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out.toStdString(), "");
        const QString expected = QStringLiteral("Quillfen needs a graphical session (X11 or Wayland); ") +
                                 (QLatin1String(c.line) == QLatin1String("missing") ? missing : unreachable) + u'\n';
        EXPECT_EQ(result.err.toStdString(), expected.toStdString());
    }
    // A failed start is no crash: no report waits for the next one.
    EXPECT_FALSE(QDir(home.filePath(".cache/Quillfen/crash-reports")).entryList({"*.crash"}, QDir::Files).size());
}

// Qt's own options reach the application object; the preview flag keeps its
// optional directory and ends the process before any other reading.
TEST_F(CommandLineProcess, QtsOwnOptionsAndThePreviewFlagStillWork)
{
    // Choosing the offscreen platform gets past the display check, yet the unknown option is still
    // refused with status 2.
    const Result offscreen = run({"-platform", "offscreen", "--frobnicate"});
    EXPECT_EQ(offscreen.status, 2);

    const QString previews = home.filePath("previews");
    // The preview flag consumes the directory after it and exits 0. The unknown option after them
    // is never reported.
    const Result rendered = run({"--render-end-screen-previews", previews, "--frobnicate"});
    EXPECT_EQ(rendered.status, 0) << rendered.err.toStdString();
    EXPECT_EQ(rendered.out.toStdString(), ("Rendered end-screen previews to " + previews + u'\n').toStdString());
    // The preview run must leave exactly four PNG files in the directory.
    EXPECT_EQ(QDir(previews).entryList({"*.png"}, QDir::Files).size(), 4);

    for (const QStringList &arguments : {QStringList{"-platform", "offscreen"}, QStringList{"-platform=offscreen"},
                                         QStringList{"--platform", "offscreen", "-reverse", "-style", "fusion"}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        // Parsing happens in-process here. The first entry stands for the program path, and the
        // rest must parse to a plain run in all three spellings.
        EXPECT_EQ(CommandLine::parse(QStringList{"/usr/bin/quillfen"} + arguments, "1.0").action,
                  CommandLine::Action::run);
        // With an empty environment, choosing offscreen by argument is enough for no
        // missing-session message to be returned.
        EXPECT_EQ(CommandLine::missingGraphicalSession({}, QStringList{"quillfen"} + arguments), std::nullopt);
    }
}
