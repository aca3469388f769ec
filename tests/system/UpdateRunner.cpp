// Stands for the application in the end-to-end update test: runs one update
// with the given site, folders and key, prints each alert as a line
// "ALERT<tab>title<tab>message", holds "Update Ready" open until a line
// arrives on standard input, and quits when the run asks it to. Its log lines
// go to standard error.
#include "platform/SystemLog.h"
#include "system/AutoUpdater.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SystemLog::setSinkForTesting([](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: update_runner image sha sig tmp support destination public-key\n");
        return 2;
    }
    AutoUpdater::Options options = AutoUpdater::defaultOptions(
        [](const QString &title, const QString &message) {
            std::printf("ALERT\t%s\t%s\n", qPrintable(title), qPrintable(message));
            std::fflush(stdout);
            if (title == QLatin1String("Update Ready")) {
                std::string line;
                std::getline(std::cin, line);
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
    AutoUpdater::updateLocal(false, options);
    return app.exec();
}
