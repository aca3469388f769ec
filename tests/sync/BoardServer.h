#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib
{
class Server;
}

// A board server for tests and for trying two copies of the application by
// hand: the export, replace and import operations and a board page, boards
// kept in memory, on 127.0.0.1. Switches make it misbehave on purpose.
class BoardServer
{
public:
    enum class Answer {
        normal,
        slow,            // waits `delayMs`, then answers normally
        slowReply,       // answers normally, as of its arrival, but sends that `delayMs` later
        status,          // `status` with `body`, as text or as `contentType`
        garbage,         // 200 with a body that is neither a board record nor Markdown
        nonUtf8,         // 200 with bytes that are not UTF-8
        missingField,    // a board record without `field`, with `status` when set
        huge,            // 200 with `hugeBytes` bytes
        closeConnection, // the status line and headers, then the connection closes
        silent,          // never answers
        redirect,        // 302 to `location`
        lostReply,       // does what was asked, then the connection closes before the reply
        trickle,         // answers normally, but one byte of the body every `delayMs`
    };
    struct Behaviour {
        Answer answer = Answer::normal;
        int status = 0;
        std::string body{};
        std::string field{};
        size_t hugeBytes = 0;
        int delayMs = 0;
        std::string location{};
        std::string method{};       // when set, other methods are answered normally
        std::string contentType{};  // of a `status` answer; text/plain when empty
        bool withoutETag = false;   // this export sends no ETag, whatever setETags says
        bool ignoreIfMatch = false; // this replace takes any If-Match
    };
    struct Request {
        std::string method;
        std::string target;                // as sent, percent-encoding kept
        std::vector<std::string> segments; // the path, decoded segment by segment
        std::string body;
        std::string contentType;
        std::string ifMatch;
        std::string ifNoneMatch;
    };

    BoardServer();
    // With a certificate and key the server speaks TLS.
    BoardServer(const std::string &certificatePath, const std::string &keyPath);
    ~BoardServer();
    BoardServer(const BoardServer &) = delete;
    BoardServer &operator=(const BoardServer &) = delete;

    // Port 0 picks a free one. False when the port cannot be had.
    bool start(int port = 0);
    void stop();
    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" (or https).
    std::string baseURL() const;

    void setBehaviour(const Behaviour &behaviour);
    // Chosen afresh for each request (by method), in place of the behaviour
    // set; an empty function restores that.
    void setBehaviourChooser(std::function<Behaviour(const std::string &method)> chooser);
    // Off by default: the export sends no ETag and a replace takes any If-Match.
    // On, the export, replace and import answers carry the board's tag, a
    // replace with an older one in If-Match is refused (412) and an export
    // whose If-None-Match names the board as it stands is answered 304.
    void setETags(bool on);
    // ETags sent, If-Match never looked at.
    void setIgnoreIfMatch(bool on);
    // Every reply carries a Date header of this clock's time; none by default.
    void setDateSource(std::function<std::chrono::system_clock::time_point()> source);
    // The HTTP form of a time: "Thu, 17 Dec 2026 09:30:00 GMT".
    static std::string httpDate(std::chrono::system_clock::time_point time);
    // The tag of a board's nth version; unique to this server.
    std::string etag(long version) const;
    void putBoard(const std::string &key, const std::string &markdown);
    std::optional<std::string> board(const std::string &key) const;
    std::vector<Request> requests() const;
    // Without copying the bodies: a test may ask while boards of megabytes come and go.
    size_t requestCount(const std::string &method) const;
    void clearRequests();

    static std::string percentDecoded(const std::string &text);
    static std::string percentEncoded(const std::string &text);

private:
    void route();
    std::string recordJSON(const std::string &key, const std::string &markdown, const std::string &omit) const;

    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    Behaviour m_behaviour;
    std::function<Behaviour(const std::string &)> m_chooser;
    bool m_etags = false;
    bool m_ignoreIfMatch = false;
    std::function<std::chrono::system_clock::time_point()> m_date;
    std::map<std::string, std::string> m_boards;
    std::map<std::string, long> m_versions; // raised by every change of a board
    std::vector<Request> m_requests;
    long m_nextID = 1;
    std::string m_tagPrefix;
};
