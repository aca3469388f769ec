#include "platform/SystemLog.h"

#include <mutex>

#include <syslog.h>
#include <unistd.h>

namespace {
std::mutex sinkMutex;
std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> fn;
    return fn;
}
} // namespace

void SystemLog::write(const QString &line)
{
    {
        std::lock_guard lock(sinkMutex);
        if (auto &fn = sink()) {
            fn(line);
            return;
        }
    }
    static const bool opened = [] {
        openlog("quillfen", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    const QByteArray utf8 = line.toUtf8();
    syslog(LOG_NOTICE, "%s", utf8.constData());
    if (isatty(STDERR_FILENO)) {
        const QByteArray withNewline = utf8 + '\n';
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, withNewline.constData(), withNewline.size());
    }
}

void SystemLog::setSinkForTesting(std::function<void(const QString &)> fn)
{
    std::lock_guard lock(sinkMutex);
    sink() = std::move(fn);
}
