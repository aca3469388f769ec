#include "sync/KanbanBoardSync.h"

#include "kanban/KanbanSyncSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "platform/UserDefaults.h"
#include "records/RecordJson.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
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

// Every board carries a title or column heading; text without any (an error
// page served with status 200, say) would read as an empty board and empty
// the stores that take it.
bool looksLikeBoard(QStringView text)
{
    for (QStringView line : text.tokenize(u'\n')) {
        if (line.trimmed().startsWith(u'#'))
            return true;
    }
    return false;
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
        return QStringLiteral("The server's reply could not be read");
    case Kind::transport:
        return message;
    case Kind::decoding:
        return QStringLiteral("The server's board record could not be read: ") + message;
    }
    return message;
}

KanbanBoardSync::KanbanBoardSync(KanbanSyncSettings &settings) : KanbanBoardSync(settings, Limits{}) {}

KanbanBoardSync::KanbanBoardSync(KanbanSyncSettings &settings, Limits limits)
    : m_settings(settings), m_limits(limits), m_session(new QNetworkAccessManager)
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

QString KanbanBoardSync::storedBoardKey() const
{
    return m_settings.defaults().string(KanbanSyncSettings::boardKey).value_or(QString());
}

KanbanSyncOutcome<KanbanBoardSync::Reply> KanbanBoardSync::send(const QByteArray &method, const QUrl &url,
                                                                const QByteArray &body)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_limits.timeoutMs);
    if (!body.isNull())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/markdown"));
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
    return Reply{status.toInt(), received};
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

KanbanSyncOutcome<QString> KanbanBoardSync::exportedMarkdown(int status, const QByteArray &body)
{
    if (!isSuccess(status))
        return statusError(status, body);
    auto text = utf8(body);
    if (!text || !looksLikeBoard(*text))
        return error(KanbanSyncError::Kind::invalidResponse);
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

KanbanSyncOutcome<QString> KanbanBoardSync::exportBoardMarkdown(const QUrl &baseURL, const QString &key)
{
    const auto reply = send("GET", appending(baseURL, {QStringLiteral("board"), key, QStringLiteral("export")}), {});
    if (!reply.ok())
        return reply.error();
    return exportedMarkdown(reply.value().status, reply.value().body);
}

KanbanSyncOutcome<KanbanBoardRecord> KanbanBoardSync::replaceBoard(const QUrl &baseURL, const QString &key,
                                                                   const QString &markdown)
{
    return sendBoardRequest("PUT", appending(baseURL, {QStringLiteral("api"), QStringLiteral("boards"), key}),
                            markdown);
}

KanbanSyncOutcome<KanbanBoardRecord> KanbanBoardSync::createBoard(const QUrl &baseURL, const QString &markdown)
{
    return sendBoardRequest("POST", appending(baseURL, {QStringLiteral("api"), QStringLiteral("board-import")}),
                            markdown);
}

KanbanSyncOutcome<KanbanBoardRecord> KanbanBoardSync::sendBoardRequest(const QByteArray &method, const QUrl &url,
                                                                       const QString &markdown)
{
    QByteArray body = markdown.toUtf8();
    if (body.isNull())
        body = QByteArray("", 0);
    const auto reply = send(method, url, body);
    if (!reply.ok())
        return reply.error();
    auto record = boardRecord(reply.value().status, reply.value().body);
    if (!record.ok())
        return record;
    m_settings.defaults().setString(KanbanSyncSettings::boardKey, record.value().key);
    m_settings.setBoardURL(record.value().url);
    return record;
}

KanbanSyncOutcome<KanbanBoardSnapshot> KanbanBoardSync::pull()
{
    const auto baseURL = m_settings.baseURL();
    if (!baseURL)
        return error(KanbanSyncError::Kind::missingBaseURL);
    const QString key = storedBoardKey();
    if (key.isEmpty())
        return error(KanbanSyncError::Kind::missingBoardKey);
    const auto markdown = exportBoardMarkdown(*baseURL, key);
    if (!markdown.ok())
        return markdown.error();
    return KanbanWorkdayMarkdown::parse(markdown.value());
}

KanbanSyncOutcome<KanbanBoardSyncResult> KanbanBoardSync::syncResult(const QString &markdown)
{
    const auto baseURL = m_settings.baseURL();
    if (!baseURL)
        return error(KanbanSyncError::Kind::missingBaseURL);
    KanbanBoardSnapshot local = KanbanWorkdayMarkdown::parse(markdown);
    const QString title = KanbanWorkdayMarkdown::title(markdown, fallbackTitle);
    const QString key = storedBoardKey();
    if (key.isEmpty()) {
        const auto record = createBoard(*baseURL, markdown);
        if (!record.ok())
            return record.error();
        return KanbanBoardSyncResult{record.value(), std::move(local)};
    }
    const auto remoteMarkdown = exportBoardMarkdown(*baseURL, key);
    if (!remoteMarkdown.ok())
        return remoteMarkdown.error();
    KanbanBoardSnapshot merged =
        KanbanWorkdayMarkdown::merge(local, KanbanWorkdayMarkdown::parse(remoteMarkdown.value()));
    const QString mergedMarkdown =
        KanbanWorkdayMarkdown::render(title, merged.doing, merged.done, merged.stopped, merged.control);
    const auto record = replaceBoard(*baseURL, key, mergedMarkdown);
    if (!record.ok())
        return record.error();
    return KanbanBoardSyncResult{record.value(), std::move(merged)};
}
