#pragma once

#include "system/UpdateTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Replaces the installed application with the latest published release: the
// digest file, the download checked against it, the staged and validated
// application, the pending state and the swap script, which finishes the
// install once the application has quit. A run keeps all it needs in its own
// values; the only state between runs is whether one is under way.
namespace AutoUpdater
{

struct Options {
    QUrl imageURL;
    QUrl shaURL;
    QUrl signatureURL;
    // Where the run's workspace is made.
    QString temporaryDirectory;
    // Holds the installed-release state file "current.sha256".
    QString supportDirectory;
    // The installed tree that the swap script replaces.
    QString destination;
    // The base64 text of the Ed25519 public key that signs releases.
    QByteArray publicKey;
    // The process the swap script waits for.
    qint64 processId = 0;
    int metadataTimeoutMs = 30000;
    int downloadTimeoutMs = 120000;
    // A release is about 2 MB; a reply larger than this is refused.
    qint64 maxDownloadBytes = qint64(64) * 1024 * 1024;
    // Called on the main thread; modal: returns once the alert is dismissed.
    std::function<void(const QString &title, const QString &message)> showAlertNow;
    // Asks the application to quit; called on the main thread.
    std::function<void()> terminate;
};

// The configured addresses and folders, the built-in key and this process.
// The two functions are the application's.
Options defaultOptions(std::function<void(const QString &, const QString &)> showAlertNow,
                       std::function<void()> terminate);

// Starts a run on a worker thread and returns at once. A silent run shows no
// alert. While a run is under way a second one is refused with an alert.
// When the application quits, a run not yet handed over stops: its requests
// are aborted and its workspace removed before the application goes on.
// A run first removes the workspaces that earlier runs left.
void updateLocal(bool silent, Options options);
bool isRunInProgress();

// The run's pieces that a platform's layer and the tests use.
bool isValidSHA256(const QString &text);
// The first word of a digest file, when it is 64 hexadecimal digits.
std::optional<QString> digestFromFile(const QByteArray &body);
// Runs a program to its end, both outputs captured in full.
ProcessResult runProcess(const QString &executable, const QStringList &arguments);
// The pending-state text: the digest as received, a line feed, the timestamp.
QByteArray pendingStateText(const RemoteRelease &release);

} // namespace AutoUpdater
