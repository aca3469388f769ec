#pragma once

#include "kanban/KanbanBoardSnapshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

class KanbanSyncSettings;
class QNetworkAccessManager;
class QNetworkRequest;

// The server's description of a board.
struct KanbanBoardRecord {
    std::optional<qint64> id;
    QString key;
    QString name;
    QUrl url; // the board's web page

    // Strict: "key", "name" and "url" must be strings, the url an absolute
    // http or https address; "id" may be absent or null. Other keys are ignored.
    static std::optional<KanbanBoardRecord> decode(const QByteArray &json, QString *problem = nullptr);
    QByteArray encode() const;

    friend bool operator==(const KanbanBoardRecord &, const KanbanBoardRecord &) = default;
};

struct KanbanSyncError {
    enum class Kind {
        httpStatus,      // a status outside 200 to 299; `status` and `body` set
        missingBaseURL,  // no board server address stored
        missingBoardKey, // no board key stored
        invalidResponse, // no HTTP reply, or an export that is not UTF-8 or no board
        transport,       // refused, past the deadline, TLS failure, redirect refused, reply too large
        decoding,        // a board record that does not decode
    };
    Kind kind = Kind::invalidResponse;
    int status = 0;
    QString body;    // the reply as UTF-8, empty when it was not UTF-8
    QString message; // the transport's or the decoder's own words

    // One line for the status line.
    QString localizedDescription() const;
};

// A value or the error that stopped the operation.
template <typename T> class KanbanSyncOutcome
{
public:
    KanbanSyncOutcome(T value) : m_data(std::move(value)) {}
    KanbanSyncOutcome(KanbanSyncError error) : m_data(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_data); }
    const T &value() const { return std::get<T>(m_data); }
    const KanbanSyncError &error() const { return std::get<KanbanSyncError>(m_data); }

private:
    std::variant<T, KanbanSyncError> m_data;
};

// What one reply says of the server's clock: its Date header, and when the
// request left and the reply came, on this device's clock.
struct KanbanServerClockSample {
    QDateTime serverDate; // whole seconds, as the header gives them
    QDateTime sentAt;
    QDateTime receivedAt;
};

struct KanbanBoardSyncResult {
    KanbanBoardRecord record;     // the server's answer to the create or replace
    KanbanBoardSnapshot snapshot; // the board as it now stands
};

// The board server's client. Blocking: made on a worker thread for one
// operation and dropped after it (the board sync tasks do that); it brings
// its own network access manager, which belongs to the thread that makes it.
class KanbanBoardSync
{
public:
    struct Limits {
        int timeoutMs = 30'000;                    // the whole of one request, however it trickles
        qint64 maxReplyBytes = 16LL * 1024 * 1024; // a bigger reply is an error, not a memory hog
    };

    explicit KanbanBoardSync(KanbanSyncSettings &settings);
    KanbanBoardSync(KanbanSyncSettings &settings, Limits limits);
    // The board link of the moment the operation was asked for: a create's or
    // replace's answer is not stored once the user has joined or dropped a
    // board since. Without it, the link of the client's making.
    void setLinkGeneration(quint64 generation) { m_linkGeneration = generation; }
    ~KanbanBoardSync();
    KanbanBoardSync(const KanbanBoardSync &) = delete;
    KanbanBoardSync &operator=(const KanbanBoardSync &) = delete;

    KanbanSyncOutcome<KanbanBoardSnapshot> pull();
    KanbanSyncOutcome<KanbanBoardSyncResult> syncResult(const QString &markdown);
    // The server's clock as the last reply with a Date header gave it.
    const std::optional<KanbanServerClockSample> &serverClock() const { return m_serverClock; }
    // An HTTP date ("Thu, 17 Dec 2026 09:30:00 GMT"); none when it does not read.
    static std::optional<QDateTime> httpDate(const QByteArray &text);

    // The base address with path segments appended: its own path kept, one "/"
    // between parts, each segment percent-encoded as one path segment.
    static QUrl appending(const QUrl &base, std::initializer_list<QString> segments);

    // How a reply is read, apart from the network: an export's status, body
    // and content type give the board's text, a create's or replace's the
    // board record. A web page, or text with neither a title line nor a
    // column heading, is refused: read as a board it would empty the stores.
    static KanbanSyncOutcome<QString> exportedMarkdown(int status, const QByteArray &body,
                                                       const QByteArray &contentType = {});
    static KanbanSyncOutcome<KanbanBoardRecord> boardRecord(int status, const QByteArray &body);

    // Ends every request under way, for a process that is shutting down;
    // the operations stop between their steps too.
    static void cancelAll();
    static bool cancelled();
    // Stopped by cancelAll(), for the long steps of an operation.
    static std::stop_token stopToken();
    // Forgets the board kept for answering an export's 304.
    static void forgetCachedBoard();

    static inline const QString fallbackTitle = QStringLiteral("Quillfen Workday");
    // A server that answers the export with an ETag refuses a replace of a
    // board changed since (412); the export, merge and replace then run again.
    static constexpr int replaceAttempts = 5;
    // Redirects within the server's origin that are followed, one after another.
    static constexpr int maxRedirects = 5;

private:
    struct Request {
        QByteArray method;
        QUrl url;
        QByteArray body; // null: none
        QByteArray ifMatch{};
        QByteArray ifNoneMatch{};
    };
    struct Reply {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        QByteArray etag;
    };
    struct Exported {
        KanbanBoardSnapshot board;
        QByteArray etag; // strong, for If-Match; empty when the server sent none
    };
    KanbanSyncOutcome<Reply> send(const Request &request);
    // One hop of it; a redirect within the origin is sent afresh by send().
    KanbanSyncOutcome<Reply> sendOnce(const Request &request, QDeadlineTimer deadline, QUrl *sameOriginRedirect);
    KanbanSyncOutcome<Exported> exportBoard(const QUrl &baseURL, const QString &key);
    KanbanSyncOutcome<KanbanBoardRecord> replaceBoard(const QUrl &baseURL, const QString &key, const QString &markdown,
                                                      const QByteArray &ifMatch);
    KanbanSyncOutcome<KanbanBoardRecord> createBoard(const QUrl &baseURL, const QString &markdown);
    KanbanSyncOutcome<KanbanBoardRecord> sendBoardRequest(const QByteArray &method, const QUrl &url,
                                                          const QString &markdown, const QByteArray &ifMatch = {},
                                                          QByteArray *etag = nullptr);

    KanbanSyncSettings &m_settings;
    Limits m_limits;
    quint64 m_linkGeneration;
    QNetworkAccessManager *m_session;
    std::optional<KanbanServerClockSample> m_serverClock;
};
