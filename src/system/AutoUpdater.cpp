/*
 * Replaces the installed application on a worker thread. `updateLocal` allows one run at a time,
 * connects the quit hook and starts a `Run`. `perform` then fetches the digest, makes a workspace
 * and downloads while hashing, and compares digests. It lets the platform layer verify, stage and
 * validate, then writes the pending state and the swap script and starts that script detached.
 * Last, `handOver` asks the application to quit on its main thread. The shared flags are
 * `s_runInProgress` (one run at a time), `s_cancel` (raised at quit and polled between steps and
 * inside requests) and `s_workerBusy` with its condition variable, on which the quit waits. Alerts
 * are queued to the application's thread and never waited for.
 */
#include "system/AutoUpdater.h"

#include "platform/PrivateFiles.h"
#include "platform/SystemLog.h"
#include "settings/AppConfig.h"
#include "system/LogCategories.h"
#include "system/UpdateFolders.h"
#include "system/UpdateHttp.h"
#include "system/UpdatePlatform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#ifndef QUILLFEN_UPDATE_PUBLIC_KEY
#define QUILLFEN_UPDATE_PUBLIC_KEY ""
#endif

namespace AutoUpdater
{

namespace
{

// Set by `updateLocal`'s exchange. It is cleared by `fail`, `stopped`, `checkInstallFolder` and
// `handOver`'s queued call, not when the worker returns, so after a successful spawn it stays
// raised until `handOver` has run.
std::atomic<bool> s_runInProgress{false};
// Raised as the application quits; the run's steps and requests watch it.
std::atomic<bool> s_cancel{false};
// Whether the worker is still inside a run, for the quit to wait on.
std::mutex s_workerMutex;
// Notified once the worker has cleared `s_workerBusy` under `s_workerMutex`; `stopRunForQuit`
// waits on it.
std::condition_variable s_workerEnded;
// Guarded by `s_workerMutex`; raised before the pool task starts, so a quit arriving at once still
// waits.
bool s_workerBusy = false;
// A quit waits this long at most for the run to stop; each of its steps
// stops within a fraction of a second once asked.
constexpr auto quitWait = std::chrono::seconds(10);

const QString failedTitle = QStringLiteral("Update Failed");

void warn(const QString &text)
{
    SystemLog::warning(lcUpdate(), QStringLiteral("Tallywick: ") + text);
}

// A 429 that the request did not wait out: said, with how long the site
// asked for.
void warnTooMany(const QString &what, const UpdateHttp::Reply &reply)
{
    // With a Retry-After of 300 this reads "in 300 s, longer than an update waits"; without one,
    // "later".
    const QString when = reply.retryAfterSeconds
                             ? QStringLiteral("in %1 s, longer than an update waits").arg(*reply.retryAfterSeconds)
                             : QStringLiteral("later");
    warn(QStringLiteral("%1 refused: the site asks to be asked again %2 (HTTP 429)").arg(what, when));
}

// One update attempt, built and used only on the worker thread. Anything needed after `perform`
// returns is copied into `handOver`'s queued call, so nothing refers to the `Run` once it is gone.
class Run
{
public:
    Run(bool silent, Options options) : m_silent(silent), m_options(std::move(options)) {}
    void perform();

private:
    bool m_silent;
    Options m_options;
    // Created first in `perform`; `makeWorkspace` needs it for the image and staged-application
    // names.
    std::unique_ptr<UpdatePlatform> m_platform;

    void showAlert(const QString &title, const QString &message) const;
    // True, after removing the workspace, once the application is quitting.
    bool stopped(const std::optional<UpdateWorkspace> &workspace) const;
    void fail(const std::optional<UpdateWorkspace> &workspace, const QString &message) const;
    QString supportDir() const;
    std::optional<UpdateHttp::Reply> fetchData(const QUrl &url) const;
    std::optional<RemoteRelease> fetchRemoteRelease() const;
    std::optional<UpdateWorkspace> makeWorkspace() const;
    // The release streamed into the workspace and hashed as it came: its
    // digest, or the alert's message.
    bool downloadDMG(const QString &destination, QString &digest, QString &failure) const;
    bool checkInstallFolder() const;
    std::optional<QString> writePendingState(const UpdateWorkspace &workspace, const RemoteRelease &release) const;
    std::optional<QString> writeSwapScript(const UpdateWorkspace &workspace) const;
    bool spawnSwapAndRelaunch(const UpdateWorkspace &workspace, qint64 &scriptPid) const;
    void handOver(const UpdateWorkspace &workspace, qint64 scriptPid) const;
    static void cleanup(const UpdateWorkspace &workspace);
};

void Run::showAlert(const QString &title, const QString &message) const
{
    // A silent run, or one without a callback, shows nothing; otherwise title and message are
    // copied into the queued call.
    if (m_silent || !m_options.showAlertNow)
        return;
    // Never waited for.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [show = m_options.showAlertNow, title, message] { show(title, message); },
        Qt::QueuedConnection);
}

void Run::fail(const std::optional<UpdateWorkspace> &workspace, const QString &message) const
{
    // Each failure path ends the run: workspace removed, flag cleared, alert queued. Callers
    // return straight after it.
    if (workspace)
        cleanup(*workspace);
    s_runInProgress = false;
    showAlert(failedTitle, message);
}

bool Run::stopped(const std::optional<UpdateWorkspace> &workspace) const
{
    // Checked after each long step; the run stops only once a quit has raised `s_cancel`.
    if (!s_cancel)
        return false;
    if (workspace)
        cleanup(*workspace);
    SystemLog::info(lcUpdate(), QStringLiteral("Tallywick: update stopped: the application is quitting"));
    s_runInProgress = false;
    return true;
}

QString Run::supportDir() const
{
    // It holds the installed-release state, for the user alone like the
    // rest of what we store.
    PrivateFiles::makeFolder(m_options.supportDirectory);
    // The folder is created on every call, before its path is handed to the swap script.
    return m_options.supportDirectory;
}

std::optional<UpdateHttp::Reply> Run::fetchData(const QUrl &url) const
{
    UpdateHttp::Reply reply = UpdateHttp::get(url, m_options.metadataTimeoutMs, &s_cancel);
    // A cancelled request returns quietly, with no warning. Status 0 means no HTTP reply arrived;
    // any other status, errors included, passes to the caller.
    if (reply.cancelled)
        return std::nullopt;
    if (reply.timedOut) {
        warn(QStringLiteral("update metadata request timed out"));
        return std::nullopt;
    }
    if (reply.status == 0) {
        warn(QStringLiteral("update metadata request failed: ") + reply.error);
        return std::nullopt;
    }
    return reply;
}

std::optional<RemoteRelease> Run::fetchRemoteRelease() const
{
    const std::optional<UpdateHttp::Reply> reply = fetchData(m_options.shaURL);
    // A 429 is reported and then falls through to the non-200 rejection.
    if (reply && reply->status == 429)
        warnTooMany(QStringLiteral("update metadata request"), *reply);
    if (!reply || reply->status != 200)
        return std::nullopt;
    const std::optional<QString> digest = digestFromFile(reply->body);
    if (!digest)
        return std::nullopt;
    // The Last-Modified time, or 0 without one, goes into the pending state.
    const qint64 timestamp = reply->lastModified.isValid() ? reply->lastModified.toSecsSinceEpoch() : 0;
    return RemoteRelease{*digest, timestamp};
}

std::optional<UpdateWorkspace> Run::makeWorkspace() const
{
    // An upper-case UUID without braces makes the root distinct for each run.
    const QString root = m_options.temporaryDirectory + QStringLiteral("/Tallywick-update-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::error_code error;
    // The `error_code` overloads never throw; the permissions step runs only after creation
    // succeeded, and replaces the mode with owner read, write and execute alone.
    std::filesystem::create_directories(root.toStdString(), error);
    // What is staged here is trusted from validation on: only we may change it.
    if (!error)
        std::filesystem::permissions(root.toStdString(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    if (error) {
        warn(QStringLiteral("could not create update workspace: ") + QString::fromStdString(error.message()));
        return std::nullopt;
    }
    // Every path lies under the root, so `cleanup`'s `remove_all` removes all of them at once.
    return UpdateWorkspace{root,
                           root + QLatin1Char('/') + m_platform->imageFileName(),
                           root + QStringLiteral("/mount"),
                           root + QLatin1Char('/') + m_platform->stagedAppName(),
                           root + QStringLiteral("/pending-state.txt"),
                           root + QStringLiteral("/swap.sh")};
}

bool Run::downloadDMG(const QString &destination, QString &digest, QString &failure) const
{
    // Preset to the generic text; only a refusal for size replaces it.
    failure = QStringLiteral("Download error.");
    // Unbuffered: a write that fails says so at once, with its reason.
    QFile file(destination);
    // `NewOnly` fails if the file already exists.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        warn(QStringLiteral("update download failed: could not create %1: %2").arg(destination, file.errorString()));
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Partial writes are retried until the whole piece is written. The piece is hashed only after
    // that, so the digest covers exactly the bytes on disk. A returned message is what comes back
    // as `sinkError`.
    const UpdateHttp::Sink sink = [&](const QByteArray &piece) -> std::optional<QString> {
        // A write cut short by a filling disk says why only when tried again.
        for (qsizetype written = 0; written < piece.size();) {
            const qint64 n = file.write(piece.constData() + written, piece.size() - written);
            if (n <= 0)
                return QStringLiteral("could not write %1: %2").arg(destination, file.errorString());
            written += n;
        }
        hash.addData(piece);
        return std::nullopt;
    };
    const qint64 limit = m_options.maxDownloadBytes;
    // The request watches `s_cancel` and refuses replies beyond `limit`; every piece passes
    // through `sink`.
    const UpdateHttp::Reply reply =
        UpdateHttp::get(m_options.imageURL, m_options.downloadTimeoutMs, &s_cancel, limit, sink);
    // The file is closed before the reply is judged. The checks then run in order: cancelled,
    // timed out, too large, write error, no reply, 429, non-200.
    file.close();
    if (reply.cancelled)
        return false;
    if (reply.timedOut) {
        warn(QStringLiteral("update download timed out"));
        return false;
    }
    if (reply.tooLarge) {
        // The default 64 MiB limit gives "64 MB".
        const QString most = QStringLiteral("%1 MB").arg(limit / (1024 * 1024));
        warn(QStringLiteral("update download refused: the release is larger than ") + most);
        failure =
            QStringLiteral("Download error: the release is larger than %1, more than an update may be.").arg(most);
        return false;
    }
    if (!reply.sinkError.isEmpty()) {
        warn(QStringLiteral("update download failed: ") + reply.sinkError);
        return false;
    }
    if (reply.status == 0) {
        warn(QStringLiteral("update download failed: ") + reply.error);
        return false;
    }
    if (reply.status == 429)
        warnTooMany(QStringLiteral("update download"), reply);
    if (reply.status != 200)
        return false;
    // Lower-case hex; `perform` compares it without regard to case.
    digest = QString::fromLatin1(hash.result().toHex());
    return true;
}

bool Run::checkInstallFolder() const
{
    const std::optional<UpdateFolders::Unwritable> unwritable =
        UpdateFolders::unwritableInstallFolder(m_options.destination);
    // No unwritable folder means the install can go ahead.
    if (!unwritable)
        return true;
    warn(QStringLiteral("cannot install into %1: %2 cannot be written: %3")
             .arg(m_options.destination, unwritable->folder, unwritable->reason));
    showAlert(failedTitle, QStringLiteral("The folder %1 cannot be written (%2), so the update cannot be installed "
                                          "into %3. Nothing was changed.")
                               .arg(unwritable->folder, unwritable->reason, m_options.destination));
    // The alert and the flag are handled here, so `perform` only returns.
    s_runInProgress = false;
    return false;
}

std::optional<QString> writeAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    // `QSaveFile` writes to a temporary file and replaces the target on commit, so the target is
    // never left half-written; a short write also counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> Run::writePendingState(const UpdateWorkspace &workspace, const RemoteRelease &release) const
{
    return writeAtomically(workspace.pendingState, pendingStateText(release));
}

std::optional<QString> Run::writeSwapScript(const UpdateWorkspace &workspace) const
{
    // The script is written first, and only then made owner read, write and execute.
    if (std::optional<QString> error = writeAtomically(workspace.swapScript, m_platform->swapScriptText().toUtf8()))
        return error;
    QFile script(workspace.swapScript);
    if (!script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return script.errorString();
    return std::nullopt;
}

bool Run::spawnSwapAndRelaunch(const UpdateWorkspace &workspace, qint64 &scriptPid) const
{
    QProcess swap;
    swap.setProgram(QStringLiteral("/bin/bash"));
    // The argument order is the swap script's: script, this process id, staged application,
    // destination, installed-state file, pending state, workspace root.
    swap.setArguments({workspace.swapScript, QString::number(m_options.processId), workspace.stagedApp,
                       m_options.destination, supportDir() + QStringLiteral("/current.sha256"), workspace.pendingState,
                       workspace.root});
    // All three standard streams go to the null device, so the detached script holds none of this
    // process's.
    swap.setStandardInputFile(QProcess::nullDevice());
    swap.setStandardOutputFile(QProcess::nullDevice());
    swap.setStandardErrorFile(QProcess::nullDevice());
    // Detached: in a session of its own, never waited for, it outlives us.
    if (!swap.startDetached(&scriptPid)) {
        const QString reason =
            swap.errorString().isEmpty() ? QStringLiteral("could not start /bin/bash") : swap.errorString();
        warn(QStringLiteral("failed to spawn update swap script: ") + reason);
        return false;
    }
    return true;
}

void Run::cleanup(const UpdateWorkspace &workspace)
{
    std::error_code ignored;
    // Errors are ignored, so a root that is already gone is no failure.
    std::filesystem::remove_all(workspace.root.toStdString(), ignored);
}

void Run::perform()
{
    m_platform =
        makeUpdatePlatform({m_options.signatureURL, m_options.publicKey, m_options.metadataTimeoutMs, &s_cancel});
    // What can be told without the site comes in one alert.
    if (m_options.shaURL.isEmpty() || !m_options.shaURL.isValid()) {
        warn(QStringLiteral("no release site is configured: the user default %1 holds none, or not an https "
                            "address")
                 .arg(AppConfig::releaseBaseURLKey));
        return fail(std::nullopt, QStringLiteral("No update address is configured."));
    }
    if (!checkInstallFolder())
        return;
    showAlert(QStringLiteral("Update Local"), QStringLiteral("Getting latest version..."));
    // The removal count is logged only when it is non-zero.
    if (const int removed = UpdateFolders::removeEarlierWorkspaces(m_options.temporaryDirectory))
        SystemLog::info(lcUpdate(), QStringLiteral("Tallywick: removed %1 workspace(s) of earlier runs").arg(removed));

    const std::optional<RemoteRelease> release = fetchRemoteRelease();
    // Any cancel that cut the request short is caught before its missing result is reported as a
    // failure.
    if (stopped(std::nullopt))
        return;
    if (!release)
        return fail(std::nullopt, QStringLiteral("Could not read release metadata."));
    const std::optional<UpdateWorkspace> workspace = makeWorkspace();
    if (!workspace)
        return fail(std::nullopt, QStringLiteral("Could not create a temporary workspace."));
    QString digest;
    QString downloadFailure;
    const bool downloaded = downloadDMG(workspace->downloadedDMG, digest, downloadFailure);
    if (stopped(workspace))
        return;
    if (!downloaded)
        return fail(workspace, downloadFailure);
    // The digest file may hold upper-case hex, while the computed digest is lower-case.
    if (digest.compare(release->sha256, Qt::CaseInsensitive) != 0)
        return fail(workspace, QStringLiteral("Downloaded release did not match its SHA256."));
    // The signature holds before a byte of the release is parsed.
    const bool verified = m_platform->verify(*workspace);
    if (stopped(workspace))
        return;
    if (!verified)
        return fail(workspace, QStringLiteral("Staged app failed validation."));
    const bool staged = m_platform->stage(*workspace);
    if (stopped(workspace))
        return;
    if (!staged)
        return fail(workspace, QStringLiteral("Install staging error."));
    if (!m_platform->validate(workspace->stagedApp))
        return fail(workspace, QStringLiteral("Staged app failed validation."));
    // The pending state is written before the swap script; the first error skips the second.
    std::optional<QString> error = writePendingState(*workspace, *release);
    if (!error)
        error = writeSwapScript(*workspace);
    if (error)
        return fail(workspace, QStringLiteral("Could not prepare update: ") + *error);
    // A last check before spawning: once the script is started, the workspace belongs to it.
    if (stopped(workspace))
        return;
    // Filled in by `startDetached`; `handOver` watches this process.
    qint64 scriptPid = 0;
    if (!spawnSwapAndRelaunch(*workspace, scriptPid))
        return fail(workspace, QStringLiteral("Could not start the installer helper."));
    handOver(*workspace, scriptPid);
}

void Run::handOver(const UpdateWorkspace &workspace, qint64 scriptPid) const
{
    // The workspace now belongs to the swap script, which waits for this
    // process to end. The run stays under way while "Update Ready" shows.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [silent = m_silent, show = m_options.showAlertNow, terminate = m_options.terminate, workspace, scriptPid] {
            if (!silent && show)
                show(QStringLiteral("Update Ready"),
                     QStringLiteral("Verified release. Restarting to finish installation."));
            // A script stopped while it waited has swapped nothing: quitting
            // now would leave no copy running.
            if (!s_cancel && !UpdateFolders::processRuns(scriptPid)) {
                warn(QStringLiteral("the update swap script (process %1) ended before the application quit")
                         .arg(scriptPid));
                cleanup(workspace);
                s_runInProgress = false;
                if (!silent && show)
                    show(failedTitle, QStringLiteral("The installer helper stopped before it could install the "
                                                     "update. Nothing was changed."));
                return;
            }
            // With no `terminate` callback, the application is not asked to quit.
            if (terminate)
                terminate();
            // The application is on its way out; nothing more can start.
            s_runInProgress = false;
        },
        Qt::QueuedConnection);
}

// Connected to the application's aboutToQuit: while the application object
// still runs, the run is told to stop and waited for, so that the thread
// pool's own wait at its end finds nothing under way.
void stopRunForQuit()
{
    // Raised first, so the steps and requests start stopping; the wait then ends when the worker
    // clears its flag or after 10 seconds.
    s_cancel = true;
    std::unique_lock lock(s_workerMutex);
    if (!s_workerEnded.wait_for(lock, quitWait, [] { return !s_workerBusy; }))
        warn(QStringLiteral("update run did not stop in time"));
}

} // namespace

Options defaultOptions(std::function<void(const QString &, const QString &)> showAlertNow,
                       std::function<void()> terminate)
{
    // The timeouts and the byte limit keep the struct's defaults.
    Options options;
    options.imageURL = AppConfig::remoteDMGURL();
    options.shaURL = AppConfig::remoteSHAURL();
    options.signatureURL = AppConfig::remoteSignatureURL();
    options.temporaryDirectory = QDir::tempPath();
    options.supportDirectory = AppConfig::applicationSupportDirectory();
    options.destination = AppConfig::installDirectory();
    options.publicKey = QByteArrayLiteral(QUILLFEN_UPDATE_PUBLIC_KEY);
    options.processId = QCoreApplication::applicationPid();
    options.showAlertNow = std::move(showAlertNow);
    options.terminate = std::move(terminate);
    return options;
}

void updateLocal(bool silent, Options options)
{
    // Two runs would hand one destination to two swap scripts.
    if (s_runInProgress.exchange(true)) {
        if (!silent && options.showAlertNow)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [show = options.showAlertNow] {
                    show(QStringLiteral("Update Local"), QStringLiteral("An update is already under way."));
                },
                Qt::QueuedConnection);
        return;
    }
    // The quit hook is connected once for each application object, and again if that object is
    // replaced.
    static QPointer<QCoreApplication> hookedTo;
    if (hookedTo != QCoreApplication::instance()) {
        hookedTo = QCoreApplication::instance();
        QObject::connect(hookedTo, &QCoreApplication::aboutToQuit, hookedTo, &stopRunForQuit);
    }
    // Cleared again, or a flag left by an earlier quit would stop the new run at its first check.
    s_cancel = false;
    {
        std::lock_guard lock(s_workerMutex);
        s_workerBusy = true;
    }
    // The worker clears `s_workerBusy` after `perform`, whatever the outcome, and wakes any
    // waiting quit.
    QThreadPool::globalInstance()->start([silent, options = std::move(options)]() mutable {
        Run(silent, std::move(options)).perform();
        std::lock_guard lock(s_workerMutex);
        s_workerBusy = false;
        s_workerEnded.notify_all();
    });
}

bool isRunInProgress()
{
    return s_runInProgress;
}

bool isValidSHA256(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    // A 64-character run of hex digits of either case passes; a surrounding space fails the length
    // check.
    return text.size() == 64 && hex.match(text).hasMatch();
}

std::optional<QString> digestFromFile(const QByteArray &body)
{
    // Bytes that are not valid UTF-8 are rejected outright.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    if (decoder.hasError())
        return std::nullopt;
    static const QRegularExpression separators(QStringLiteral("[ \\t\\n\\r]+"));
    // The text is split on whitespace and only the first word is used, so "hex  release.dmg\n"
    // yields the hex word; an empty body yields no digest.
    const QStringList words = text.trimmed().split(separators, Qt::SkipEmptyParts);
    const QString first = words.isEmpty() ? QString() : words.first();
    if (!isValidSHA256(first))
        return std::nullopt;
    return first;
}

ProcessResult runProcess(const QString &executable, const QStringList &arguments)
{
    QProcess child;
    child.setProgram(executable);
    child.setArguments(arguments);
    child.start();
    // A program that cannot start gives status -1 with the start error as its error text.
    if (!child.waitForStarted(-1))
        return {-1, QString(), child.errorString()};
    // Waiting reads both pipes as they fill, so a child that writes much to
    // either never stalls.
    child.waitForFinished(-1);
    auto decode = [](const QByteArray &bytes) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(bytes);
        // Output that is not valid UTF-8 becomes an empty string.
        return decoder.hasError() ? QString() : text;
    };
    // A crash gives status -1, not an exit code.
    const qint32 status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return {status, decode(child.readAllStandardOutput()), decode(child.readAllStandardError())};
}

QByteArray pendingStateText(const RemoteRelease &release)
{
    // The digest, a line feed, then the timestamp in decimal, with no trailing line feed;
    // timestamp 0 stands for a missing Last-Modified.
    return release.sha256.toUtf8() + '\n' + QByteArray::number(release.timestamp);
}

} // namespace AutoUpdater
