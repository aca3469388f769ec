#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>

class QIODevice;

// Blocking requests for a worker thread (the update run's, the crash
// transport's), with a total time limit, no cache and no cookies kept
// between calls; a post follows no redirect.
namespace UpdateHttp
{

struct Reply {
    bool timedOut = false;
    // Stopped because the cancel flag went up.
    bool cancelled = false;
    // The transport error's description when no HTTP reply came.
    QString error;
    // The HTTP status of the reply, 0 without one.
    int status = 0;
    // The body, unless it went into a sink.
    QByteArray body;
    // Invalid when the header is absent or unreadable.
    QDateTime lastModified;
    // A sink that did not take all of the body.
    QString sinkError;
};

// With a sink, the body is written into it as it arrives. Once *cancel is
// set the request is aborted within a fraction of a second.
Reply get(const QUrl &url, int timeoutMs, QIODevice *sink = nullptr, const std::atomic<bool> *cancel = nullptr);

using Headers = QList<QPair<QByteArray, QByteArray>>;
Reply post(const QUrl &url, const QByteArray &body, const Headers &headers, int timeoutMs,
           const std::atomic<bool> *cancel = nullptr);

} // namespace UpdateHttp
