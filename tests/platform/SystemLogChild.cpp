// A child process for the system log's tests. In a mount namespace of its own,
// the socket named by its first argument stands in for /dev/log. It installs a
// handler that prints what reaches it on standard output, then the system
// log's handler over it, and logs each line of the arguments that follow, as
// triples of category, level and text. Exits with 77 where it cannot take
// /dev/log.
#include "platform/SystemLog.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace
{

bool takeDevLog(const char *socket)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // A /dev of our own: the machine's log socket, if it has one, stays untouched.
    if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
        return false;
    const int fd = ::open("/dev/log", O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return ::mount(socket, "/dev/log", nullptr, MS_BIND, nullptr) == 0;
}

void printPrevious(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    std::printf("%d %s %s\n", int(type), context.category ? context.category : "(none)", qPrintable(message));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2 || (argc - 2) % 3 != 0)
        return 2;
    if (!takeDevLog(argv[1]))
        return 77;
    qInstallMessageHandler(printPrevious);
    SystemLog::installMessageHandler();
    QCoreApplication app(argc, argv);

    std::vector<std::unique_ptr<QLoggingCategory>> categories;
    for (int i = 2; i + 2 < argc; i += 3) {
        // The name stays in argv, which outlives the category.
        const auto &category = *categories.emplace_back(std::make_unique<QLoggingCategory>(argv[i]));
        const char *level = argv[i + 1];
        const QString text = QString::fromUtf8(argv[i + 2]);
        if (std::strcmp(level, "debug") == 0)
            SystemLog::debug(category, text);
        else if (std::strcmp(level, "info") == 0)
            SystemLog::info(category, text);
        else if (std::strcmp(level, "warning") == 0)
            SystemLog::warning(category, text);
        else if (std::strcmp(level, "critical") == 0)
            SystemLog::critical(category, text);
        else
            return 2;
    }
    return 0;
}
