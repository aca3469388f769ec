/*
 * Sends SIGTERM, SIGINT and SIGHUP to this process one at a time and checks that the watcher's
 * terminationRequested signal reports each of them, in the order they were sent.
 */
#include "platform/TerminationSignals.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

TEST(TerminationSignals, EachSignalArrivesOnTheEventLoop)
{
    TerminationSignals watcher;
    QList<int> received;
    QObject::connect(&watcher, &TerminationSignals::terminationRequested, [&](int sig) { received << sig; });
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ::kill(::getpid(), sig);
        ASSERT_TRUE(waitUntil([&] { return received.contains(sig); })) << sig;
    }
    EXPECT_EQ(received, (QList<int>{SIGTERM, SIGINT, SIGHUP}));
}
