// A reporting server that answers 429 with "Retry-After": nothing more is
// sent before that time, at this start or the next, within a bound.
#include "support/TestSupport.h"
#include "system/CrashReporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

// Answers every envelope with the status and Retry-After it holds, and
// counts them.
class AnsweringServer
{
public:
    AnsweringServer()
    {
        m_server.Post(R"(/api/(\d+)/envelope/)", [this](const httplib::Request &, httplib::Response &response) {
            ++m_received;
            response.status = m_status;
            if (!m_retryAfter.empty())
                response.set_header("Retry-After", m_retryAfter);
            response.set_content("{}", "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~AnsweringServer()
    {
        m_server.stop();
        m_thread.join();
    }
    // Set between transports, never while one runs.
    void answer(int status, std::string retryAfter = {})
    {
        m_status = status;
        m_retryAfter = std::move(retryAfter);
    }
    int received() const { return m_received; }
    ReportingAddress address() const
    {
        return *ReportingAddress::parse(
            QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:%1/42").arg(m_port));
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_status{200};
    std::string m_retryAfter;
    std::atomic<int> m_received{0};
};

void queueEnvelopes(const QString &dir, int count)
{
    for (int i = 0; i < count; ++i) {
        QFile file(QDir(dir).filePath(QStringLiteral("%1-event-x.envelope").arg(1000 + i, 13, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}\n{\"type\":\"event\",\"length\":2}\n{}\n");
    }
}

} // namespace

TEST(CrashTransport, RetryAfterOfA429HoldsTheReportsBack)
{
    QTemporaryDir dir;
    queueEnvelopes(dir.path(), 3);
    AnsweringServer server;
    const auto run = [&] { return CrashReporter::runTransport(dir.path(), server.address(), {}, QString()); };

    server.answer(429, "2");
    CrashReporter::TransportResult result = run();
    EXPECT_EQ(server.received(), 1);
    EXPECT_EQ(result.kept, 3);
    // Asked again within the two seconds: nothing goes out.
    server.answer(200);
    result = run();
    EXPECT_EQ(server.received(), 1);
    EXPECT_EQ(result.kept, 3);
    // Once they have passed, everything does.
    ASSERT_TRUE(waitUntil([&] { return run().sent == 3; }, 10000));
    EXPECT_EQ(server.received(), 4);

    // An answer a year off holds them back a day at most; one without a
    // Retry-After only for this start.
    queueEnvelopes(dir.path(), 1);
    server.answer(429, "31536000");
    run();
    QFile held(QDir(dir.path()).filePath(QStringLiteral("retry-after")));
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    const qint64 until = held.readAll().toLongLong();
    EXPECT_LE(until, QDateTime::currentSecsSinceEpoch() + CrashReporter::maxRetryAfterSeconds);
    EXPECT_GT(until, QDateTime::currentSecsSinceEpoch() + CrashReporter::maxRetryAfterSeconds - 60);
    held.close();
    held.remove();
    server.answer(429);
    run();
    server.answer(200);
    EXPECT_EQ(run().sent, 1);
}
