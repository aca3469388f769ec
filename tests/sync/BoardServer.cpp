/*
 * Serves Markdown boards from memory over HTTP or HTTPS with httplib, bound to 127.0.0.1. start()
 * registers one handler for GET, PUT and POST, binds, and runs listen on a thread of its own;
 * stop() wakes waiting handlers and joins that thread. Each request is logged, its Behaviour is
 * taken from the chooser or from the behaviour set, any misbehaviour is applied, and only then is
 * the request routed to export, board page, replace or import. Boards, versions, the request log
 * and all settings share m_mutex, and m_changed wakes handlers waiting on a delay, a silent answer
 * or stop.
 */
#include "BoardServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace
{

// Empty pieces from leading, doubled or trailing slashes are dropped and each piece is decoded
// after splitting, so "/board//a%2Fb/" gives ["board", "a/b"].
std::vector<std::string> split(const std::string &path)
{
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty())
            segments.push_back(BoardServer::percentDecoded(piece));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string htmlEscaped(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string titleOf(const std::string &markdown)
{
    size_t start = 0;
    while (start < markdown.size()) {
        const size_t end = markdown.find('\n', start);
        const std::string line = markdown.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only a line starting with "# " counts, so "## Doing" is skipped; with no such line the
        // title is "Untitled board".
        if (line.rfind("# ", 0) == 0)
            return line.substr(2);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "Untitled board";
}

} // namespace

namespace
{

// Tags of two servers, or of one started again on the same port, never agree.
std::string randomTagPrefix()
{
    // One generator per process, seeded once; the low 32 bits of each draw become 8 hex digits.
    static std::mt19937_64 random{std::random_device{}()};
    char prefix[9];
    std::snprintf(prefix, sizeof prefix, "%08x", unsigned(random()));
    return prefix;
}

} // namespace

BoardServer::BoardServer() : m_server(std::make_unique<httplib::Server>()), m_tagPrefix(randomTagPrefix()) {}

BoardServer::BoardServer(const std::string &certificatePath, const std::string &keyPath)
    : m_server(std::make_unique<httplib::SSLServer>(certificatePath.c_str(), keyPath.c_str())), m_tls(true),
      m_tagPrefix(randomTagPrefix())
{
}

std::string BoardServer::etag(long version) const
{
    // Example: prefix "0a1b2c3d" and version 3 give "\"0a1b2c3d-3\"", quotes included as the
    // header carries them.
    return "\"" + m_tagPrefix + "-" + std::to_string(version) + "\"";
}

BoardServer::~BoardServer()
{
    stop();
}

std::string BoardServer::percentDecoded(const std::string &text)
{
    std::string out;
    // A % followed by two hex digits becomes that byte, so "a%2Fb" gives "a/b"; any other % is
    // copied as it stands.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string BoardServer::percentEncoded(const std::string &text)
{
    std::string out;
    for (const unsigned char c : text) {
        // Unreserved characters stay; every other byte becomes %XX in upper case, so "a b/c" gives
        // "a%20b%2Fc".
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

bool BoardServer::start(int port)
{
    // Handlers are registered before binding, so no request can arrive unrouted.
    route();
    // A reply goes out as headers and body in two writes: without this,
    // Nagle's rule and the delayed acknowledgement hold the body back 40 ms.
    m_server->set_tcp_nodelay(true);
    const std::string host = "127.0.0.1";
    if (port == 0) {
        m_port = m_server->bind_to_any_port(host);
    } else {
        m_port = m_server->bind_to_port(host, port) ? port : -1;
    }
    if (m_port <= 0)
        return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waiting until the server runs lets a test send a request as soon as start() returns.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void BoardServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the mutex and all waiters are woken, so handlers in a slow,
        // silent, delayed or trickled answer give up instead of waiting out their delay while the
        // server stops.
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string BoardServer::baseURL() const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

void BoardServer::setBehaviour(const Behaviour &behaviour)
{
    {
        std::lock_guard lock(m_mutex);
        m_behaviour = behaviour;
    }
    // Wakes a handler held by the silent answer so it can see the new behaviour.
    m_changed.notify_all();
}

void BoardServer::setBehaviourChooser(std::function<Behaviour(const std::string &method)> chooser)
{
    {
        std::lock_guard lock(m_mutex);
        m_chooser = std::move(chooser);
    }
    m_changed.notify_all();
}

void BoardServer::setETags(bool on)
{
    std::lock_guard lock(m_mutex);
    m_etags = on;
}

void BoardServer::setIgnoreIfMatch(bool on)
{
    std::lock_guard lock(m_mutex);
    m_ignoreIfMatch = on;
}

void BoardServer::setDateSource(std::function<std::chrono::system_clock::time_point()> source)
{
    std::lock_guard lock(m_mutex);
    m_date = std::move(source);
}

std::string BoardServer::httpDate(std::chrono::system_clock::time_point time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // gmtime_r converts to UTC without gmtime's shared buffer, as handlers run on several threads.
    gmtime_r(&t, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return buffer;
}

void BoardServer::putBoard(const std::string &key, const std::string &markdown)
{
    std::lock_guard lock(m_mutex);
    m_boards[key] = markdown;
    // Versions start from 0 in the map, so a board's first put makes version 1, and each later put
    // or replace raises it.
    ++m_versions[key];
}

std::optional<std::string> BoardServer::board(const std::string &key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_boards.find(key);
    if (it == m_boards.end())
        return std::nullopt;
    return it->second;
}

std::vector<BoardServer::Request> BoardServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t BoardServer::requestCount(const std::string &method) const
{
    std::lock_guard lock(m_mutex);
    return size_t(
        std::count_if(m_requests.cbegin(), m_requests.cend(), [&](const Request &r) { return r.method == method; }));
}

void BoardServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

std::string BoardServer::recordJSON(const std::string &key, const std::string &markdown, const std::string &omit) const
{
    std::string json = "{";
    // A field is skipped when it is the omitted one, and a comma goes before every field but the
    // first written; omitting "url" leaves id, key, name and columns.
    const auto add = [&](const std::string &name, const std::string &value) {
        if (name == omit)
            return;
        if (json.size() > 1)
            json += ",";
        json += jsonString(name) + ":" + value;
    };
    // The id is m_nextID as it stands; the handler raises it after building each record, so
    // records are numbered 1, 2, 3 and on.
    add("id", std::to_string(m_nextID));
    add("key", jsonString(key));
    add("name", jsonString(titleOf(markdown)));
    add("url", jsonString(baseURL() + "/board/" + percentEncoded(key)));
    add("columns", "[\"Doing\",\"Done\"]");
    return json + "}";
}

void BoardServer::route()
{
    const auto handle = [this](const httplib::Request &req, httplib::Response &res) {
        // The lock is held for the whole answer: logging, choosing the behaviour and changing
        // boards; the waits below release it while they sleep.
        std::unique_lock lock(m_mutex);
        const std::string path = req.target.substr(0, req.target.find('?'));
        Request logged{req.method,
                       req.target,
                       split(path),
                       req.body,
                       req.get_header_value("Content-Type"),
                       req.get_header_value("If-Match"),
                       req.get_header_value("If-None-Match")};
        m_requests.push_back(logged);
        // A server mounted below a path of its own: what comes before the
        // operation's first segment is that path.
        std::vector<std::string> s = logged.segments;
        // Example: "/base/board/k/export" gives ["board", "k", "export"]; the logged request keeps
        // every segment.
        while (!s.empty() && s[0] != "board" && s[0] != "api")
            s.erase(s.begin());
        Behaviour b = m_chooser ? m_chooser(req.method) : m_behaviour;
        // A behaviour bound to another method falls back to a default, normal answer for this
        // request.
        if (!b.method.empty() && b.method != req.method)
            b = Behaviour{};
        // The time as the answer is made, not as it leaves.
        if (m_date)
            res.set_header("Date", httpDate(m_date()));
        // What is answered is decided now; it leaves `delayMs` later.
        struct DelayedReply {
            // Declared after the lock, it is destroyed before it at every return below, so its
            // wait runs with the lock held and releases it while sleeping; what is answered was
            // decided from the state on arrival.
            std::unique_lock<std::mutex> &lock;
            std::condition_variable &changed;
            const bool &stopping;
            int ms;
            ~DelayedReply()
            {
                if (ms > 0)
                    changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
            }
        } delayed{lock, m_changed, m_stopping, b.answer == Answer::slowReply ? b.delayMs : 0};
        // The answer as it would be, sent a byte at a time.
        struct Trickle {
            BoardServer &server;
            httplib::Response &res;
            int ms;
            // Declared after the delayed reply, it is destroyed first on every return, error
            // answers included, and swaps any non-empty body for a provider that writes one byte
            // per call.
            ~Trickle()
            {
                if (ms <= 0 || res.body.empty())
                    return;
                auto body = std::make_shared<std::string>(std::move(res.body));
                res.body.clear();
                const std::string type = res.get_header_value("Content-Type");
                res.set_content_provider(
                    body->size(), type, [body, s = &server, ms = ms](size_t offset, size_t, httplib::DataSink &sink) {
                        std::unique_lock wait(s->m_mutex);
                        // Each byte waits delayMs, taking again the mutex that the handler has by
                        // then released; stopping ends the stream. A 5-byte body at 100 ms takes
                        // about half a second.
                        s->m_changed.wait_for(wait, std::chrono::milliseconds(ms), [s] { return s->m_stopping; });
                        if (s->m_stopping)
                            return false;
                        wait.unlock();
                        return sink.write(body->data() + offset, 1);
                    });
            }
        } trickle{*this, res, b.answer == Answer::trickle ? b.delayMs : 0};
        // The operation is carried out; its answer never arrives.
        const auto loseReply = [&] {
            if (b.answer != Answer::lostReply)
                return;
            // A 1000-byte length is announced and the provider fails at once, so the client sees
            // headers and then a closed connection, after the board has already been changed.
            res.status = 200;
            res.set_content_provider(1000, "application/json",
                                     [](size_t, size_t, httplib::DataSink &) { return false; });
        };
        switch (b.answer) {
        case Answer::normal:
        case Answer::missingField:
        case Answer::lostReply:
        case Answer::slowReply:
        case Answer::trickle:
            break;
        case Answer::slow:
            // Waits up to delayMs or until stop, releasing the lock meanwhile, then falls through
            // to normal routing.
            m_changed.wait_for(lock, std::chrono::milliseconds(b.delayMs), [this] { return m_stopping; });
            break;
        case Answer::status:
            res.status = b.status;
            res.set_content(b.body, b.contentType.empty() ? "text/plain; charset=utf-8" : b.contentType);
            return;
        case Answer::garbage:
            res.set_content("<html>}{ not a board: [[[", "text/html");
            return;
        case Answer::nonUtf8:
            res.set_content(std::string("# Board\n\n## Doing\n\n- caf\xe9 \xff\xfe\n"), "text/markdown");
            return;
        case Answer::huge: {
            const size_t total = b.hugeBytes;
            // The offset is ignored: up to 64 KiB of 'x' go out per call until hugeBytes are sent.
            res.set_content_provider(total, "text/markdown", [](size_t offset, size_t length, httplib::DataSink &sink) {
                (void)offset;
                const std::string chunk(std::min<size_t>(length, 64 * 1024), 'x');
                return sink.write(chunk.data(), chunk.size());
            });
            return;
        }
        case Answer::closeConnection:
            res.set_content_provider(1000, "text/markdown", [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        case Answer::silent:
            // Wakes on stop or when the behaviour set with setBehaviour is no longer silent; the
            // chooser is not asked again.
            m_changed.wait(lock, [this] { return m_stopping || m_behaviour.answer != Answer::silent; });
            res.status = 503;
            return;
        case Answer::redirect:
            res.set_redirect(b.location, 302);
            return;
        }
        // Only missingField names a field to omit; an empty name matches none.
        const std::string omit = b.answer == Answer::missingField ? b.field : std::string();
        if (req.method == "GET" && s.size() == 3 && s[0] == "board" && s[2] == "export") {
            const auto it = m_boards.find(s[1]);
            if (it == m_boards.end()) {
                res.status = 404;
                res.set_content("Board not found\nno board has the key " + s[1], "text/plain; charset=utf-8");
                return;
            }
            if (m_etags && !b.withoutETag) {
                const std::string tag = etag(m_versions[s[1]]);
                res.set_header("ETag", tag);
                // If-None-Match must equal the current tag exactly, quotes included, to get 304
                // with no body.
                if (logged.ifNoneMatch == tag) {
                    res.status = 304;
                    return;
                }
            }
            res.set_content(it->second, "text/markdown; charset=utf-8");
            // Does nothing unless the answer is lostReply, which then replaces the body just set.
            loseReply();
            return;
        }
        if (req.method == "GET" && s.size() == 2 && s[0] == "board") {
            const auto it = m_boards.find(s[1]);
            if (it == m_boards.end()) {
                res.status = 404;
                return;
            }
            res.set_content("<!doctype html><title>" + htmlEscaped(titleOf(it->second)) + "</title><pre>" +
                                htmlEscaped(it->second) + "</pre>",
                            "text/html; charset=utf-8");
            return;
        }
        if (req.method == "PUT" && s.size() == 3 && s[0] == "api" && s[1] == "boards") {
            if (m_boards.find(s[2]) == m_boards.end()) {
                res.status = 404;
                res.set_content("Board not found", "text/plain");
                return;
            }
            const std::string ifMatch = req.get_header_value("If-Match");
            // The check is skipped when tags are off, when If-Match is ignored by the server or
            // this behaviour, or when the header is empty or "*"; any other value must be the
            // board's current tag, or the replace is refused with 412.
            if (m_etags && !m_ignoreIfMatch && !b.ignoreIfMatch && !ifMatch.empty() && ifMatch != "*" &&
                ifMatch != etag(m_versions[s[2]])) {
                res.status = 412;
                res.set_content("Precondition Failed\nthe board has changed", "text/plain");
                return;
            }
            m_boards[s[2]] = req.body;
            ++m_versions[s[2]];
            if (m_etags && !b.withoutETag)
                res.set_header("ETag", etag(m_versions[s[2]]));
            // A status set in the behaviour, such as with missingField, replaces the 200.
            res.status = b.status ? b.status : 200;
            res.set_content(recordJSON(s[2], req.body, omit), "application/json");
            ++m_nextID;
            loseReply();
            return;
        }
        if (req.method == "POST" && s.size() == 2 && s[0] == "api" && s[1] == "board-import") {
            static std::mt19937_64 random{std::random_device{}()};
            char key[17];
            // Keys are 16 hex digits from a generator of their own; a drawn key already present
            // would replace that board.
            std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(random()));
            m_boards[key] = req.body;
            ++m_versions[key];
            if (m_etags && !b.withoutETag)
                res.set_header("ETag", etag(m_versions[key]));
            res.status = b.status ? b.status : 201;
            res.set_content(recordJSON(key, req.body, omit), "application/json");
            ++m_nextID;
            loseReply();
            return;
        }
        res.status = 404;
        res.set_content("No such page", "text/plain");
    };
    // Compressing megabytes of board for a client on the same machine costs
    // far more than sending them.
    m_server->set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
        // The handler gets a const request; erasing the header keeps httplib from compressing, and
        // Unhandled passes the request on to the routes.
        const_cast<httplib::Request &>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // ".*" matches every path, so this one handler routes all GET, PUT and POST requests itself.
    m_server->Get(".*", handle);
    m_server->Put(".*", handle);
    m_server->Post(".*", handle);
}
