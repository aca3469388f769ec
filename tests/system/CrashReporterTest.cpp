// The crash reporter end to end: child processes that crash for real, their
// reports read back and symbolised, and the next start sending them to a
// receiving server on 127.0.0.1.
#include "system/CrashReporter.h"
#include "support/TestSupport.h"
#include "system/BugReporting.h"
#include "system/CrashReport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <thread>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");

struct Received {
    std::string path;
    std::string auth;
    std::string contentType;
    QByteArray body;
};

// An envelope receiver: answers every post with the status it is given, or,
// with hangingStatus, never.
constexpr int hangingStatus = -1;
class ReceivingServer
{
public:
    explicit ReceivingServer(int status) : m_status(status)
    {
        m_server.Post(R"(/api/(\d+)/envelope/)", [this](const httplib::Request &request, httplib::Response &response) {
            {
                std::lock_guard lock(m_mutex);
                m_received.push_back({request.path, request.get_header_value("X-Sentry-Auth"),
                                      request.get_header_value("Content-Type"),
                                      QByteArray::fromStdString(request.body)});
            }
            while (m_status == hangingStatus && !m_stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            response.status = m_status;
            response.set_content("{}", "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ReceivingServer()
    {
        m_stopping = true;
        m_server.stop();
        m_thread.join();
    }
    QString address() const { return QStringLiteral("http://%1@127.0.0.1:%2/42").arg(key).arg(m_port); }
    std::vector<Received> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    int m_status;
    std::atomic<bool> m_stopping{false};
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Received> m_received;
};

struct Envelope {
    QJsonObject header;
    QString type;
    QJsonObject payload;
};

// Checks the envelope's form: a header line, an item header whose length is
// the payload's, the payload; one item per envelope here.
std::optional<Envelope> parseEnvelope(const QByteArray &body)
{
    const qsizetype first = body.indexOf('\n');
    const qsizetype second = body.indexOf('\n', first + 1);
    if (first < 0 || second < 0)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument header = QJsonDocument::fromJson(body.left(first), &error);
    const QJsonDocument item = QJsonDocument::fromJson(body.mid(first + 1, second - first - 1));
    if (error.error != QJsonParseError::NoError || !header.isObject() || !item.isObject())
        return std::nullopt;
    const qsizetype length = item.object().value(QStringLiteral("length")).toInteger(-1);
    if (length < 0 || body.size() < second + 1 + length)
        return std::nullopt;
    const QByteArray rest = body.mid(second + 1 + length);
    if (rest != "\n" && !rest.isEmpty())
        return std::nullopt;
    const QJsonDocument payload = QJsonDocument::fromJson(body.mid(second + 1, length), &error);
    if (error.error != QJsonParseError::NoError || !payload.isObject())
        return std::nullopt;
    return Envelope{header.object(), item.object().value(QStringLiteral("type")).toString(), payload.object()};
}

QStringList frameFunctions(const QJsonObject &event)
{
    QStringList names;
    const QJsonObject exception = event[QStringLiteral("exception")][QStringLiteral("values")][0].toObject();
    for (const QJsonValue &frame : exception[QStringLiteral("stacktrace")][QStringLiteral("frames")].toArray())
        names << frame[QStringLiteral("function")].toString();
    return names;
}

class CrashReporting : public ::testing::Test
{
protected:
    QString home = QDir::homePath();
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QString reports = CrashReporter::reportDirectory();
    // The child runs from a copy under the home folder, so its own path would
    // name the home folder if the report did not cut it.
    QString child = home + QStringLiteral("/apps/bin/crash_child");

    static void SetUpTestSuite()
    {
        // The crashes re-raise into the default action; no core files.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    }
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(child).absolutePath()));
        QFile::remove(child);
        ASSERT_TRUE(QFile::copy(QStringLiteral(CRASH_CHILD), child));
    }

    struct Run {
        QProcess::ExitStatus status;
        int code;
        QByteArray output;
        QStringList log;
        qint64 elapsedMs = 0;
    };
    // unloadable: libraries that the child finds and cannot load.
    Run runChild(const QString &mode, const QString &address = QString(), const QStringList &unloadable = {}) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QTemporaryDir libraries;
        if (!unloadable.isEmpty())
            useUnloadableLibraries(env, libraries.path(), unloadable);
        for (const char *proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            env.remove(QString::fromLatin1(proxy));
        env.remove(QString::fromLatin1(BugReporting::addressEnvironmentVariable));
        if (!address.isEmpty())
            env.insert(QString::fromLatin1(BugReporting::addressEnvironmentVariable), address);
        // The sanitizers' own reports would stand in for ours.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0:handle_abort=0:handle_sigbus=0:"
                                                                  "handle_sigill=0:handle_sigfpe=0:detect_leaks=0:"
                                                                  "allow_user_segv_handler=1:use_sigaltstack=0"));
        process.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        process.start(child, {mode});
        EXPECT_TRUE(process.waitForFinished(90000)) << mode.toStdString();
        return {process.exitStatus(), process.exitCode(), process.readAllStandardOutput(),
                QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                clock.elapsed()};
    }
    QStringList files(const QString &pattern) const { return QDir(reports).entryList({pattern}, QDir::Files); }
    QByteArray readReport(const QString &name) const
    {
        QFile file(QDir(reports).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// A report as the capture writes it, with the frames and memory-map lines
// given.
QByteArray craftedReport(const QString &session, const QList<QByteArray> &frames, const QList<QByteArray> &maps)
{
    QByteArray text = "quillfen-crash 1\nsignal 11\ncode 1\naddress 0x10\npid 4242\nthread 4242\n"
                      "thread_name crafted\ntime 1700000000\nrelease quillfen@0\nsession " +
                      session.toUtf8() + "\npc 0x401000\n";
    for (const QByteArray &frame : frames)
        text += "frame " + frame + '\n';
    text += "maps\n";
    for (const QByteArray &line : maps)
        text += line + '\n';
    return text + "end\n";
}

QList<QJsonObject> eventsOf(const std::vector<Received> &received)
{
    QList<QJsonObject> events;
    for (const Received &r : received)
        if (auto envelope = parseEnvelope(r.body); envelope && envelope->type == QLatin1String("event"))
            events << envelope->payload;
    return events;
}

} // namespace

TEST(ReportingAddressTest, TakesTheProjectAddressFormOnly)
{
    struct Case {
        QString text;
        bool valid;
        QString envelopeURL;
    };
    const QString k = key;
    for (const Case &c : {
             Case{QStringLiteral("https://%1@reports.example.org/42").arg(k), true,
                  QStringLiteral("https://reports.example.org/api/42/envelope/")},
             Case{QStringLiteral("https://%1@reports.example.org:8443/relay/7/").arg(k), true,
                  QStringLiteral("https://reports.example.org:8443/relay/api/7/envelope/")},
             Case{QStringLiteral("http://%1@127.0.0.1:9000/3").arg(k), true,
                  QStringLiteral("http://127.0.0.1:9000/api/3/envelope/")},
             Case{QStringLiteral("http://%1@reports.example.org/42").arg(k), false, {}},
             Case{QStringLiteral("https://%1@reports.example.org/42").arg(k.toUpper()), false, {}},
             Case{QStringLiteral("https://abc@reports.example.org/42"), false, {}},
             Case{QStringLiteral("https://%1:secret@reports.example.org/42").arg(k), false, {}},
             Case{QStringLiteral("https://%1@reports.example.org/").arg(k), false, {}},
             Case{QStringLiteral("https://%1@reports.example.org/project").arg(k), false, {}},
             Case{QStringLiteral("https://reports.example.org/42"), false, {}},
             Case{QStringLiteral("not an address"), false, {}},
         }) {
        SCOPED_TRACE(c.text.toStdString());
        const auto address = ReportingAddress::parse(c.text);
        ASSERT_EQ(address.has_value(), c.valid);
        if (!address)
            continue;
        EXPECT_EQ(address->envelopeURL().toString(), c.envelopeURL);
        EXPECT_TRUE(address->authHeader().startsWith("Sentry sentry_version=7, "));
        EXPECT_TRUE(address->authHeader().endsWith(", sentry_key=" + key.toLatin1()));
        EXPECT_EQ(ReportingAddress::parse(address->toString())->envelopeURL(), address->envelopeURL());
    }
}

TEST(PathScrubberTest, CutsPathsToThePrefixTheSourcesOrTheFileName)
{
    const PathScrubber scrubber(QStringLiteral("/home/alice/.local"), QStringLiteral("/home/alice/src/quillfen"),
                                QStringLiteral("/home/alice"), QStringLiteral("alice"));
    struct Case {
        const char *path;
        const char *scrubbed;
    };
    for (const Case &c :
         {Case{"/home/alice/.local/bin/quillfen", "bin/quillfen"},
          Case{"/home/alice/src/quillfen/src/app/main.cpp", "src/app/main.cpp"},
          Case{"/home/alice/lib/libextra.so", "libextra.so"}, Case{"/srv/alice/lib/libother.so", "libother.so"},
          Case{"/home/bob/lib/libbob.so", "libbob.so"},
          Case{"/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6"},
          Case{"/home/alice.local/x", "x"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(scrubber.scrub(QString::fromLatin1(c.path)), QString::fromLatin1(c.scrubbed));
    }
}

TEST(BugReportingTest, NoAddressStartsNothingAndSaysSoOnce)
{
    qunsetenv(BugReporting::addressEnvironmentVariable);
    LogCapture log;
    BugReporting::start();
    EXPECT_FALSE(CrashReporter::isRunning());
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("Quillfen: crash reporter not started (no reporting address configured)")});
    EXPECT_FALSE(QFileInfo::exists(CrashReporter::reportDirectory()));
}

TEST(BugReportingTest, AnUnusableAddressStartsNothingAndStaysOutOfTheLog)
{
    const QString address = QStringLiteral("ftp://%1@reports.example.org/42").arg(key);
    qputenv(BugReporting::addressEnvironmentVariable, address.toUtf8());
    LogCapture log;
    BugReporting::start();
    qunsetenv(BugReporting::addressEnvironmentVariable);
    EXPECT_FALSE(CrashReporter::isRunning());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Quillfen: crash reporter not started")));
    EXPECT_FALSE(log.contains(key));
}

TEST_F(CrashReporting, EachCrashLeavesOneReportWithItsSignalAndTheCrashingFunction)
{
    struct Case {
        const char *mode;
        int signal;
        const char *function;
        const char *exception;
    };
    for (const Case &c : {Case{"null", SIGSEGV, "crashByNullPointer", ""}, Case{"abort", SIGABRT, "crashByAbort", ""},
                          Case{"exception", SIGABRT, "crashByUncaughtException", "std::runtime_error: no way out"},
                          Case{"overflow", SIGSEGV, "crashByStackOverflow", ""}}) {
        SCOPED_TRACE(c.mode);
        QDir(reports).removeRecursively();
        const Run run = runChild(QString::fromLatin1(c.mode), QStringLiteral("https://%1@reports.invalid/42").arg(key));
        // The default action ran after the report: the child died of the signal.
        EXPECT_EQ(run.status, QProcess::CrashExit);
        EXPECT_EQ(run.code, c.signal);

        const QStringList written = files(QStringLiteral("*.crash"));
        ASSERT_EQ(written.size(), 1) << written.join(u' ').toStdString();
        EXPECT_TRUE(files(QStringLiteral("*.tmp")).isEmpty());
        const auto report = CrashReport::parse(readReport(written.first()));
        ASSERT_TRUE(report);
        EXPECT_EQ(report->signal, c.signal);
        EXPECT_EQ(report->exception, QString::fromLatin1(c.exception));
        EXPECT_EQ(report->release, CrashReporter::release());
        EXPECT_EQ(written.first(), report->session + QStringLiteral(".crash"));
        EXPECT_GT(report->thread, 0);
        EXPECT_FALSE(report->modules.isEmpty());

        const SymbolizedReport symbols = symbolize(*report);
        QStringList functions;
        for (const SymbolizedFrame &frame : symbols.frames)
            functions << frame.function;
        qsizetype at = 0;
        while (at < functions.size() && !functions[at].contains(QLatin1String("crashBy")))
            ++at;
        at = at < functions.size() ? at : -1;
        ASSERT_GE(at, 0) << functions.join(u'\n').toStdString();
        EXPECT_TRUE(functions[at].contains(QLatin1String(c.function))) << functions[at].toStdString();
        // The handler's own frames are not part of the crash.
        EXPECT_FALSE(functions.first().contains(QLatin1String("onFatalSignal")));
        // Files and lines come from debug information, which a Release or
        // MinSizeRel build does not have.
        if (CRASH_CHILD_HAS_DEBUG_INFO) {
            EXPECT_TRUE(symbols.frames[at].file.endsWith(QLatin1String("CrashChild.cpp")));
            EXPECT_GT(symbols.frames[at].line, 0);
        }
    }
}

TEST_F(CrashReporting, NextStartSendsReportAndSessionsToTheServerAndForgetsThem)
{
    ReceivingServer server(200);
    ASSERT_EQ(runChild(QStringLiteral("start"), server.address()).code, 0);
    const Run crash = runChild(QStringLiteral("null"), server.address());
    ASSERT_EQ(crash.status, QProcess::CrashExit);
    ASSERT_EQ(files(QStringLiteral("*.crash")).size(), 1);
    const Run next = runChild(QStringLiteral("start"), server.address());
    ASSERT_EQ(next.code, 0);

    const std::vector<Received> received = server.received();
    QList<Envelope> sessions;
    QList<Envelope> events;
    for (const Received &r : received) {
        SCOPED_TRACE(r.body.toStdString());
        EXPECT_EQ(r.path, "/api/42/envelope/");
        EXPECT_EQ(r.contentType, "application/x-sentry-envelope");
        EXPECT_NE(r.auth.find("Sentry sentry_version=7"), std::string::npos);
        EXPECT_NE(r.auth.find("sentry_key=" + key.toStdString()), std::string::npos);
        // Nothing that names the user or the home folder.
        EXPECT_FALSE(r.body.contains(home.toUtf8()));
        EXPECT_FALSE(r.body.contains(QDir::homePath().toUtf8()));
        if (const passwd *user = ::getpwuid(::getuid())) {
            EXPECT_FALSE(r.body.contains(QByteArray("/") + user->pw_name + '/'));
            EXPECT_FALSE(r.body.contains(QByteArray("\"") + user->pw_name + '"'));
        }
        const auto envelope = parseEnvelope(r.body);
        ASSERT_TRUE(envelope);
        (envelope->type == QLatin1String("event") ? events : sessions).append(*envelope);
    }

    ASSERT_EQ(events.size(), 1);
    const QJsonObject event = events.first().payload;
    EXPECT_EQ(events.first().header[QStringLiteral("event_id")].toString(),
              event[QStringLiteral("event_id")].toString());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                    .match(event[QStringLiteral("event_id")].toString())
                    .hasMatch());
    EXPECT_EQ(event[QStringLiteral("level")].toString(), QStringLiteral("fatal"));
    EXPECT_EQ(event[QStringLiteral("platform")].toString(), QStringLiteral("native"));
    EXPECT_EQ(event[QStringLiteral("release")].toString(), CrashReporter::release());
    EXPECT_FALSE(event.contains(QStringLiteral("user")));
    EXPECT_FALSE(event.contains(QStringLiteral("server_name")));
    const QJsonObject exception = event[QStringLiteral("exception")][QStringLiteral("values")][0].toObject();
    EXPECT_EQ(exception[QStringLiteral("type")].toString(), QStringLiteral("SIGSEGV"));
    EXPECT_EQ(exception[QStringLiteral("mechanism")][QStringLiteral("meta")][QStringLiteral("signal")]
                       [QStringLiteral("number")]
                           .toInt(),
              SIGSEGV);
    // The crashing frame comes last.
    const QStringList functions = frameFunctions(event);
    ASSERT_FALSE(functions.isEmpty());
    EXPECT_TRUE(functions.last().contains(QLatin1String("crashByNullPointer"))) << functions.join(u'\n').toStdString();
    QStringList images;
    for (const QJsonValue &image : event[QStringLiteral("debug_meta")][QStringLiteral("images")].toArray())
        images << image[QStringLiteral("code_file")].toString();
    EXPECT_TRUE(images.contains(QStringLiteral("bin/crash_child"))) << images.join(u'\n').toStdString();

    // Per session, in the order sent: the first opened and ended cleanly; the
    // second crashed, after its opening update or, when it crashed before
    // sending one, with an update that opens and ends it at once; the third
    // has opened.
    QMap<QString, QStringList> updates;
    for (const Envelope &session : std::as_const(sessions)) {
        updates[session.payload[QStringLiteral("sid")].toString()]
            << session.payload[QStringLiteral("status")].toString() +
                   (session.payload[QStringLiteral("init")].toBool() ? QStringLiteral(" init") : QString());
        EXPECT_FALSE(session.payload.contains(QStringLiteral("did")));
    }
    QList<QStringList> lives = updates.values();
    std::sort(lives.begin(), lives.end(),
              [](const QStringList &a, const QStringList &b) { return a.last() < b.last(); });
    ASSERT_EQ(lives.size(), 3);
    EXPECT_TRUE(lives[0] == QStringList{QStringLiteral("crashed init")} ||
                lives[0] == (QStringList{QStringLiteral("ok init"), QStringLiteral("crashed")}))
        << lives[0].join(u',').toStdString();
    EXPECT_EQ(lives[1], (QStringList{QStringLiteral("ok init"), QStringLiteral("exited")}));
    EXPECT_EQ(lives[2], QStringList{QStringLiteral("ok init")});

    EXPECT_TRUE(files(QStringLiteral("*.crash*")).isEmpty());
    EXPECT_TRUE(files(QStringLiteral("*.envelope")).isEmpty());
}

// An exception's message is the program's free text about the user's data:
// only its type is sent.
TEST_F(CrashReporting, AnUncaughtExceptionIsSentByItsTypeWithoutItsMessage)
{
    QString user = qEnvironmentVariable("USER");
    if (const passwd *entry = ::getpwuid(::getuid()))
        user = QString::fromLocal8Bit(entry->pw_name);
    // The user name as the message puts it: alone it may be a word of a
    // function's name ("root").
    const QStringList secrets = {home, QStringLiteral(" of %1:").arg(user), QStringLiteral("boards.example.net"),
                                 QStringLiteral("k7Qx9ZpL2mW4"), QStringLiteral("Plan the offsite with Dana")};
    const QString text = QStringLiteral("%1/.local/share/Tallywick/worklog.log of %2: board "
                                        "https://boards.example.net/board/k7Qx9ZpL2mW4 refused \"Plan the offsite "
                                        "with Dana\"")
                             .arg(home, user);
    QDir(reports).removeRecursively();
    qputenv("CRASH_CHILD_EXCEPTION_TEXT", text.toUtf8());
    const Run crash = runChild(QStringLiteral("exception"), QStringLiteral("https://%1@reports.invalid/42").arg(key));
    qunsetenv("CRASH_CHILD_EXCEPTION_TEXT");
    ASSERT_EQ(crash.status, QProcess::CrashExit);
    ReceivingServer server(200);
    ASSERT_EQ(runChild(QStringLiteral("start"), server.address()).code, 0);

    int events = 0;
    for (const Received &r : server.received()) {
        for (const QString &secret : secrets)
            EXPECT_FALSE(r.body.contains(secret.toUtf8())) << secret.toStdString();
        const auto envelope = parseEnvelope(r.body);
        ASSERT_TRUE(envelope);
        if (envelope->type != QLatin1String("event"))
            continue;
        ++events;
        const QJsonObject exception =
            envelope->payload[QStringLiteral("exception")][QStringLiteral("values")][0].toObject();
        EXPECT_EQ(exception[QStringLiteral("type")].toString(), QStringLiteral("std::runtime_error"));
        EXPECT_EQ(exception[QStringLiteral("value")].toString(), QStringLiteral("uncaught exception"));
        EXPECT_EQ(exception[QStringLiteral("mechanism")][QStringLiteral("type")].toString(),
                  QStringLiteral("terminate"));
    }
    EXPECT_EQ(events, 1);
}

// 429 and 5xx: the transport backs off (nothing more is sent at this start,
// all is kept) until a server accepts; any other 4xx drops what it refused.
TEST_F(CrashReporting, TheServersAnswerDecidesWhatIsKept)
{
    auto eventsIn = [](const std::vector<Received> &received) {
        int count = 0;
        for (const Received &r : received)
            if (auto envelope = parseEnvelope(r.body); envelope && envelope->type == QLatin1String("event"))
                ++count;
        return count;
    };
    for (const int status : {500, 503, 429, 400, 413}) {
        SCOPED_TRACE(status);
        QDir(reports).removeRecursively();
        ASSERT_EQ(runChild(QStringLiteral("abort"), QStringLiteral("https://%1@reports.invalid/42").arg(key)).status,
                  QProcess::CrashExit);
        const bool backsOff = status >= 500 || status == 429;
        {
            ReceivingServer answering(status);
            ASSERT_EQ(runChild(QStringLiteral("start"), answering.address()).code, 0);
            if (backsOff) {
                EXPECT_EQ(answering.received().size(), 1u);
                EXPECT_EQ(files(QStringLiteral("*-event-*.envelope")).size(), 1);
            } else {
                EXPECT_EQ(eventsIn(answering.received()), 1);
                EXPECT_TRUE(files(QStringLiteral("*.envelope")).isEmpty());
            }
        }
        ReceivingServer accepting(200);
        ASSERT_EQ(runChild(QStringLiteral("start"), accepting.address()).code, 0);
        EXPECT_EQ(eventsIn(accepting.received()), backsOff ? 1 : 0);
        EXPECT_TRUE(files(QStringLiteral("*.envelope")).isEmpty());
    }
}

// A start that cannot open libdw says why and sends the crash's frames by
// address alone.
TEST_F(CrashReporting, WithoutLibdwTheFramesGoByAddressAlone)
{
    ReceivingServer server(200);
    ASSERT_EQ(runChild(QStringLiteral("null"), server.address()).status, QProcess::CrashExit);
    const Run without = runChild(QStringLiteral("start"), server.address(), {QStringLiteral("libdw.so.1")});
    EXPECT_EQ(without.status, QProcess::NormalExit);
    EXPECT_EQ(without.code, 0);
    const QStringList named = without.log.filter(QStringLiteral("Cannot load library lib"));
    ASSERT_EQ(named.size(), 1) << without.log.join(u'\n').toStdString();
    EXPECT_TRUE(named.first().contains(QStringLiteral("libdw.so.1")));
    EXPECT_TRUE(named.first().endsWith(QStringLiteral("; reports are sent without symbols")));
    EXPECT_TRUE(files(QStringLiteral("*.envelope")).isEmpty());
    QList<QJsonObject> events;
    for (const Received &r : server.received())
        if (auto envelope = parseEnvelope(r.body); envelope && envelope->type == QLatin1String("event"))
            events << envelope->payload;
    ASSERT_EQ(events.size(), 1);
    const QJsonObject exception = events.first()[QStringLiteral("exception")][QStringLiteral("values")][0].toObject();
    const QJsonArray frames = exception[QStringLiteral("stacktrace")][QStringLiteral("frames")].toArray();
    ASSERT_FALSE(frames.isEmpty());
    for (const QJsonValue &frame : frames) {
        EXPECT_TRUE(frame[QStringLiteral("instruction_addr")].toString().startsWith(QStringLiteral("0x")));
        EXPECT_FALSE(frame.toObject().contains(QStringLiteral("function")));
    }
    QStringList images;
    for (const QJsonValue &image : events.first()[QStringLiteral("debug_meta")][QStringLiteral("images")].toArray()) {
        images << image[QStringLiteral("code_file")].toString();
        EXPECT_FALSE(image.toObject().contains(QStringLiteral("code_id")));
    }
    EXPECT_TRUE(images.contains(QStringLiteral("bin/crash_child"))) << images.join(u'\n').toStdString();
}

TEST_F(CrashReporting, ACrashWhileWritingTheReportNeitherHangsNorLoops)
{
    const Run run =
        runChild(QStringLiteral("fault-in-report"), QStringLiteral("https://%1@reports.invalid/42").arg(key));
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(run.code, SIGSEGV);
    EXPECT_TRUE(files(QStringLiteral("*.crash")).isEmpty());
    EXPECT_EQ(files(QStringLiteral("*.crash.tmp")).size(), 1);

    // The next start drops the half-written report and sends no event.
    ReceivingServer server(200);
    ASSERT_EQ(runChild(QStringLiteral("start"), server.address()).code, 0);
    EXPECT_TRUE(files(QStringLiteral("*.crash*")).isEmpty());
    for (const Received &r : server.received())
        EXPECT_NE(parseEnvelope(r.body)->type, QStringLiteral("event"));
}

TEST_F(CrashReporting, NoAddressNoReporterAndNoFiles)
{
    const Run run = runChild(QStringLiteral("start"));
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output.trimmed(), "not running");
    EXPECT_FALSE(QFileInfo::exists(reports));
}

TEST(CrashTransportTest, KeepsAtMostTheCapAndNothingTooOld)
{
    QTemporaryDir dir;
    // A port nobody listens on: nothing is accepted.
    std::optional<ReportingAddress> address;
    {
        ReceivingServer gone(200);
        address = ReportingAddress::parse(gone.address());
    }
    ASSERT_TRUE(address);
    const int total = CrashReporter::maxPendingEnvelopes + 5;
    for (int i = 0; i < total; ++i) {
        QFile file(dir.filePath(QStringLiteral("%1-event-x.envelope").arg(1000 + i, 13, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}\n{\"type\":\"event\",\"length\":2}\n{}\n");
        file.flush();
        // The newest one is past the age limit.
        if (i == total - 1)
            file.setFileTime(QDateTime::currentDateTime().addDays(-CrashReporter::maxPendingAgeDays - 1),
                             QFileDevice::FileModificationTime);
    }
    const auto result = CrashReporter::runTransport(dir.path(), *address, CrashReporterOptions{}, QString());
    EXPECT_EQ(result.sent, 0);
    // The one past the age limit and the four oldest beyond the cap.
    EXPECT_EQ(result.dropped, 5);
    EXPECT_EQ(result.kept, CrashReporter::maxPendingEnvelopes);
    const QStringList left = QDir(dir.path()).entryList({QStringLiteral("*.envelope")}, QDir::Files, QDir::Name);
    ASSERT_EQ(left.size(), CrashReporter::maxPendingEnvelopes);
    EXPECT_EQ(left.first(), QStringLiteral("%1-event-x.envelope").arg(1000 + 4, 13, 10, QLatin1Char('0')));
    EXPECT_EQ(left.last(), QStringLiteral("%1-event-x.envelope").arg(1000 + total - 2, 13, 10, QLatin1Char('0')));
}

// Reports made to break the reader: one whose memory map names a pipe, one
// that is a pipe itself, one left aside by a reader that never finished. None
// holds up the start or its quit, none is read twice, and what can be sent is.
TEST_F(CrashReporting, BrokenReportsNeitherHangTheReaderNorComeBack)
{
    QDir().mkpath(reports);
    const QString pipe = QDir(reports).filePath(QStringLiteral("module-pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QFile mapsPipe(QDir(reports).filePath(QStringLiteral("aaaa.crash")));
    ASSERT_TRUE(mapsPipe.open(QIODevice::WriteOnly));
    mapsPipe.write(craftedReport(QStringLiteral("aaaa"), {"0x401000", "0x401010"},
                                 {"00400000-00500000 r-xp 00000000 08:01 1 " + pipe.toUtf8()}));
    mapsPipe.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(reports).filePath(QStringLiteral("bbbb.crash"))).constData(), 0600), 0);
    QFile aside(QDir(reports).filePath(QStringLiteral("cccc.crash.reading")));
    ASSERT_TRUE(aside.open(QIODevice::WriteOnly));
    aside.write(craftedReport(QStringLiteral("cccc"), {"0x1"}, {}));
    aside.close();

    ReceivingServer server(200);
    const Run run = runChild(QStringLiteral("start"), server.address());
    EXPECT_EQ(run.code, 0);
    EXPECT_LT(run.elapsedMs, 20000);
    const QList<QJsonObject> events = eventsOf(server.received());
    ASSERT_EQ(events.size(), 1) << run.log.join(u'\n').toStdString();
    EXPECT_EQ(events.first()[QStringLiteral("threads")][QStringLiteral("values")][0][QStringLiteral("name")].toString(),
              QStringLiteral("crafted"));
    EXPECT_EQ(run.log.filter(QStringLiteral("dropped report bbbb.crash: not a plain file")).size(), 1)
        << run.log.join(u'\n').toStdString();
    EXPECT_EQ(run.log.filter(QStringLiteral("dropped report cccc.crash, whose reading did not finish")).size(), 1)
        << run.log.join(u'\n').toStdString();
    EXPECT_TRUE(files(QStringLiteral("*.crash*")).isEmpty());
    EXPECT_TRUE(QDir(reports).entryList({QStringLiteral("*.crash*")}, QDir::System).isEmpty());
}

// The transport never holds up a quit, whatever the server does.
TEST_F(CrashReporting, AQuitDoesNotWaitForAServerThatNeverAnswers)
{
    ReceivingServer hanging(hangingStatus);
    ASSERT_EQ(runChild(QStringLiteral("abort"), hanging.address()).status, QProcess::CrashExit);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(BugReporting::addressEnvironmentVariable), hanging.address());
    process.setProcessEnvironment(env);
    process.start(child, {QStringLiteral("quit")});
    // Quit while the first post waits for its answer.
    ASSERT_TRUE(waitUntil([&] { return !hanging.received().empty(); }, 30000));
    QElapsedTimer clock;
    clock.start();
    process.write("quit\n");
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(files(QStringLiteral("*-event-*.envelope")).size(), 1);
}

// What is read back is bounded as the capture is: 256 frames at the most, and
// a file larger than any report is not read at all.
TEST_F(CrashReporting, ReportsAreReadWithinTheCapturesBounds)
{
    QDir().mkpath(reports);
    QList<QByteArray> manyFrames;
    for (int i = 0; i < 300000; ++i)
        manyFrames << "0x" + QByteArray::number(0x401000 + i, 16);
    QFile many(QDir(reports).filePath(QStringLiteral("aaaa.crash")));
    ASSERT_TRUE(many.open(QIODevice::WriteOnly));
    many.write(craftedReport(QStringLiteral("aaaa"), manyFrames, {}));
    many.close();
    QFile huge(QDir(reports).filePath(QStringLiteral("bbbb.crash")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(CrashReport::maxBytes + 1));
    huge.write(craftedReport(QStringLiteral("bbbb"), {"0x1"}, {}));
    huge.close();

    ReceivingServer server(200);
    const Run run = runChild(QStringLiteral("start"), server.address());
    EXPECT_EQ(run.code, 0);
    const QList<QJsonObject> events = eventsOf(server.received());
    ASSERT_EQ(events.size(), 1);
    const QJsonObject exception = events.first()[QStringLiteral("exception")][QStringLiteral("values")][0].toObject();
    EXPECT_EQ(exception[QStringLiteral("stacktrace")][QStringLiteral("frames")].toArray().size(),
              CrashReport::maxFrames);
    for (const Received &r : server.received())
        EXPECT_LT(r.body.size(), 1024 * 1024);
    EXPECT_EQ(run.log.filter(QStringLiteral("dropped report bbbb.crash: ")).size(), 1)
        << run.log.join(u'\n').toStdString();
    EXPECT_TRUE(files(QStringLiteral("*.crash*")).isEmpty());
}

// Under umask 000 too, what the reporter writes is for the user alone.
TEST_F(CrashReporting, EveryFileWrittenIsForTheUserAlone)
{
    QDir(cache).removeRecursively();
    const mode_t previous = ::umask(0);
    ASSERT_EQ(runChild(QStringLiteral("null"), QStringLiteral("https://%1@reports.invalid/42").arg(key)).status,
              QProcess::CrashExit);
    {
        ReceivingServer refusing(503);
        EXPECT_EQ(runChild(QStringLiteral("start"), refusing.address()).code, 0);
    }
    ::umask(previous);
    EXPECT_EQ(QFileInfo(reports).permissions() & 0x0777, 0x0700);
    EXPECT_EQ(QFileInfo(QFileInfo(reports).path()).permissions() & 0x0777, 0x0700);
    const QStringList written = QDir(reports).entryList(QDir::Files | QDir::Hidden);
    EXPECT_FALSE(files(QStringLiteral("*.envelope")).isEmpty());
    EXPECT_FALSE(files(QStringLiteral("*.session")).isEmpty());
    EXPECT_FALSE(files(QStringLiteral("*.exited")).isEmpty());
    for (const QString &name : written)
        EXPECT_EQ(QFileInfo(QDir(reports).filePath(name)).permissions() & 0x0777, 0x0600) << name.toStdString();
}

// A fatal signal sent with kill names its sender, not a fault address; abort
// says that the process raised it.
TEST_F(CrashReporting, ASignalSentWithKillSaysItWasSent)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(BugReporting::addressEnvironmentVariable),
               QStringLiteral("https://%1@reports.invalid/42").arg(key));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0:detect_leaks=0:allow_user_segv_handler=1:"
                                                              "use_sigaltstack=0"));
    process.setProcessEnvironment(env);
    QDir(reports).removeRecursively();
    process.start(child, {QStringLiteral("wait")});
    ASSERT_TRUE(process.waitForReadyRead(30000));
    ::kill(pid_t(process.processId()), SIGSEGV);
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(files(QStringLiteral("*.crash")).size(), 1);
    auto value = [](const CrashReport &report) {
        return crashEvent(report, {}, QStringLiteral("x"), nullptr,
                          {})[QStringLiteral("exception")][QStringLiteral("values")][0][QStringLiteral("value")]
            .toString();
    };
    const auto sent = CrashReport::read(QDir(reports).filePath(files(QStringLiteral("*.crash")).first()));
    ASSERT_TRUE(sent);
    EXPECT_EQ(value(*sent), QStringLiteral("SIGSEGV sent by process %1").arg(::getpid()));

    QDir(reports).removeRecursively();
    ASSERT_EQ(runChild(QStringLiteral("abort"), QStringLiteral("https://%1@reports.invalid/42").arg(key)).status,
              QProcess::CrashExit);
    const auto raised = CrashReport::read(QDir(reports).filePath(files(QStringLiteral("*.crash")).first()));
    ASSERT_TRUE(raised);
    EXPECT_EQ(value(*raised), QStringLiteral("SIGABRT raised by the process itself"));
    // A fault keeps its address.
    QDir(reports).removeRecursively();
    ASSERT_EQ(runChild(QStringLiteral("null"), QStringLiteral("https://%1@reports.invalid/42").arg(key)).status,
              QProcess::CrashExit);
    const auto fault = CrashReport::read(QDir(reports).filePath(files(QStringLiteral("*.crash")).first()));
    ASSERT_TRUE(fault);
    EXPECT_EQ(value(*fault), QStringLiteral("SIGSEGV at 0x0"));
}
