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

#include <atomic>
#include <memory>

namespace
{

std::atomic<bool> g_cancelled{false};

std::optional<QString> utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A web page's media type, parameters and letter case aside.
bool isHtml(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "text/html" || type == "application/xhtml+xml";
}

KanbanSyncError error(KanbanSyncError::Kind kind, QString message = {})
{
    KanbanSyncError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

} // namespace

std::optional<KanbanBoardRecord> KanbanBoardRecord::decode(const QByteArray &json, QString *problem)
{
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
    if (!id.isUndefined() && !id.isNull()) {
        qint64 number = 0;
        if (!RecordJson::readInteger(object, QStringLiteral("id"), number))
            return fail(QStringLiteral("\"id\" is not an integer"));
        record.id = number;
    }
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
    return message;
}

KanbanBoardSync::KanbanBoardSync(KanbanSyncSettings &settings) : KanbanBoardSync(settings, Limits{}) {}

KanbanBoardSync::KanbanBoardSync(KanbanSyncSettings &settings, Limits limits)
    : m_settings(settings), m_limits(limits), m_linkGeneration(settings.linkGeneration()),
      m_session(new QNetworkAccessManager)
{
    // Also Qt's default; said here because a board on https must never be
    // fetched over http behind the user's back.
    m_session->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

KanbanBoardSync::~KanbanBoardSync()
{
    delete m_session;
}

void KanbanBoardSync::cancelAll()
{
    g_cancelled = true;
}

std::optional<QDateTime> KanbanBoardSync::httpDate(const QByteArray &text)
{
    QDateTime date =
        QLocale::c().toDateTime(QString::fromLatin1(text).trimmed(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!date.isValid())
        return std::nullopt;
    date.setTimeSpec(Qt::UTC);
    return date;
}

QUrl KanbanBoardSync::appending(const QUrl &base, std::initializer_list<QString> segments)
{
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    for (const QString &segment : segments)
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    QUrl url = base;
    url.setPath(path, QUrl::StrictMode);
    return url;
}

KanbanSyncOutcome<KanbanBoardSync::Reply> KanbanBoardSync::send(const QByteArray &method, const QUrl &url,
                                                                const QByteArray &body, const QByteArray &ifMatch)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_limits.timeoutMs);
    if (!body.isNull())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/markdown"));
    if (!ifMatch.isEmpty())
        request.setRawHeader("If-Match", ifMatch);
    const QDateTime sentAt = Clock::now();
    QNetworkReply *reply = body.isNull() ? m_session->sendCustomRequest(request, method)
                                         : m_session->sendCustomRequest(request, method, body);
    QByteArray received;
    bool tooLarge = false;
    QEventLoop loop;
    const auto limitReached = [&] {
        tooLarge = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_limits.maxReplyBytes)
            limitReached();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        received += reply->readAll();
        if (received.size() > m_limits.maxReplyBytes)
            limitReached();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The process may be ending while a request waits on a silent server.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (g_cancelled)
            reply->abort();
    });
    watch.start(100);
    if (!reply->isFinished())
        loop.exec();
    if (!tooLarge)
        received += reply->readAll();
    const std::unique_ptr<QNetworkReply> owned(reply);
    if (const auto date = httpDate(reply->rawHeader("Date")))
        m_serverClock = KanbanServerClockSample{*date, sentAt, Clock::now()};

    if (tooLarge)
        return error(KanbanSyncError::Kind::transport,
                     QStringLiteral("The server's reply is larger than %1 MB").arg(m_limits.maxReplyBytes >> 20));
    const QNetworkReply::NetworkError code = reply->error();
    if (code == QNetworkReply::OperationCanceledError && !g_cancelled)
        return error(KanbanSyncError::Kind::transport,
                     QStringLiteral("The request timed out after %1 seconds").arg(m_limits.timeoutMs / 1000.0));
    // Network and proxy failures (refused, closed, TLS, an insecure redirect)
    // end the request whatever status line came before them.
    if (code > QNetworkReply::NoError && code < QNetworkReply::ContentAccessDenied)
        return error(KanbanSyncError::Kind::transport, reply->errorString());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (code != QNetworkReply::NoError)
            return error(KanbanSyncError::Kind::transport, reply->errorString());
        return error(KanbanSyncError::Kind::invalidResponse);
    }
    return Reply{status.toInt(), received, reply->rawHeader("Content-Type"), reply->rawHeader("ETag")};
}

namespace
{

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

KanbanSyncError statusError(int status, const QByteArray &body)
{
    KanbanSyncError e;
    e.kind = KanbanSyncError::Kind::httpStatus;
    e.status = status;
    e.body = utf8(body).value_or(QString());
    return e;
}

} // namespace

KanbanSyncOutcome<QString> KanbanBoardSync::exportedMarkdown(int status, const QByteArray &body,
                                                             const QByteArray &contentType)
{
    if (!isSuccess(status))
        return statusError(status, body);
    if (isHtml(contentType))
        return error(KanbanSyncError::Kind::invalidResponse,
                     QStringLiteral("The server sent a web page, not the board"));
    auto text = utf8(body);
    if (!text)
        return error(KanbanSyncError::Kind::invalidResponse);
    if (!KanbanWorkdayMarkdown::hasTaskColumn(*text))
        return error(KanbanSyncError::Kind::invalidResponse,
                     QStringLiteral("The server's reply is not a board: it has no Doing, Done or Stopped column"));
    return *std::move(text);
}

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

KanbanSyncOutcome<KanbanBoardSync::Exported> KanbanBoardSync::exportBoardMarkdown(const QUrl &baseURL,
                                                                                  const QString &key)
{
    const auto reply = send("GET", appending(baseURL, {QStringLiteral("board"), key, QStringLiteral("export")}), {});
    if (!reply.ok())
        return reply.error();
    auto markdown = exportedMarkdown(reply.value().status, reply.value().body, reply.value().contentType);
    if (!markdown.ok())
        return markdown.error();
    // A weak tag does not promise the same bytes, which If-Match asks for.
    const QByteArray etag = reply.value().etag.startsWith("W/") ? QByteArray() : reply.value().etag;
    return Exported{markdown.value(), etag};
}

KanbanSyncOutcome<KanbanBoardRecord> KanbanBoardSync::replaceBoard(const QUrl &baseURL, const QString &key,
                                                                   const QString &markdown, const QByteArray &ifMatch)
{
    return sendBoardRequest("PUT", appending(baseURL, {QStringLiteral("api"), QStringLiteral("boards"), key}), markdown,
                            ifMatch);
}

KanbanSyncOutcome<KanbanBoardRecord> KanbanBoardSync::createBoard(const QUrl &baseURL, const QString &markdown)
{
    return sendBoardRequest("POST", appending(baseURL, {QStringLiteral("api"), QStringLiteral("board-import")}),
                            markdown);
}

KanbanSyncOutcome<KanbanBoardRecord> KanbanBoardSync::sendBoardRequest(const QByteArray &method, const QUrl &url,
                                                                       const QString &markdown,
                                                                       const QByteArray &ifMatch)
{
    QByteArray body = markdown.toUtf8();
    if (body.isNull())
        body = QByteArray("", 0);
    const auto reply = send(method, url, body, ifMatch);
    if (!reply.ok())
        return reply.error();
    auto record = boardRecord(reply.value().status, reply.value().body);
    if (!record.ok())
        return record;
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
    const auto exported = exportBoardMarkdown(*baseURL, key);
    if (!exported.ok())
        return exported.error();
    return KanbanWorkdayMarkdown::parse(exported.value().markdown);
}

KanbanSyncOutcome<KanbanBoardSyncResult> KanbanBoardSync::syncResult(const QString &markdown)
{
    const auto baseURL = m_settings.baseURL();
    if (!baseURL)
        return error(KanbanSyncError::Kind::missingBaseURL);
    KanbanBoardSnapshot local = KanbanWorkdayMarkdown::parse(markdown);
    const QString title = KanbanWorkdayMarkdown::title(markdown, fallbackTitle);
    const QString key = m_settings.boardKey();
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
    for (int attempt = 1;; ++attempt) {
        const auto remote = exportBoardMarkdown(*baseURL, key);
        if (!remote.ok())
            return remote.error();
        KanbanBoardSnapshot merged =
            KanbanWorkdayMarkdown::merge(local, KanbanWorkdayMarkdown::parse(remote.value().markdown));
        const QString mergedMarkdown =
            KanbanWorkdayMarkdown::render(title, merged.doing, merged.done, merged.stopped, merged.control);
        const auto record = replaceBoard(*baseURL, key, mergedMarkdown, remote.value().etag);
        // Another device replaced the board since the export: merge with its board.
        const bool changedMeanwhile = !record.ok() && record.error().kind == KanbanSyncError::Kind::httpStatus &&
                                      record.error().status == 412 && !remote.value().etag.isEmpty();
        if (changedMeanwhile && attempt < replaceAttempts)
            continue;
        if (!record.ok())
            return record.error();
        return KanbanBoardSyncResult{record.value(), std::move(merged)};
    }
}
