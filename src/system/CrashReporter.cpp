#include "system/CrashReporter.h"

#include "platform/RuntimeLibrary.h"
#include "platform/SystemLog.h"
#include "system/CrashCapture.h"
#include "system/CrashReport.h"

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

#include <curl/curl.h>
#include <pwd.h>
#include <unistd.h>

#ifndef QUILLFEN_VERSION
#define QUILLFEN_VERSION "0.0.0"
#endif
#ifndef QUILLFEN_SOURCE_DIR
#define QUILLFEN_SOURCE_DIR ""
#endif

namespace
{

constexpr int requestTimeoutMs = 15000;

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

Running *running = nullptr;
// Written once at start; atexit marks the session as ended cleanly.
char exitMarkerPath[4096];

void debugLog(const CrashReporterOptions &options, const QString &line)
{
    if (options.debug)
        SystemLog::write(QStringLiteral("Quillfen: crash reporter: ") + line);
}

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray envelope(const QJsonObject &header, const QString &type, const QJsonObject &payload)
{
    const QByteArray body = compactJson(payload);
    const QJsonObject item{{QStringLiteral("type"), type}, {QStringLiteral("length"), body.size()}};
    return compactJson(header) + '\n' + compactJson(item) + '\n' + body + '\n';
}

QString envelopePath(const QDir &dir, const QString &kind, const QString &id)
{
    // Names sort by age.
    return dir.filePath(QStringLiteral("%1-%2-%3.envelope")
                            .arg(QDateTime::currentMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
                            .arg(kind, id));
}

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
    if (durationSeconds)
        session.insert(QStringLiteral("duration"), double(std::max<qint64>(0, *durationSeconds)));
    return session;
}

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
    for (const QString &suffix : {QStringLiteral(".crash"), QStringLiteral(".crash.queued")})
        if (QFileInfo::exists(dir.filePath(sid + suffix)))
            return dir.filePath(sid + suffix);
    return {};
}

// The sessions that ended before this start: cleanly (an exit marker), by a
// crash (a report of the session) or otherwise.
void queueEndedSessions(const QDir &dir, const CrashReporterOptions &options, const QString &currentSessionId)
{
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
        QString status = QStringLiteral("abnormal");
        QDateTime endedAt = QFileInfo(sessionPath).lastModified();
        int errors = 0;
        if (QFileInfo::exists(exitedPath)) {
            status = QStringLiteral("exited");
            endedAt = QDateTime::fromSecsSinceEpoch(readFile(exitedPath).trimmed().toLongLong());
        } else if (const QString report = crashReportOf(dir, sid); !report.isEmpty()) {
            status = QStringLiteral("crashed");
            errors = 1;
            if (auto parsed = CrashReport::parse(readFile(report)))
                endedAt = QDateTime::fromSecsSinceEpoch(parsed->time);
        }
        std::optional<qint64> duration;
        if (startedAt.isValid() && status != QLatin1String("abnormal"))
            duration = startedAt.secsTo(endedAt);
        // A session that crashed before its opening update was queued is
        // opened and ended by this one update.
        const QString openedPath = dir.filePath(sid + QStringLiteral(".opened"));
        const bool opened = QFileInfo::exists(openedPath);
        if (!opened)
            for (const QString &waiting :
                 dir.entryList({QStringLiteral("*-session-") + sid + QStringLiteral("-start.envelope")}))
                QFile::remove(dir.filePath(waiting));
        const QJsonObject update = sessionUpdate(sid, started, stored.value(QStringLiteral("release")).toString(),
                                                 status, !opened, endedAt, duration, errors);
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

    const PathScrubber scrubber = scrubberForThisMachine();
    const QString serverName = options.sendDefaultPii ? QSysInfo::machineHostName() : QString();
    for (const QString &name : dir.entryList({QStringLiteral("*.crash")}, QDir::Files)) {
        const QString path = dir.filePath(name);
        const auto report = CrashReport::parse(readFile(path));
        if (!report) {
            debugLog(options, QStringLiteral("dropping unreadable report %1").arg(name));
            QFile::remove(path);
            continue;
        }
        if (options.sampleRate < 1.0 && QRandomGenerator::global()->generateDouble() >= options.sampleRate) {
            QFile::remove(path);
            continue;
        }
        const QString eventId = newId();
        const QJsonObject event =
            crashEvent(*report, symbolize(*report), eventId, options.sendDefaultPii ? nullptr : &scrubber, serverName);
        const QJsonObject header{{QStringLiteral("event_id"), eventId}, {QStringLiteral("dsn"), address.toString()}};
        // The session needs the report until it has been told how it ended.
        if (writeFile(envelopePath(dir, QStringLiteral("event"), eventId),
                      envelope(header, QStringLiteral("event"), event))) {
            if (!QFileInfo::exists(dir.filePath(report->session + QStringLiteral(".session"))))
                QFile::remove(path);
            else
                QFile::rename(path, path + QStringLiteral(".queued"));
            debugLog(options, QStringLiteral("queued crash report %1").arg(name));
        }
    }
}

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

// libcurl has been libcurl.so.4 since 7.16, through all of 8.
static_assert(LIBCURL_VERSION_MAJOR == 7 || LIBCURL_VERSION_MAJOR == 8,
              "the file name below is that of libcurl 7 and 8");

// Opened, and set up, for the first envelope sent: only a start with a
// reporting address sends one.
struct Curl {
    QString error;
    decltype(&::curl_global_init) curl_global_init = nullptr;
    decltype(&::curl_easy_init) curl_easy_init = nullptr;
    decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
    decltype(&::curl_easy_perform) curl_easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) curl_easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) curl_easy_cleanup = nullptr;
    decltype(&::curl_slist_append) curl_slist_append = nullptr;
    decltype(&::curl_slist_free_all) curl_slist_free_all = nullptr;
};

const Curl &libcurl()
{
    static const Curl curl = [] {
        RuntimeLibrary library("curl", 4);
        Curl c;
        library.resolve(c.curl_global_init, "curl_global_init");
        library.resolve(c.curl_easy_init, "curl_easy_init");
        library.resolve(c.curl_easy_setopt, "curl_easy_setopt");
        library.resolve(c.curl_easy_perform, "curl_easy_perform");
        library.resolve(c.curl_easy_getinfo, "curl_easy_getinfo");
        library.resolve(c.curl_easy_cleanup, "curl_easy_cleanup");
        library.resolve(c.curl_slist_append, "curl_slist_append");
        library.resolve(c.curl_slist_free_all, "curl_slist_free_all");
        c.error = library.error();
        if (!c.error.isEmpty()) {
            SystemLog::write(
                QStringLiteral("Quillfen: crash reporter: %1; the reports wait for a later start").arg(c.error));
            return c;
        }
        // Once, before the first handle; in the application on the
        // transport's thread, so that its TLS set-up stays off the main one.
        c.curl_global_init(CURL_GLOBAL_DEFAULT);
        return c;
    }();
    return curl;
}

enum class SendOutcome { accepted, refused, unreachable };

size_t discardBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

int checkCancel(void *cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *flag = static_cast<const std::atomic<bool> *>(cancel);
    return flag && flag->load() ? 1 : 0;
}

// A blocking post with time-outs; libcurl needs no event loop, so the
// transport runs before the application object exists and ends at once when
// the application quits.
SendOutcome send(const ReportingAddress &address, const QByteArray &body, const std::atomic<bool> *cancel)
{
    const Curl &lc = libcurl();
    if (!lc.error.isEmpty())
        return SendOutcome::unreachable;
    CURL *curl = lc.curl_easy_init();
    if (!curl)
        return SendOutcome::unreachable;
    const QByteArray url = address.envelopeURL().toEncoded();
    const QByteArray auth = "X-Sentry-Auth: " + address.authHeader();
    curl_slist *headers = nullptr;
    headers = lc.curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    headers = lc.curl_slist_append(headers, auth.constData());
    // No waiting for a "100 Continue" that a server may never send.
    headers = lc.curl_slist_append(headers, "Expect:");
    lc.curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    lc.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lc.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    lc.curl_easy_setopt(curl, CURLOPT_POST, 1L);
    lc.curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    lc.curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    lc.curl_easy_setopt(curl, CURLOPT_USERAGENT, "quillfen/" QUILLFEN_VERSION);
    // The key goes to the configured host and nowhere else.
    lc.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    lc.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    lc.curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(requestTimeoutMs));
    lc.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lc.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    lc.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancel);
    lc.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
    lc.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    const CURLcode result = lc.curl_easy_perform(curl);
    long status = 0;
    lc.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    lc.curl_slist_free_all(headers);
    lc.curl_easy_cleanup(curl);
    if (result == CURLE_OK && status >= 200 && status < 300)
        return SendOutcome::accepted;
    return status != 0 ? SendOutcome::refused : SendOutcome::unreachable;
}

void transportMain()
{
    Running &r = *running;
    const CrashReporter::TransportResult result =
        CrashReporter::runTransport(r.directory, r.address, r.options, r.sessionId, &r.cancel);
    debugLog(r.options,
             QStringLiteral("sent %1, kept %2, dropped %3").arg(result.sent).arg(result.kept).arg(result.dropped));
    std::lock_guard lock(r.mutex);
    r.transportDone = true;
    r.finished.notify_all();
}

// Called from the application object's destructor: a send under way stops,
// and the thread ends before the statics it uses go.
void stopTransport()
{
    if (!running || !running->thread.joinable())
        return;
    running->cancel = true;
    running->thread.join();
}

void startTransport()
{
    running->thread = std::thread(transportMain);
    qAddPostRoutine(stopTransport);
}

void markSessionExited()
{
    if (!exitMarkerPath[0])
        return;
    if (std::FILE *file = std::fopen(exitMarkerPath, "w")) {
        std::fprintf(file, "%lld\n", static_cast<long long>(std::time(nullptr)));
        std::fclose(file);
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
        SystemLog::write(QStringLiteral("Quillfen: crash reporter already started"));
        return false;
    }
    CrashReporterOptions options;
    configure(options);
    const auto address = ReportingAddress::parse(options.dsn);
    if (!address) {
        // The address itself stays out of the log.
        SystemLog::write(QStringLiteral("Quillfen: crash reporter not started: the reporting address is not a "
                                        "project address (https://<key>@<host>/<project>)"));
        return false;
    }
    const QString directory = reportDirectory();
    if (!QDir().mkpath(directory)) {
        SystemLog::write(QStringLiteral("Quillfen: crash reporter not started: cannot create ") + directory);
        return false;
    }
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
        if (file.open(QIODevice::WriteOnly) && file.write(compactJson(session)) > 0 && file.flush()) {
            const QByteArray marker = dir.filePath(running->sessionId + QStringLiteral(".exited")).toLocal8Bit();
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
    TransportResult result;
    const QDir dir(directory);
    if (options.enableAutoSessionTracking)
        queueEndedSessions(dir, options, currentSessionId);
    queueCrashReports(dir, address, options, currentSessionId);
    // Reports that waited for their session's end are done with.
    for (const QString &name : dir.entryList({QStringLiteral("*.crash.queued")}, QDir::Files)) {
        const QString sid = name.left(name.indexOf(QLatin1Char('.')));
        if (!QFileInfo::exists(dir.filePath(sid + QStringLiteral(".session"))))
            QFile::remove(dir.filePath(name));
    }
    const QString currentSession = dir.filePath(currentSessionId + QStringLiteral(".session"));
    if (!currentSessionId.isEmpty() && QFileInfo::exists(currentSession)) {
        const QJsonObject stored = QJsonDocument::fromJson(readFile(currentSession)).object();
        const QString started = stored.value(QStringLiteral("started")).toString();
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
    bool reachable = true;
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        if (!reachable || (cancel && cancel->load())) {
            ++result.kept;
            continue;
        }
        switch (send(address, readFile(path), cancel)) {
        case SendOutcome::accepted:
            QFile::remove(path);
            ++result.sent;
            break;
        case SendOutcome::refused:
            ++result.kept;
            debugLog(options, QStringLiteral("server refused %1").arg(name));
            break;
        case SendOutcome::unreachable:
            // No point in trying the rest now; they wait for the next start.
            reachable = false;
            ++result.kept;
            break;
        }
    }
    if (result.kept > 0)
        SystemLog::write(QStringLiteral("Quillfen: crash reporter kept %1 report(s) that the server did not accept")
                             .arg(result.kept));
    return result;
}

} // namespace CrashReporter
