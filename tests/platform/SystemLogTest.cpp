/*
 * Tests that each Qt message type gets its syslog priority, and that LogCapture takes our lines
 * from every thread but not Qt's categories. They also run SystemLogChild on the lines table, with
 * a socket of the test's own standing in for /dev/log. The child's datagrams, its standard output
 * (the handler installed before), and its standard error as a pipe or a terminal are compared with
 * what the table predicts.
 */
#include "platform/SystemLog.h"

#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace
{

TEST(SystemLog, GivesEachQtLevelItsSyslogPriority)
{
    // Critical maps to LOG_ERR, and only fatal goes up to LOG_CRIT.
    const std::pair<QtMsgType, int> cases[] = {
        {QtDebugMsg, LOG_DEBUG},  {QtInfoMsg, LOG_INFO},  {QtWarningMsg, LOG_WARNING},
        {QtCriticalMsg, LOG_ERR}, {QtFatalMsg, LOG_CRIT},
    };
    for (const auto &[type, priority] : cases)
        EXPECT_EQ(SystemLog::priorityFor(type), priority) << "type " << int(type);
}

// Four threads write 200 lines each, 800 in all, while the main thread logs a qt.* line that must
// not be captured. Order across threads is not fixed, so both lists are sorted before comparing.
TEST(SystemLog, CaptureTakesOurLinesFromEveryThreadAndNoOthers)
{
    LogCapture log;
    const QLoggingCategory qtCategory("qt.quillfen.test");
    constexpr int threads = 4;
    constexpr int linesEach = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < linesEach; ++i)
                SystemLog::warning(lcSession(), QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    SystemLog::warning(qtCategory, QStringLiteral("not ours"));
    for (auto &writer : writers)
        writer.join();

    QStringList expected;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < linesEach; ++i)
            expected << QStringLiteral("thread %1 line %2").arg(t).arg(i);
    QStringList lines = log.lines();
    lines.sort();
    expected.sort();
    EXPECT_EQ(lines.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
}

// A datagram socket of the test's own that the child's syslog(3) writes to.
class LogSocket
{
public:
    // The socket does not block, so drain's recv returns an error once the queue is empty. The
    // path must fit sun_path with room for its terminating zero; otherwise m_bound stays false.
    explicit LogSocket(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || size_t(m_path.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, m_path.constData(), size_t(m_path.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~LogSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isBound() const { return m_bound; }
    const QByteArray &path() const { return m_path; }
    // Takes what has come; the child blocks once a few datagrams wait.
    void drain()
    {
        char buffer[4096];
        ssize_t n;
        // The loop ends at the first failing recv, which is EAGAIN once nothing waits.
        while ((n = ::recv(m_fd, buffer, sizeof buffer, 0)) >= 0)
            m_datagrams << QString::fromUtf8(buffer, int(n));
    }
    const QStringList &datagrams() const { return m_datagrams; }

private:
    QByteArray m_path;
    int m_fd = -1;
    bool m_bound = false;
    QStringList m_datagrams;
};

struct Line {
    const char *category;
    const char *level;
    QString text;
    // qtType is the number the child's earlier handler prints for a line that is not ours.
    int priority; // -1: not ours, for the handler before; -2: silenced
    int qtType;
};

// Each level of ours, texts that quoting or a format would change, a level
// that the rules silence, and Qt's own categories.
const std::vector<Line> &lines()
{
    // The quillfen.tray warning is switched off through QT_LOGGING_RULES in runChild, so it must
    // appear nowhere.
    static const std::vector<Line> table = {
        {"quillfen.session", "debug", QStringLiteral("Quillfen: a debug line"), LOG_DEBUG, QtDebugMsg},
        {"quillfen.session", "info", QStringLiteral("Quillfen: \"quoted\" 100% %s %n done "), LOG_INFO, QtInfoMsg},
        {"quillfen.defaults", "warning", QStringLiteral("Quillfen: d\u00e9j\u00e0 \u2014 vu"), LOG_WARNING,
         QtWarningMsg},
        {"quillfen.defaults", "critical", QStringLiteral("Quillfen: a\tcritical line"), LOG_ERR, QtCriticalMsg},
        {"quillfen.tray", "info", QStringLiteral("Quillfen: tray info"), LOG_INFO, QtInfoMsg},
        {"quillfen.tray", "warning", QStringLiteral("Quillfen: silenced by the rules"), -2, QtWarningMsg},
        {"qt.qpa.test", "warning", QStringLiteral("Qt's own warning"), -1, QtWarningMsg},
        {"default", "info", QStringLiteral("an uncategorised line"), -1, QtInfoMsg},
    };
    return table;
}

struct ChildRun {
    int exitCode = -1;
    QStringList datagrams;
    QString standardOutput;
    QByteArray standardError;
    qint64 pid = 0;
};

// Runs the child on the lines, its standard error a pipe or a terminal.
ChildRun runChild(bool terminal)
{
    ChildRun run;
    QTemporaryDir folder;
    LogSocket socket(folder.filePath(QStringLiteral("log")));
    if (!socket.isBound())
        return run;
    int master = -1;
    int slave = -1;
    if (terminal) {
        termios raw{};
        cfmakeraw(&raw);
        // Raw mode, so the terminal does not turn '\n' into "\r\n" and the echoed bytes compare
        // exactly.
        if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
            return run;
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    }

    QStringList arguments{QFile::decodeName(socket.path())};
    for (const Line &line : lines())
        arguments << QString::fromLatin1(line.category) << QString::fromLatin1(line.level) << line.text;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quillfen.tray.warning=false"));
    child.setProcessEnvironment(environment);
    if (terminal)
        child.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    child.start(QStringLiteral(SYSTEMLOG_CHILD), arguments);
    // Closes the parent's copy of the terminal's slave end, so once the child has exited, reading
    // the master ends instead of waiting.
    if (slave >= 0)
        ::close(slave);
    if (!child.waitForStarted())
        return run;
    run.pid = child.processId();
    QElapsedTimer waited;
    waited.start();
    // Drains while waiting, up to 30 seconds, because the child blocks once a few datagrams pile
    // up.
    while (!child.waitForFinished(20) && waited.elapsed() < 30000)
        socket.drain();
    socket.drain();
    const bool exited = child.state() == QProcess::NotRunning && child.exitStatus() == QProcess::NormalExit;
    // A crash or a child still running after the wait both give -1.
    run.exitCode = exited ? child.exitCode() : -1;
    run.datagrams = socket.datagrams();
    run.standardOutput = QString::fromUtf8(child.readAllStandardOutput());
    if (terminal) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            run.standardError.append(buffer, int(n));
        ::close(master);
    } else {
        run.standardError = child.readAllStandardError();
    }
    return run;
}

class SystemLogProcess : public ::testing::TestWithParam<bool>
{
};

TEST_P(SystemLogProcess, SendsOurLinesToSyslogWithTheirPriorityAndQtsToTheHandlerBefore)
{
    const bool terminal = GetParam();
    const ChildRun run = runChild(terminal);
    // 77 is the child's code for having no mount namespace to take /dev/log.
    if (run.exitCode == 77)
        GTEST_SKIP() << "no mount namespace here to stand in for /dev/log";
    ASSERT_EQ(run.exitCode, 0);

    QStringList expectedDatagrams;
    QString expectedOutput;
    QByteArray expectedEcho;
    for (const Line &line : lines()) {
        if (line.priority >= 0) {
            // For example, with LOG_USER 8 and LOG_INFO 6, an info line becomes "<14>
            // quillfen[pid]: text".
            expectedDatagrams
                << QStringLiteral("<%1> quillfen[%2]: %3").arg(LOG_USER | line.priority).arg(run.pid).arg(line.text);
            // On a terminal, each of our lines is also echoed as its text and a newline.
            expectedEcho += line.text.toUtf8() + '\n';
        } else if (line.priority == -1) {
            expectedOutput +=
                QStringLiteral("%1 %2 %3\n").arg(line.qtType).arg(QString::fromLatin1(line.category), line.text);
        }
    }
    // The time stamp between the priority and the name is the machine's.
    static const QRegularExpression stamp(QStringLiteral("^(<\\d+>)[A-Z][a-z]{2} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d( )"));
    QStringList datagrams;
    for (const QString &datagram : run.datagrams) {
        EXPECT_TRUE(stamp.match(datagram).hasMatch()) << qPrintable(datagram);
        datagrams << QString(datagram).replace(stamp, QStringLiteral("\\1\\2"));
    }
    EXPECT_EQ(datagrams.join(u'\n').toStdString(), expectedDatagrams.join(u'\n').toStdString());
    EXPECT_EQ(run.standardOutput.toStdString(), expectedOutput.toStdString());
    // Through a pipe, standard error must stay empty.
    EXPECT_EQ(run.standardError.toStdString(), terminal ? expectedEcho.toStdString() : std::string());
}

// Names the two runs Pipe and Terminal after the parameter.
INSTANTIATE_TEST_SUITE_P(StandardError, SystemLogProcess, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Terminal" : "Pipe"; });

} // namespace
