// Two real copies of the executable for one user.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{

class SingleInstanceProcess : public ::testing::Test
{
protected:
    QTemporaryDir root;
    // The runtime path is built from root while the fixture is being constructed, which works only
    // because root is declared first and so exists by then.
    QString runtime = root.filePath("runtime");

    // Each test gets a fresh temporary root, and the shared runtime folder must exist before any
    // copy starts.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(runtime)); }

    // A home of its own under root; with a runtime folder unless told not.
    QProcessEnvironment environment(const QString &home, bool withRuntime = true) const
    {
        // The copy starts from the caller's environment so that settings such as PATH carry over.
        // HOME and the XDG folders are then redirected under root, so each home name gets its own
        // config and data folders.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root.filePath(home));
        env.insert("XDG_CONFIG_HOME", root.filePath(home + "/.config"));
        env.insert("XDG_DATA_HOME", root.filePath(home + "/.local/share"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // With no session bus address in its environment, the child does not find the session bus
        // of whoever runs the tests.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        if (withRuntime)
            env.insert("XDG_RUNTIME_DIR", runtime);
        else
            env.remove("XDG_RUNTIME_DIR");
        return env;
    }

    // Starts the application and waits until it holds the lock in the file.
    static void startRunning(QProcess &app, const QProcessEnvironment &env, const QString &lockFile)
    {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(QUILLFEN_EXECUTABLE), {});
        ASSERT_TRUE(app.waitForStarted());
        // The lock file is expected to hold the pid and a newline, so pid 4242 is compared against
        // "4242\n".
        const QByteArray pid = QByteArray::number(app.processId()) + '\n';
        QElapsedTimer waited;
        waited.start();
        // The loop body is empty because each check waits up to 50 ms for the process to exit. The
        // loop stops when the lock matches, when 30 s have passed, or when the application has
        // exited.
        while (readAll(lockFile) != pid && waited.elapsed() < 30000 && !app.waitForFinished(50)) {
        }
        // Checking the state first tells an early exit apart from a lock that never matched.
        ASSERT_EQ(app.state(), QProcess::Running);
        ASSERT_EQ(readAll(lockFile), pid);
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        // A missing or unreadable lock reads as empty, which never equals a pid line, so polling
        // goes on.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void stop(QProcess &app)
    {
        // Past its start-up, so that the signal meets the application's own
        // handling; it runs on with no window to close.
        EXPECT_FALSE(app.waitForFinished(1500));
        ::kill(pid_t(app.processId()), SIGTERM);
        // An exit code of 0 after SIGTERM means the application handled the signal and left
        // normally, rather than being ended by it.
        ASSERT_TRUE(app.waitForFinished(10000));
        EXPECT_EQ(app.exitCode(), 0);
    }

    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // If the copy fails to start or takes more than 30 s, it is killed and the result keeps
    // exitCode -1 with empty output.
    static Run runToEnd(const QProcessEnvironment &env, const QStringList &arguments = {})
    {
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(QUILLFEN_EXECUTABLE), arguments);
        Run run;
        if (!app.waitForStarted() || !app.waitForFinished(30000)) {
            app.kill();
            app.waitForFinished();
            return run;
        }
        // A crash also reports -1, so it can never pass a check for 0.
        run.exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
        run.out = app.readAllStandardOutput();
        run.err = app.readAllStandardError();
        return run;
    }

    // Lists the entries in a home's config and data folders, hidden ones included, each prefixed
    // by its folder, for example ".config/Quillfen".
    QStringList contentsOf(const QString &home) const
    {
        QStringList found;
        for (const char *folder : {".config", ".local/share"}) {
            const QDir dir(root.filePath(home + "/" + folder));
            for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                found << QString::fromLatin1(folder) + "/" + name;
        }
        return found;
    }
};

} // namespace

TEST_F(SingleInstanceProcess, SecondCopyFindsTheFirstSaysSoInOneLineAndTouchesNoStore)
{
    QProcess first;
    // The first copy uses the shared runtime folder, so its lock is expected there.
    startRunning(first, environment("first"), runtime + "/quillfen.lock");

    // Another home with the same runtime folder: whatever the second copy
    // touched would show there.
    const Run second = runToEnd(environment("second"));
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(
        second.err,
        QStringLiteral("Quillfen is already running (process %1); this copy exits.\n").arg(first.processId()).toUtf8());
    // An empty list shows the refused copy created nothing in its config or data folders.
    EXPECT_EQ(contentsOf("second"), QStringList());

    // The preview renderer is no second copy.
    const QString previews = root.filePath("previews");
    // The preview run reuses the second home while the first copy still holds the lock, and it
    // must still finish and write its previews.
    const Run preview = runToEnd(environment("second"), {"--render-end-screen-previews", previews});
    EXPECT_EQ(preview.exitCode, 0);
    EXPECT_FALSE(QDir(previews).isEmpty());

    // The lock goes with the process, even one killed outright.
    ::kill(pid_t(first.processId()), SIGKILL);
    // Waiting for the killed copy to be reaped ensures it is gone before the next copy tries for
    // the lock.
    ASSERT_TRUE(first.waitForFinished(10000));
    QProcess next;
    // The lock file may still hold the dead pid, so startRunning waits until the new pid replaces
    // it.
    startRunning(next, environment("second"), runtime + "/quillfen.lock");
    stop(next);
    // A copy that really ran does fill the second home, which shows the earlier empty check could
    // have failed.
    EXPECT_FALSE(contentsOf("second").isEmpty());
}

TEST_F(SingleInstanceProcess, OneCopyPerDatabaseWhetherTheRuntimeFolderIsMissingOrDiffers)
{
    const QString otherRuntime = root.filePath("other-runtime");
    ASSERT_TRUE(QDir().mkpath(otherRuntime));
    // startRunning waits on this file in both cases, so the first copy writes its pid here even
    // when it has a runtime folder.
    const QString lock = root.filePath("home/.config/Quillfen/quillfen.lock");
    // An empty folder name means XDG_RUNTIME_DIR is removed, not set to an empty value.
    const auto withRuntime = [&](const QString &folder) {
        QProcessEnvironment env = environment("home", !folder.isEmpty());
        if (!folder.isEmpty())
            env.insert("XDG_RUNTIME_DIR", folder);
        return env;
    };
    struct Case {
        QString first;
        QStringList seconds;
    };
    // A first copy with the shared runtime folder meets seconds that have none, another folder,
    // and /proc, where no ordinary file can be created. A first copy with none then meets a second
    // that has the shared folder.
    for (const Case &c :
         {Case{runtime, {QString(), otherRuntime, QStringLiteral("/proc")}}, Case{QString(), {runtime}}}) {
        SCOPED_TRACE(c.first.isEmpty() ? "first without a runtime folder" : "first with one");
        QProcess first;
        startRunning(first, withRuntime(c.first), lock);
        for (const QString &folder : c.seconds) {
            SCOPED_TRACE(folder.isEmpty() ? std::string("second without one") : folder.toStdString());
            const Run second = runToEnd(withRuntime(folder));
            EXPECT_EQ(second.exitCode, 0);
            EXPECT_EQ(second.err, QStringLiteral("Quillfen is already running (process %1); this copy exits.\n")
                                      .arg(first.processId())
                                      .toUtf8());
        }
        // The first copy is stopped before the next case, so the next case's first copy can take
        // the lock in the same home.
        stop(first);
    }
}

// worklog.log is in the data folder, which XDG_CONFIG_HOME does not move; and
// a folder deleted under the running copy still lets no second one in.
TEST_F(SingleInstanceProcess, OneCopyPerDataFolderWhateverTheConfigFolderAndAfterBothWereDeleted)
{
    const QString otherRuntime = root.filePath("other-runtime");
    ASSERT_TRUE(QDir().mkpath(otherRuntime));
    // Without a runtime folder the lock lives under the config folder, which the later copies move
    // away from.
    const QProcessEnvironment env = environment("home", false);
    QProcess first;
    startRunning(first, env, root.filePath("home/.config/Quillfen/quillfen.lock"));
    const QByteArray running =
        QStringLiteral("Quillfen is already running (process %1); this copy exits.\n").arg(first.processId()).toUtf8();

    QProcessEnvironment otherConfig = env;
    otherConfig.insert("XDG_CONFIG_HOME", root.filePath("home/.config-other"));
    QProcessEnvironment otherConfigAndRuntime = otherConfig;
    otherConfigAndRuntime.insert("XDG_RUNTIME_DIR", otherRuntime);
    for (const QProcessEnvironment &second : {otherConfig, otherConfigAndRuntime}) {
        const Run run = runToEnd(second);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, running);
    }
    // A refused copy must not create a settings store in the config folder it was given.
    EXPECT_FALSE(QFileInfo::exists(root.filePath("home/.config-other/Quillfen/defaults.sqlite3")));

    ASSERT_TRUE(QDir(root.filePath("home/.local/share/Tallywick")).removeRecursively());
    ASSERT_TRUE(QDir(root.filePath("home/.config/Quillfen")).removeRecursively());
    // Even with both folders gone, the running copy still turns away copies using either config
    // folder.
    for (const QProcessEnvironment &second : {env, otherConfig}) {
        const Run run = runToEnd(second);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, running);
    }
    stop(first);
}
