// The login agent: an XDG autostart entry in the test's own config folder.
#include "system/LaunchAgent.h"
#include "settings/AppConfig.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Desktop sessions look for login entries in the autostart folder under the XDG config location,
// so every test reads and writes entries there.
QString autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString entryPath()
{
    // The file name must equal LaunchAgent::plistName(); the check that lists the folder compares
    // the two.
    return autostartFolder() + QStringLiteral("/com.quillfen.app.desktop");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty array. Later before-and-after comparisons
    // therefore treat "no entry" and "empty entry" alike.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// desktop-file-validate's verdict: empty when the file is valid.
QString validationErrors(const QString &path)
{
    // Runs the external desktop-file-validate tool, so the tool must be on PATH for these tests.
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    if (!validate.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not run");
    const QString output = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
    // A file passes only when the tool exits 0 and prints no "error" text, so warnings and hints
    // still pass. On failure the tool's output is returned so the gtest message shows it.
    return validate.exitCode() == 0 && !output.contains(QLatin1String("error")) ? QString() : output;
}

} // namespace

// The entry names the copy the user installed: the updater's folder when this
// copy runs from there, else this installed copy; from a build tree none.
TEST(LaunchAgent, InstallMakesTheFolderAndAValidEntryForTheInstalledExecutable)
{
    // Builds a fake installed prefix under home: a bin folder and a
    // share/applications/quillfen.desktop file. The "installed elsewhere" case expects an
    // executable there to get an entry.
    const QString prefix = QDir::homePath() + QStringLiteral("/usr-local");
    QDir().mkpath(prefix + QStringLiteral("/bin"));
    QDir().mkpath(prefix + QStringLiteral("/share/applications"));
    QFile(prefix + QStringLiteral("/share/applications/quillfen.desktop")).open(QIODevice::WriteOnly);
    const QString elsewhere = prefix + QStringLiteral("/bin/quillfen");
    QFile(elsewhere).open(QIODevice::WriteOnly);
    struct Case {
        const char *what;
        QString running;
        QString exec; // empty: no entry
    };
    // The build-tree case runs the test binary itself, and the expected Exec is empty, so install
    // must refuse.
    const QList<Case> cases{
        {"the updater's folder", AppConfig::installedExecutablePath(), AppConfig::installedExecutablePath()},
        {"installed elsewhere", elsewhere, elsewhere},
        {"a build tree", QCoreApplication::applicationFilePath(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no autostart folder, so isInstalled() is false and install() has
        // to create the folder.
        QDir(autostartFolder()).removeRecursively();
        // Overrides the path LaunchAgent treats as running. It is reset after the loop so later
        // tests see the real one.
        LaunchAgent::setRunningExecutableForTesting(c.running);
        // An empty expected Exec means executableToStart() must return nullopt, not an empty
        // string.
        EXPECT_EQ(LaunchAgent::executableToStart(), c.exec.isEmpty() ? std::nullopt : std::optional(c.exec));
        EXPECT_EQ(LaunchAgent::plistURL().toLocalFile(), entryPath());
        EXPECT_FALSE(LaunchAgent::isInstalled());

        LogCapture log;
        if (c.exec.isEmpty()) {
            // A refusal logs exactly one line and writes no file; continue skips the checks that
            // need an entry.
            EXPECT_FALSE(LaunchAgent::install());
            EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Quillfen: failed to install LaunchAgent: this copy "
                                                              "runs from its build folder, which a login cannot "
                                                              "start; install it first")});
            EXPECT_FALSE(QFileInfo::exists(entryPath()));
            continue;
        }
        ASSERT_TRUE(LaunchAgent::install());
        EXPECT_TRUE(LaunchAgent::isInstalled());
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Quillfen: LaunchAgent installed at ") + entryPath()});

        const QString entry = QString::fromUtf8(readAll(entryPath()));
        // The Exec value must fill its whole line, from newline to newline, so extra arguments
        // after the path would fail this check.
        EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=") + c.exec + u'\n')) << entry.toStdString();
        for (const char *line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Quillfen\n", "\nIcon=quillfen\n",
                                 "\nX-GNOME-Autostart-enabled=true\n"})
            EXPECT_TRUE(entry.contains(QLatin1String(line))) << line;
        EXPECT_EQ(validationErrors(entryPath()), QString());
        // No temporary file is left beside it.
        EXPECT_EQ(QDir(autostartFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{LaunchAgent::plistName()});

        // Installing again rewrites the entry in place.
        ASSERT_TRUE(LaunchAgent::install());
        // Reinstalling must give byte-identical contents.
        EXPECT_EQ(readAll(entryPath()), entry.toUtf8());
    }
    LaunchAgent::setRunningExecutableForTesting({});
    QDir(autostartFolder()).removeRecursively();
}

// Under umask 000 too, the folder and the entry are the user's alone.
TEST(LaunchAgent, TheEntryAndItsFolderAreForTheUserAlone)
{
    LaunchAgent::setRunningExecutableForTesting(AppConfig::installedExecutablePath());
    // With umask 0, modes that install() does not set itself would come out world-readable. That
    // makes the mode checks below meaningful.
    const mode_t previous = ::umask(0);
    const bool installed = LaunchAgent::install();
    ::umask(previous);
    // The umask and the override are restored before ASSERT_TRUE, because a failing assert returns
    // early and would leak them into later tests.
    LaunchAgent::setRunningExecutableForTesting({});
    ASSERT_TRUE(installed);
    // The mask keeps Qt's user, group and other flags. 0x0700 means the user may read, write and
    // enter the folder, and group and others get nothing.
    EXPECT_EQ(QFileInfo(autostartFolder()).permissions() & 0x0777, 0x0700);
    EXPECT_EQ(QFileInfo(entryPath()).permissions() & 0x0777, 0x0600);
}

TEST(LaunchAgent, ExecQuotesPathsWithReservedCharacters)
{
    struct Case {
        QString path;
        QString exec;
    };
    for (const Case &c :
         {Case{QStringLiteral("/opt/quillfen/bin/quillfen"), QStringLiteral("/opt/quillfen/bin/quillfen")},
          Case{QStringLiteral("/opt/My Apps/quillfen"), QStringLiteral("\"/opt/My Apps/quillfen\"")},
          Case{QStringLiteral("/opt/100%/a$b"), QStringLiteral("\"/opt/100%%/a\\\\$b\"")}}) {
        SCOPED_TRACE(c.path.toStdString());
        // desktopEntry() only builds the bytes. The test writes them to a temporary file, named by
        // a hash of the path per case, so the validator can read them.
        const QByteArray entry = LaunchAgent::desktopEntry(c.path);
        EXPECT_TRUE(entry.contains(("\nExec=" + c.exec + "\n").toUtf8())) << entry.constData();
        const QString file = QDir::temp().filePath(QStringLiteral("quillfen-exec-%1.desktop").arg(qHash(c.path)));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(entry);
        out.close();
        EXPECT_EQ(validationErrors(file), QString());
        QFile::remove(file);
    }
}

TEST(LaunchAgent, UninstallWithoutAnEntryReturnsTrueAndLogsNothing)
{
    LogCapture log;
    // Having nothing to remove counts as success and is not logged.
    EXPECT_TRUE(LaunchAgent::uninstall());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(LaunchAgent, AnEntryWrittenByHandCountsAsInstalledAndIsRemoved)
{
    ASSERT_TRUE(QDir().mkpath(autostartFolder()));
    QFile file(entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The Name and Exec differ from what install writes, yet isInstalled() is true: a file at the
    // entry path is enough.
    file.write("[Desktop Entry]\nType=Application\nName=Something else\nExec=true\n");
    file.close();
    EXPECT_TRUE(LaunchAgent::isInstalled());

    LogCapture log;
    EXPECT_TRUE(LaunchAgent::uninstall());
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
    EXPECT_FALSE(LaunchAgent::isInstalled());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Quillfen: LaunchAgent removed")});
}

TEST(LaunchAgent, FailuresReturnFalseLogTheReasonAndLeaveNoEntry)
{
    // The installed path passes the build-tree check, so any failure below comes from the file
    // system.
    LaunchAgent::setRunningExecutableForTesting(AppConfig::installedExecutablePath());
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    ASSERT_TRUE(QDir().mkpath(config));
    {
        // A file where the folder should be: the folder cannot be made.
        QFile blocker(autostartFolder());
        // A regular file at the folder's path makes creating the folder fail.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LogCapture log;
        EXPECT_FALSE(LaunchAgent::install());
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(
            log.lines().first().startsWith(QStringLiteral("Quillfen: failed to create LaunchAgents directory: ")));
        EXPECT_TRUE(log.lines().first().contains(autostartFolder()));
        EXPECT_FALSE(QFileInfo(entryPath()).isFile());
        // The blocker is removed so the next block can create the real folder.
        ASSERT_TRUE(QFile::remove(autostartFolder()));
    }
    {
        // A folder in the entry's place: the write cannot replace it, nor the
        // removal take it away.
        ASSERT_TRUE(QDir().mkpath(entryPath() + QStringLiteral("/inside")));
        LogCapture log;
        EXPECT_FALSE(LaunchAgent::install());
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Quillfen: failed to install LaunchAgent: ")));
        EXPECT_FALSE(QFileInfo(entryPath()).isFile());
        // A failed write leaves no temporary or partial file in the folder.
        EXPECT_EQ(QDir(autostartFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());

        // A non-empty folder at the entry path cannot be removed, so uninstall() fails, logs, and
        // leaves it in place.
        EXPECT_FALSE(LaunchAgent::uninstall());
        EXPECT_TRUE(log.lines().last().startsWith(QStringLiteral("Quillfen: failed to remove LaunchAgent: ")));
        EXPECT_TRUE(QFileInfo::exists(entryPath()));
    }
}

TEST(LaunchAgent, AReadOnlyFolderGivesFalseTheLogLineAndNoEntry)
{
    // Root ignores permission bits, so the install would succeed and the test would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    LaunchAgent::setRunningExecutableForTesting(AppConfig::installedExecutablePath());
    ASSERT_TRUE(QDir().mkpath(autostartFolder()));
    // Owner read and execute only: the folder can be listed and entered but not written.
    ASSERT_TRUE(QFile::setPermissions(autostartFolder(), QFile::ReadOwner | QFile::ExeOwner));
    LogCapture log;
    EXPECT_FALSE(LaunchAgent::install());
    EXPECT_TRUE(log.contains(QStringLiteral("Quillfen: failed to install LaunchAgent: ")));
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
    // Write access is restored so later tests can delete the folder.
    QFile::setPermissions(autostartFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(LaunchAgent, TheProgramReadBackFromAnEntryIsTheOneWritten)
{
    for (const QString &path : {QStringLiteral("/opt/quillfen/bin/quillfen"), QStringLiteral("/opt/My Apps/quillfen"),
                                QStringLiteral("/opt/100%/a$b\"c`d\\e")})
        EXPECT_EQ(LaunchAgent::programInEntry(LaunchAgent::desktopEntry(path)), path) << path.toStdString();
    // Spaces around "=" are accepted, and arguments after the program are dropped.
    EXPECT_EQ(LaunchAgent::programInEntry("[Desktop Entry]\nName=x\nExec = /usr/bin/quillfen -platform xcb\n"),
              QStringLiteral("/usr/bin/quillfen"));
    // Only the main group's Exec counts.
    EXPECT_EQ(LaunchAgent::programInEntry("[Desktop Entry]\nName=x\n[Desktop Action a]\nExec=/bin/true\n"),
              std::nullopt);
}

// After an update the copy in the updater's folder runs; an entry that the
// user turned on from another copy now starts this one, and stays an entry
// that desktop-file-validate takes and GLib starts.
TEST(LaunchAgent, AnEntryForAnotherCopyFollowsTheCopyInTheUpdatersFolder)
{
    const QString updaters = AppConfig::installedExecutablePath();
    // The space in "usr local" makes the entry's Exec need quoting.
    const QString elsewhere = QDir::homePath() + QStringLiteral("/usr local/bin/quillfen");
    const QString marker = QDir::homePath() + QStringLiteral("/started");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(updaters).path()));
    {
        QFile program(updaters);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        // The script writes its own $0 into the marker, so the marker shows which program the
        // launch started.
        program.write(QStringLiteral("#!/bin/sh\necho \"$0\" > '%1'\n").arg(marker).toUtf8());
        program.close();
        // Owner execute permission lets gio run the script.
        ASSERT_TRUE(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    auto writeEntry = [](const QString &program) {
        // ASSERT inside the lambda only leaves the lambda; the case still runs after a failure.
        ASSERT_TRUE(QDir().mkpath(autostartFolder()));
        QFile file(entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(LaunchAgent::desktopEntry(program));
    };
    struct Case {
        const char *what;
        QString running;
        QString entryNames; // empty: no entry
        bool follows;
    };
    for (const Case &c : {
             // Only one case follows: the updater's copy runs and the entry names a different
             // copy. "Off" means no entry exists, and follow never creates one.
             Case{"off: no entry is made", updaters, {}, false},
             Case{"on for another copy", updaters, elsewhere, true},
             Case{"on for this copy already", updaters, updaters, false},
             Case{"another copy runs", elsewhere, updaters, false},
             Case{"a build tree runs", QCoreApplication::applicationFilePath(), elsewhere, false},
         }) {
        SCOPED_TRACE(c.what);
        QDir(autostartFolder()).removeRecursively();
        if (!c.entryNames.isEmpty())
            writeEntry(c.entryNames);
        // Records the prior bytes so the non-following cases can prove the entry is untouched.
        const QByteArray before = readAll(entryPath());
        LaunchAgent::setRunningExecutableForTesting(c.running);
        LogCapture log;
        EXPECT_EQ(LaunchAgent::followRunningCopy(), c.follows);
        // The override is cleared before the assertions, so a failing check cannot leave it set.
        LaunchAgent::setRunningExecutableForTesting({});
        if (!c.follows) {
            EXPECT_EQ(readAll(entryPath()), before);
            EXPECT_EQ(QFileInfo::exists(entryPath()), !c.entryNames.isEmpty());
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
            continue;
        }
        // The rewritten entry must equal exactly what desktopEntry() makes for the updater's path.
        EXPECT_EQ(readAll(entryPath()), LaunchAgent::desktopEntry(updaters));
        EXPECT_EQ(QFileInfo(entryPath()).permissions() & 0x0777, 0x0600);
        EXPECT_TRUE(log.contains(
            QStringLiteral("Quillfen: LaunchAgent now starts %1 in place of %2").arg(updaters, elsewhere)));
        EXPECT_EQ(validationErrors(entryPath()), QString());
        QFile::remove(marker);
        QProcess gio;
        // gio launch starts the entry the way the desktop would, proving GLib accepts the Exec
        // quoting.
        gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), entryPath()});
        ASSERT_TRUE(gio.waitForFinished(30000));
        EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
        // Polls up to 100 times at 50 ms, about five seconds, for the launched script to write the
        // marker.
        for (int i = 0; i < 100 && !QFileInfo::exists(marker); ++i)
            QThread::msleep(50);
        // trimmed() drops the newline that echo adds, so the marker holds only the started path.
        EXPECT_EQ(readAll(marker).trimmed(), updaters.toUtf8());
    }
    QDir(autostartFolder()).removeRecursively();
    // The fake updater copy is removed so it does not stay at the installed path.
    QFile::remove(updaters);
}
