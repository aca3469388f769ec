#include "system/UpdateHttp.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

namespace UpdateHttp
{

namespace
{

// What a sink's reply may hold unread: the network thread stops reading
// from the socket beyond it.
constexpr qint64 sinkBufferBytes = 256 * 1024;

struct Request {
    QNetworkRequest request;
    const QByteArray *postBody = nullptr;
    int timeoutMs = 0;
    const std::atomic<bool> *cancel = nullptr;
    qint64 maxBytes = defaultMaxBodyBytes;
    const Sink *sink = nullptr;
};

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

// Why a reply ended in an error that is about the site's answer rather than
// the connection.
QString describeError(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::InsecureRedirectError)
        return reply->errorString();
    const QUrl target = reply->url().resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    return QStringLiteral("refused the redirect to %1: it is not https").arg(target.toString(QUrl::RemoveUserInfo));
}

Reply perform(Request r)
{
    Reply result;
    if (cancelled(r.cancel)) {
        result.cancelled = true;
        return result;
    }
    // A manager per request: nothing is cached or remembered between runs.
    QNetworkAccessManager manager;
    r.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    QEventLoop loop;
    QNetworkReply *reply = r.postBody ? manager.post(r.request, *r.postBody) : manager.get(r.request);
    if (r.sink)
        reply->setReadBufferSize(sinkBufferBytes);
    qint64 received = 0;
    auto stop = [&](bool &flag) {
        flag = true;
        reply->abort();
        loop.quit();
    };
    // Only a success's body goes into the sink; any other is dropped.
    auto intoSink = [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return r.sink && status >= 200 && status < 300;
    };
    auto announcedTooMuch = [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        return (intoSink() || !r.sink) && length.isValid() && length.toLongLong() > r.maxBytes;
    };
    auto drain = [&] {
        if (result.tooLarge || result.cancelled || !result.sinkError.isEmpty())
            return;
        if (cancelled(r.cancel))
            return stop(result.cancelled);
        if (announcedTooMuch())
            return stop(result.tooLarge);
        const QByteArray piece = reply->readAll();
        received += piece.size();
        if (r.sink && !intoSink())
            return;
        if (received > r.maxBytes)
            return stop(result.tooLarge);
        if (!r.sink) {
            result.body += piece;
        } else if (!piece.isEmpty()) {
            if (std::optional<QString> error = (*r.sink)(piece)) {
                result.sinkError = *error;
                reply->abort();
                loop.quit();
            }
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (announcedTooMuch())
            stop(result.tooLarge);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { stop(result.timedOut); });
    limit.start(r.timeoutMs);
    // The flag is set from the main thread as the application quits.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (cancelled(r.cancel))
            stop(result.cancelled);
    });
    if (r.cancel)
        watch.start(50);
    if (!reply->isFinished())
        loop.exec();
    limit.stop();
    watch.stop();
    if (result.timedOut || result.cancelled || result.tooLarge || !result.sinkError.isEmpty())
        return result;

    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (result.status == 0 || reply->error() == QNetworkReply::InsecureRedirectError) {
        result.status = 0;
        result.error = describeError(reply);
        return result;
    }
    drain();
    if (result.tooLarge || result.cancelled || !result.sinkError.isEmpty())
        return result;
    // A connection closed early can end a reply without an error; its length
    // gives it away.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && !reply->hasRawHeader("Content-Encoding") && received != length.toLongLong()) {
        result.status = 0;
        result.error =
            QStringLiteral("the connection closed after %1 of %2 bytes").arg(received).arg(length.toLongLong());
        return result;
    }
    result.lastModified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    if (reply->hasRawHeader("Retry-After"))
        result.retryAfterSeconds = parseRetryAfter(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
    return result;
}

} // namespace

namespace
{

// Sleeps, unless the flag goes up first; false when it did.
bool waitUnlessCancelled(qint64 ms, const std::atomic<bool> *cancel)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        if (cancelled(cancel))
            return false;
        QThread::msleep(std::min<qint64>(50, ms - waited.elapsed()));
    }
    return !cancelled(cancel);
}

} // namespace

Reply get(const QUrl &url, int timeoutMs, const std::atomic<bool> *cancel, qint64 maxBytes, const Sink &sink)
{
    QNetworkRequest request(url);
    // Followed, but never from https down to plain http (Qt's default).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    const Request r{request, nullptr, timeoutMs, cancel, maxBytes, sink ? &sink : nullptr};
    Reply reply = perform(r);
    // Asked to come back soon: once, after as long as the site says.
    if (reply.status == 429 && reply.retryAfterSeconds && *reply.retryAfterSeconds <= maxRetryAfterSeconds) {
        if (!waitUnlessCancelled(*reply.retryAfterSeconds * 1000, cancel)) {
            Reply stopped;
            stopped.cancelled = true;
            return stopped;
        }
        reply = perform(r);
    }
    return reply;
}

Reply post(const QUrl &url, const QByteArray &body, const Headers &headers, int timeoutMs,
           const std::atomic<bool> *cancel)
{
    QNetworkRequest request(url);
    // What is posted (a reporting key among it) goes to that host alone.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return perform({request, &body, timeoutMs, cancel, defaultMaxBodyBytes, nullptr});
}

std::optional<qint64> parseRetryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    if (number)
        return seconds < 0 ? std::nullopt : std::optional<qint64>(seconds);
    // An HTTP date names its zone "GMT", which Qt's RFC 2822 reading does not.
    QString date822 = QString::fromLatin1(text);
    if (date822.endsWith(QLatin1String(" GMT")))
        date822 = date822.chopped(4) + QStringLiteral(" +0000");
    const QDateTime date = QDateTime::fromString(date822, Qt::RFC2822Date);
    if (!date.isValid())
        return std::nullopt;
    return std::max<qint64>(0, now.secsTo(date));
}

} // namespace UpdateHttp
