// The swap script run for real by bash on throw-away trees.
#include "UpdateTestSupport.h"
#include "support/TestSupport.h"

#include "system/UpdateFolders.h"
#include "system/UpdateSwapScript.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace
{

QList<TarEntry> oldTree()
{
    QList<TarEntry> tree = releaseTree(QString(), "com.tallywick.app\n");
    tree.append({QStringLiteral("share/quillfen/version"), "old"});
    tree[1].content = "#!/bin/sh\ntouch \"$(dirname \"$0\")/../old-started\"\n";
    return tree;
}

QList<TarEntry> newTree()
{
    QList<TarEntry> tree = releaseTree(QString(), "com.tallywick.app\n");
    tree.append({QStringLiteral("share/quillfen/version"), "new"});
    return tree;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QHash<QString, QByteArray> contentsOf(const QList<TarEntry> &tree)
{
    QTemporaryDir dir;
    writeTree(dir.path(), tree);
    return treeContents(dir.path());
}

class SwapScript : public ::testing::Test
{
protected:
    QTemporaryDir scratch;
    QString workspace = scratch.filePath(QStringLiteral("tmp/Tallywick-update-TEST"));
    QString staged = workspace + QStringLiteral("/Quillfen-staged");
    QString destination = scratch.filePath(QStringLiteral("opt/quillfen"));
    QString stateFile = scratch.filePath(QStringLiteral("share/Tallywick/current.sha256"));
    QString pending = workspace + QStringLiteral("/pending-state.txt");
    QString script = workspace + QStringLiteral("/swap.sh");
    QString lockFile = scratch.filePath(QStringLiteral("quillfen.lock"));
    QString note = scratch.filePath(QStringLiteral("share/Tallywick/update-rolled-back.txt"));
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        writeTree(destination, oldTree());
        writeTree(staged, newTree());
        QFile pendingFile(pending);
        ASSERT_TRUE(pendingFile.open(QIODevice::WriteOnly));
        pendingFile.write("ABCDEF\n1700000000");
        pendingFile.close();
        QFile scriptFile(script);
        ASSERT_TRUE(scriptFile.open(QIODevice::WriteOnly));
        scriptFile.write(UpdateSwapScript::text().toUtf8());
        scriptFile.close();
        scriptFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("QUILLFEN_TEST_LOCK_FILE"), lockFile);
    }

    void TearDown() override
    {
        if (application.state() != QProcess::NotRunning) {
            application.kill();
            application.waitForFinished();
        }
    }

    // A stand-in for the application that runs until the test ends it.
    qint64 startApplication(const QString &seconds = QStringLiteral("120"))
    {
        application.start(QStringLiteral("sleep"), {seconds});
        EXPECT_TRUE(application.waitForStarted());
        return application.processId();
    }

    QString backup(qint64 pid) const { return destination + QStringLiteral(".previous-") + QString::number(pid); }

    QStringList arguments(qint64 pid) const
    {
        return {script, QString::number(pid), staged, destination, stateFile, pending, workspace};
    }

    void start(QProcess &swap, const QStringList &args)
    {
        swap.setProcessEnvironment(environment);
        swap.start(QStringLiteral("/bin/bash"), args);
        ASSERT_TRUE(swap.waitForStarted());
    }

    int run(const QStringList &args)
    {
        QProcess swap;
        start(swap, args);
        EXPECT_TRUE(swap.waitForFinished(60000));
        return swap.exitStatus() == QProcess::NormalExit ? swap.exitCode() : -1;
    }

    bool newCopyStarted() const
    {
        return waitUntil([this] { return QFileInfo::exists(destination + QStringLiteral("/started")); });
    }

    void expectSwapped(qint64 pid)
    {
        ASSERT_TRUE(newCopyStarted());
        QHash<QString, QByteArray> installed = treeContents(destination);
        installed.remove(QStringLiteral("started"));
        EXPECT_EQ(installed, contentsOf(newTree()));
        QFile state(stateFile);
        ASSERT_TRUE(state.open(QIODevice::ReadOnly));
        EXPECT_EQ(state.readAll(), "ABCDEF\n1700000000");
        EXPECT_EQ(state.permissions() & 0x0777, 0x0600);
        EXPECT_FALSE(QFileInfo::exists(backup(pid)));
        EXPECT_FALSE(QFileInfo::exists(workspace));
    }

    void expectOldInPlace()
    {
        QHash<QString, QByteArray> installed = treeContents(destination);
        installed.remove(QStringLiteral("old-started"));
        EXPECT_EQ(installed, contentsOf(oldTree()));
    }

    // The old tree is back and runs again, told why in its note.
    void expectRolledBack(qint64 pid, const QString &reason)
    {
        expectOldInPlace();
        EXPECT_TRUE(waitUntil([this] { return QFileInfo::exists(destination + QStringLiteral("/old-started")); }));
        QFile noteFile(note);
        ASSERT_TRUE(noteFile.open(QIODevice::ReadOnly));
        EXPECT_TRUE(noteFile.readAll().startsWith(reason.toUtf8())) << reason.toStdString();
        EXPECT_FALSE(QFileInfo::exists(backup(pid)));
        EXPECT_FALSE(QFileInfo::exists(stateFile));
        EXPECT_TRUE(QFileInfo::exists(workspace + QStringLiteral("/swap.log")));
    }

    void resetTrees()
    {
        QDir(destination).removeRecursively();
        QDir(scratch.filePath(QStringLiteral("tmp"))).removeRecursively();
        QFile::remove(note);
        QFile::remove(stateFile);
        SetUp();
    }
};

} // namespace

TEST_F(SwapScript, ApplicationGoneWithinTheWaitSwapsAtOnce)
{
    const qint64 pid = startApplication(QStringLiteral("1"));
    QElapsedTimer clock;
    clock.start();
    QProcess swap;
    start(swap, arguments(pid));
    // Reaped here, as the desktop reaps the application once it has quit.
    ASSERT_TRUE(application.waitForFinished(20000));
    ASSERT_TRUE(swap.waitForFinished(60000));
    EXPECT_EQ(swap.exitCode(), 0);
    // The probes stopped once the process had gone, well before all 20 ran.
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(application.state(), QProcess::NotRunning);
    expectSwapped(pid);
}

// "Update Ready" left open past the 20 probes: the script waits on, and
// swaps once the application has gone.
TEST_F(SwapScript, ApplicationStillRunningAfterTwentyProbesIsWaitedFor)
{
    const qint64 pid = startApplication();
    QProcess swap;
    start(swap, arguments(pid));
    EXPECT_FALSE(swap.waitForFinished(12000));
    // A later run leaves the workspace of a script at work alone.
    EXPECT_EQ(UpdateFolders::removeEarlierWorkspaces(scratch.filePath(QStringLiteral("tmp"))), 0);
    EXPECT_TRUE(QFileInfo::exists(script));
    expectOldInPlace();
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/started")));
    EXPECT_FALSE(QFileInfo::exists(stateFile));
    application.kill();
    ASSERT_TRUE(application.waitForFinished());
    ASSERT_TRUE(swap.waitForFinished(60000));
    EXPECT_EQ(swap.exitCode(), 0);
    expectSwapped(pid);
}

// A zombie has let go of its lock: it counts as gone.
TEST_F(SwapScript, ApplicationThatIsAZombieCountsAsGone)
{
    // The child ends at once and nobody reaps it while the script runs.
    QProcess parent;
    parent.start(QStringLiteral("/bin/bash"),
                 {QStringLiteral("-c"), QStringLiteral("sleep 0 & echo $!; exec sleep 30")});
    ASSERT_TRUE(parent.waitForStarted());
    ASSERT_TRUE(parent.waitForReadyRead());
    const qint64 zombie = parent.readLine().trimmed().toLongLong();
    ASSERT_GT(zombie, 0);
    EXPECT_EQ(run(arguments(zombie)), 0);
    expectSwapped(zombie);
    parent.kill();
    parent.waitForFinished();
}

TEST_F(SwapScript, LeftoverBackupWithTheSameNumberIsReplaced)
{
    const qint64 pid = 999999999; // no such process
    writeTree(backup(pid), {{QStringLiteral("stale"), "from an earlier attempt"}});
    EXPECT_EQ(run(arguments(pid)), 0);
    expectSwapped(pid);
}

TEST_F(SwapScript, FirstInstallWithoutDestination)
{
    QDir(scratch.filePath(QStringLiteral("opt"))).removeRecursively();
    const qint64 pid = 999999999;
    EXPECT_EQ(run(arguments(pid)), 0);
    expectSwapped(pid);
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/old-started")));
}

TEST_F(SwapScript, StagedTreeThatCannotBeMovedLeavesTheOldOne)
{
    QDir(staged).removeRecursively();
    const qint64 pid = 999999999;
    EXPECT_NE(run(arguments(pid)), 0);
    // So that a copy runs, the old one is started again.
    expectRolledBack(pid, QStringLiteral("a step of the installation failed: mv -T -- "));
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/started")));
    QFile log(workspace + QStringLiteral("/swap.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Quillfen-staged")) << "mv names what it could not move";
}

// No program, one that exits at once (as a copy that finds the lock taken),
// or one that crashes after it took the lock: the old tree comes back and
// runs, and the release is not recorded.
TEST_F(SwapScript, NewCopyThatDoesNotComeUpPutsTheOldOneBack)
{
    struct Case {
        const char *what;
        QByteArray program; // none when empty
        QString reason;
    };
    const QList<Case> cases{
        {"no program", {}, QStringLiteral("the new version has no program to start")},
        // The script counts whole seconds of its own, so "at once" may read 0 or 1.
        {"exits at once", "#!/bin/sh\nexit 0\n", QStringLiteral("the new version stopped ")},
        {"crashes after the lock", crashingProgram(), QStringLiteral("the new version stopped ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        resetTrees();
        QFile::remove(staged + QStringLiteral("/bin/quillfen"));
        if (!c.program.isEmpty())
            writeTree(staged, {{QStringLiteral("bin/quillfen"), c.program, TarEntry::File, {}, 0755}});
        const qint64 pid = 999999999;
        EXPECT_NE(run(arguments(pid)), 0);
        expectRolledBack(pid, c.reason);
    }
}

// Stopped while it waits, for the application or for the new copy to come up:
// the old copy runs again once the application has gone.
TEST_F(SwapScript, StoppedWhileItWaitsBringsTheOldCopyBack)
{
    for (const bool forTheNewCopy : {false, true}) {
        SCOPED_TRACE(forTheNewCopy ? "waiting for the new copy" : "waiting for the application");
        resetTrees();
        // A new copy that runs without ever saying it came up.
        writeTree(staged, {{QStringLiteral("bin/quillfen"), silentProgram(), TarEntry::File, {}, 0755}});
        const qint64 pid = forTheNewCopy ? 999999999 : startApplication();
        QProcess swap;
        start(swap, arguments(pid));
        if (forTheNewCopy)
            ASSERT_TRUE(newCopyStarted());
        else
            ASSERT_TRUE(
                waitUntil([&] { return readAll(workspace + QStringLiteral("/swap.log")).contains("waiting"); }));
        QThread::msleep(300);
        ::kill(pid_t(swap.processId()), SIGTERM);
        if (!forTheNewCopy) {
            // The application quits a moment later.
            QThread::msleep(500);
            application.kill();
            application.waitForFinished();
        }
        ASSERT_TRUE(swap.waitForFinished(30000));
        EXPECT_EQ(swap.exitCode(), 143);
        expectRolledBack(pid, QStringLiteral("the installer was stopped (SIGTERM)"));
        if (forTheNewCopy) {
            // The new copy was stopped before its tree went.
            const qint64 newCopy = readAll(lockFile).trimmed().toLongLong();
            EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(newCopy), 0) != 0; }));
        }
        EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/started")));
    }
}

TEST_F(SwapScript, MissingParametersTouchNothing)
{
    // Without the workspace.
    QStringList args = arguments(999999999).mid(0, 6);
    EXPECT_NE(run(args), 0);
    expectOldInPlace();
    EXPECT_TRUE(QFileInfo::exists(staged));
    EXPECT_FALSE(QFileInfo::exists(workspace + QStringLiteral("/swap.log")));
    EXPECT_FALSE(QFileInfo::exists(stateFile));
}

// A run killed at any step leaves one installation whole at the destination:
// the old one until the swap has finished, then the new one.
TEST_F(SwapScript, KilledHalfWayLeavesOneWholeInstallation)
{
    // Commands on PATH that stop at the step under test until it is killed.
    const QString tools = scratch.filePath(QStringLiteral("tools"));
    QDir().mkpath(tools);
    for (const char *tool : {"mv", "cp", "rm"}) {
        QFile wrapper(tools + QLatin1Char('/') + QLatin1String(tool));
        ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
        wrapper.write(QByteArrayLiteral("#!/bin/bash\n"
                                        "if [[ \"$*\" == *\"$HOLD_AT\"* && ! -e \"$HELD\" ]]; then\n"
                                        "  touch \"$HELD\"; sleep 4\n"
                                        "fi\n"
                                        "exec /bin/") +
                      tool + " \"$@\"\n");
        wrapper.close();
        wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    struct Case {
        const char *what;
        QString holdAt;
        bool newInstalled;
    };
    const QList<Case> cases{
        {"moving the old tree aside", QStringLiteral("-- ") + destination + QStringLiteral(" "), false},
        {"moving the staged tree in", staged, false},
        {"recording the release", pending, false},
        {"removing the backup", QStringLiteral("-rf -- ") + destination + QStringLiteral(".previous-"), true},
    };
    const QString held = scratch.filePath(QStringLiteral("held"));
    for (const Case &c : cases) {
        const QList<int> signals_ = c.holdAt == staged ? QList<int>{SIGTERM, SIGINT, SIGHUP} : QList<int>{SIGTERM};
        for (const int sig : signals_) {
            SCOPED_TRACE(std::string(c.what) + " signal " + std::to_string(sig));
            // A fresh pair of trees for each run.
            QDir(destination).removeRecursively();
            QDir(scratch.filePath(QStringLiteral("tmp"))).removeRecursively();
            for (const QString &left :
                 QDir(scratch.filePath(QStringLiteral("opt"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                QDir(scratch.filePath(QStringLiteral("opt/")) + left).removeRecursively();
            QFile::remove(stateFile);
            QFile::remove(held);
            SetUp();

            environment.insert(QStringLiteral("PATH"), tools + QStringLiteral(":/usr/bin:/bin"));
            environment.insert(QStringLiteral("HOLD_AT"), c.holdAt);
            environment.insert(QStringLiteral("HELD"), held);
            QProcess swap;
            start(swap, arguments(999999999));
            ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(held); }, 30000));
            ::kill(pid_t(swap.processId()), sig);
            // Bash runs its handler once the held command has ended.
            ASSERT_TRUE(swap.waitForFinished(60000));
            EXPECT_NE(swap.exitCode(), 0);
            QHash<QString, QByteArray> installed = treeContents(destination);
            installed.remove(QStringLiteral("started"));
            installed.remove(QStringLiteral("old-started"));
            EXPECT_EQ(installed, contentsOf(c.newInstalled ? newTree() : oldTree()));
        }
    }
}
