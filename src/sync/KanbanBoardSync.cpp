/*
 * Talks HTTP to a board server. It exports a board as Markdown, replaces it with a PUT guarded by
 * If-Match, or creates one with a POST, and parses, merges and renders boards through
 * KanbanWorkdayMarkdown. Each request runs synchronously in a local event loop under one deadline,
 * a reply size cap and a process-wide cancel flag. It follows only same-origin redirects and
 * records a clock sample from any Date header. A single process-wide cache entry keeps the last
 * board seen with its tag, so an export answered 304 reuses it. syncResult ties these steps
 * together: export, merge the local board over the remote one, render, replace, and go round again
 * after a 412.
 */
#include "sync/KanbanBoardSync.h"

#include "core/Clock.h"
#include "kanban/KanbanSyncSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "platform/UserDefaults.h"
#include "records/RecordJson.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>

namespace
{

// Set only by cancelAll and cleared nowhere in this file. Once set, every later request, parse and
// merge in the process ends early.
std::atomic<bool> g_cancelled{false};
std::stop_source g_stop;

std::optional<QString> utf8(const QByteArray &bytes)
{
    // Stateless decoding with a hasError check: any invalid UTF-8 sequence makes the whole body
    // unreadable instead of passing on replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A web page's media type, parameters and letter case aside.
bool isHtml(const QByteArray &contentType)
{
    // For example, "Text/HTML; charset=utf-8" reduces to "text/html" and counts. An empty header
    // reduces to an empty type and does not.
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "text/html" || type == "application/xhtml+xml";
}

// A body that begins as an HTML document, whatever type it was sent as.
bool startsAsHtml(const QByteArray &body)
{
    QByteArrayView rest(body);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    rest = rest.trimmed();
    // The tag matches without regard to case and must either end the body or be followed by '>' or
    // whitespace. So "<HTML lang=en" counts, and "<htmlx" does not.
    const auto startsWithTag = [&rest](QByteArrayView tag) {
        if (rest.size() < tag.size() || rest.first(tag.size()).compare(tag, Qt::CaseInsensitive) != 0)
            return false;
        if (rest.size() == tag.size())
            return true;
        const char next = rest.at(tag.size());
        return next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '\f';
    };
    return startsWithTag("<!doctype html") || startsWithTag("<html");
}

// The last board an export or a replace of this process saw, with its tag:
// an export answered 304 is that board, neither fetched nor parsed again.
struct CachedBoard {
    QUrl exportURL;
    QByteArray etag;
    KanbanBoardSnapshot board;
};
// The mutex guards the single cache entry across threads. cachedBoard returns a copy, so callers
// read it after the lock is released.
std::mutex g_cacheMutex;
std::optional<CachedBoard> g_cache;

std::optional<CachedBoard> cachedBoard(const QUrl &exportURL)
{
    std::lock_guard lock(g_cacheMutex);
    if (g_cache && g_cache->exportURL == exportURL)
        return g_cache;
    return std::nullopt;
}

void cacheBoard(const QUrl &exportURL, const QByteArray &etag, const KanbanBoardSnapshot &board)
{
    std::lock_guard lock(g_cacheMutex);
    // A reply without a tag cannot be revalidated. It drops the cached board for the same URL, so
    // that a later 304 is never answered from an older board. An entry for another URL stays.
    if (etag.isEmpty()) {
        if (g_cache && g_cache->exportURL == exportURL)
            g_cache.reset();
        return;
    }
    // A new tag replaces whatever entry was held, for any URL, so only one board is ever cached.
    g_cache = CachedBoard{exportURL, etag, board};
}

bool isStrong(const QByteArray &etag)
{
    // A "W/" prefix marks a weak entity tag. An empty tag counts as not strong.
    return !etag.isEmpty() && !etag.startsWith("W/");
}

KanbanSyncError error(KanbanSyncError::Kind kind, QString message = {})
{
    KanbanSyncError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

KanbanSyncError cancelledError()
{
    // A cancellation is reported as a transport error.
    return error(KanbanSyncError::Kind::transport, QStringLiteral("The request was cancelled"));
}

} // namespace

std::optional<KanbanBoardRecord> KanbanBoardRecord::decode(const QByteArray &json, QString *problem)
{
    // Stores the reason in `problem` when the caller passed one, then returns an empty result.
    const auto fail = [problem](const QString &why) -> std::optional<KanbanBoardRecord> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON (%1)").arg(parseError.errorString()));
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    KanbanBoardRecord record;
    const QJsonValue id = object.value(QStringLiteral("id"));
    // The id is optional: absent or null leaves record.id unset. Any other value must read as an
    // integer, or the whole record fails.
    if (!id.isUndefined() && !id.isNull()) {
        qint64 number = 0;
        if (!RecordJson::readInteger(object, QStringLiteral("id"), number))
            return fail(QStringLiteral("\"id\" is not an integer"));
        record.id = number;
    }
    // Both key and name are required strings. The loop writes each one into the record through its
    // pointer.
    for (const auto &[key, field] :
         {std::pair{QStringLiteral("key"), &record.key}, std::pair{QStringLiteral("name"), &record.name}}) {
        if (!object.value(key).isString())
            return fail(QStringLiteral("\"%1\" is missing or not a string").arg(key));
        *field = object.value(key).toString();
    }
    const QJsonValue url = object.value(QStringLiteral("url"));
    if (!url.isString())
        return fail(QStringLiteral("\"url\" is missing or not a string"));
    record.url = QUrl(url.toString(), QUrl::StrictMode);
    // The page is opened in the browser: a file or other scheme from the
    // server could run something there.
    const QString scheme = record.url.scheme();
    if (!record.url.isValid() || record.url.isRelative() || (scheme != u"http" && scheme != u"https") ||
        record.url.host().isEmpty())
        return fail(QStringLiteral("\"url\" is not an absolute http or https address"));
    return record;
}

QByteArray KanbanBoardRecord::encode() const
{
    QJsonObject object;
    // QJsonObject holds numbers as double, so the id is converted to one before it is stored.
    if (id)
        object.insert(QStringLiteral("id"), double(*id));
    object.insert(QStringLiteral("key"), key);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("url"), url.toString(QUrl::FullyEncoded));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString KanbanSyncError::localizedDescription() const
{
    switch (kind) {
    case Kind::httpStatus: {
        // Only the body's first line, cut to 200 characters, joins the message. Status 500 with
        // the body "boom\ntrace" gives "The server answered with status 500: boom".
        const QString firstLine = body.section(u'\n', 0, 0).trimmed();
        QString text = QStringLiteral("The server answered with status %1").arg(status);
        if (!firstLine.isEmpty())
            text += QStringLiteral(": ") + firstLine.left(200);
        return text;
    }
    case Kind::missingBaseURL:
        return QStringLiteral("No board server address is set");
    case Kind::missingBoardKey:
        return QStringLiteral("No board is joined");
    case Kind::invalidResponse:
        return message.isEmpty() ? QStringLiteral("The server's reply could not be read") : message;
    case Kind::transport:
        return message;
    case Kind::decoding:
        return QStringLiteral("The server's board record could not be read: ") + message;
    }
    // Reached only for a kind value outside the listed enumerators.
    return message;
}

// Delegates with default Limits.
KanbanBoardSync::KanbanBoardSync(KanbanSyncSettings &settings) : KanbanBoardSync(settings, Limits{}) {}

// The link generation is taken once, here. A board stored or created later is filed under it, so a
// join or drop made after this object was built is not overwritten.
KanbanBoardSync::KanbanBoardSync(KanbanSyncSettings &settings, Limits limits)
    : m_settings(settings), m_limits(limits), m_linkGeneration(settings.linkGeneration()),
      m_session(new QNetworkAccessManager)
{
    // Each redirect is looked at (send()): one to another origin is refused.
    m_session->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

KanbanBoardSync::~KanbanBoardSync()
{
    // The manager has no parent, so this object deletes it.
    delete m_session;
}

void KanbanBoardSync::cancelAll()
{
    g_cancelled = true;
    // Sets both the flag, which the request loop and the steps after each parse check, and the
    // stop token, which parse, merge and render receive.
    g_stop.request_stop();
}

std::stop_token KanbanBoardSync::stopToken()
{
    return g_stop.get_token();
}

bool KanbanBoardSync::cancelled()
{
    return g_cancelled;
}

std::optional<QDateTime> KanbanBoardSync::httpDate(const QByteArray &text)
{
    // Only the fixed "ddd, dd MMM yyyy HH:mm:ss GMT" form is read. The C locale makes English day
    // and month names parse whatever the user's locale is. Any other form gives nothing.
    QDateTime date =
        QLocale::c().toDateTime(QString::fromLatin1(text).trimmed(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!date.isValid())
        return std::nullopt;
    // The parsed time carries no zone, so it is marked as UTC to match the literal GMT.
    date.setTimeSpec(Qt::UTC);
    return date;
}

void KanbanBoardSync::forgetCachedBoard()
{
    std::lock_guard lock(g_cacheMutex);
    g_cache.reset();
}

QUrl KanbanBoardSync::appending(const QUrl &base, std::initializer_list<QString> segments)
{
    // For example, the base path "/app/" with the segments {"board", "a b"} gives
    // "/app/board/a%20b". Each segment is percent-encoded, so a "/" inside a key stays within one
    // segment.
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    for (const QString &segment : segments)
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    QUrl url = base;
    url.setPath(path, QUrl::StrictMode);
    return url;
}

namespace
{

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &u) { return u.port(u.scheme() == u"https" ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

QString origin(const QUrl &url)
{
    // Path, query, fragment and credentials are stripped, so the error message shows only where
    // the redirect led.
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::FullyEncoded);
}

QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

KanbanSyncOutcome<KanbanBoardSync::Reply> KanbanBoardSync::send(const Request &request)
{
    // The deadline covers every hop.
    const QDeadlineTimer deadline(m_limits.timeoutMs);
    Request r = request;
    for (int hop = 0;; ++hop) {
        QUrl next;
        auto reply = sendOnce(r, deadline, &next);
        if (next.isEmpty())
            return reply;
        // hop starts at 0, so maxRedirects same-origin redirects are followed and the next one
        // fails the request.
        if (hop == maxRedirects)
            return error(KanbanSyncError::Kind::transport,
                         QStringLiteral("The server redirected the request too often"));
        r.url = next;
    }
}

KanbanSyncOutcome<KanbanBoardSync::Reply> KanbanBoardSync::sendOnce(const Request &r, QDeadlineTimer deadlineTimer,
                                                                    QUrl *sameOriginRedirect)
{
    QNetworkRequest request(r.url);
    // A Content-Type is set only when there is a body. A null body sends none, which is why
    // sendBoardRequest turns an empty Markdown into a non-null empty body.
    if (!r.body.isNull())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/markdown"));
    if (!r.ifMatch.isEmpty())
        request.setRawHeader("If-Match", r.ifMatch);
    if (!r.ifNoneMatch.isEmpty())
        request.setRawHeader("If-None-Match", r.ifNoneMatch);
    // sentAt, taken before sending, and receivedAt, taken after, bracket the moment the server
    // stamped in its Date header.
    const QDateTime sentAt = Clock::now();
    QNetworkReply *reply = r.body.isNull() ? m_session->sendCustomRequest(request, r.method)
                                           : m_session->sendCustomRequest(request, r.method, r.body);
    // The unique_ptr deletes the reply on every return path, aborted or not.
    const std::unique_ptr<QNetworkReply> owned(reply);
    QByteArray received;
    enum class Stop { none, tooLarge, deadline, redirected, follow } stop = Stop::none;
    QUrl redirectedTo;
    QEventLoop loop;
    // Only the first reason is kept. An abort that triggers more signals cannot overwrite why the
    // request stopped.
    const auto abort = [&](Stop why) {
        if (stop == Stop::none)
            stop = why;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared length over the cap stops the request before any of the body is read.
        if (length.isValid() && length.toLongLong() > m_limits.maxReplyBytes)
            abort(Stop::tooLarge);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        received += reply->readAll();
        if (received.size() > m_limits.maxReplyBytes)
            abort(Stop::tooLarge);
    });
    // Another host's board would replace this one's in the stores.
    QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl &to) {
        // A relative redirect target is resolved against the current URL. The same origin means
        // the redirect is followed by send; any other origin is refused.
        redirectedTo = r.url.resolved(to);
        abort(sameOrigin(redirectedTo, r.url) ? Stop::follow : Stop::redirected);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // One deadline for the whole request: a server that trickles its answer
    // must not hold the sync.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { abort(Stop::deadline); });
    // The remaining time is clamped at 0, so a deadline already spent on earlier hops fires at
    // once.
    deadline.start(int(std::max<qint64>(deadlineTimer.remainingTime(), 0)));
    // The process may be ending while a request waits on a silent server.
    QTimer watch;
    // Polls the cancel flag every 100 ms, so cancelAll from another thread ends a stalled request
    // within about that time. The stop reason stays none, and the abort then comes out as a
    // network error below.
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (g_cancelled)
            reply->abort();
    });
    watch.start(100);
    // The loop is entered only if the reply is still running. A reply that has already finished
    // has emitted finished, and exec would wait forever.
    if (!reply->isFinished())
        loop.exec();
    // After a normal finish, any bytes still buffered are read. After an abort, the partial body
    // is left as it is.
    if (stop == Stop::none)
        received += reply->readAll();
    // A Date header on any reply, a failing one included, updates the clock sample.
    if (const auto date = httpDate(reply->rawHeader("Date")))
        m_serverClock = KanbanServerClockSample{*date, sentAt, Clock::now()};

    switch (stop) {
    case Stop::tooLarge:
        return error(KanbanSyncError::Kind::transport,
                     QStringLiteral("The server's reply is larger than %1 MB").arg(m_limits.maxReplyBytes >> 20));
    case Stop::deadline:
        return error(KanbanSyncError::Kind::transport,
                     QStringLiteral("The request timed out after %1 seconds").arg(seconds(m_limits.timeoutMs)));
    case Stop::redirected:
        return error(KanbanSyncError::Kind::transport,
                     QStringLiteral("The server redirected the request elsewhere (%1); it was not followed")
                         .arg(origin(redirectedTo)));
    case Stop::follow:
        *sameOriginRedirect = redirectedTo;
        // This error has no message. send looks only at the redirect target it set and sends again
        // to it.
        return error(KanbanSyncError::Kind::transport);
    case Stop::none:
        break;
    }
    const QNetworkReply::NetworkError code = reply->error();
    // Network and proxy failures (refused, closed, TLS, an insecure redirect)
    // end the request whatever status line came before them.
    if (code > QNetworkReply::NoError && code < QNetworkReply::ContentAccessDenied)
        return error(KanbanSyncError::Kind::transport, reply->errorString());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // With no status line, the reply's error text is used if there is one, otherwise a generic
    // unreadable-reply error.
    if (!status.isValid()) {
        if (code != QNetworkReply::NoError)
            return error(KanbanSyncError::Kind::transport, reply->errorString());
        return error(KanbanSyncError::Kind::invalidResponse);
    }
    // Any status, a 4xx or 5xx included, comes back as a Reply. The callers decide what counts as
    // success.
    return Reply{status.toInt(), received, reply->rawHeader("Content-Type"), reply->rawHeader("ETag")};
}

namespace
{

bool isSuccess(int status)
{
    // Only 2xx counts, so a 304 that reaches the checks below is a status error.
    return status >= 200 && status <= 299;
}

KanbanSyncError statusError(int status, const QByteArray &body)
{
    KanbanSyncError e;
    e.kind = KanbanSyncError::Kind::httpStatus;
    e.status = status;
    // A body that is not valid UTF-8 leaves the error without body text.
    e.body = utf8(body).value_or(QString());
    return e;
}

} // namespace

KanbanSyncOutcome<QString> KanbanBoardSync::exportedMarkdown(int status, const QByteArray &body,
                                                             const QByteArray &contentType)
{
    if (!isSuccess(status))
        return statusError(status, body);
    // Either the declared type or the start of the body marks a web page, so an HTML page sent as
    // text/markdown is still refused.
    if (isHtml(contentType) || startsAsHtml(body))
        return error(KanbanSyncError::Kind::invalidResponse,
                     QStringLiteral("The server sent a web page, not the board"));
    auto text = utf8(body);
    if (!text)
        return error(KanbanSyncError::Kind::invalidResponse);
    // A title alone is an empty board; an error page or an empty body is none.
    if (!KanbanWorkdayMarkdown::hasBoardLine(*text))
        return error(KanbanSyncError::Kind::invalidResponse,
                     QStringLiteral("The server's reply is not a board: it has neither a title nor a column"));
    return *std::move(text);
}

// A 2xx reply whose body does not decode fails as a decoding error, with the decoder's reason as
// the message.
KanbanSyncOutcome<KanbanBoardRecord> KanbanBoardSync::boardRecord(int status, const QByteArray &body)
{
    if (!isSuccess(status))
        return statusError(status, body);
    QString problem;
    auto record = KanbanBoardRecord::decode(body, &problem);
    if (!record)
        return error(KanbanSyncError::Kind::decoding, problem);
    return *std::move(record);
}

KanbanSyncOutcome<KanbanBoardSync::Exported> KanbanBoardSync::exportBoard(const QUrl &baseURL, const QString &key)
{
    const QUrl url = appending(baseURL, {QStringLiteral("board"), key, QStringLiteral("export")});
    const std::optional<CachedBoard> cached = cachedBoard(url);
    // If-None-Match is sent only when the cache holds a tag for this exact export URL. There is no
    // body, so no Content-Type goes out.
    const auto reply = send({"GET", url, {}, {}, cached ? cached->etag : QByteArray()});
    if (!reply.ok())
        return reply.error();
    // A 304 with no cached board falls through to exportedMarkdown, which reports it as status
    // 304.
    if (reply.value().status == 304 && cached)
        return Exported{cached->board, isStrong(cached->etag) ? cached->etag : QByteArray()};
    auto markdown = exportedMarkdown(reply.value().status, reply.value().body, reply.value().contentType);
    if (!markdown.ok())
        return markdown.error();
    // A cancel during the parse is reported, and what the parse returned is not cached.
    Exported exported{KanbanWorkdayMarkdown::parse(markdown.value(), g_stop.get_token()), reply.value().etag};
    if (g_cancelled)
        return cancelledError();
    // A weak tag is still cached, because it can revalidate an export through If-None-Match. It is
    // cleared only for the If-Match use below.
    cacheBoard(url, exported.etag, exported.board);
    // A weak tag does not promise the same bytes, which If-Match asks for.
    if (!isStrong(exported.etag))
        exported.etag.clear();
    return exported;
}

KanbanSyncOutcome<KanbanBoardRecord> KanbanBoardSync::replaceBoard(const QUrl &baseURL, const QString &key,
                                                                   const QString &markdown, const QByteArray &ifMatch)
{
    QByteArray etag;
    // The reply's tag comes out through `etag` for the caching below.
    auto record = sendBoardRequest("PUT", appending(baseURL, {QStringLiteral("api"), QStringLiteral("boards"), key}),
                                   markdown, ifMatch, &etag);
    // A strong tag on the answer names the board as sent: the next export
    // asks whether it is still that one.
    const QUrl exportURL = appending(baseURL, {QStringLiteral("board"), key, QStringLiteral("export")});
    // With a strong tag, the board as sent is parsed and cached, so the next export's 304 reuses
    // it without a download. A success without one clears this URL's cached board, which no longer
    // matches the server.
    if (record.ok() && isStrong(etag)) {
        KanbanBoardSnapshot sent = KanbanWorkdayMarkdown::parse(markdown, g_stop.get_token());
        if (g_cancelled)
            return cancelledError();
        cacheBoard(exportURL, etag, std::move(sent));
    } else if (record.ok())
        cacheBoard(exportURL, {}, {});
    return record;
}

KanbanSyncOutcome<KanbanBoardRecord> KanbanBoardSync::createBoard(const QUrl &baseURL, const QString &markdown)
{
    // No If-Match and no tag out: a newly created board has nothing to guard.
    return sendBoardRequest("POST", appending(baseURL, {QStringLiteral("api"), QStringLiteral("board-import")}),
                            markdown);
}

KanbanSyncOutcome<KanbanBoardRecord> KanbanBoardSync::sendBoardRequest(const QByteArray &method, const QUrl &url,
                                                                       const QString &markdown,
                                                                       const QByteArray &ifMatch, QByteArray *etag)
{
    QByteArray body = markdown.toUtf8();
    // toUtf8 of an empty QString can be a null array, which sendOnce would treat as no body. An
    // empty but non-null array still goes out as a body.
    if (body.isNull())
        body = QByteArray("", 0);
    const auto reply = send({method, url, body, ifMatch});
    if (!reply.ok())
        return reply.error();
    auto record = boardRecord(reply.value().status, reply.value().body);
    if (!record.ok())
        return record;
    if (etag)
        *etag = reply.value().etag;
    // A board joined or dropped since the operation was asked for stays so.
    m_settings.storeServerBoard(record.value().key, record.value().url, m_linkGeneration);
    return record;
}

KanbanSyncOutcome<KanbanBoardSnapshot> KanbanBoardSync::pull()
{
    const auto baseURL = m_settings.baseURL();
    if (!baseURL)
        return error(KanbanSyncError::Kind::missingBaseURL);
    const QString key = m_settings.boardKey();
    if (key.isEmpty())
        return error(KanbanSyncError::Kind::missingBoardKey);
    auto exported = exportBoard(*baseURL, key);
    if (!exported.ok())
        return exported.error();
    // Checked again because the export may have returned just as cancelAll was called.
    if (g_cancelled)
        return cancelledError();
    return exported.value().board;
}

KanbanSyncOutcome<KanbanBoardSyncResult> KanbanBoardSync::syncResult(const QString &markdown)
{
    const auto baseURL = m_settings.baseURL();
    if (!baseURL)
        return error(KanbanSyncError::Kind::missingBaseURL);
    // The local board and its title are read before the key check, so both the create path and the
    // replace path use them.
    KanbanBoardSnapshot local = KanbanWorkdayMarkdown::parse(markdown, g_stop.get_token());
    const QString title = KanbanWorkdayMarkdown::title(markdown, fallbackTitle);
    const QString key = m_settings.boardKey();
    // Without a key, a board is created by POST, unless the link generation has moved since
    // construction, which means the board was dropped meanwhile.
    if (key.isEmpty()) {
        // The board the operation was asked for was dropped meanwhile: its
        // key is gone, and no board is made in its place.
        if (m_settings.linkGeneration() != m_linkGeneration)
            return error(KanbanSyncError::Kind::missingBoardKey);
        const auto record = createBoard(*baseURL, markdown);
        if (!record.ok())
            return record.error();
        return KanbanBoardSyncResult{record.value(), std::move(local)};
    }
    // Each round exports again, so a retry merges over the board and tag that the other device
    // left.
    for (int attempt = 1;; ++attempt) {
        const auto remote = exportBoard(*baseURL, key);
        if (!remote.ok())
            return remote.error();
        // A large board takes a while at each step; a process ending waits for none of them.
        if (g_cancelled)
            return cancelledError();
        KanbanBoardSnapshot merged = KanbanWorkdayMarkdown::merge(local, remote.value().board, g_stop.get_token());
        if (g_cancelled)
            return cancelledError();
        const QString mergedMarkdown = KanbanWorkdayMarkdown::render(title, merged.doing, merged.done, merged.stopped,
                                                                     merged.control, g_stop.get_token());
        if (g_cancelled)
            return cancelledError();
        const auto record = replaceBoard(*baseURL, key, mergedMarkdown, remote.value().etag);
        // Another device replaced the board since the export: merge with its board.
        const bool changedMeanwhile = !record.ok() && record.error().kind == KanbanSyncError::Kind::httpStatus &&
                                      record.error().status == 412 && !remote.value().etag.isEmpty();
        if (changedMeanwhile && attempt < replaceAttempts)
            continue;
        if (!record.ok())
            return record.error();
        // The result carries the merged board, the one the server was just sent.
        return KanbanBoardSyncResult{record.value(), std::move(merged)};
    }
}
