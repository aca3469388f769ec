// The board client against a real HTTP server on 127.0.0.1.
#include "BoardServer.h"
#include "SyncTestSupport.h"

#include "kanban/KanbanSyncSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "sync/KanbanBoardSync.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{

// A titled board with a card that carries an id note, and a Done card with non-ASCII text. The
// text lets the create check the upload byte for byte in UTF-8.
const QString localMarkdown = QStringLiteral("# Tuesday board\n\n## Doing\n\n- Write the report\n"
                                             "  > <!-- quillfen:id 6F1C6B5E-1D4B-4C8A-9B1E-2C3D4E5F6A7B -->\n\n"
                                             "## Done\n\n- Café order ✓\n");

// Settings and defaults are process-wide singletons, so each test sets the base and key it needs.
// The fixture only clears the client's cached board and starts a fresh server.
class BoardClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears any board an earlier test left in the client's cache, so it cannot answer this
        // test's first export.
        KanbanBoardSync::forgetCachedBoard();
        ASSERT_TRUE(server.start());
    }

    // Points the shared settings at this server, with an optional path under it. An empty key
    // leaves any stored key as it is, so a test that needs no key removes it itself.
    void join(const std::string &key, const QString &basePath = {})
    {
        settings().setBaseURL(QUrl(QString::fromStdString(server.baseURL()) + basePath));
        if (!key.empty())
            defaults().setString(KanbanSyncSettings::boardKeyKey, QString::fromStdString(key));
    }
    static UserDefaults &defaults() { return UserDefaults::standard(); }
    static KanbanSyncSettings &settings() { return KanbanSyncSettings::shared(); }
    static std::optional<QString> storedKey() { return defaults().string(KanbanSyncSettings::boardKeyKey); }
    // Each call builds a new client over the shared settings. Any cached board is still shared, as
    // the ETag test shows.
    KanbanBoardSync client(KanbanBoardSync::Limits limits = {}) { return KanbanBoardSync(settings(), limits); }

    BoardServer server;
};

} // namespace

// With a key, a sync is one export GET and one replace PUT. The base's path is kept, and any run
// of trailing slashes collapses. The key is percent-encoded, so a space, a slash or a question
// mark stays inside one segment ("a b/c?d" becomes "a%20b%2Fc%3Fd").
TEST_F(BoardClient, BuildsEachAddressFromTheBaseKeepingItsPathAndTheKeyAsOneSegment)
{
    struct Case {
        QString basePath;
        std::string key;
        std::string exportTarget;
        std::string replaceTarget;
    };
    const Case cases[] = {
        {"", "abc123", "/board/abc123/export", "/api/boards/abc123"},
        {"/", "abc123", "/board/abc123/export", "/api/boards/abc123"},
        {"/team", "abc123", "/team/board/abc123/export", "/team/api/boards/abc123"},
        {"/team//", "abc123", "/team/board/abc123/export", "/team/api/boards/abc123"},
        {"", "a b/c?d", "/board/a%20b%2Fc%3Fd/export", "/api/boards/a%20b%2Fc%3Fd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.basePath.toStdString() + " " + c.key);
        // Clears the previous case's requests, so the count of two covers only this sync.
        server.clearRequests();
        server.putBoard(c.key, "# Board\n\n## Doing\n\n- No items\n");
        join(c.key, c.basePath);
        auto sync = client();
        const auto result = sync.syncResult(localMarkdown);
        ASSERT_TRUE(result.ok()) << result.error().localizedDescription().toStdString();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, c.exportTarget);
        // The export sends no content type; only the replace carries the markdown type.
        EXPECT_EQ(requests[0].contentType, "");
        EXPECT_EQ(requests[1].method, "PUT");
        EXPECT_EQ(requests[1].target, c.replaceTarget);
        EXPECT_EQ(requests[1].contentType, "text/markdown");
        // The key reaches the server whole, as one segment.
        EXPECT_EQ(requests[0].segments[requests[0].segments.size() - 2], c.key);
    }
    server.clearRequests();
    // With no key stored, the sync creates a board instead: one POST to board-import under the
    // base path, and no export.
    defaults().remove(KanbanSyncSettings::boardKeyKey);
    settings().setBaseURL(QUrl(QString::fromStdString(server.baseURL()) + "/team/"));
    ASSERT_TRUE(client().syncResult(localMarkdown).ok());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/team/api/board-import");
}

// The missing base is reported before the key is checked. An empty stored key counts as missing,
// like no key at all. Neither case sends a request.
TEST_F(BoardClient, PullNeedsAnAddressAndAKeyAndSendsNothingWithoutThem)
{
    auto none = client().pull();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, KanbanSyncError::Kind::missingBaseURL);
    join("");
    // join("") leaves the key untouched, so the empty string is stored explicitly.
    defaults().setString(KanbanSyncSettings::boardKeyKey, QString());
    const auto empty = client().pull();
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().kind, KanbanSyncError::Kind::missingBoardKey);
    EXPECT_TRUE(server.requests().empty());

    server.putBoard("k1", localMarkdown.toStdString());
    join("k1");
    const auto pulled = client().pull();
    ASSERT_TRUE(pulled.ok());
    // The pull's value is the export parsed, equal to parsing the same markdown locally.
    EXPECT_EQ(pulled.value(), KanbanWorkdayMarkdown::parse(localMarkdown));
}

// A create stores the record the server answers. Its key goes into the defaults, and the board
// page becomes the base plus /board/ plus the key. The base itself is unchanged.
TEST_F(BoardClient, CreateSendsTheMarkdownByteForByteAndStoresWhatTheServerAnswers)
{
    join("");
    // 201 and no "id": still a record.
    server.setBehaviour({.answer = BoardServer::Answer::missingField, .status = 201, .field = "id"});
    const auto result = client().syncResult(localMarkdown);
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription().toStdString();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].contentType, "text/markdown");
    EXPECT_EQ(QByteArray::fromStdString(requests[0].body), localMarkdown.toUtf8());
    // The id is optional in the record, so a 201 without it still decodes and leaves the id empty.
    EXPECT_FALSE(result.value().record.id);
    EXPECT_EQ(result.value().snapshot, KanbanWorkdayMarkdown::parse(localMarkdown));
    const QString key = result.value().record.key;
    EXPECT_FALSE(key.isEmpty());
    EXPECT_EQ(storedKey(), key);
    EXPECT_EQ(settings().boardURL(), QUrl(QString::fromStdString(server.baseURL()) + "/board/" + key));
    EXPECT_EQ(settings().baseURL(), QUrl(QString::fromStdString(server.baseURL())));

    // The snapshot is the local board even when the server keeps another.
    server.setBehaviour({});
    defaults().remove(KanbanSyncSettings::boardKeyKey);
    server.clearRequests();
    const auto second = client().syncResult(localMarkdown);
    ASSERT_TRUE(second.ok());
    server.putBoard(second.value().record.key.toStdString(), "# Other\n\n## Doing\n\n- Something else\n");
    EXPECT_EQ(second.value().snapshot, KanbanWorkdayMarkdown::parse(localMarkdown));
}

// A replace first exports the server's board, merges its cards with the local ones, and stores the
// result under the local title. The returned key is the stored key, and the name is that title.
// The snapshot equals what the server now holds.
TEST_F(BoardClient, ReplaceMergesWithTheServersBoardUnderTheLocalTitleOrTheFallback)
{
    server.putBoard("k1", "# Server title\n\n## Doing\n\n- From the other device\n");
    join("k1");
    const auto result = client().syncResult(localMarkdown);
    ASSERT_TRUE(result.ok());
    const std::string stored = *server.board("k1");
    // rfind with position 0 only finds a match at the very start, so this checks that the stored
    // board begins with the local title.
    EXPECT_EQ(stored.rfind("# Tuesday board\n", 0), 0u) << stored;
    EXPECT_NE(stored.find("From the other device"), std::string::npos);
    EXPECT_NE(stored.find("Write the report"), std::string::npos);
    EXPECT_EQ(result.value().snapshot, KanbanWorkdayMarkdown::parse(QString::fromStdString(stored)));
    EXPECT_EQ(result.value().record.key, "k1");
    EXPECT_EQ(result.value().record.name, "Tuesday board");

    // The local markdown has no title line, so the stored board gets the fixed fallback title.
    const auto untitled = client().syncResult(QStringLiteral("## Doing\n\n- Untitled work\n"));
    ASSERT_TRUE(untitled.ok());
    EXPECT_EQ(server.board("k1")->rfind("# Quillfen Workday\n", 0), 0u) << *server.board("k1");
}

// A 404 on the export keeps the status and the whole body in the error, and the description uses
// only the body's first line. No replace follows, the stored key stays, and no board page is
// stored.
TEST_F(BoardClient, AFailedExportEndsTheSyncWithTheStatusAndBodyAndNothingIsCreated)
{
    join("missing");
    const auto result = client().syncResult(localMarkdown);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, KanbanSyncError::Kind::httpStatus);
    EXPECT_EQ(result.error().status, 404);
    EXPECT_EQ(result.error().body, "Board not found\nno board has the key missing");
    EXPECT_EQ(result.error().localizedDescription(), "The server answered with status 404: Board not found");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(storedKey(), "missing");
    EXPECT_FALSE(settings().boardURL());
}

// A create whose answer lacks name, key or url, or is not JSON, fails as decoding. A 500 fails as
// httpStatus. None of them stores a key or a board page.
TEST_F(BoardClient, ARecordThatDoesNotDecodeFailsAndStoresNothing)
{
    join("");
    struct Case {
        BoardServer::Behaviour behaviour;
        KanbanSyncError::Kind kind;
    };
    const Case cases[] = {
        {{.answer = BoardServer::Answer::missingField, .status = 200, .field = "name"},
         KanbanSyncError::Kind::decoding},
        {{.answer = BoardServer::Answer::missingField, .field = "key"}, KanbanSyncError::Kind::decoding},
        {{.answer = BoardServer::Answer::missingField, .field = "url"}, KanbanSyncError::Kind::decoding},
        {{.answer = BoardServer::Answer::garbage}, KanbanSyncError::Kind::decoding},
        {{.answer = BoardServer::Answer::status, .status = 500, .body = "Internal trouble\nstack"},
         KanbanSyncError::Kind::httpStatus},
    };
    for (const Case &c : cases) {
        server.setBehaviour(c.behaviour);
        const auto result = client().syncResult(localMarkdown);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, c.kind) << result.error().localizedDescription().toStdString();
        EXPECT_FALSE(storedKey());
        EXPECT_FALSE(settings().boardURL());
    }
    // The 500 behaviour is still set after the loop, so this call meets it again. Its description
    // keeps only the first body line.
    EXPECT_EQ(client().syncResult(localMarkdown).error().localizedDescription(),
              "The server answered with status 500: Internal trouble");
}

// An export that is not UTF-8, or garbage, is an invalidResponse for a pull. A status body that is
// not UTF-8 reads as empty, so the description shows the status alone.
TEST_F(BoardClient, AnExportThatIsNotUtf8IsAnInvalidResponseAndAStatusBodyReadsEmpty)
{
    join("k1");
    server.setBehaviour({.answer = BoardServer::Answer::nonUtf8});
    const auto pulled = client().pull();
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error().kind, KanbanSyncError::Kind::invalidResponse);

    server.setBehaviour({.answer = BoardServer::Answer::garbage});
    EXPECT_EQ(client().pull().error().kind, KanbanSyncError::Kind::invalidResponse);

    server.setBehaviour({.answer = BoardServer::Answer::status, .status = 502, .body = "bad \xff gateway"});
    const auto failed = client().pull();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_EQ(failed.error().body, "");
    EXPECT_EQ(failed.error().localizedDescription(), "The server answered with status 502");
}

// A timeout, an oversized reply, a dropped connection and a refused connection each end as
// transport errors with their own message. None of them changes the stored key.
TEST_F(BoardClient, TransportFailuresEndTheRequestWithTheirOwnMessage)
{
    join("k1");
    server.putBoard("k1", "# Board\n\n## Doing\n\n- No items\n");
    // 700 ms is reported as "0.7 seconds" and 1 << 20 bytes as "1 MB". The 3 << 20 byte reply
    // below is three times the limit.
    const KanbanBoardSync::Limits quick{.timeoutMs = 700, .maxReplyBytes = 1 << 20};

    server.setBehaviour({.answer = BoardServer::Answer::silent});
    auto silent = client(quick).pull();
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().kind, KanbanSyncError::Kind::transport);
    EXPECT_EQ(silent.error().localizedDescription(), "The request timed out after 0.7 seconds");

    server.setBehaviour({.answer = BoardServer::Answer::huge, .hugeBytes = 3 << 20});
    auto huge = client(quick).pull();
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().localizedDescription(), "The server's reply is larger than 1 MB");

    server.setBehaviour({.answer = BoardServer::Answer::closeConnection});
    auto closed = client(quick).syncResult(localMarkdown);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().kind, KanbanSyncError::Kind::transport);
    EXPECT_FALSE(closed.error().message.isEmpty());

    server.setBehaviour({});
    const std::string address = server.baseURL();
    // With the server stopped nothing listens on its port, so the connection is refused.
    server.stop();
    auto refused = client(quick).pull();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, KanbanSyncError::Kind::transport);
    EXPECT_TRUE(refused.error().localizedDescription().contains("refused", Qt::CaseInsensitive))
        << refused.error().localizedDescription().toStdString();
    EXPECT_EQ(storedKey(), "k1");
}

TEST_F(BoardClient, TheDefaultLimitsAreThirtySecondsAndSixteenMegabytes)
{
    const KanbanBoardSync::Limits limits;
    EXPECT_EQ(limits.timeoutMs, 30'000);
    // 16LL << 20 is 16 × 1,048,576 = 16,777,216 bytes.
    EXPECT_EQ(limits.maxReplyBytes, 16LL << 20);
}

// A self-signed certificate fails as a transport error before anything reaches the plain server.
// Once the certificate is trusted, the pull succeeds. A redirect from that https server to the
// plain http one is then refused, and the plain server is never contacted.
TEST(BoardClientTls, AnUntrustedCertificateFailsAndAnHttpsBoardIsNeverFetchedOverHttp)
{
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    ASSERT_TRUE(makeSelfSignedCertificate(cert, key));
    BoardServer tls(cert.toStdString(), key.toStdString());
    ASSERT_TRUE(tls.start());
    tls.putBoard("k1", "# Board\n\n## Doing\n\n- No items\n");
    BoardServer plain;
    ASSERT_TRUE(plain.start());
    plain.putBoard("k1", "# Board\n\n## Doing\n\n- No items\n");
    KanbanSyncSettings::shared().setBaseURL(QUrl(QString::fromStdString(tls.baseURL())));
    UserDefaults::standard().setString(KanbanSyncSettings::boardKeyKey, "k1");

    const auto untrusted = KanbanBoardSync(KanbanSyncSettings::shared()).pull();
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().kind, KanbanSyncError::Kind::transport);
    EXPECT_FALSE(untrusted.error().message.isEmpty());
    EXPECT_TRUE(plain.requests().empty());

    // Trusted, the same server answers; its redirect to http is refused.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    ASSERT_TRUE(configuration.addCaCertificates(cert));
    // This changes the process-wide default, so every client built afterwards trusts the
    // certificate.
    QSslConfiguration::setDefaultConfiguration(configuration);
    ASSERT_TRUE(KanbanBoardSync(KanbanSyncSettings::shared()).pull().ok());
    tls.setBehaviour({.answer = BoardServer::Answer::redirect, .location = plain.baseURL() + "/board/k1/export"});
    const auto redirected = KanbanBoardSync(KanbanSyncSettings::shared()).pull();
    ASSERT_FALSE(redirected.ok());
    EXPECT_EQ(redirected.error().kind, KanbanSyncError::Kind::transport);
    EXPECT_TRUE(plain.requests().empty());
}

// key, name and url must be strings, and url must be an absolute http or https address. id is
// optional and may be null or an integer, but not a string or a fraction. Extra fields are
// allowed. The top level must be an object. problem stays empty exactly when decoding succeeds.
TEST(BoardRecord, DecodesStrictly)
{
    struct Case {
        const char *json;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"id":7,"key":"k","name":"n","url":"https://b.example/board/k","extra":[1]})", true},
        {R"({"id":null,"key":"k","name":"n","url":"http://b.example/board/k"})", true},
        {R"({"key":"k","name":"n","url":"http://[::1]:8443/board/k"})", true},
        {R"({"key":"k","url":"https://b.example/board/k"})", false},
        {R"({"name":"n","url":"https://b.example/board/k"})", false},
        {R"({"key":"k","name":"n"})", false},
        {R"({"key":7,"name":"n","url":"https://b.example/board/k"})", false},
        {R"({"id":"7","key":"k","name":"n","url":"https://b.example/board/k"})", false},
        {R"({"id":1.5,"key":"k","name":"n","url":"https://b.example/board/k"})", false},
        {R"({"key":"k","name":"n","url":"/board/k"})", false},
        {R"({"key":"k","name":"n","url":"file:///usr/bin/xterm"})", false},
        {R"(["key","name","url"])", false},
        {"", false},
    };
    for (const Case &c : cases) {
        QString problem;
        const auto record = KanbanBoardRecord::decode(QByteArray(c.json), &problem);
        EXPECT_EQ(bool(record), c.decodes) << c.json;
        EXPECT_EQ(problem.isEmpty(), c.decodes) << c.json;
    }
    const auto full = KanbanBoardRecord::decode(R"({"id":7,"key":"k","name":"n","url":"https://b.example/board/k"})");
    ASSERT_TRUE(full);
    // Encoding and decoding again gives the same record. Fields are written as id, key, name, url.
    EXPECT_EQ(KanbanBoardRecord::decode(full->encode()), full);
    EXPECT_EQ(full->encode(), R"({"id":7,"key":"k","name":"n","url":"https://b.example/board/k"})");
}

// A non-empty "# " title, or a "## " heading anywhere, makes a board, even with an unknown column
// name or text before it. An HTML type (checked case-insensitively, parameters allowed) or markup
// at the start (after a BOM and whitespace) is a web page. Anything else is not a board. For
// example, "#   " has a blank title and "##Doing" lacks a space, so it is refused.
TEST_F(BoardClient, ATitleOrAColumnHeadingIsABoardAndAWebPageOrAnythingElseIsRefused)
{
    server.putBoard("k1", localMarkdown.toStdString());
    join("k1");
    const std::string loginPage = "<!doctype html><style>\n  #login {\n    color: red;\n  }\n</style><p>Sign in</p>\n";
    const QString webPage = "The server sent a web page, not the board";
    const QString notABoard = "The server's reply is not a board: it has neither a title nor a column";
    // The behaviour applies to GET only, so in the accepted cases the replace's PUT is answered
    // normally.
    const auto served = [](const std::string &body, const std::string &type = "text/markdown") {
        return BoardServer::Behaviour{
            .answer = BoardServer::Answer::status, .status = 200, .body = body, .method = "GET", .contentType = type};
    };
    struct Case {
        BoardServer::Behaviour behaviour;
        QString refusal; // empty: an empty board
    };
    const Case cases[] = {
        // A fresh board, as a server may export it, and the reader's other boards.
        {served("# Fresh board\n"), {}},
        {served("# Title only\n\n## Notes\n\n- a card\n"), {}},
        {served("## STOPPED\n"), {}},
        {served("intro\n## Quillfen Sync\n"), {}},
        {served(loginPage, "text/html"), webPage},
        // Even a board's text, served as a page, is the page.
        {served(localMarkdown.toStdString(), "Text/HTML; charset=utf-8"), webPage},
        // A page sent as text: the board page itself holds the board's lines.
        {served(loginPage), webPage},
        {served("\xEF\xBB\xBF\n  <HTML lang=\"en\"><pre>\n# Board\n## Doing\n</pre>", "text/plain"), webPage},
        {served("Service Unavailable\nTry again later\n", "text/plain"), notABoard},
        {served(""), notABoard},
        {served("#   \n##Doing\n- a card\n"), notABoard},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.behaviour.body);
        server.setBehaviour(c.behaviour);
        const auto pulled = client().pull();
        server.clearRequests();
        const auto pushed = client().syncResult(localMarkdown);
        if (c.refusal.isEmpty()) {
            ASSERT_TRUE(pulled.ok()) << pulled.error().localizedDescription().toStdString();
            // An accepted body with no cards gives the default, empty snapshot.
            EXPECT_EQ(pulled.value(), KanbanBoardSnapshot{});
            ASSERT_TRUE(pushed.ok()) << pushed.error().localizedDescription().toStdString();
            // A refusal would stop the sync after its export; two requests means the replace was
            // sent too.
            EXPECT_EQ(server.requests().size(), 2u);
            continue;
        }
        ASSERT_FALSE(pulled.ok());
        EXPECT_EQ(pulled.error().kind, KanbanSyncError::Kind::invalidResponse);
        EXPECT_EQ(pulled.error().localizedDescription(), c.refusal);
        EXPECT_FALSE(pushed.ok());
        EXPECT_EQ(server.requests().size(), 1u) << "no replace follows a refused export";
    }
    // With the default behaviour back, the stored board pulls again.
    server.setBehaviour({});
    EXPECT_TRUE(client().pull().ok());
}

// Another host's board would replace this device's tasks.
TEST_F(BoardClient, RedirectsAreFollowedWithinTheServersOriginOnly)
{
    BoardServer elsewhere;
    ASSERT_TRUE(elsewhere.start());
    elsewhere.putBoard("k1", "# Theirs\n\n## Doing\n\n- Not ours\n");
    server.putBoard("k1", localMarkdown.toStdString());
    const std::string sameServerOtherName = "http://localhost:" + std::to_string(server.port());
    struct Case {
        std::string method;   // the request redirected; empty: none waits for a key
        std::string location; // relative: the same origin
        bool followed;
    };
    const Case cases[] = {
        {"GET", elsewhere.baseURL() + "/board/k1/export", false},
        {"GET", sameServerOtherName + "/board/k1/export", false},
        {"PUT", elsewhere.baseURL() + "/api/boards/k1", false},
        {"POST", elsewhere.baseURL() + "/api/board-import", false},
        {"GET", "/board/k1/export?moved", true},
        {"GET", server.baseURL() + "/board/k1/export?moved", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method + " " + c.location);
        defaults().remove(KanbanSyncSettings::boardKeyKey);
        // The POST case stores no key, so its sync is a create.
        join(c.method == "POST" ? "" : "k1");
        const auto keyBefore = storedKey();
        server.clearRequests();
        int redirects = 0;
        // For a followed redirect, the count alternates. The first matching request is redirected,
        // its target is answered, the sync's export is redirected again and its target answered. A
        // refused redirect is sent for every matching request.
        server.setBehaviourChooser([&](const std::string &method) {
            // Followed, the redirect's own target is answered.
            if (method == c.method && (!c.followed || redirects++ % 2 == 0))
                return BoardServer::Behaviour{.answer = BoardServer::Answer::redirect, .location = c.location};
            return BoardServer::Behaviour{};
        });
        // Only GET cases pull first. The others exercise just the sync.
        const auto pulled = c.method == "GET" ? std::optional(client().pull()) : std::nullopt;
        const auto pushed = client().syncResult(localMarkdown);
        server.setBehaviourChooser({});
        if (c.followed) {
            ASSERT_TRUE(pulled->ok()) << pulled->error().localizedDescription().toStdString();
            EXPECT_EQ(pulled->value(), KanbanWorkdayMarkdown::parse(localMarkdown));
            EXPECT_TRUE(pushed.ok());
            continue;
        }
        // In a PUT or POST case the failure comes from the sync, so its error is wrapped into the
        // pull's outcome type for the shared checks.
        const auto &failed = pulled ? *pulled : KanbanSyncOutcome<KanbanBoardSnapshot>(pushed.error());
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().kind, KanbanSyncError::Kind::transport);
        EXPECT_TRUE(failed.error().localizedDescription().startsWith("The server redirected the request elsewhere"))
            << failed.error().localizedDescription().toStdString();
        EXPECT_FALSE(pushed.ok());
        // An unchanged key means no record from a refused redirect was stored.
        EXPECT_EQ(storedKey(), keyBefore);
        EXPECT_TRUE(elsewhere.requests().empty());
    }
    // The other host's board is untouched after all the cases.
    EXPECT_EQ(QString::fromStdString(*elsewhere.board("k1")), "# Theirs\n\n## Doing\n\n- Not ours\n");
}

// One byte every 100 ms keeps a per-read timeout from ever firing.
TEST_F(BoardClient, ATrickledReplyEndsAtTheRequestsDeadline)
{
    server.putBoard("k1", localMarkdown.toStdString());
    join("k1");
    // Each byte arrives every 100 ms, so only a deadline for the whole request ends the reply
    // within 700 ms.
    const KanbanBoardSync::Limits quick{.timeoutMs = 700, .maxReplyBytes = 1 << 20};
    // In the PUT round the export is answered normally, and only the replace trickles.
    for (const std::string method : {"GET", "PUT"}) {
        SCOPED_TRACE(method);
        server.setBehaviour({.answer = BoardServer::Answer::trickle, .delayMs = 100, .method = method});
        QElapsedTimer took;
        took.start();
        const auto pushed = client(quick).syncResult(localMarkdown);
        ASSERT_FALSE(pushed.ok());
        EXPECT_EQ(pushed.error().kind, KanbanSyncError::Kind::transport);
        EXPECT_EQ(pushed.error().localizedDescription(), "The request timed out after 0.7 seconds");
        // The bound only has to show that the deadline cut the request short, well before the full
        // trickled reply.
        EXPECT_LT(took.elapsed(), 5000);
    }
    server.setBehaviour({});
}

// The export asks whether the board is still the one it last saw, after an
// export or after its own replace; a 304 is that board.
TEST_F(BoardClient, WithETagsAnUnchangedBoardIsNotSentAgain)
{
    // The first export sends no If-None-Match. The second sends the server's etag(1), gets a 304,
    // and returns the cached board, equal to the first.
    server.setETags(true);
    server.putBoard("k1", localMarkdown.toStdString());
    join("k1");
    const auto first = client().pull();
    ASSERT_TRUE(first.ok());
    const auto again = client().pull();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), first.value());
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].ifNoneMatch, "");
    EXPECT_EQ(server.requests()[1].ifNoneMatch, server.etag(1));

    // The replace's answer tags the board as sent.
    server.clearRequests();
    const QString other = "# Tuesday board\n\n## Doing\n\n- Pushed here\n";
    // The replace sends If-Match with the tag of the last export. The tag in its answer is the one
    // the next export asks with, so the board just pushed is not sent back.
    const auto pushed = client().syncResult(other);
    ASSERT_TRUE(pushed.ok());
    const auto afterPush = client().pull();
    ASSERT_TRUE(afterPush.ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].ifNoneMatch, server.etag(1));
    EXPECT_EQ(requests[1].ifMatch, server.etag(1));
    EXPECT_EQ(requests[2].ifNoneMatch, server.etag(2));
    EXPECT_EQ(afterPush.value(), KanbanWorkdayMarkdown::parse(QString::fromStdString(*server.board("k1"))));
    // Merged with the one card already there, the pushed card makes two in Doing.
    EXPECT_EQ(afterPush.value().doing.size(), 2);

    // Changed by another device: sent whole.
    server.putBoard("k1", "# Team\n\n## Done\n\n- Theirs\n");
    const auto changed = client().pull();
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(changed.value().done.size(), 1);
    EXPECT_TRUE(changed.value().doing.isEmpty());

    // Without ETags nothing is asked.
    server.setETags(false);
    server.clearRequests();
    ASSERT_TRUE(client().pull().ok());
    ASSERT_TRUE(client().pull().ok());
    EXPECT_EQ(server.requests()[1].ifNoneMatch, "");
}

// The other device replaces the board between this one's export and replace.
TEST_F(BoardClient, WithETagsAReplaceOfABoardChangedMeanwhileIsMergedAgainWithoutThemAsBefore)
{
    const std::string theirs = "# Team\n\n## Doing\n\n- Their task\n";
    for (const bool etags : {true, false}) {
        SCOPED_TRACE(etags);
        server.setETags(etags);
        server.putBoard("k1", "# Team\n\n## Doing\n\n- No items\n");
        server.clearRequests();
        join("k1");
        int puts = 0;
        // Only the first PUT is slowed 400 ms. That leaves time to replace the board between this
        // client's export and its replace.
        server.setBehaviourChooser([&](const std::string &method) {
            if (method == "PUT" && ++puts == 1)
                return BoardServer::Behaviour{.answer = BoardServer::Answer::slow, .delayMs = 400};
            return BoardServer::Behaviour{};
        });
        std::optional<KanbanSyncOutcome<KanbanBoardSyncResult>> result;
        // syncResult blocks, so it runs on its own thread. This thread waits until the export and
        // the slowed PUT have both arrived, then changes the board.
        std::thread worker([&] { result.emplace(client().syncResult(localMarkdown)); });
        ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
        server.putBoard("k1", theirs);
        worker.join();
        server.setBehaviourChooser({});
        ASSERT_TRUE(result && result->ok()) << result->error().localizedDescription().toStdString();
        const auto requests = server.requests();
        const QString stored = QString::fromStdString(*server.board("k1"));
        // With ETags, the PUT carries etag(1), which no longer matches, and the client exports and
        // replaces again with etag(2). That makes four requests, and both tasks end on the board.
        // Without ETags the one PUT goes through as sent, and their task is not on the board.
        if (etags) {
            ASSERT_EQ(requests.size(), 4u);
            EXPECT_EQ(requests[1].ifMatch, server.etag(1));
            EXPECT_EQ(requests[3].method, "PUT");
            EXPECT_EQ(requests[3].ifMatch, server.etag(2));
            EXPECT_TRUE(stored.contains("Their task"));
            EXPECT_TRUE(result->value().snapshot.doing.size() == 2);
        } else {
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].ifMatch, "");
            EXPECT_FALSE(stored.contains("Their task"));
        }
        EXPECT_TRUE(stored.contains("Write the report"));
    }
    server.setETags(false);
}

// The user drops or joins a board while a request to the old one is under way.
TEST_F(BoardClient, TheReplyToARequestStartedBeforeADropOrAJoinStoresNothing)
{
    const QUrl base(QString::fromStdString(server.baseURL()));
    const QUrl joinedPage(base.toString() + "/board/joined");
    struct Case {
        std::string key; // empty: the request creates a board
        std::function<void()> relink;
        std::optional<QString> keyAfter;
        std::optional<QUrl> pageAfter;
    };
    // A drop during a replace, a drop during a create, and a join of another board during a
    // replace. Each sync still succeeds, but the stored key and page are the ones the relink set.
    const Case cases[] = {
        {"k1", [] { settings().dropBoard(); }, std::nullopt, std::nullopt},
        {"", [] { settings().dropBoard(); }, std::nullopt, std::nullopt},
        {"k1", [&] { settings().joinBoard(base, "joined", joinedPage); }, "joined", joinedPage},
    };
    for (const Case &c : cases) {
        server.putBoard("k1", localMarkdown.toStdString());
        defaults().remove(KanbanSyncSettings::boardKeyKey);
        join(c.key);
        server.clearRequests();
        // The request whose answer would be stored is slowed: the PUT of a replace, or the POST of
        // a create.
        server.setBehaviour(
            {.answer = BoardServer::Answer::slow, .delayMs = 400, .method = c.key.empty() ? "POST" : "PUT"});
        std::optional<KanbanSyncOutcome<KanbanBoardSyncResult>> result;
        std::thread worker([&] { result.emplace(client().syncResult(localMarkdown)); });
        // The slowed request has arrived once the count reaches one for a create, or two for an
        // export and a replace.
        ASSERT_TRUE(waitUntil([&] { return server.requests().size() == (c.key.empty() ? 1u : 2u); }));
        c.relink();
        worker.join();
        ASSERT_TRUE(result && result->ok());
        EXPECT_EQ(storedKey(), c.keyAfter);
        EXPECT_EQ(settings().boardURL(), c.pageAfter);
    }
    // Requests of the new link store their answer as before.
    server.setBehaviour({});
    defaults().remove(KanbanSyncSettings::boardKeyKey);
    ASSERT_TRUE(client().syncResult(localMarkdown).ok());
    EXPECT_TRUE(storedKey() && !storedKey()->isEmpty());
}
