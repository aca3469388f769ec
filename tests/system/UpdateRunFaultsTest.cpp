// The update run against what goes wrong outside it: a reply too large, a
// full disk, an install folder that cannot be written, what earlier runs left,
// an archive that asks for dangerous modes, a swap script stopped before the
// application quits, a 429 and a redirect down to plain http.
#include "UpdateRunFixture.h"

#include "system/UpdateFolders.h"
#include "system/UpdateHttp.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimeZone>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A folder that this process cannot write, root included: immutable where
// the filesystem has the flag (root), else by its modes.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path) : m_path(path)
    {
        m_root = ::geteuid() == 0;
        m_ok = m_root ? QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0
                      : ::chmod(QFile::encodeName(path).constData(), 0555) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (m_root)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        else
            ::chmod(QFile::encodeName(m_path).constData(), 0755);
    }
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_root = false;
    bool m_ok = false;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString &path)
{
    struct stat info {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The processes whose command line holds the argument.
QList<pid_t> processesWithArgument(const QString &argument)
{
    QList<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (number && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(argument.toUtf8()))
            found << pid;
    }
    return found;
}

} // namespace

// Refused as it comes, whether it announces its length or not; nothing of it
// stays on disk.
TEST_F(UpdateRun, ReplyLargerThanTheLimitIsRefused)
{
    options.maxDownloadBytes = 4 * 1024 * 1024;
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with its length");
        reset();
        LogCapture caseLog;
        publish(generatedBytes(1024));
        ReleaseServer::File image{200};
        image.generated = qint64(64) * 1024 * 1024;
        image.chunked = chunked;
        server.set(imagePath, image);
        EXPECT_EQ(runToFailure().message,
                  QStringLiteral("Download error: the release is larger than 4 MB, more than an update may be."));
        EXPECT_EQ(caseLog.lines().filter(QStringLiteral("Tallywick: ")),
                  QStringList{QStringLiteral("Tallywick: update download refused: the release is larger than 4 MB")});
        expectNothingLeft(QStringLiteral("too large"));
        EXPECT_FALSE(server.requests().contains(sigPath));
    }
    // Within the limit, the same reply is taken whole and checked against
    // the digest computed as it came.
    reset();
    options.maxDownloadBytes = qint64(64) * 1024 * 1024;
    const QByteArray body = generatedBytes(qint64(64) * 1024 * 1024);
    server.set(shaPath, {200, sha256Hex(body) + "  x\n"});
    server.set(sigPath, {200, key.sign(body)});
    // Signed, matching its digest, and no archive.
    EXPECT_EQ(runToFailure().message, QStringLiteral("Install staging error."));
    EXPECT_TRUE(server.requests().contains(sigPath));
}

TEST_F(UpdateRun, FullDiskSaysWhichWriteFailedAndWhy)
{
    const QByteArray archive = generatedBytes(1024 * 1024);
    publish(archive);
    std::optional<FillableDisk> disk(std::in_place, tmp);
    if (!disk->isTmpfs())
        disk->fill();
    const Alert last = runToFailure();
    const int error = disk->fullError();
    EXPECT_TRUE(updateWorkspaces(tmp).isEmpty());
    disk.reset();
    EXPECT_EQ(last.message, QStringLiteral("Download error."));
    const QStringList lines = updaterLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    const QRegularExpression expected(
        QStringLiteral("^Tallywick: update download failed: could not write %1/Tallywick-update-[^/]+/"
                       "Quillfen-linux-x86_64.tar.gz: %2$")
            .arg(QRegularExpression::escape(tmp),
                 QRegularExpression::escape(QString::fromLocal8Bit(std::strerror(error)))));
    EXPECT_TRUE(expected.match(lines.first()).hasMatch()) << lines.first().toStdString();
}

// Found before the site is asked: one alert names the folder, nothing is
// downloaded and nothing swapped.
TEST_F(UpdateRun, InstallFolderThatCannotBeWrittenIsNamed)
{
    publish(makeTarGz(releaseTree()));
    const QString parent = QFileInfo(destination).path();
    for (const QString &folder : {parent, destination}) {
        SCOPED_TRACE(folder.toStdString());
        reset();
        LogCapture caseLog;
        const ReadOnlyFolder readOnly(folder);
        if (!readOnly.ok())
            GTEST_SKIP() << "no way to make a folder read-only here";
        const Alert last = runToFailure(false, true);
        EXPECT_TRUE(last.message.startsWith(QStringLiteral("The folder %1 cannot be written (").arg(folder)))
            << last.message.toStdString();
        EXPECT_TRUE(last.message.endsWith(
            QStringLiteral("), so the update cannot be installed into %1. Nothing was changed.").arg(destination)))
            << last.message.toStdString();
        const QStringList lines = caseLog.lines().filter(QStringLiteral("Tallywick: "));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().startsWith(
            QStringLiteral("Tallywick: cannot install into %1: %2 cannot be written: ").arg(destination, folder)));
        EXPECT_TRUE(server.requests().isEmpty());
    }
    expectNothingLeft(QStringLiteral("read-only"));
}

// A killed or failed run's workspace, and an earlier version's download, go
// at the next run; a swap script's own workspace, and what is not ours, stay.
TEST_F(UpdateRun, EarlierRunsLeftoversAreRemoved)
{
    const QString busy = tmp + QStringLiteral("/Tallywick-update-BUSY");
    writeTree(tmp, {{QStringLiteral("Tallywick-update-KILLED/Quillfen-linux-x86_64.tar.gz"), generatedBytes(1 << 20)},
                    {QStringLiteral("Tallywick-update-FAILED/Quillfen-staged/bin/quillfen"), "x"},
                    {QStringLiteral("Tallywick-update-FAILED/swap.log"), "rolling back"},
                    {QStringLiteral("Tallywick-download-Ab12Cd"), generatedBytes(1 << 20)},
                    {QStringLiteral("Tallywick-update-BUSY/swap.log"), "waiting"},
                    {QStringLiteral("someone-else"), "kept"}});
    // Holds the lock as a swap script at work does.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {busy, QStringLiteral("-c"), QStringLiteral("echo locked; sleep 30")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(holder.waitForReadyRead(10000));

    server.set(shaPath, {200, QByteArray(64, 'a') + "\n"});
    EXPECT_EQ(runToFailure().message, QStringLiteral("Download error."));
    EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("Tallywick-update-BUSY"), QStringLiteral("someone-else")}));
    EXPECT_TRUE(log.contains(QStringLiteral("Tallywick: removed 3 workspace(s) of earlier runs")));
    holder.kill();
    holder.waitForFinished();
}

// An archive signed as it is, whose entries ask for setuid, setgid, sticky
// and world-writable modes: the tree goes in 0755 and 0644.
TEST_F(UpdateRun, UnpackedEntriesTakeOrdinaryModes)
{
    QList<TarEntry> tree = releaseTree();
    for (TarEntry &entry : tree) {
        if (entry.type == TarEntry::Folder)
            entry.mode = 0777;
        if (entry.name.endsWith(QLatin1String("bin/quillfen")))
            entry.mode = 04777;
        if (entry.name.endsWith(QLatin1String(".desktop")))
            entry.mode = 0666;
    }
    tree.append({QStringLiteral("Quillfen/bin/helper"), "#!/bin/sh\n", TarEntry::File, {}, 02755});
    tree.append({QStringLiteral("Quillfen/share/quillfen/private"), "p", TarEntry::File, {}, 0600});
    tree.append({QStringLiteral("Quillfen/share/quillfen/shared"), {}, TarEntry::Folder, {}, 01777});
    publish(makeTarGz(tree));
    QProcess application;
    application.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(application.waitForStarted());
    options.processId = application.processId();
    AutoUpdater::updateLocal(true, options);
    ASSERT_TRUE(waitUntil([this] { return terminated; }, 60000));
    application.kill();
    application.waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return updateWorkspaces(tmp).isEmpty(); }, 30000));

    const QList<QPair<QString, mode_t>> expected{
        {QString(), 0755},
        {QStringLiteral("bin"), 0755},
        {QStringLiteral("bin/quillfen"), 0755},
        {QStringLiteral("bin/helper"), 0755},
        {QStringLiteral("share/applications/quillfen.desktop"), 0644},
        {QStringLiteral("share/quillfen/private"), 0644},
        {QStringLiteral("share/quillfen/shared"), 0755},
        {QStringLiteral("share/quillfen/bundle-identifier"), 0644},
    };
    for (const auto &[name, mode] : expected)
        EXPECT_EQ(modeOf(destination + QLatin1Char('/') + name), mode) << name.toStdString();
    // Installed and running.
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("/current.sha256")));
}

// The script stopped while "Update Ready" shows: dismissing it does not quit,
// since no copy would come after; it says so instead.
TEST_F(UpdateRun, SwapScriptStoppedBeforeTheQuitKeepsTheApplication)
{
    publish(makeTarGz(releaseTree()));
    QProcess application;
    application.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(application.waitForStarted());
    options.processId = application.processId();
    const auto record = options.showAlertNow;
    options.showAlertNow = [&](const QString &title, const QString &message) {
        record(title, message);
        if (title != QLatin1String("Update Ready"))
            return;
        const QStringList workspaces = updateWorkspaces(tmp);
        ASSERT_EQ(workspaces.size(), 1);
        const QString script = tmp + QLatin1Char('/') + workspaces.first() + QStringLiteral("/swap.sh");
        // Stopped once it waits for the application.
        const QString log = tmp + QLatin1Char('/') + workspaces.first() + QStringLiteral("/swap.log");
        ASSERT_TRUE(waitUntil([&] { return readAll(log).startsWith("waiting for process "); }));
        for (const pid_t pid : processesWithArgument(script))
            ::kill(pid, SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return processesWithArgument(script).isEmpty(); }, 30000));
        EXPECT_TRUE(readAll(log).contains("rolling back: the installer was stopped (SIGTERM)"));
    };
    AutoUpdater::updateLocal(false, options);
    ASSERT_TRUE(waitUntil([this] { return alertsSoFar().size() == 3; }, 60000));
    const QList<Alert> all = alertsSoFar();
    EXPECT_EQ(all.at(1).title, QStringLiteral("Update Ready"));
    EXPECT_EQ(all.at(2).title, failed);
    EXPECT_EQ(all.at(2).message,
              QStringLiteral("The installer helper stopped before it could install the update. Nothing was changed."));
    EXPECT_FALSE(terminated);
    EXPECT_TRUE(waitUntil([] { return !AutoUpdater::isRunInProgress(); }));
    EXPECT_TRUE(updateWorkspaces(tmp).isEmpty());
    application.kill();
    application.waitForFinished();
    // Nothing was swapped, and the old copy was not started beside the one
    // that still runs.
    EXPECT_EQ(treeContents(destination).size(), 3);
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("/current.sha256")));
}

// A 429 whose Retry-After is within the bound is waited out and asked once
// more; a longer one ends the run at once and says so.
TEST_F(UpdateRun, TooManyRequestsIsWaitedOutWithinABound)
{
    struct Case {
        const char *what;
        QByteArray retryAfter;
        QString message;
        int digestRequests;
        QString logLine;
    };
    const QList<Case> cases{
        {"one second", "1", QStringLiteral("Download error."), 2, {}},
        {"an hour", "3600", QStringLiteral("Could not read release metadata."), 1,
         QStringLiteral("Tallywick: update metadata request refused: the site asks to be asked again in 3600 s, longer "
                        "than an update waits (HTTP 429)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        LogCapture caseLog;
        ReleaseServer::File digest{200, QByteArray(64, 'a') + "\n"};
        digest.tooManyFirst = 1;
        digest.retryAfter = c.retryAfter;
        ReleaseServer fresh;
        fresh.set(shaPath, digest);
        options.shaURL = fresh.url(shaPath);
        options.imageURL = fresh.url(imagePath);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(runToFailure().message, c.message);
        EXPECT_EQ(fresh.requests().count(shaPath), c.digestRequests);
        if (c.digestRequests == 2) {
            EXPECT_GE(clock.elapsed(), 1000);
        }
        const QStringList lines = caseLog.lines().filter(QStringLiteral("Tallywick: "));
        EXPECT_EQ(lines, c.logLine.isEmpty() ? QStringList() : QStringList{c.logLine});
    }
}

TEST(UpdateHttp, RetryAfterInEitherForm)
{
    const QDateTime now(QDate(2026, 12, 17), QTime(9, 0), QTimeZone::utc());
    EXPECT_EQ(UpdateHttp::parseRetryAfter("120", now), 120);
    EXPECT_EQ(UpdateHttp::parseRetryAfter(" 0 ", now), 0);
    EXPECT_EQ(UpdateHttp::parseRetryAfter("Thu, 17 Dec 2026 09:00:30 GMT", now), 30);
    // A date gone by: at once.
    EXPECT_EQ(UpdateHttp::parseRetryAfter("Thu, 17 Dec 2026 08:00:00 GMT", now), 0);
    EXPECT_EQ(UpdateHttp::parseRetryAfter("-5", now), std::nullopt);
    EXPECT_EQ(UpdateHttp::parseRetryAfter("soon", now), std::nullopt);
}

// From https down to plain http: refused, and the log says where to and why.
TEST_F(UpdateRun, RedirectToPlainHttpIsRefusedAndSaysSo)
{
    ReleaseServer secure(true);
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration before = trusting;
    trusting.addCaCertificates(QSslCertificate::fromData(secure.certificate()));
    QSslConfiguration::setDefaultConfiguration(trusting);
    const QByteArray archive = makeTarGz(releaseTree());
    publish(archive);
    struct Case {
        const char *what;
        QString redirected;
        QString message;
        QString logPrefix;
    };
    const QList<Case> cases{
        {"digest", shaPath, QStringLiteral("Could not read release metadata."),
         QStringLiteral("Tallywick: update metadata request failed: ")},
        {"download", imagePath, QStringLiteral("Download error."),
         QStringLiteral("Tallywick: update download failed: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        LogCapture caseLog;
        secure.set(shaPath, {200, sha256Hex(archive) + "  x\n"});
        secure.set(imagePath, {200, archive});
        ReleaseServer::File redirect{302, "moved"};
        redirect.location = server.url(c.redirected).toEncoded();
        secure.set(c.redirected, redirect);
        options.shaURL = secure.url(shaPath);
        options.imageURL = secure.url(imagePath);
        const int plainBefore = server.requests().count(c.redirected);
        EXPECT_EQ(runToFailure().message, c.message);
        EXPECT_EQ(caseLog.lines().filter(QStringLiteral("Tallywick: ")),
                  QStringList{c.logPrefix + QStringLiteral("refused the redirect to %1: it is not https")
                                                .arg(server.url(c.redirected).toString())});
        EXPECT_EQ(server.requests().count(c.redirected), plainBefore);
    }
    QSslConfiguration::setDefaultConfiguration(before);
}
