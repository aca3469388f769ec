#include "system/UpdateHttp.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace UpdateHttp
{

namespace
{

Reply perform(QNetworkRequest request, const QByteArray *postBody, int timeoutMs, QIODevice *sink,
              const std::atomic<bool> *cancel)
{
    Reply result;
    if (cancel && cancel->load()) {
        result.cancelled = true;
        return result;
    }
    // A manager per request: nothing is cached or remembered between runs.
    QNetworkAccessManager manager;
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    QEventLoop loop;
    QNetworkReply *reply = postBody ? manager.post(request, *postBody) : manager.get(request);
    qint64 received = 0;
    auto drain = [&] {
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (!sink || chunk.isEmpty() || !result.sinkError.isEmpty())
            return;
        if (sink->write(chunk) != chunk.size())
            result.sinkError = sink->errorString();
    };
    if (sink)
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        result.timedOut = true;
        reply->abort();
        loop.quit();
    });
    limit.start(timeoutMs);
    // The flag is set from the main thread as the application quits.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (cancel && cancel->load()) {
            result.cancelled = true;
            reply->abort();
            loop.quit();
        }
    });
    if (cancel)
        watch.start(50);
    loop.exec();
    limit.stop();
    watch.stop();
    if (result.timedOut || result.cancelled)
        return result;

    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (result.status == 0) {
        result.error = reply->errorString();
        return result;
    }
    if (sink) {
        drain();
    } else {
        result.body = reply->readAll();
        received = result.body.size();
    }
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
    return result;
}

} // namespace

Reply get(const QUrl &url, int timeoutMs, QIODevice *sink, const std::atomic<bool> *cancel)
{
    return perform(QNetworkRequest(url), nullptr, timeoutMs, sink, cancel);
}

Reply post(const QUrl &url, const QByteArray &body, const Headers &headers, int timeoutMs,
           const std::atomic<bool> *cancel)
{
    QNetworkRequest request(url);
    // What is posted (a reporting key among it) goes to that host alone.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return perform(request, &body, timeoutMs, nullptr, cancel);
}

} // namespace UpdateHttp
