#pragma once

#include <QString>

// Where one update run keeps what it writes, all inside a fresh folder in the
// user's temporary directory.
struct UpdateWorkspace {
    QString root;
    QString downloadedDMG; // the downloaded release file
    QString mountPoint;    // the release opened up while staging
    QString stagedApp;     // the application tree ready to be swapped in
    QString pendingState;
    QString swapScript;
};

// What the digest file announces.
struct RemoteRelease {
    QString sha256;     // as received: 64 hexadecimal digits in either case
    qint64 timestamp{}; // the reply's "Last-Modified" in seconds since 1970, 0 without one
};

// A child process run to completion. (The outputs cannot be called stdout and
// stderr: those are macros of the C library.)
struct ProcessResult {
    qint32 status = -1; // -1 when the child cannot be started
    QString standardOutput;
    QString standardError; // the start error when the child cannot be started
};
