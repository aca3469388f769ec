/*
 * Starts the crash reporter and runs its transport, which turns the files of earlier runs into
 * envelopes and sends them. start checks the address, makes the private folder, installs the
 * capture, writes this session's file and arms an at-exit marker. It then starts the transport
 * thread, at once or when the application object is built. runTransport ends past sessions, turns
 * crash reports into event envelopes, queues this session's opening update, trims the queue, and
 * posts the envelopes oldest first until the server backs off or cannot be reached. State passes
 * between starts only through file suffixes in the folder, and within a run through the global
 * Running.
 */
#include "system/CrashReporter.h"

#include "platform/PrivateFiles.h"
#include "platform/SystemLog.h"
#include "system/CrashCapture.h"
#include "system/CrashReport.h"
#include "system/LogCategories.h"
#include "system/UpdateHttp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QUILLFEN_VERSION
// The default version goes into release(), the auth header and the User-Agent.
#define QUILLFEN_VERSION "0.0.0"
#endif
#ifndef QUILLFEN_SOURCE_DIR
// Passed to PathScrubber as the source tree that source paths are made relative to.
#define QUILLFEN_SOURCE_DIR ""
#endif

namespace
{

// The time limit for each post, handed to UpdateHttp::post; a quit cancels sooner through the
// cancel flag.
constexpr int requestTimeoutMs = 15000;
// A quit waits this long at most for the transport to stop.
constexpr auto stopWait = std::chrono::seconds(3);
// Larger envelopes and small files are not ours.
constexpr qint64 maxEnvelopeBytes = 4 * 1024 * 1024;
// The default limit of readFile, which covers the session files, exit markers and the retry-after
// file.
constexpr qint64 maxSmallFileBytes = 64 * 1024;

// State of the one start, shared by start, the transport thread, stopTransport and
// waitForTransport; transportDone is read and written under mutex, while cancel is atomic so that
// the sending thread can poll it without the lock.
struct Running {
    CrashReporterOptions options;
    ReportingAddress address;
    QString directory;
    QString sessionId;
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool transportDone = false;
    std::thread thread;
};

// Set by start only after the address and the folder are accepted; isRunning and a second start
// test it.
Running *running = nullptr;
// Written once at start; atexit marks the session as ended cleanly.
char exitMarkerPath[4096];

void debugLog(const CrashReporterOptions &options, const QString &line)
{
    if (options.debug)
        SystemLog::debug(lcCrash(), QStringLiteral("Quillfen: crash reporter: ") + line);
}

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString newId()
{
    // Id128 gives 32 hex digits with no braces, dashes or dots, so a file name
    // "<sid>.crash.queued" yields the id again through its text before the first '.'.
    return QUuid::createUuid().toString(QUuid::Id128);
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // QSaveFile replaces the target only on commit, so an envelope or marker is either whole or
    // absent; a failed write or commit leaves any earlier file as it was.
    QSaveFile file(path);
    return PrivateFiles::open(file) && file.write(data) == data.size() && file.commit();
}

// A plain file of at most maxBytes, read without blocking on anything else
// that may stand under the name; *ok tells an empty file from a refused one.
QByteArray readFile(const QString &path, qint64 maxBytes = maxSmallFileBytes, bool *ok = nullptr)
{
    if (ok)
        *ok = false;
    // O_NOFOLLOW refuses a symlink as the last component, and O_NONBLOCK keeps the open from
    // waiting on a FIFO or device that stands under the name.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    QFile file;
    // On success QFile owns the descriptor and closes it; on failure it must be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    struct stat st = {};
    // The check runs on the opened descriptor rather than the name, so what is read is what was
    // checked; a non-regular or oversized file returns empty and leaves *ok false.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes)
        return {};
    // The read is capped again in case the file grew after fstat.
    const QByteArray data = file.read(maxBytes);
    if (ok)
        *ok = file.error() == QFileDevice::NoError;
    return data;
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds one envelope of a single item: the header, an item header holding the type and the
// payload's byte length, and the payload, each ending in '\n'. For example, a payload {"a":1} is 7
// bytes and gets {"type":"event","length":7}.
QByteArray envelope(const QJsonObject &header, const QString &type, const QJsonObject &payload)
{
    const QByteArray body = compactJson(payload);
    const QJsonObject item{{QStringLiteral("type"), type}, {QStringLiteral("length"), body.size()}};
    return compactJson(header) + '\n' + compactJson(item) + '\n' + body + '\n';
}

// The time is zero-padded to 13 digits, so 5 ms becomes 0000000000005 and sorting by name follows
// age; names made in the same millisecond fall back to kind, then id.
QString envelopePath(const QDir &dir, const QString &kind, const QString &id)
{
    // Names sort by age.
    return dir.filePath(QStringLiteral("%1-%2-%3.envelope")
                            .arg(QDateTime::currentMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
                            .arg(kind, id));
}

// Builds a session update payload; init marks the first update the server sees for sid, and errors
// counts the crashes.
QJsonObject sessionUpdate(const QString &sid, const QString &started, const QString &release, const QString &status,
                          bool init, const QDateTime &at, std::optional<qint64> durationSeconds, int errors)
{
    QJsonObject session{
        {QStringLiteral("sid"), sid},
        {QStringLiteral("init"), init},
        {QStringLiteral("started"), started},
        {QStringLiteral("timestamp"), isoTime(at)},
        {QStringLiteral("status"), status},
        {QStringLiteral("errors"), errors},
        {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("release"), release},
                                              {QStringLiteral("environment"), QStringLiteral("production")}}},
    };
    // Duration is sent only when known, and a negative span becomes 0: an end 100 s before the
    // start sends 0.
    if (durationSeconds)
        session.insert(QStringLiteral("duration"), double(std::max<qint64>(0, *durationSeconds)));
    return session;
}

// Takes the prefix two levels above the canonical executable, so /opt/q/bin/quillfen gives /opt/q;
// the password database's user name wins over $USER when it can be found.
PathScrubber scrubberForThisMachine()
{
    QDir prefix = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    prefix.cdUp();
    prefix.cdUp();
    QString user = qEnvironmentVariable("USER");
    if (const passwd *entry = ::getpwuid(::getuid()))
        user = QString::fromLocal8Bit(entry->pw_name);
    return PathScrubber(prefix.absolutePath(), QStringLiteral(QUILLFEN_SOURCE_DIR), QDir::homePath(), user);
}

QString crashReportOf(const QDir &dir, const QString &sid)
{
    // .crash is tried before .crash.queued; empty when neither exists.
    for (const QString &suffix : {QStringLiteral(".crash"), QStringLiteral(".crash.queued")})
        if (QFileInfo::exists(dir.filePath(sid + suffix)))
            return dir.filePath(sid + suffix);
    return {};
}

// The sessions that ended before this start: cleanly (an exit marker), by a
// crash (a report of the session) or otherwise.
void queueEndedSessions(const QDir &dir, const CrashReporterOptions &options, const QString &currentSessionId)
{
    // Every *.session file other than this start's belongs to a run that has ended.
    const QStringList files = dir.entryList({QStringLiteral("*.session")}, QDir::Files);
    for (const QString &name : files) {
        const QString sid = QFileInfo(name).completeBaseName();
        if (sid == currentSessionId)
            continue;
        const QString sessionPath = dir.filePath(name);
        const QString exitedPath = dir.filePath(sid + QStringLiteral(".exited"));
        const QJsonObject stored = QJsonDocument::fromJson(readFile(sessionPath)).object();
        const QString started = stored.value(QStringLiteral("started")).toString();
        const QDateTime startedAt = QDateTime::fromString(started, Qt::ISODateWithMs);
        // Without an exit marker or a crash report the session is abnormal, and its end is taken
        // from the session file's modification time.
        QString status = QStringLiteral("abnormal");
        QDateTime endedAt = QFileInfo(sessionPath).lastModified();
        int errors = 0;
        if (QFileInfo::exists(exitedPath)) {
            status = QStringLiteral("exited");
            // The marker holds the seconds since the epoch written by markSessionExited.
            endedAt = QDateTime::fromSecsSinceEpoch(readFile(exitedPath).trimmed().toLongLong());
        } else if (const QString report = crashReportOf(dir, sid); !report.isEmpty()) {
            status = QStringLiteral("crashed");
            errors = 1;
            // An unreadable report still makes the session crashed, but keeps the file-time end.
            if (auto parsed = CrashReport::read(report))
                endedAt = QDateTime::fromSecsSinceEpoch(parsed->time);
        }
        std::optional<qint64> duration;
        // An abnormal session gets no duration because its end is not known; a start at t and an
        // exit marker at t+3600 give 3600.
        if (startedAt.isValid() && status != QLatin1String("abnormal"))
            duration = startedAt.secsTo(endedAt);
        // A session that crashed before its opening update was queued is
        // opened and ended by this one update.
        const QString openedPath = dir.filePath(sid + QStringLiteral(".opened"));
        const bool opened = QFileInfo::exists(openedPath);
        // The removed envelope's name is the one runTransport gives the opening update
        // ("-session-<sid>-start"), so the session reaches the server once, with init true.
        if (!opened)
            for (const QString &waiting :
                 dir.entryList({QStringLiteral("*-session-") + sid + QStringLiteral("-start.envelope")}))
                QFile::remove(dir.filePath(waiting));
        const QJsonObject update = sessionUpdate(sid, started, stored.value(QStringLiteral("release")).toString(),
                                                 status, !opened, endedAt, duration, errors);
        // The session's files go only after its envelope is safely written; on failure the whole
        // session is tried again at the next start.
        if (writeFile(envelopePath(dir, QStringLiteral("session"), sid),
                      envelope(QJsonObject{}, QStringLiteral("session"), update))) {
            QFile::remove(sessionPath);
            QFile::remove(exitedPath);
            QFile::remove(openedPath);
            debugLog(options, QStringLiteral("session %1 ended %2").arg(sid, status));
        }
    }
}

void queueCrashReports(const QDir &dir, const ReportingAddress &address, const CrashReporterOptions &options,
                       const QString &currentSessionId)
{
    // A report whose writing did not finish: its process is gone.
    for (const QString &name : dir.entryList({QStringLiteral("*.crash.tmp")}, QDir::Files))
        if (!name.startsWith(currentSessionId + QLatin1Char('.')) || currentSessionId.isEmpty())
            QFile::remove(dir.filePath(name));

    // A report left aside by a reader that never finished it (it hung, or
    // crashed on it) is not read a second time.
    for (const QString &name : dir.entryList({QStringLiteral("*.crash.reading")}, QDir::Files | QDir::System)) {
        QFile::remove(dir.filePath(name));
        SystemLog::warning(lcCrash(),
                           QStringLiteral("Quillfen: crash reporter: dropped report %1, whose reading did not finish")
                               .arg(name.chopped(int(sizeof(".reading") - 1))));
    }

    const PathScrubber scrubber = scrubberForThisMachine();
    // The host name goes out only when personal data may be sent.
    const QString serverName = options.sendDefaultPii ? QSysInfo::machineHostName() : QString();
    // System entries are listed too, so that a special file is moved aside, refused by
    // CrashReport::read and dropped rather than left.
    for (const QString &name : dir.entryList({QStringLiteral("*.crash")}, QDir::Files | QDir::System)) {
        const QString path = dir.filePath(name);
        // Aside while it is read: if the reading never ends, the next start
        // finds it there and drops it.
        const QString reading = path + QStringLiteral(".reading");
        // A failed rename, for example when the file has gone meanwhile, skips the file for this
        // pass.
        if (!QFile::rename(path, reading))
            continue;
        QString why;
        const auto report = CrashReport::read(reading, &why);
        if (!report) {
            SystemLog::warning(lcCrash(),
                               QStringLiteral("Quillfen: crash reporter: dropped report %1: %2").arg(name, why));
            QFile::remove(reading);
            continue;
        }
        // A rate of 0.25 keeps a report when the draw is below 0.25, about one in four; a rate of
        // 1 or more keeps all without a draw. A report sampled out is deleted and never retried.
        if (options.sampleRate < 1.0 && QRandomGenerator::global()->generateDouble() >= options.sampleRate) {
            QFile::remove(reading);
            continue;
        }
        const QString eventId = newId();
        const QJsonObject event =
            crashEvent(*report, symbolize(*report), eventId, options.sendDefaultPii ? nullptr : &scrubber, serverName);
        const QJsonObject header{{QStringLiteral("event_id"), eventId}, {QStringLiteral("dsn"), address.toString()}};
        // The session needs the report until it has been told how it ended.
        if (writeFile(envelopePath(dir, QStringLiteral("event"), eventId),
                      envelope(header, QStringLiteral("event"), event))) {
            // Earlier in the same pass queueEndedSessions has already ended the crashed session
            // and removed its file; the session file is still there only when that update failed
            // to be written, and then the report stays as .queued so the next pass can still mark
            // the session crashed.
            if (!QFileInfo::exists(dir.filePath(report->session + QStringLiteral(".session"))))
                QFile::remove(reading);
            else
                QFile::rename(reading, path + QStringLiteral(".queued"));
            debugLog(options, QStringLiteral("queued crash report %1").arg(name));
        } else {
            // When the envelope cannot be written, the report goes back under its name and is read
            // again at the next start.
            QFile::rename(reading, path);
        }
    }
}

// Drops envelopes older than maxPendingAgeDays by modification time, then the oldest by name until
// at most maxPendingEnvelopes remain; each removal counts as dropped. With 33 recent envelopes,
// the 3 oldest go.
void trimEnvelopes(const QDir &dir, CrashReporter::TransportResult &result)
{
    QStringList names = dir.entryList({QStringLiteral("*.envelope")}, QDir::Files, QDir::Name);
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addDays(-CrashReporter::maxPendingAgeDays);
    for (qsizetype i = 0; i < names.size();) {
        const QString path = dir.filePath(names[i]);
        if (QFileInfo(path).lastModified() < oldest) {
            QFile::remove(path);
            names.removeAt(i);
            ++result.dropped;
        } else {
            ++i;
        }
    }
    while (names.size() > CrashReporter::maxPendingEnvelopes) {
        QFile::remove(dir.filePath(names.takeFirst()));
        ++result.dropped;
    }
}

// What a post means for the envelope and for the rest: keep sending, drop it, or stop until the
// next start.
enum class SendOutcome { accepted, rejected, backOff, unreachable };

// Where a 429's "Retry-After" is kept: nothing is sent before that time,
// at this start or a later one.
QString retryAfterPath(const QDir &dir)
{
    return dir.filePath(QStringLiteral("retry-after"));
}

void holdBack(const QDir &dir, qint64 seconds)
{
    // The wait is capped: a Retry-After of 100000 s holds back for 86400 s from now.
    const qint64 until = QDateTime::currentSecsSinceEpoch() + std::min(seconds, CrashReporter::maxRetryAfterSeconds);
    writeFile(retryAfterPath(dir), QByteArray::number(until));
}

bool heldBack(const QDir &dir)
{
    bool number = false;
    const qint64 until = readFile(retryAfterPath(dir)).trimmed().toLongLong(&number);
    // A time further off than the bound came from elsewhere than us.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Only a number in the future and within the bound holds back; an expired, unreadable or
    // too-distant time removes the file, so sending resumes.
    if (number && until > now && until <= now + CrashReporter::maxRetryAfterSeconds)
        return true;
    QFile::remove(retryAfterPath(dir));
    return false;
}

// A blocking post with a time limit, aborted at once when the application
// quits.
SendOutcome send(const QDir &dir, const ReportingAddress &address, const QByteArray &body,
                 const std::atomic<bool> *cancel)
{
    const UpdateHttp::Reply reply = UpdateHttp::post(address.envelopeURL(), body,
                                                     {{"Content-Type", "application/x-sentry-envelope"},
                                                      {"X-Sentry-Auth", address.authHeader()},
                                                      {"User-Agent", "quillfen/" QUILLFEN_VERSION}},
                                                     requestTimeoutMs, cancel);
    // Status 2xx is accepted. 429 and 5xx back off. Other 4xx are rejected. 0 counts as
    // unreachable, and any other status, such as 3xx, backs off.
    if (reply.status >= 200 && reply.status < 300)
        return SendOutcome::accepted;
    // Too many, or the server's own trouble: try again at a later start, and
    // not before the time the server asked for.
    if (reply.status == 429 && reply.retryAfterSeconds)
        holdBack(dir, *reply.retryAfterSeconds);
    if (reply.status == 429 || reply.status >= 500)
        return SendOutcome::backOff;
    // Refused as it is: sending it again would be refused again.
    if (reply.status >= 400)
        return SendOutcome::rejected;
    return reply.status != 0 ? SendOutcome::backOff : SendOutcome::unreachable;
}

void transportMain()
{
    // No lock is needed: running is set before the thread starts and not replaced afterwards.
    Running &r = *running;
    const CrashReporter::TransportResult result =
        CrashReporter::runTransport(r.directory, r.address, r.options, r.sessionId, &r.cancel);
    debugLog(r.options,
             QStringLiteral("sent %1, kept %2, dropped %3").arg(result.sent).arg(result.kept).arg(result.dropped));
    // transportDone is set under the mutex before the notify, so a waiter checking the predicate
    // cannot miss the end.
    std::lock_guard lock(r.mutex);
    r.transportDone = true;
    r.finished.notify_all();
}

// Called from the application object's destructor: a send under way stops,
// and the thread ends before the statics it uses go. A thread that does not
// end in time (stuck in a system call on something a report named) is left
// to the process's exit rather than holding it up.
void stopTransport()
{
    if (!running || !running->thread.joinable())
        return;
    // Cancel is raised first, so a post under way aborts and the send loop counts the rest as
    // kept.
    running->cancel = true;
    std::unique_lock lock(running->mutex);
    // The predicate covers a transport that ended before the wait began, as well as spurious
    // wakeups.
    if (running->finished.wait_for(lock, stopWait, [] { return running->transportDone; })) {
        lock.unlock();
        running->thread.join();
        return;
    }
    lock.unlock();
    SystemLog::warning(lcCrash(),
                       QStringLiteral("Quillfen: crash reporter: the transport did not stop in time; not waiting"));
    running->thread.detach();
}

void startTransport()
{
    // The stop is registered as a post routine, which QCoreApplication's destructor runs.
    running->thread = std::thread(transportMain);
    qAddPostRoutine(stopTransport);
}

// Runs from atexit, so only on a normal exit and not on death by a signal; it uses just the fixed
// buffer and C I/O, writing seconds and a newline that queueEndedSessions reads back.
void markSessionExited()
{
    // Empty when session tracking is off or the path did not fit the buffer.
    if (!exitMarkerPath[0])
        return;
    const int fd = ::open(exitMarkerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (std::FILE *file = ::fdopen(fd, "w")) {
        std::fprintf(file, "%lld\n", static_cast<long long>(std::time(nullptr)));
        std::fclose(file);
    } else {
        ::close(fd);
    }
}

} // namespace

std::optional<ReportingAddress> ReportingAddress::parse(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    ReportingAddress address;
    address.scheme = url.scheme();
    address.publicKey = url.userName();
    address.host = url.host();
    address.port = url.port();
    static const QRegularExpression key(QStringLiteral("^[0-9a-f]{32}$"));
    const bool loopback = address.host == QLatin1String("127.0.0.1") || address.host == QLatin1String("::1") ||
                          address.host == QLatin1String("localhost");
    if (!(address.scheme == QLatin1String("https") || (address.scheme == QLatin1String("http") && loopback)))
        return std::nullopt;
    if (!key.match(address.publicKey).hasMatch() || address.host.isEmpty() || !url.password().isEmpty() ||
        url.hasQuery() || url.hasFragment())
        return std::nullopt;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // "/42" gives an empty prefix and project "42", while an empty path has no slash and is
    // refused.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    address.projectId = path.mid(slash + 1);
    address.pathPrefix = path.left(slash);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(address.projectId).hasMatch())
        return std::nullopt;
    return address;
}

// For example prefix "/a" and project "42" give "<scheme>://<host>/a/api/42/envelope/"; port -1
// leaves the port out.
QUrl ReportingAddress::envelopeURL() const
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    url.setPath(pathPrefix + QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));
    return url;
}

QByteArray ReportingAddress::authHeader() const
{
    return QByteArrayLiteral("Sentry sentry_version=7, sentry_client=quillfen/" QUILLFEN_VERSION ", sentry_key=") +
           publicKey.toLatin1();
}

// Rebuilds the address from its parts, without password, query or fragment; it is used as the dsn
// in each event header.
QString ReportingAddress::toString() const
{
    QUrl url;
    url.setScheme(scheme);
    url.setUserName(publicKey);
    url.setHost(host);
    url.setPort(port);
    url.setPath(pathPrefix + QLatin1Char('/') + projectId);
    return url.toString();
}

namespace CrashReporter
{

QString reportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Quillfen/crash-reports");
}

QString release()
{
    return QStringLiteral("quillfen@" QUILLFEN_VERSION);
}

bool start(const std::function<void(CrashReporterOptions &)> &configure)
{
    if (running) {
        SystemLog::warning(lcCrash(), QStringLiteral("Quillfen: crash reporter already started"));
        return false;
    }
    CrashReporterOptions options;
    // configure runs before any check, so it sees and may change every default.
    configure(options);
    const auto address = ReportingAddress::parse(options.dsn);
    if (!address) {
        // The address itself stays out of the log.
        SystemLog::warning(lcCrash(),
                           QStringLiteral("Quillfen: crash reporter not started: the reporting address is not a "
                                          "project address (https://<key>@<host>/<project>)"));
        return false;
    }
    const QString directory = reportDirectory();
    if (!PrivateFiles::makeFolder(directory)) {
        SystemLog::warning(lcCrash(),
                           QStringLiteral("Quillfen: crash reporter not started: cannot create ") + directory);
        return false;
    }
    // Reports hold the process's memory map: for the user alone, also in a
    // folder an earlier version made open to others.
    QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // running is set only after every check that can fail, so a failed start can be repeated.
    running = new Running;
    running->options = options;
    running->address = *address;
    running->directory = directory;
    running->sessionId = newId();

    if (options.enableCrashHandler)
        CrashCapture::install({directory, release(), running->sessionId});
    if (options.enableAutoSessionTracking) {
        const QDir dir(directory);
        const QJsonObject session{{QStringLiteral("sid"), running->sessionId},
                                  {QStringLiteral("started"), isoTime(QDateTime::currentDateTimeUtc())},
                                  {QStringLiteral("release"), release()}};
        // A plain write: a sync to disk would hold the start, and a session
        // file lost to a power cut costs only that session's update.
        QFile file(dir.filePath(running->sessionId + QStringLiteral(".session")));
        // The exit marker is armed only once the session file is written, so a marker never names
        // a session with no file.
        if (PrivateFiles::open(file, QIODevice::WriteOnly) && file.write(compactJson(session)) > 0 && file.flush()) {
            const QByteArray marker = dir.filePath(running->sessionId + QStringLiteral(".exited")).toLocal8Bit();
            // The buffer must hold the path and its NUL; a longer path leaves the marker unarmed,
            // and the session later ends as abnormal.
            if (size_t(marker.size()) < sizeof exitMarkerPath) {
                std::memcpy(exitMarkerPath, marker.constData(), size_t(marker.size()) + 1);
                std::atexit(markSessionExited);
            }
        }
    }
    debugLog(options, QStringLiteral("started, session %1").arg(running->sessionId));
    // The transport waits for the application object: a crash in the
    // start-up before it never races its own sending.
    if (QCoreApplication::instance())
        startTransport();
    else
        qAddPreRoutine(startTransport);
    return true;
}

bool isRunning()
{
    return running != nullptr;
}

bool waitForTransport(int timeoutMs)
{
    // False when the reporter never started, as it is on a timeout.
    if (!running)
        return false;
    std::unique_lock lock(running->mutex);
    return running->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [] { return running->transportDone; });
}

TransportResult runTransport(const QString &directory, const ReportingAddress &address,
                             const CrashReporterOptions &options, const QString &currentSessionId,
                             const std::atomic<bool> *cancel)
{
    // The order matters: past sessions end before crash reports are read, so those sessions still
    // find their .crash files; queued envelopes are trimmed before any is sent.
    TransportResult result;
    const QDir dir(directory);
    if (options.enableAutoSessionTracking)
        queueEndedSessions(dir, options, currentSessionId);
    queueCrashReports(dir, address, options, currentSessionId);
    // Reports that waited for their session's end are done with.
    for (const QString &name : dir.entryList({QStringLiteral("*.crash.queued")}, QDir::Files)) {
        // The session id is the text before the first '.', which an Id128 never contains.
        const QString sid = name.left(name.indexOf(QLatin1Char('.')));
        if (!QFileInfo::exists(dir.filePath(sid + QStringLiteral(".session"))))
            QFile::remove(dir.filePath(name));
    }
    const QString currentSession = dir.filePath(currentSessionId + QStringLiteral(".session"));
    if (!currentSessionId.isEmpty() && QFileInfo::exists(currentSession)) {
        const QJsonObject stored = QJsonDocument::fromJson(readFile(currentSession)).object();
        const QString started = stored.value(QStringLiteral("started")).toString();
        // The opening update has init true and status ok. .opened is written only if its envelope
        // was queued, and it tells queueEndedSessions later to send the end with init false.
        const QJsonObject update = sessionUpdate(currentSessionId, started, release(), QStringLiteral("ok"), true,
                                                 QDateTime::currentDateTimeUtc(), std::nullopt, 0);
        // Queued is as good as opened: the envelopes go out oldest first, so
        // this one precedes the session's end.
        if (writeFile(envelopePath(dir, QStringLiteral("session"), currentSessionId + QStringLiteral("-start")),
                      envelope(QJsonObject{}, QStringLiteral("session"), update)))
            writeFile(dir.filePath(currentSessionId + QStringLiteral(".opened")), QByteArray());
    }
    trimEnvelopes(dir, result);

    const QStringList names = dir.entryList({QStringLiteral("*.envelope")}, QDir::Files, QDir::Name);
    // The retry-after hold is checked once per pass.
    bool sending = !heldBack(dir);
    if (!sending)
        debugLog(options, QStringLiteral("the server asked to wait; sending nothing yet"));
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        // Once sending stops or a quit cancels, every remaining envelope stays on disk and counts
        // as kept.
        if (!sending || (cancel && cancel->load())) {
            ++result.kept;
            continue;
        }
        bool readable = false;
        // An envelope that is unreadable, not a plain file or over maxEnvelopeBytes is deleted as
        // dropped.
        const QByteArray body = readFile(path, maxEnvelopeBytes, &readable);
        if (!readable) {
            QFile::remove(path);
            ++result.dropped;
            continue;
        }
        switch (send(dir, address, body, cancel)) {
        case SendOutcome::accepted:
            QFile::remove(path);
            ++result.sent;
            break;
        case SendOutcome::rejected:
            QFile::remove(path);
            ++result.dropped;
            debugLog(options, QStringLiteral("server rejected %1").arg(name));
            break;
        // After a back-off or no reply, this envelope and every later one wait for the next start.
        case SendOutcome::backOff:
        case SendOutcome::unreachable:
            // The rest wait for the next start, as this one does.
            sending = false;
            ++result.kept;
            break;
        }
    }
    if (result.kept > 0)
        SystemLog::warning(lcCrash(),
                           QStringLiteral("Quillfen: crash reporter kept %1 report(s) that the server did not accept")
                               .arg(result.kept));
    return result;
}

} // namespace CrashReporter
