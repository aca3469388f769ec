#pragma once

#include <QString>

// Writes a report file when the process dies of a fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) or of std::terminate. The handler runs on
// an alternate stack (so a stack overflow is caught too), makes only
// async-signal-safe calls, and then restores the default action and raises
// the signal again, so that the system's core-dump handling still sees the
// crash.
//
// The report is a small text file: the signal, the thread, the raw frame
// addresses, the process's memory map (its loaded modules and their load
// addresses), the release, the session and the time. It is written as
// "<session>.crash.tmp" and renamed to "<session>.crash" once complete.
namespace CrashCapture
{

struct Config {
    QString reportDirectory;
    QString release;
    QString sessionId;
};

// Installs the handlers once per process; later calls change nothing and
// return false. False, too, when the folder cannot be made.
bool install(const Config &config);
bool isInstalled();

// For tests: called while the report is being written, between its header
// and its frames.
void setWriteHookForTesting(void (*hook)());

} // namespace CrashCapture
