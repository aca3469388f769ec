#pragma once

#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>

// Our own small crash reporter: the capture of CrashCapture, sessions, and a
// transport that, on the next start and off the main thread, symbolises the
// waiting reports and sends them in the event-envelope protocol of the
// project address they are configured with.

struct CrashReporterOptions {
    // In the order they are set.
    QString dsn;
    bool debug = false;
    bool enableCrashHandler = true;
    bool enableAutoSessionTracking = true;
    bool sendDefaultPii = false;
    bool attachStacktrace = true;
    double sampleRate = 1.0;
};

// "https://<public key>@<host>[:port][/prefix]/<project>": the key is 32
// lower-case hexadecimal digits, the project a number. Plain http is taken
// only for a loopback host, where the key cannot be read on the way.
struct ReportingAddress {
    QString scheme;
    QString publicKey;
    QString host;
    int port = -1;
    QString pathPrefix;
    QString projectId;

    static std::optional<ReportingAddress> parse(const QString &text);
    QUrl envelopeURL() const;
    QByteArray authHeader() const;
    QString toString() const;
};

namespace CrashReporter
{

// Reports, sessions and envelopes wait here: the cache folder's
// "Quillfen/crash-reports".
QString reportDirectory();
QString release();

// Calls configure with the options, then starts the capture at once and,
// on a thread of its own once the application object exists, the
// transport, which the application object's destructor stops. False, after one log line, when the address is not
// usable or the reporter has started already.
bool start(const std::function<void(CrashReporterOptions &)> &configure);
bool isRunning();
// Waits for this start's transport (tests, benchmarks); true once it ended.
bool waitForTransport(int timeoutMs);

// What the transport keeps: at most this many envelopes, none older.
inline constexpr int maxPendingEnvelopes = 30;
inline constexpr int maxPendingAgeDays = 30;
// The longest a server's "Retry-After" on a 429 holds the reports back.
inline constexpr qint64 maxRetryAfterSeconds = 24 * 60 * 60;

struct TransportResult {
    int sent = 0;
    int kept = 0;
    int dropped = 0;
};

// One pass of the transport over a folder: turns the reports and the ended
// sessions into envelopes, sends them oldest first and deletes each that the
// server accepted. Runs on the calling thread (the reporter's own).
TransportResult runTransport(const QString &directory, const ReportingAddress &address,
                             const CrashReporterOptions &options, const QString &currentSessionId,
                             const std::atomic<bool> *cancel = nullptr);

} // namespace CrashReporter
