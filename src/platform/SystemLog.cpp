/*
 * Sends Qt log messages whose category carries the application's prefix to syslog, with a priority
 * that follows the message type, through a process-wide message handler installed once. Messages
 * of other categories go on to the handler that was in place before. The level wrappers apply the
 * category's enabled test themselves, then log through a QMessageLogger that carries only the
 * category's name. Tests can swap syslog for a sink function, which sits behind a mutex shared
 * with the handler.
 */
#include "platform/SystemLog.h"

#include <QDebug>

#include <atomic>
#include <cstring>
#include <mutex>

#include <syslog.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDefaults, "quillfen.defaults")
Q_LOGGING_CATEGORY(lcSession, "quillfen.session")
Q_LOGGING_CATEGORY(lcTray, "quillfen.tray")

namespace
{

using Sink = std::function<void(int, const QString &)>;

// Guards the sink while tests replace it and while the handler calls it, so a sink is never
// swapped during a call.
std::mutex sinkMutex;
Sink &sink()
{
    // A function-local static is built on first use, so a message logged early in the process
    // still finds it constructed.
    static Sink fn;
    return fn;
}

// Atomic because the handler reads it on whichever thread logs, while installMessageHandler writes
// it once.
std::atomic<QtMessageHandler> previousHandler{nullptr};

void writeToSystemLog(int priority, const QString &line)
{
    // openlog runs once, on the first line written; static initialisation makes that single call
    // thread-safe, and LOG_PID adds the process id to each entry.
    static const bool opened = [] {
        openlog("quillfen", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    const QByteArray utf8 = line.toUtf8();
    syslog(priority, "%s", utf8.constData());
    // The echo goes to standard error only when that is a terminal; the raw write() bypasses
    // buffered streams, and its result is ignored.
    if (isatty(STDERR_FILENO)) {
        const QByteArray withNewline = utf8 + '\n';
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, withNewline.constData(), withNewline.size());
    }
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Messages of other categories, Qt's own among them, go to the earlier handler when there is
    // one, and go nowhere here otherwise.
    if (!SystemLog::isOurCategory(context.category)) {
        if (const QtMessageHandler previous = previousHandler.load())
            previous(type, context, message);
        return;
    }
    const int priority = SystemLog::priorityFor(type);
    {
        // The sink is called with the lock still held, so a sink must not log through these
        // categories itself, because the mutex is not recursive.
        std::lock_guard lock(sinkMutex);
        if (auto &fn = sink()) {
            fn(priority, message);
            return;
        }
    }
    writeToSystemLog(priority, message);
}

void logLine(QtMsgType type, const QLoggingCategory &category, const QString &line)
{
    // This test is what applies QT_LOGGING_RULES, since the logger below carries only the
    // category's name and does not filter on its own.
    if (!category.isEnabled(type))
        return;
    // There is no file, line or function here; the context carries just the category name, which
    // isOurCategory matches on.
    const QMessageLogger logger(nullptr, 0, nullptr, category.categoryName());
    // QtCriticalMsg and every other type, QtFatalMsg among them, go out as critical, so nothing
    // logged here aborts the process.
    QDebug stream = type == QtDebugMsg     ? logger.debug()
                    : type == QtInfoMsg    ? logger.info()
                    : type == QtWarningMsg ? logger.warning()
                                           : logger.critical();
    // noquote and nospace keep the line exactly as given: no quotes around it and no spaces added.
    stream.noquote().nospace() << line;
}

} // namespace

void SystemLog::debug(const QLoggingCategory &category, const QString &line)
{
    logLine(QtDebugMsg, category, line);
}

void SystemLog::info(const QLoggingCategory &category, const QString &line)
{
    logLine(QtInfoMsg, category, line);
}

void SystemLog::warning(const QLoggingCategory &category, const QString &line)
{
    logLine(QtWarningMsg, category, line);
}

void SystemLog::critical(const QLoggingCategory &category, const QString &line)
{
    logLine(QtCriticalMsg, category, line);
}

int SystemLog::priorityFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtInfoMsg:
        return LOG_INFO;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_ERR;
    case QtFatalMsg:
        return LOG_CRIT;
    }
    // Reached only for a type value outside the enum.
    return LOG_WARNING;
}

bool SystemLog::isOurCategory(const char *category)
{
    static constexpr char prefix[] = "quillfen.";
    // Compares only the prefix's characters, without its terminating zero, so any category that
    // begins with the prefix matches; a null category never does.
    return category && std::strncmp(category, prefix, sizeof prefix - 1) == 0;
}

void SystemLog::installMessageHandler()
{
    static std::once_flag once;
    // A second install would record handleMessage as its own predecessor, and lines of other
    // categories would then recurse into it.
    std::call_once(once, [] {
        // Stored before the handler is in place, which may be called at once
        // from another thread.
        previousHandler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(handleMessage);
    });
}

void SystemLog::setSinkForTesting(std::function<void(const QString &)> fn)
{
    // An empty function becomes an empty sink, not a wrapper around nothing, so the handler's test
    // on the sink fails and lines go back to syslog.
    if (!fn) {
        setPrioritySinkForTesting({});
        return;
    }
    setPrioritySinkForTesting([fn = std::move(fn)](int, const QString &line) { fn(line); });
}

void SystemLog::setPrioritySinkForTesting(std::function<void(int priority, const QString &)> fn)
{
    // The handler is installed first, so the sink receives lines logged as soon as this call
    // returns.
    installMessageHandler();
    std::lock_guard lock(sinkMutex);
    sink() = std::move(fn);
}
