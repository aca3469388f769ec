#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>

// Blocking requests for a worker thread (the update run's, the crash
// transport's), with a total time limit, no cache and no cookies kept
// between calls; a post follows no redirect, a get none to plain http.
namespace UpdateHttp
{

struct Reply {
    bool timedOut = false;
    // Stopped because the cancel flag went up.
    bool cancelled = false;
    // Refused as it came: announced or grown past the limit.
    bool tooLarge = false;
    // The transport error's description when no HTTP reply came.
    QString error;
    // The HTTP status of the reply, 0 without one.
    int status = 0;
    // The body, unless it went into a sink.
    QByteArray body;
    // Invalid when the header is absent or unreadable.
    QDateTime lastModified;
    // Why the sink stopped taking the body.
    QString sinkError;
    // "Retry-After" in seconds from now (either of its forms), when given.
    std::optional<qint64> retryAfterSeconds;
};

// Takes the body piece by piece as it arrives; a reason returned stops the
// request.
using Sink = std::function<std::optional<QString>(const QByteArray &piece)>;

// Enough for any digest, signature or server answer.
constexpr qint64 defaultMaxBodyBytes = 1024 * 1024;

// The longest "Retry-After" of a 429 that a get waits for before it asks
// once more; a longer one is the caller's to honour.
constexpr qint64 maxRetryAfterSeconds = 60;

// With a sink, a success's body goes into it as it arrives and no more than
// a small buffer of it is held. A reply announced or grown past maxBytes is
// aborted. Once *cancel is set the request is aborted (or its wait ended)
// within a fraction of a second.
Reply get(const QUrl &url, int timeoutMs, const std::atomic<bool> *cancel = nullptr,
          qint64 maxBytes = defaultMaxBodyBytes, const Sink &sink = {});

using Headers = QList<QPair<QByteArray, QByteArray>>;
Reply post(const QUrl &url, const QByteArray &body, const Headers &headers, int timeoutMs,
           const std::atomic<bool> *cancel = nullptr);

// The "Retry-After" value: whole seconds, or an HTTP date, counted from now.
std::optional<qint64> parseRetryAfter(const QByteArray &value, const QDateTime &now);

} // namespace UpdateHttp
