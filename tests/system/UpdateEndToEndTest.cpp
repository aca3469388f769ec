// One whole update: the release archive that this build's release target
// made, served with its digest and a signature from 127.0.0.1; a stand-in
// application runs the update and quits; the swap script installs the real
// executable into a throw-away destination and starts it. And the update of a
// stand-in that cannot open one of the libraries the update needs.
#include "UpdateTestSupport.h"
#include "support/TestSupport.h"

#include "system/CrashReport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>

namespace
{

// The release archive's path comes in at compile time through this macro, and every test that uses
// it reads the archive and its ".sha256" neighbour from beside it.
const QString releaseArchive = QStringLiteral(QUILLFEN_RELEASE_ARCHIVE_PATH);

// Returns an empty array when the file cannot be opened, so a missing file and an empty one look
// alike; the tests rely on that to treat "no file" as an empty read.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts the stand-in on the release at path, and gives its first two
// alerts: "Update Local", then how the run ended.
QStringList startRunner(QProcess &runner, const ReleaseServer &server, const QString &path, const QStringList &folders,
                        const SigningKey &key)
{
    // Arguments go in a fixed order: archive URL, digest URL, signature URL, then the three
    // folders (tmp, support, destination), then the base64 public key; the third test builds the
    // same list by hand.
    runner.start(QStringLiteral(UPDATE_RUNNER),
                 QStringList{server.url(path).toString(), server.url(path + QStringLiteral(".sha256")).toString(),
                             server.url(path + QStringLiteral(".sig")).toString()} +
                     folders + QStringList{QString::fromLatin1(key.publicKeyBase64())});
    QStringList alerts;
    // A runner that never starts gives no alerts, so the caller's comparison fails and prints its
    // stderr.
    if (!runner.waitForStarted())
        return alerts;
    // Drains only whole lines on each poll, leaving a partial line buffered, and stops at two
    // alerts or when the runner has exited, with a 60 s limit.
    waitUntil(
        [&] {
            while (runner.canReadLine())
                alerts << QString::fromUtf8(runner.readLine()).trimmed();
            return alerts.size() >= 2 || runner.state() == QProcess::NotRunning;
        },
        60000);
    return alerts;
}

// The processes that run the given executable.
QList<qint64> processesRunning(const QString &executable)
{
    QList<qint64> found;
    // canonicalFilePath is empty while the executable does not exist, so before the swap this
    // returns no processes without scanning /proc.
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    if (wanted.isEmpty())
        return found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Non-numeric /proc entries are skipped; a process whose exe link cannot be read gives an
        // empty target and never matches.
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == wanted)
            found << pid;
    }
    return found;
}

} // namespace

TEST(UpdateEndToEnd, InstallsTheReleaseAndStartsIt)
{
    const QByteArray archive = readAll(releaseArchive);
    ASSERT_FALSE(archive.isEmpty()) << "no release archive at " << releaseArchive.toStdString();
    const QByteArray digestFile = readAll(releaseArchive + QStringLiteral(".sha256"));
    // A digest file may carry "  name\n" after the hash, so only the first 64 characters, the
    // length of a SHA-256 hex string, are compared.
    const QByteArray digest = digestFile.left(64);
    ASSERT_EQ(digest, sha256Hex(archive));

    const QString name = QFileInfo(releaseArchive).fileName();
    const QString path = QStringLiteral("/team/quillfen/releases/latest/download/") + name;
    SigningKey key;
    ReleaseServer server;
    server.set(path, {200, archive});
    server.set(path + QStringLiteral(".sha256"), {200, digestFile, "Wed, 21 Oct 2026 07:28:00 GMT"});
    server.set(path + QStringLiteral(".sig"), {200, key.sign(archive)});
    // The same instant as the Last-Modified given to the digest reply, in seconds since the epoch;
    // pending-state.txt and current.sha256 both hold the digest, a newline, then this number.
    const qint64 timestamp = QDateTime(QDate(2026, 10, 21), QTime(7, 28), QTimeZone::utc()).toSecsSinceEpoch();

    QTemporaryDir scratch;
    const QString tmp = scratch.filePath(QStringLiteral("tmp"));
    const QString support = scratch.filePath(QStringLiteral("share/Tallywick"));
    const QString destination = scratch.filePath(QStringLiteral("opt/quillfen"));
    QDir().mkpath(tmp);
    // installed then gets a version file "old" that the release does not have, so its absence
    // after the swap shows the tree was replaced, not overlaid.
    QList<TarEntry> installed = releaseTree(QString());
    installed.append({QStringLiteral("share/quillfen/version"), "old"});
    writeTree(destination, installed);
    const QString executable = destination + QStringLiteral("/bin/quillfen");

    QProcess application;
    application.setProcessChannelMode(QProcess::SeparateChannels);
    // Folders go in as tmp, support, destination, matching the runner's argument order.
    const QStringList alerts = startRunner(application, server, path, {tmp, support, destination}, key);
    ASSERT_EQ(alerts, (QStringList{QStringLiteral("ALERT\tUpdate Local\tGetting latest version..."),
                                   QStringLiteral("ALERT\tUpdate Ready\tVerified release. Restarting to finish "
                                                  "installation.")}))
        << application.readAllStandardError().toStdString();

    // "Update Ready" is open: the swap script is already waiting, nothing is
    // installed yet. It stays open for 30 s, well past the script's first 20
    // probes, and still nothing is swapped while the application runs.
    const QStringList workspaces = updateWorkspaces(tmp);
    // Exactly one workspace is expected; a leftover from another run would make root ambiguous.
    ASSERT_EQ(workspaces.size(), 1);
    const QString root = tmp + QLatin1Char('/') + workspaces.first();
    EXPECT_EQ(readAll(root + QStringLiteral("/pending-state.txt")), digest + '\n' + QByteArray::number(timestamp));
    // The log's appearance is taken as the sign that the swap script has started and is waiting.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(root + QStringLiteral("/swap.log")); }));
    QElapsedTimer open;
    open.start();
    // About 60 checks, one every 500 ms; any one failing shows the script acted while the
    // application still ran.
    while (open.elapsed() < 30000) {
        EXPECT_EQ(readAll(destination + QStringLiteral("/share/quillfen/version")), "old");
        EXPECT_TRUE(processesRunning(executable).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("/current.sha256")));
        QThread::msleep(500);
    }
    // Still running after 30 s means the runner is held on the open "Update Ready" alert, not
    // stopped for some other reason.
    ASSERT_EQ(application.state(), QProcess::Running);

    // Dismissed: the application quits, the script swaps and starts the copy.
    application.write("\n");
    // The newline written just above dismisses the alert; the runner must then exit with code 0
    // for the script to proceed.
    ASSERT_TRUE(application.waitForFinished(30000));
    EXPECT_EQ(application.exitCode(), 0);
    QList<qint64> started;
    ASSERT_TRUE(waitUntil(
        [&] {
            started = processesRunning(executable);
            return !started.isEmpty();
        },
        60000));
    // The workspace goes once the swap is done.
    EXPECT_TRUE(waitUntil([&] { return updateWorkspaces(tmp).isEmpty(); }));
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/share/quillfen/version")));
    // The version file left by the old tree is gone, and the release's own files are in place.
    EXPECT_EQ(readAll(destination + QStringLiteral("/share/quillfen/bundle-identifier")), "com.tallywick.app\n");
    EXPECT_TRUE(readAll(executable)
                    .startsWith("\x7f"
                                "ELF"));
    EXPECT_TRUE(QFileInfo::exists(destination + QStringLiteral("/share/applications/quillfen.desktop")));
    // Recorded once the new copy runs, for the user alone.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(support + QStringLiteral("/current.sha256")); }));
    EXPECT_EQ(readAll(support + QStringLiteral("/current.sha256")), digest + '\n' + QByteArray::number(timestamp));
    // Masked with 0x0777 to keep Qt's user, group and other flags; 0x0600 is ReadUser|WriteUser,
    // so only the user may read or write the record, and 0x0700 below adds ExeUser for the folder.
    EXPECT_EQ(QFileInfo(support + QStringLiteral("/current.sha256")).permissions() & 0x0777, 0x0600);
    EXPECT_EQ(QFileInfo(support).permissions() & 0x0777, 0x0700);
    // No "quillfen.previous-*" backup may remain next to the destination once the swap succeeds.
    EXPECT_TRUE(QDir(scratch.filePath(QStringLiteral("opt")))
                    .entryList({QStringLiteral("quillfen.previous-*")}, QDir::AllEntries)
                    .isEmpty());

    // The new copy runs on until it is told to end.
    ASSERT_EQ(started.size(), 1);
    ::kill(pid_t(started.first()), SIGTERM);
    // SIGTERM goes to the single started copy, and it must be gone within 30 s.
    EXPECT_TRUE(waitUntil([&] { return processesRunning(executable).isEmpty(); }, 30000));
}

// Without the library that unpacks the release or the one that checks its
// signature the update fails closed, with the fault naming the library.
TEST(UpdateEndToEnd, AnUpdateThatCannotOpenItsLibraryFailsAndInstallsNothing)
{
    // library is the one made unloadable, failure the alert text expected, logLine the prefix of
    // the one updater line expected on stderr.
    struct Case {
        QString library;
        QString failure;
        QString logLine;
    };
    const QList<Case> cases{
        {QStringLiteral("libarchive.so.13"), QStringLiteral("Install staging error."),
         QStringLiteral("Tallywick: could not unpack update: Cannot load library libarchive.so.13: ")},
        {QStringLiteral("libcrypto.so.3"), QStringLiteral("Staged app failed validation."),
         QStringLiteral("Tallywick: staged app signature verification failed: Cannot load library libcrypto.so.3: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library.toStdString());
        // Each case builds its own archive, server and key, so cases share no state.
        const QByteArray archive = makeTarGz(releaseTree());
        const QString path = QStringLiteral("/releases/latest/download/Quillfen-linux-x86_64.tar.gz");
        SigningKey key;
        ReleaseServer server;
        server.set(path, {200, archive});
        // The digest file takes the "hash  name" form, so the runner must cut the hash from the
        // line.
        server.set(path + QStringLiteral(".sha256"), {200, sha256Hex(archive) + "  Quillfen-linux-x86_64.tar.gz\n"});
        server.set(path + QStringLiteral(".sig"), {200, key.sign(archive)});

        QTemporaryDir scratch;
        const QString tmp = scratch.filePath(QStringLiteral("tmp"));
        const QString destination = scratch.filePath(QStringLiteral("opt/quillfen"));
        QDir().mkpath(tmp);
        writeTree(destination, releaseTree(QString()));
        // Snapshot of the installed tree, compared at the end to show nothing was touched.
        const QHash<QString, QByteArray> installed = treeContents(destination);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child's environment changes; this process still loads the library as usual.
        useUnloadableLibraries(env, scratch.filePath(QStringLiteral("unloadable")), {c.library});
        QProcess application;
        application.setProcessEnvironment(env);
        const QStringList alerts = startRunner(
            application, server, path, {tmp, scratch.filePath(QStringLiteral("share/Tallywick")), destination}, key);
        // After its failure alert the runner may wait for a dismissal, so it is killed; stderr
        // stays readable after it ends.
        application.kill();
        application.waitForFinished();
        EXPECT_EQ(alerts.join(u'\n').toStdString(),
                  "ALERT\tUpdate Local\tGetting latest version...\nALERT\tUpdate Failed\t" + c.failure.toStdString());
        const QStringList log = QString::fromUtf8(application.readAllStandardError()).split(QLatin1Char('\n'));
        const QStringList updater = log.filter(QStringLiteral("Tallywick: "));
        // Exactly one "Tallywick: " line: the failure is reported once, and no other updater line
        // appears.
        ASSERT_EQ(updater.size(), 1) << log.join(u'\n').toStdString();
        EXPECT_TRUE(updater.first().startsWith(c.logLine)) << updater.first().toStdString();
        EXPECT_TRUE(updateWorkspaces(tmp).isEmpty());
        // Fails closed: the install tree is byte for byte as before.
        EXPECT_EQ(treeContents(destination), installed);
    }
}

// Quit (the menu's command) or SIGTERM in each phase of the run: while it
// waits on the site for each of its requests, while a large reply comes in
// at full speed, and while a large archive is unpacked. The application ends
// within a few seconds, and nothing of the run is left nor installed.
TEST(UpdateEndToEnd, QuitOrTerminationInEachPhaseEndsTheRunAtOnce)
{
    const QString path = QStringLiteral("/releases/latest/download/Quillfen-linux-x86_64.tar.gz");
    QList<TarEntry> large = releaseTree();
    // A generated file of 768 << 20 = 805,306,368 bytes, so unpacking lasts long enough to be
    // interrupted.
    large.append({QStringLiteral("Quillfen/share/quillfen/large"), {}, TarEntry::File, {}, 0644, qint64(768) << 20});
    const QByteArray small = makeTarGz(releaseTree());
    const QByteArray unpacksLong = makeTarGz(large);
    struct Step {
        const char *what;
        QString waitsOn; // a request, or the folder the archive is unpacked into
        QByteArray archive;
    };
    // Each step names what the test waits on before quitting: a request path, or "mount" for the
    // unpack folder.
    const QList<Step> steps{
        {"digest", path + QStringLiteral(".sha256"), small},
        {"slow download", path, small},
        {"fast large download", path, small},
        {"signature", path + QStringLiteral(".sig"), small},
        {"unpacking", QStringLiteral("mount"), unpacksLong},
    };
    for (const Step &step : steps) {
        for (const bool bySignal : {false, true}) {
            const std::string what = step.what;
            SCOPED_TRACE(what + (bySignal ? " SIGTERM" : " quit"));
            SigningKey key;
            ReleaseServer server;
            server.set(path, {200, step.archive});
            server.set(path + QStringLiteral(".sha256"), {200, sha256Hex(step.archive) + "  x\n"});
            server.set(path + QStringLiteral(".sig"), {200, key.sign(step.archive)});
            // The step under test answers slowly, at full speed for long, or
            // not at all.
            if (what == "slow download") {
                // A 1 MiB body served slowly, so the quit arrives mid-download.
                server.set(path, {200, QByteArray(1024 * 1024, 'x'), {}, false, false, 100});
            } else if (what == "fast large download") {
                ReleaseServer::File fast{200};
                // 4000 << 20 bytes, about 4 GiB, generated on the fly; the 8000 MB limit set below
                // keeps the runner from refusing it on size first.
                fast.generated = qint64(4000) << 20;
                server.set(path, fast);
            } else if (step.waitsOn != QLatin1String("mount")) {
                // The request under test never gets its reply, so the runner is left waiting on
                // it.
                server.set(step.waitsOn, {200, {}, {}, true});
            }

            QTemporaryDir scratch;
            const QString tmp = scratch.filePath(QStringLiteral("tmp"));
            const QString support = scratch.filePath(QStringLiteral("share/Tallywick"));
            const QString destination = scratch.filePath(QStringLiteral("opt/quillfen"));
            QDir().mkpath(tmp);
            writeTree(destination, releaseTree(QString()));
            const QHash<QString, QByteArray> installed = treeContents(destination);

            QProcess application;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Raises the runner's download limit to 8000 MB, above the 4000 MiB reply of the fast
            // step.
            env.insert(QStringLiteral("UPDATE_RUNNER_MAX_DOWNLOAD_MB"), QStringLiteral("8000"));
            application.setProcessEnvironment(env);
            application.start(QStringLiteral(UPDATE_RUNNER),
                              QStringList{server.url(path).toString(),
                                          server.url(path + QStringLiteral(".sha256")).toString(),
                                          server.url(path + QStringLiteral(".sig")).toString(), tmp, support,
                                          destination, QString::fromLatin1(key.publicKeyBase64())});
            ASSERT_TRUE(application.waitForStarted());
            // Unpacking counts as started once the workspace has its mount folder.
            if (step.waitsOn == QLatin1String("mount")) {
                ASSERT_TRUE(waitUntil(
                    [&] {
                        const QStringList workspaces = updateWorkspaces(tmp);
                        return !workspaces.isEmpty() && QFileInfo::exists(tmp + QLatin1Char('/') + workspaces.first() +
                                                                          QStringLiteral("/mount"));
                    },
                    30000));
            } else {
                // The server has seen the request; 300 ms more puts the runner well into waiting
                // on it.
                ASSERT_TRUE(waitUntil([&] { return server.requests().contains(step.waitsOn); }, 30000));
                // Well into the request.
                QThread::msleep(300);
            }
            // Timed from the quit or signal, so the 5 s bound covers only how fast the runner
            // reacts.
            QElapsedTimer clock;
            clock.start();
            if (bySignal)
                ::kill(pid_t(application.processId()), SIGTERM);
            else
                application.write("quit\n");
            ASSERT_TRUE(application.waitForFinished(30000));
            EXPECT_LT(clock.elapsed(), 5000);
            EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
            // SIGTERM must also end in a normal exit with code 0, so the runner handles the signal
            // rather than dying of it.
            EXPECT_EQ(application.exitCode(), 0);
            const QString log = QString::fromUtf8(application.readAllStandardError());
            EXPECT_TRUE(log.contains(QStringLiteral("Tallywick: update stopped: the application is quitting")))
                << log.toStdString();
            // Hidden entries are counted too, so a stray dotfile would fail the step.
            EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
            EXPECT_EQ(treeContents(destination), installed);
            EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("/current.sha256")));
        }
    }
}

// The released program keeps what names its own frames: a report of it,
// killed with SIGSEGV while it runs, names main in bin/quillfen.
TEST(ReleaseArchive, TheReleasedProgramNamesItsOwnFrames)
{
    QTemporaryDir scratch;
    QProcess unpack;
    // Unpacks the built release archive itself, not a generated one.
    unpack.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), releaseArchive, QStringLiteral("-C"), scratch.path()});
    ASSERT_TRUE(unpack.waitForFinished(60000));
    ASSERT_EQ(unpack.exitCode(), 0);
    const QString program = scratch.filePath(QStringLiteral("Quillfen/bin/quillfen"));
    ASSERT_TRUE(QFileInfo(program).isExecutable());

    const QString home = scratch.filePath(QStringLiteral("home"));
    // Reports land under XDG_CACHE_HOME, set below into the scratch home, so reports from other
    // runs cannot be counted.
    const QString reports = home + QStringLiteral("/.cache/Quillfen/crash-reports");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The settings, data, cache and runtime folders all point into scratch, so the program touches
    // nothing of the real user.
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path());
    env.insert(QStringLiteral("QUILLFEN_BUG_REPORTING_ADDRESS"),
               QStringLiteral("https://0123456789abcdef0123456789abcdef@reports.invalid/42"));
    // Keeps a sanitizer build from taking SIGSEGV itself, leaving the program's own handler to
    // write the report.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0:detect_leaks=0:allow_user_segv_handler=1:"
                                                              "use_sigaltstack=0"));
    QProcess application;
    application.setProcessEnvironment(env);
    application.start(program, {});
    ASSERT_TRUE(application.waitForStarted());
    // Running once its session is on disk and the launch has had its moment.
    ASSERT_TRUE(waitUntil(
        [&] { return !QDir(reports).entryList({QStringLiteral("*.session")}, QDir::Files).isEmpty(); }, 30000));
    QThread::msleep(1000);
    ::kill(pid_t(application.processId()), SIGSEGV);
    ASSERT_TRUE(application.waitForFinished(30000));
    // Exactly one *.crash file, written by the program's handler; stderr is shown if there are
    // none or several.
    const QStringList crashes = QDir(reports).entryList({QStringLiteral("*.crash")}, QDir::Files);
    ASSERT_EQ(crashes.size(), 1) << application.readAllStandardError().toStdString();

    const auto report = CrashReport::read(QDir(reports).filePath(crashes.first()));
    ASSERT_TRUE(report);
    // Frames from other modules are skipped; the names of the program's own frames are gathered to
    // print if main is missing.
    const SymbolizedReport symbols = symbolize(*report);
    QStringList named;
    bool main = false;
    for (const SymbolizedFrame &frame : symbols.frames) {
        if (!frame.module.endsWith(QLatin1String("bin/quillfen")))
            continue;
        named << frame.function;
        main = main || frame.function == QLatin1String("main");
    }
    EXPECT_TRUE(main) << named.join(u'\n').toStdString();
}
