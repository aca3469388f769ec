// The update run against a release site on 127.0.0.1: every failure it can
// reach here, each with its alert, its log line and no workspace left behind,
// and a run that hands over to the swap script.
#include "UpdateRunFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

// No archive is published, so an accepted digest goes on to request the download and fails with
// the download error, while a refused digest stops with the metadata error before any download
// request.
TEST_F(UpdateRun, DigestFileForms)
{
    // 64 hexadecimal digits, the length of a SHA-256 digest in hex.
    const QByteArray digest = QByteArray(64, 'a');
    struct Case {
        const char *what;
        QByteArray body;
        bool accepted;
    };
    // Accepted: the digest alone or followed by blanks and a file name, with surrounding
    // whitespace and CRLF allowed. Refused: blanks only, empty, one digit short or long, a non-hex
    // character, and bytes that are not valid UTF-8.
    const QList<Case> cases{
        {"digest, two blanks, file name", digest + "  Tallywick.dmg\n", true},
        {"digest alone with surrounding space", " \t" + digest + "\r\n", true},
        {"blanks only", "   \t \n", false},
        {"empty", "", false},
        {"63 digits", QByteArray(63, 'a') + "  Tallywick.dmg\n", false},
        {"65 digits", QByteArray(65, 'a') + "\n", false},
        {"not hexadecimal", QByteArray(63, 'a') + "g\n", false},
        {"not UTF-8", digest + " \xff\xfe\n", false},
    };
    for (const Case &c : cases) {
        reset();
        server.set(shaPath, {200, c.body});
        // Requests accumulate across cases, so only a count above this case's starting value shows
        // that this run asked for the download.
        const qsizetype downloadsBefore = server.requests().count(imagePath);
        // The download is missing: an accepted digest ends there.
        const Alert last = runToFailure();
        EXPECT_EQ(last.message,
                  c.accepted ? QStringLiteral("Download error.") : QStringLiteral("Could not read release metadata."))
            << c.what;
        EXPECT_EQ(server.requests().count(imagePath) > downloadsBefore, c.accepted) << c.what;
        expectNothingLeft(QString::fromLatin1(c.what));
    }
    // Neither a refused digest nor a 404 download writes a log line.
    EXPECT_EQ(updaterLines(), QStringList());
    // The bare digest comes back with the file name dropped.
    EXPECT_EQ(AutoUpdater::digestFromFile(digest + "  Tallywick.dmg\n"), QString::fromLatin1(digest));
}

// A 404 or a server error gives the metadata alert with no log line, while an unreachable server
// and a reply held back past the timeout each log one line; no case ever requests the archive.
TEST_F(UpdateRun, MetadataRequestFailures)
{
    struct Case {
        const char *what;
        ReleaseServer::File digest;
        bool closedPort;
        QString logLine;
    };
    const QList<Case> cases{
        {"404", {404, "missing"}, false, {}},
        {"server error", {500, QByteArray(64, 'a')}, false, {}},
        {"no server", {}, true, QStringLiteral("Tallywick: update metadata request failed: ")},
        {"never answers", {200, {}, {}, true}, false, QStringLiteral("Tallywick: update metadata request timed out")},
    };
    // A short limit, so the held-back case gives up after about 1.5 s.
    options.metadataTimeoutMs = 1500;
    // Kept so the cases after the closed-port one return to the local server.
    const QUrl shaURL = options.shaURL;
    for (const Case &c : cases) {
        reset();
        // Created per case, so the filter below sees only this case's lines and not those of
        // earlier cases.
        LogCapture caseLog;
        server.set(shaPath, c.digest);
        // A port that was free a moment ago and has nothing listening.
        options.shaURL = c.closedPort ? QUrl(QStringLiteral("http://127.0.0.1:9/x.sha256")) : shaURL;
        EXPECT_EQ(runToFailure().message, QStringLiteral("Could not read release metadata.")) << c.what;
        const QStringList lines = caseLog.lines().filter(QStringLiteral("Tallywick: "));
        if (c.logLine.isEmpty()) {
            EXPECT_EQ(lines, QStringList()) << c.what;
        } else {
            ASSERT_EQ(lines.size(), 1) << c.what;
            // Only the prefix is compared, because the failure line goes on past it.
            EXPECT_TRUE(lines.first().startsWith(c.logLine)) << lines.first().toStdString();
        }
        expectNothingLeft(QString::fromLatin1(c.what));
        EXPECT_FALSE(server.requests().contains(imagePath));
    }
}

// With all three addresses empty, the run fails before any request and before the progress alert,
// which is why runToFailure is told beforeTheSite.
TEST_F(UpdateRun, NoReleaseSiteConfigured)
{
    options.imageURL = options.shaURL = options.signatureURL = QUrl();
    // One alert, not "Getting latest version..." beneath it.
    EXPECT_EQ(runToFailure(false, true).message, QStringLiteral("No update address is configured."));
    ASSERT_EQ(updaterLines().size(), 1);
    // The single log line names the setting that supplies the addresses.
    EXPECT_TRUE(updaterLines().first().contains(QStringLiteral("quillfen.update.releaseBaseURL")))
        << updaterLines().first().toStdString();
    EXPECT_TRUE(server.requests().isEmpty());
    expectNothingLeft(QStringLiteral("no site"));
}

// The site holds the digest request, keeping the first run busy for up to 4 s while a second
// updateLocal is made; the second is refused with its own alert and sends no request.
TEST_F(UpdateRun, SecondRequestWhileOneRunsIsRefused)
{
    // The fourth field holds the reply back, as in the never-answers case of
    // MetadataRequestFailures.
    server.set(shaPath, {200, {}, {}, true});
    options.metadataTimeoutMs = 4000;
    AutoUpdater::updateLocal(false, options);
    // The call returned at once; the first alert comes while the site holds
    // the request.
    ASSERT_TRUE(waitUntil([this] { return alertsSoFar().size() == 1; }));
    EXPECT_TRUE(AutoUpdater::isRunInProgress());
    AutoUpdater::updateLocal(false, options);
    ASSERT_TRUE(waitUntil([this] { return alertsSoFar().size() == 2; }));
    EXPECT_EQ(alertsSoFar().at(1).title, QStringLiteral("Update Local"));
    EXPECT_EQ(alertsSoFar().at(1).message, QStringLiteral("An update is already under way."));
    // The third alert is the first run's failure once its 4 s limit passes: progress, refusal,
    // failure.
    ASSERT_TRUE(waitUntil([this] { return alertsSoFar().size() == 3; }, 60000));
    EXPECT_EQ(alertsSoFar().at(2).message, QStringLiteral("Could not read release metadata."));
    // One run asked the site once.
    EXPECT_EQ(server.requests().count(shaPath), 1);
    // Once it has ended, the next request runs.
    server.set(shaPath, {404});
    // Only the alerts are cleared; the digest request count goes from 1 to 2 with this run.
    reset();
    EXPECT_EQ(runToFailure().message, QStringLiteral("Could not read release metadata."));
    EXPECT_EQ(server.requests().count(shaPath), 2);
}

TEST_F(UpdateRun, SilentRunShowsNoAlert)
{
    // Nothing listens on this port, as in MetadataRequestFailures, so the run fails at the
    // metadata request; being silent, it shows nothing but still logs the failure once.
    options.shaURL = QUrl(QStringLiteral("http://127.0.0.1:9/x.sha256"));
    runToFailure(true);
    EXPECT_TRUE(alertsSoFar().isEmpty());
    EXPECT_EQ(updaterLines().size(), 1);
    expectNothingLeft(QStringLiteral("silent"));
}

TEST_F(UpdateRun, WorkspaceThatCannotBeCreated)
{
    publish(makeTarGz(releaseTree()));
    // A folder inside a plain file cannot be made, not even by root.
    QFile blocker(scratch.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The workspace would have to lie beneath the plain file made above, so creating it fails and
    // the run stops before downloading.
    options.temporaryDirectory = blocker.fileName() + QStringLiteral("/tmp");
    EXPECT_EQ(runToFailure().message, QStringLiteral("Could not create a temporary workspace."));
    ASSERT_EQ(updaterLines().size(), 1);
    EXPECT_TRUE(updaterLines().first().startsWith(QStringLiteral("Tallywick: could not create update workspace: ")));
    EXPECT_FALSE(server.requests().contains(imagePath));
}

// Digest and signature are served correctly and only the archive reply differs. Every case gives
// the download error; a 404 logs nothing, while a body cut short and a reply held back past
// downloadTimeoutMs each log one line.
TEST_F(UpdateRun, DownloadFailures)
{
    const QByteArray archive = makeTarGz(releaseTree());
    struct Case {
        const char *what;
        ReleaseServer::File image;
        QString logLine;
    };
    const QList<Case> cases{
        {"404", {404, "missing"}, {}},
        {"cut short", {200, archive, {}, false, true}, QStringLiteral("Tallywick: update download failed: ")},
        {"never answers", {200, archive, {}, true}, QStringLiteral("Tallywick: update download timed out")},
    };
    options.downloadTimeoutMs = 1500;
    for (const Case &c : cases) {
        reset();
        LogCapture caseLog;
        publish(archive);
        // Replaces the archive reply that publish just set, keeping the digest and signature it
        // served.
        server.set(imagePath, c.image);
        EXPECT_EQ(runToFailure().message, QStringLiteral("Download error.")) << c.what;
        const QStringList lines = caseLog.lines().filter(QStringLiteral("Tallywick: "));
        if (c.logLine.isEmpty()) {
            EXPECT_EQ(lines, QStringList()) << c.what;
        } else {
            ASSERT_EQ(lines.size(), 1) << c.what;
            EXPECT_TRUE(lines.first().startsWith(c.logLine)) << lines.first().toStdString();
        }
        expectNothingLeft(QString::fromLatin1(c.what));
    }
}

TEST_F(UpdateRun, DigestMismatch)
{
    const QByteArray archive = makeTarGz(releaseTree());
    // The digest is of the archive plus one byte, so it cannot match what is downloaded.
    publish(archive, {200, sha256Hex(archive + "x") + "  Quillfen-linux-x86_64.tar.gz\n"});
    EXPECT_EQ(runToFailure().message, QStringLiteral("Downloaded release did not match its SHA256."));
    EXPECT_EQ(updaterLines(), QStringList());
    expectNothingLeft(QStringLiteral("mismatch"));
    // Mismatch stops the run before the signature is fetched, and it logs nothing.
    EXPECT_FALSE(server.requests().contains(sigPath));
}

// Every archive matches its digest and is signed by the key, so each fails only while being
// unpacked and staged, and nothing may land outside the workspace.
TEST_F(UpdateRun, ArchivesThatCannotBeStaged)
{
    // Appends the given entries to a valid release tree, so only the extra entries make the
    // archive bad.
    auto with = [](QList<TarEntry> extra) {
        QList<TarEntry> tree = releaseTree();
        tree.append(extra);
        return tree;
    };
    struct Case {
        const char *what;
        QList<TarEntry> entries;
        bool logged;
    };
    // Escapes by name, by link target or by hard link, a special file, links whose targets pass
    // through other links, and archives of the wrong format are all logged as unpack failures; a
    // tree with neither expected top folder is refused without a log line.
    const QList<Case> cases{
        {"climbs out with ..", with({{QStringLiteral("Quillfen/../../escaped"), "x"}}), true},
        {"absolute name", with({{scratch.filePath(QStringLiteral("escaped")), "x"}}), true},
        {"link to an absolute path",
         with({{QStringLiteral("Quillfen/share/etc"), {}, TarEntry::Symlink, QStringLiteral("/etc")}}), true},
        {"link that climbs out",
         with({{QStringLiteral("Quillfen/share/up"), {}, TarEntry::Symlink, QStringLiteral("../../../..")}}), true},
        {"hard link out",
         with({{QStringLiteral("Quillfen/passwd"), {}, TarEntry::Hardlink, QStringLiteral("/etc/passwd")}}), true},
        {"a named pipe", with({{QStringLiteral("Quillfen/pipe"), {}, TarEntry::Fifo}}), true},
        // Each stays inside when read as text; through the link to "." the
        // second climbs to the root.
        {"a climb through a link to .",
         with({{QStringLiteral("Quillfen/x"), {}, TarEntry::Symlink, QStringLiteral(".")},
               {QStringLiteral("Quillfen/y"), {}, TarEntry::Symlink, QStringLiteral("x/x/x/../../..")}}),
         true},
        {"the same with the climbing link first",
         with({{QStringLiteral("Quillfen/y"), {}, TarEntry::Symlink, QStringLiteral("x/x/../..")},
               {QStringLiteral("Quillfen/x"), {}, TarEntry::Symlink, QStringLiteral(".")}}),
         true},
        {"a link to a link",
         with({{QStringLiteral("Quillfen/a"), {}, TarEntry::Symlink, QStringLiteral("bin")},
               {QStringLiteral("Quillfen/b"), {}, TarEntry::Symlink, QStringLiteral("a")}}),
         true},
        {"a link out of the top folder",
         with({{QStringLiteral("Quillfen/up"), {}, TarEntry::Symlink, QStringLiteral("../Tallywick")}}), true},
        {"not an archive", {}, true},
        {"a tar without compression", {}, true},
        {"an xz-compressed tar", {}, true},
        {"neither Quillfen nor Tallywick", releaseTree(QStringLiteral("Other")), false},
    };
    for (const Case &c : cases) {
        reset();
        LogCapture caseLog;
        const std::string what = c.what;
        // The three format cases have no entries of their own and get their bytes here: 4096 bytes
        // of one letter, a tar left uncompressed, and a tar compressed with xz.
        const QByteArray archive = what == "not an archive"              ? QByteArray(4096, 'z')
                                   : what == "a tar without compression" ? makeTarGz(releaseTree(), Compression::None)
                                   : what == "an xz-compressed tar"      ? makeTarGz(releaseTree(), Compression::Xz)
                                                                         : makeTarGz(c.entries);
        publish(archive);
        EXPECT_EQ(runToFailure().message, QStringLiteral("Install staging error.")) << c.what;
        const QStringList lines = caseLog.lines().filter(QStringLiteral("Tallywick: "));
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1) << c.what;
            EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Tallywick: could not unpack update: ")))
                << lines.first().toStdString();
        } else {
            EXPECT_EQ(lines, QStringList()) << c.what;
        }
        // The absolute-name case targets this path, so its absence shows the entry was not written
        // outside.
        EXPECT_FALSE(QFileInfo::exists(scratch.filePath(QStringLiteral("escaped")))) << c.what;
        expectNothingLeft(QString::fromLatin1(c.what));
        // The signature was checked before the archive was opened.
        EXPECT_TRUE(server.requests().contains(sigPath)) << c.what;
    }
    // Links that stay inside the release are fine.
    reset();
    // A link from one folder of the release to a file in another, both inside the same tree.
    QList<TarEntry> linked = releaseTree(QStringLiteral("Tallywick"));
    linked.append({QStringLiteral("Tallywick/share/quillfen/again"),
                   {},
                   TarEntry::Symlink,
                   QStringLiteral("../applications/quillfen.desktop")});
    // Passing false means no signature of this archive is published.
    publish(makeTarGz(linked), {}, false);
    // Staged from "Tallywick" when "Quillfen" is absent; it then fails only
    // for its missing signature.
    EXPECT_EQ(runToFailure().message, QStringLiteral("Staged app failed validation."));
    EXPECT_TRUE(server.requests().contains(sigPath));
}

TEST_F(UpdateRun, StagedTreesThatFailValidation)
{
    struct Case {
        const char *what;
        QByteArray identity;
        // 2 signs the archive plus one byte, so the signature is valid for the key but not for
        // what was downloaded.
        int signature; // 0 none published, 1 good, 2 of other bytes
        bool withKey;
        QString logLine; // empty: no log line
        bool withProgram = true;
        QByteArray archive = {}; // the release tree when empty
    };
    const QString prefix = QStringLiteral("Tallywick: staged app signature verification failed: ");
    // Identity cases fail without a log line; signature and key cases log one line under prefix; a
    // missing bin/quillfen logs its own line.
    const QList<Case> cases{
        {"another identity", "com.example.other\n", 1, true, {}},
        {"identity with trailing text", "com.tallywick.app.evil\n", 1, true, {}},
        {"no identity file", QByteArray(), 1, true, {}},
        {"no signature published", "com.tallywick.app\n", 0, true, prefix + QStringLiteral("no signature (HTTP 404)")},
        {"signature of other bytes", "com.tallywick.app\n", 2, true,
         prefix + QStringLiteral("the signature does not match the release")},
        {"no key built in", "com.tallywick.app\n", 1, false, prefix + QStringLiteral("no public key is built in")},
        {"no bin/quillfen", "com.tallywick.app\n", 1, true,
         QStringLiteral("Tallywick: staged app has no executable bin/quillfen"), false},
        // Refused by its signature: the unpacker never sees it.
        {"unsigned bytes that are no archive", "com.tallywick.app\n", 2, true,
         prefix + QStringLiteral("the signature does not match the release"), true, QByteArray(4096, 'z')},
    };
    for (const Case &c : cases) {
        reset();
        LogCapture caseLog;
        const int sigRequestsBefore = server.requests().count(sigPath);
        QList<TarEntry> tree = releaseTree(QStringLiteral("Quillfen"), c.identity);
        if (!c.withProgram)
            tree.removeIf([](const TarEntry &e) { return e.name.endsWith(QLatin1String("bin/quillfen")); });
        const QByteArray archive = c.archive.isEmpty() ? makeTarGz(tree) : c.archive;
        publish(archive, {}, false);
        server.set(sigPath, c.signature == 0   ? ReleaseServer::File{404}
                            : c.signature == 1 ? ReleaseServer::File{200, key.sign(archive)}
                                               : ReleaseServer::File{200, key.sign(archive + "x")});
        // An empty public key is the case where none is built in.
        options.publicKey = c.withKey ? key.publicKeyBase64() : QByteArray();
        EXPECT_EQ(runToFailure().message, QStringLiteral("Staged app failed validation.")) << c.what;
        const QStringList lines = caseLog.lines().filter(QStringLiteral("Tallywick: "));
        if (c.logLine.isEmpty()) {
            EXPECT_EQ(lines, QStringList()) << c.what;
        } else {
            // Here the whole line must match, not only its start.
            EXPECT_EQ(lines, QStringList{c.logLine}) << c.what;
        }
        // Checked first, whatever the tree holds; without a key, never fetched.
        const bool signatureAsked = server.requests().count(sigPath) > sigRequestsBefore;
        // The signature is requested in every case that has a key and in none that lacks one.
        EXPECT_EQ(signatureAsked, c.withKey) << c.what;
        expectNothingLeft(QString::fromLatin1(c.what));
    }
}

// Upper-case digest without "Last-Modified": the run hands over, and the swap
// script waits for the process it was given before it installs.
TEST_F(UpdateRun, HandsOverToTheSwapScript)
{
    const QByteArray archive = makeTarGz(releaseTree());
    // An upper-case digest is accepted and kept as served: both the pending and the stored state
    // hold it in upper case.
    const QByteArray upper = sha256Hex(archive).toUpper();
    publish(archive, {200, upper + "  Quillfen-linux-x86_64.tar.gz\n"});
    QProcess application;
    // A live process whose id the swap script is given to wait for; nothing is installed until it
    // ends.
    application.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(application.waitForStarted());
    options.processId = application.processId();

    AutoUpdater::updateLocal(false, options);
    // The run calls terminate after starting the script; here that only sets the flag, so the test
    // goes on.
    ASSERT_TRUE(waitUntil([this] { return terminated; }, 60000));
    const QList<Alert> all = alertsSoFar();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.at(1).title, QStringLiteral("Update Ready"));
    EXPECT_EQ(all.at(1).message, QStringLiteral("Verified release. Restarting to finish installation."));
    EXPECT_TRUE(all.at(1).onMainThread);
    EXPECT_EQ(updaterLines(), QStringList());

    // Handed over: the workspace holds the staged tree, the pending state and
    // the script, which is waiting; nothing is installed yet.
    const QStringList workspaces = updateWorkspaces(tmp);
    ASSERT_EQ(workspaces.size(), 1);
    // The workspace name is a fixed prefix followed by an upper-case UUID.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Tallywick-update-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(workspaces.first())
                    .hasMatch());
    const QString root = tmp + QLatin1Char('/') + workspaces.first();
    // In Qt's permission flags, 0x0077 masks the group and other bits.
    EXPECT_EQ(QFileInfo(root).permissions() & 0x0077, 0) << "only the owner may change what is staged";
    QFile pending(root + QStringLiteral("/pending-state.txt"));
    ASSERT_TRUE(pending.open(QIODevice::ReadOnly));
    // The digest line, then the Last-Modified timestamp, which is 0 because the reply sent none.
    EXPECT_EQ(pending.readAll(), upper + "\n0");
    // Mask 0x7777 covers all four flag groups; only the owner bits and their matching user bits
    // may be set.
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/swap.sh")).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/Quillfen-staged/bin/quillfen")).isExecutable());
    // Before the swap, the downloaded archive is already gone and no mount folder exists.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Quillfen-linux-x86_64.tar.gz")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/mount")));
    // swap.log appearing shows the script has run, while the missing started file shows it has not
    // yet installed.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(root + QStringLiteral("/swap.log")); }));
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/started")));

    // Ending the process lets the script install, then remove the workspace.
    application.kill();
    application.waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(destination + QStringLiteral("/started")); }, 60000));
    EXPECT_TRUE(waitUntil([&] { return updateWorkspaces(tmp).isEmpty(); }));
    QFile state(support + QStringLiteral("/current.sha256"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_EQ(state.readAll(), upper + "\n0");
    // For the user alone, like everything else stored.
    EXPECT_EQ(QFileInfo(state).permissions() & 0x0777, 0x0600);
    EXPECT_EQ(QFileInfo(support).permissions() & 0x0777, 0x0700);
    // After a completed swap, no earlier tree is left under a name built from the destination and
    // the process id.
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral(".previous-") + QString::number(options.processId)));
}

// A silent run that succeeds quits without "Update Ready"; an unreadable
// "Last-Modified" is the timestamp 0.
TEST_F(UpdateRun, SilentRunWithUnreadableLastModified)
{
    const QByteArray archive = makeTarGz(releaseTree());
    const QByteArray digest = sha256Hex(archive);
    // The third field is the Last-Modified header, here text that cannot be read as a date.
    publish(archive, {200, digest + "\n", "yesterday at noon"});
    options.processId = 999999999; // already gone: the script swaps at once
    // Silent: a success shows no alert, not even Update Ready, yet still calls terminate.
    AutoUpdater::updateLocal(true, options);
    ASSERT_TRUE(waitUntil([this] { return terminated; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(destination + QStringLiteral("/started")); }, 60000));
    EXPECT_TRUE(waitUntil([&] { return updateWorkspaces(tmp).isEmpty(); }));
    QFile state(support + QStringLiteral("/current.sha256"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    // The unreadable date is stored as timestamp 0, the same as having no header.
    EXPECT_EQ(state.readAll(), digest + "\n0");
    EXPECT_TRUE(alertsSoFar().isEmpty());
}

// runProcess gives the exit status and both outputs as text; a program that cannot start gives
// status -1, empty output and a non-empty error.
TEST(RunProcess, DrainsBothPipesAndDecodes)
{
    // Three megabytes on each pipe: more than either pipe holds.
    const ProcessResult big = AutoUpdater::runProcess(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"), QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' e >&2; "
                                              "head -c 3000000 /dev/zero | tr '\\0' o; exit 3")});
    EXPECT_EQ(big.status, 3);
    EXPECT_EQ(big.standardOutput.size(), 3000000);
    EXPECT_EQ(big.standardError.size(), 3000000);
    // Both streams arrive whole, and each carries only its own letter, so the two outputs are not
    // mixed together.
    EXPECT_EQ(big.standardOutput.count(QLatin1Char('o')), 3000000);

    const ProcessResult invalid = AutoUpdater::runProcess(
        QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("printf '\\xff\\xfe'; printf 'fine' >&2")});
    EXPECT_EQ(invalid.status, 0);
    // Invalid UTF-8 on standard output comes back as an empty string, while the valid text on
    // standard error is kept.
    EXPECT_EQ(invalid.standardOutput, QString());
    EXPECT_EQ(invalid.standardError, QStringLiteral("fine"));

    const ProcessResult missing = AutoUpdater::runProcess(QStringLiteral("/nonexistent/tool"), {});
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.standardOutput, QString());
    EXPECT_FALSE(missing.standardError.isEmpty());
}
