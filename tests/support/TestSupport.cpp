/*
 * Test fixtures that swap process-wide hooks, limits and environment for the length of a test.
 * LogCapture, FixedClock and SteppedMonotonicClock each install a hook with SystemLog or Clock in
 * the constructor and clear it in the destructor, so a second one of a kind replaces the first's
 * hook, and whichever is destroyed first clears it. FillableDisk's fill() and free() work as a
 * pair, and the display startXvfb returns is what useX11Display expects.
 */
#include "support/TestSupport.h"

#include "core/Clock.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <ctime>

#include <thread>

#include <cerrno>
#include <csignal>

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

LogCapture::LogCapture()
{
    // The sink may be called from any thread that logs, so appends take the same mutex that
    // lines() and contains() take.
    SystemLog::setSinkForTesting([this](const QString &line) {
        std::lock_guard lock(m_mutex);
        m_lines << line;
    });
}

LogCapture::~LogCapture()
{
    // Clearing the sink keeps the log from calling a lambda that still holds this destroyed
    // object.
    SystemLog::setSinkForTesting({});
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString &fragment) const
{
    std::lock_guard lock(m_mutex);
    for (const QString &line : m_lines)
        if (line.contains(fragment))
            return true;
    return false;
}

FixedClock::FixedClock(QDateTime now) : m_now(std::move(now))
{
    // The source goes through now(), which takes the mutex, so set() and advance() from the test
    // are seen by readers on other threads.
    Clock::setSourceForTesting([this] { return this->now(); });
}

FixedClock::~FixedClock()
{
    Clock::setSourceForTesting({});
}

void FixedClock::set(QDateTime now)
{
    std::lock_guard lock(m_mutex);
    m_now = std::move(now);
}

void FixedClock::advance(qint64 seconds)
{
    std::lock_guard lock(m_mutex);
    m_now = m_now.addSecs(seconds);
}

QDateTime FixedClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

SteppedMonotonicClock::SteppedMonotonicClock()
{
    Clock::setMonotonicSourceForTesting([this] { return m_now.load(); });
}

SteppedMonotonicClock::~SteppedMonotonicClock()
{
    Clock::setMonotonicSourceForTesting({});
}

void SteppedMonotonicClock::advance(qint64 milliseconds)
{
    m_now += milliseconds;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before the timer, so one that already holds returns true even with
    // a zero timeout.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Processing events lets queued work, such as QProcess output, arrive between checks; the
        // short sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void runBoundByFileModes(const std::function<void()> &fn)
{
    // fn is captured by reference; the join below keeps it alive for the whole run.
    std::thread worker([&fn] {
        // Capabilities belong to the thread: dropping the ones that pass over
        // file modes leaves the rest of the test process as it was.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) == 0) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                // Each capability is cleared from both the effective and the permitted set, so it
                // cannot be raised again.
                data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
                data[CAP_TO_INDEX(cap)].permitted &= ~CAP_TO_MASK(cap);
            }
            syscall(SYS_capset, &header, data);
        }
        fn();
    });
    worker.join();
}

FillableDisk::FillableDisk(const QString &folder, const char *size) : m_folder(folder)
{
    QDir().mkpath(folder);
    // Not where mounting is not allowed (a container): the limit stands in.
    const QByteArray options = QByteArray("size=") + size + ",mode=0700";
    m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

FillableDisk::~FillableDisk()
{
    free();
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

int FillableDisk::fullError() const
{
    return m_mounted ? ENOSPC : EFBIG;
}

void FillableDisk::fill()
{
    if (m_mounted) {
        QFile filler(m_folder + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'f');
        // Unbuffered 4096-byte writes go on until one comes back short or fails, which happens
        // once the tmpfs is full.
        while (filler.write(block) == block.size()) {
        }
        return;
    }
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    m_limit[0] = limit.rlim_cur;
    m_limit[1] = limit.rlim_max;
    // A soft limit of 0 makes any write that extends a file fail; the hard limit is kept so free()
    // can raise the soft one again.
    const rlimit none{0, limit.rlim_max};
    m_limited = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
}

void FillableDisk::free()
{
    if (m_mounted)
        QFile::remove(m_folder + QStringLiteral("/filler"));
    if (m_limited) {
        const rlimit old{m_limit[0], m_limit[1]};
        ::setrlimit(RLIMIT_FSIZE, &old);
    }
    m_limited = false;
}

QString startXvfb(QProcess &server, const QString &screen)
{
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // -displayfd 1 makes Xvfb print its display number on standard output once it is ready;
    // waitUntil processes events so that line can arrive.
    if (!server.waitForStarted(10000) || !waitUntil([&] { return server.canReadLine(); }, 20000))
        return {};
    // Example: the server prints "42\n", which gives ":42".
    return QStringLiteral(":") + QString::fromUtf8(server.readLine()).trimmed();
}

void useX11Display(QProcessEnvironment &env, const QString &display)
{
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
}

void useUnloadableLibraries(QProcessEnvironment &env, const QString &folder, const QStringList &names)
{
    QDir().mkpath(folder);
    for (const QString &name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly))
            file.write("not a shared object\n");
    }
    const QString searched = env.value(QStringLiteral("LD_LIBRARY_PATH"));
    // Example: LD_LIBRARY_PATH "/usr/lib/x" and folder "/tmp/f" give "/tmp/f:/usr/lib/x"; unset or
    // empty, it becomes "/tmp/f".
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), searched.isEmpty() ? folder : folder + QLatin1Char(':') + searched);
}

bool useTimeZone(const char *zone)
{
    qputenv("TZ", zone);
    // tzset() makes the C library read TZ again; the constant true lets the call initialise a
    // namespace-scope variable.
    tzset();
    return true;
}
