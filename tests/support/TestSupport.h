#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

class QProcess;
class QProcessEnvironment;

// Collects what is written to the system log while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &fragment) const;

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Sets the clock while it lives; advance() moves it on.
class FixedClock
{
public:
    explicit FixedClock(QDateTime now);
    ~FixedClock();
    void set(QDateTime now);
    void advance(qint64 seconds);
    QDateTime now() const;

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
};

// Drives the monotonic clock while it lives: it stands still until advance()
// moves it on.
class SteppedMonotonicClock
{
public:
    SteppedMonotonicClock();
    ~SteppedMonotonicClock();
    void advance(qint64 milliseconds);

private:
    std::atomic<qint64> m_now{1'000'000};
};

// Runs the event loop until the condition holds or the time-out passes.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);

// Puts the process into a time zone, whatever the environment it was started
// in; meant for a namespace-scope initialiser, before anything reads the zone.
bool useTimeZone(const char *zone);

// Runs fn on a thread of its own that file modes bind even when the tests run
// as root (which may otherwise write into a read-only folder), and waits for
// it. Threads that fn starts inherit this.
void runBoundByFileModes(const std::function<void()> &fn);

// A folder on a disk that the test fills and frees: a small tmpfs of its own
// where the test may mount one, else a limit on the size of the files this
// process writes, past which a write fails as on a full disk (EFBIG in place
// of ENOSPC).
class FillableDisk
{
public:
    // size: of the tmpfs, as mount(8) takes it.
    explicit FillableDisk(const QString &folder, const char *size = "256k");
    ~FillableDisk();
    FillableDisk(const FillableDisk &) = delete;
    FillableDisk &operator=(const FillableDisk &) = delete;

    bool isTmpfs() const { return m_mounted; }
    // The error a write meets on the filled disk.
    int fullError() const;
    void fill();
    void free();

private:
    QString m_folder;
    bool m_mounted = false;
    bool m_limited = false;
    unsigned long m_limit[2] = {};
};

// Starts a private Xvfb with one screen of that geometry ("1024x768x24") and
// gives its display (":N"), or an empty string where none starts.
QString startXvfb(QProcess &server, const QString &screen);

// The environment of a Qt program on that X display. Under the sanitizers it
// lifts the strict string checks: libxkbcommon-x11 hands strndup() a keymap
// name without its NUL, which they take for an overflow.
void useX11Display(QProcessEnvironment &env, const QString &display);

// Puts a file named like each of the libraries into folder, which becomes the
// first place where env's dynamic loader looks: the library is found there and
// cannot be loaded.
void useUnloadableLibraries(QProcessEnvironment &env, const QString &folder, const QStringList &names);
