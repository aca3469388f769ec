/*
 * Turns termination signals into a Qt signal by the self-pipe pattern over a Unix socket pair. The
 * signal handler writes the signal number as one byte into one end, and a QSocketNotifier on the
 * other end wakes the event loop, which reads that byte and emits terminationRequested.
 */
#include "platform/TerminationSignals.h"

#include "platform/SystemLog.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// File scope lets the context-free handler reach it: the handler writes into index 0 and the event
// loop reads from index 1.
int signalSockets[2] = {-1, -1};
constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signalNumber)
{
    // The handled signal numbers fit in one byte; write() is async-signal-safe, and a failed write
    // loses only that one signal.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] auto n = ::write(signalSockets[0], &byte, 1);
}
} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    // On failure no handlers are installed, so these signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0) {
        SystemLog::warning(lcSession(), QStringLiteral("Quillfen: no termination signal handling (socketpair failed)"));
        return;
    }
    m_notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted, so the rest of the program does
    // not see EINTR from them.
    action.sa_flags = SA_RESTART;
    for (int sig : handledSignals)
        sigaction(sig, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Default actions come back before the sockets close, so a late signal never writes into a
    // closed descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (int sig : handledSignals)
        sigaction(sig, &action, nullptr);
    for (int &fd : signalSockets) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::readSignal()
{
    unsigned char byte = 0;
    if (::read(signalSockets[1], &byte, 1) == 1)
        emit terminationRequested(byte);
}
