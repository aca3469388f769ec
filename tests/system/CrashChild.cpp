// A child process for the crash reporter's tests: starts the reporter as the
// application does, then either crashes in the way its argument names or, with
// "start", runs the transport and quits cleanly; with "quit", quits when a
// line arrives on its standard input, whatever the transport is doing; with
// "wait", waits to be killed. Its log lines go to standard error.
#include "platform/SystemLog.h"
#include "system/BugReporting.h"
#include "system/CrashCapture.h"
#include "system/CrashReporter.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace
{

// Volatile, so that the compiler cannot see the null and turn the store into a trap.
int *volatile nowhere = nullptr;
volatile int recursionLimit = 1 << 30;

[[gnu::noinline]] void crashByNullPointer()
{
    *nowhere = 42;
}

[[gnu::noinline]] void crashByAbort()
{
    std::abort();
}

// CRASH_CHILD_EXCEPTION_TEXT, when set, is the exception's message.
[[gnu::noinline]] void crashByUncaughtException()
{
    const char *text = std::getenv("CRASH_CHILD_EXCEPTION_TEXT");
    throw std::runtime_error(text ? text : "no way out");
}

[[gnu::noinline]] int crashByStackOverflow(int depth)
{
    volatile char pad[2048];
    pad[0] = char(depth);
    if (depth > recursionLimit)
        return pad[0];
    return crashByStackOverflow(depth + 1) + pad[0];
}

void crashWhileWritingTheReport()
{
    *nowhere = 7;
}

} // namespace

int main(int argc, char *argv[])
{
    const char *mode = argc > 1 ? argv[1] : "start";
    SystemLog::setSinkForTesting([](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    BugReporting::start();
    if (std::strcmp(mode, "start") == 0) {
        QCoreApplication app(argc, argv);
        if (!CrashReporter::isRunning()) {
            std::puts("not running");
            return 0;
        }
        std::puts("running");
        return CrashReporter::waitForTransport(60000) ? 0 : 3;
    }
    if (std::strcmp(mode, "quit") == 0) {
        QCoreApplication app(argc, argv);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        return app.exec();
    }
    if (std::strcmp(mode, "wait") == 0) {
        std::puts("waiting");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    if (!CrashReporter::isRunning())
        return 4;
    if (std::strcmp(mode, "null") == 0)
        crashByNullPointer();
    else if (std::strcmp(mode, "abort") == 0)
        crashByAbort();
    else if (std::strcmp(mode, "exception") == 0)
        crashByUncaughtException();
    else if (std::strcmp(mode, "overflow") == 0)
        return crashByStackOverflow(0);
    else if (std::strcmp(mode, "fault-in-report") == 0) {
        CrashCapture::setWriteHookForTesting(crashWhileWritingTheReport);
        crashByNullPointer();
    }
    return 5;
}
