// Stands for the application in the end-to-end update test: takes the
// one-copy lock as the application does, runs one update with the given site,
// folders and key, prints each alert as a line "ALERT<tab>title<tab>message",
// holds "Update Ready" open (in a nested event loop, as a modal alert does)
// until a line arrives on standard input, quits on the line "quit" at any time
// or on SIGTERM, and quits when the run asks it to. Its log lines go to
// standard error. UPDATE_RUNNER_MAX_DOWNLOAD_MB sets the download limit.
#include "platform/SingleInstance.h"
#include "platform/SystemLog.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "system/AutoUpdater.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace
{

QEventLoop *alertLoop = nullptr;

void readCommand()
{
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    const QByteArray line = n > 0 ? QByteArray(buffer, int(n)).trimmed() : QByteArray("quit");
    if (line == "quit")
        QCoreApplication::quit();
    else if (alertLoop)
        alertLoop->quit();
}

} // namespace

int main(int argc, char **argv)
{
    const SingleInstance instance(QFileInfo(UserDefaults::standardDatabasePath()).path());
    if (!instance.isFirst()) {
        std::fprintf(stderr, "already running\n");
        return 3;
    }
    QCoreApplication app(argc, argv);
    SystemLog::setSinkForTesting([](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: update_runner image sha sig tmp support destination public-key\n");
        return 2;
    }
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &app, [] { QCoreApplication::quit(); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, readCommand);

    AutoUpdater::Options options = AutoUpdater::defaultOptions(
        [](const QString &title, const QString &message) {
            std::printf("ALERT\t%s\t%s\n", qPrintable(title), qPrintable(message));
            std::fflush(stdout);
            if (title == QLatin1String("Update Ready")) {
                QEventLoop loop;
                alertLoop = &loop;
                loop.exec();
                alertLoop = nullptr;
            }
        },
        [] { QCoreApplication::quit(); });
    options.imageURL = QUrl(args.at(1));
    options.shaURL = QUrl(args.at(2));
    options.signatureURL = QUrl(args.at(3));
    options.temporaryDirectory = args.at(4);
    options.supportDirectory = args.at(5);
    options.destination = args.at(6);
    options.publicKey = args.at(7).toLatin1();
    // For a large reply that lasts: the limit in MB.
    if (qEnvironmentVariableIsSet("UPDATE_RUNNER_MAX_DOWNLOAD_MB"))
        options.maxDownloadBytes = qEnvironmentVariableIntValue("UPDATE_RUNNER_MAX_DOWNLOAD_MB") * qint64(1024 * 1024);
    AutoUpdater::updateLocal(false, options);
    const int status = app.exec();
    std::fprintf(stderr, "runner: event loop ended\n");
    return status;
}
