#pragma once

#include "system/UpdateTypes.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

// What an update run needs of the system it installs on: how a downloaded
// release becomes a staged application, how that is checked, and the script
// that swaps it in after the application has quit. The run itself (download,
// digest, workspace, pending state, hand-over) is the same everywhere.
class UpdatePlatform
{
public:
    virtual ~UpdatePlatform() = default;

    // The downloaded release's file name inside the workspace.
    virtual QString imageFileName() const = 0;
    // The staged application's name inside the workspace.
    virtual QString stagedAppName() const = 0;
    // The downloaded release is the one we signed: checked over its bytes
    // before anything parses them. Failures are logged.
    virtual bool verify(const UpdateWorkspace &workspace) = 0;
    // Opens the verified release and copies the application out of it into
    // the workspace's stagedApp; the download is deleted when it ends,
    // whatever the outcome. Failures are logged.
    virtual bool stage(const UpdateWorkspace &workspace) = 0;
    // The staged application is ours and whole.
    virtual bool validate(const QString &stagedApp) = 0;
    // The fixed text of the swap script.
    virtual QString swapScriptText() const = 0;
};

// What the platform's layer is given by the run.
struct UpdatePlatformOptions {
    QUrl signatureURL;
    QByteArray publicKey;
    int requestTimeoutMs = 30000;
    // Set as the application quits: what runs stops soon after.
    const std::atomic<bool> *cancel = nullptr;
};

std::unique_ptr<UpdatePlatform> makeUpdatePlatform(const UpdatePlatformOptions &options);
