// Writes into a defaults database as fast as it can until it is killed.
//
// "values": every value carries its own length and checksum, so a reader can
// tell a whole value from a torn one.
// "states": states of several keys written together, each key naming the
// round it belongs to, so a reader can tell a whole state from half of one.
// "confirmed": goes on from the counter it finds, and after each change that
// the store says it has stored prints "confirmed N".
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace
{

void ready()
{
    std::printf("ready\n");
    std::fflush(stdout);
}

[[noreturn]] void writeValues(UserDefaults &defaults)
{
    for (qint64 i = 0;; ++i) {
        // Ready once two whole rounds are stored, so every kill finds some.
        if (i == 2 && defaults.flush())
            ready();
        const int key = int(i % 64);
        QByteArray payload(512 + int(i % 4096), char('a' + i % 26));
        payload.prepend(QByteArray::number(i) + ':');
        const QByteArray sum = QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex();
        defaults.setData(QStringLiteral("data.%1").arg(key), payload + '|' + sum);
        defaults.setString(QStringLiteral("text.%1").arg(key), QString::fromLatin1(payload + '|' + sum));
        defaults.setArray(QStringLiteral("array.%1").arg(key), {i, QString::fromLatin1(sum), QByteArray(payload)});
        defaults.setInteger(QStringLiteral("counter"), i);
    }
}

[[noreturn]] void writeStates(UserDefaults &defaults)
{
    for (qint64 i = 1;; ++i) {
        if (i == 3 && defaults.flush())
            ready();
        UserDefaults::Changes interval;
        if (i % 7 == 0)
            interval.remove("interval.remaining").remove("interval.paused").remove("interval.start");
        else
            interval.setInteger("interval.remaining", i)
                .setBool("interval.paused", i % 2)
                .setDouble("interval.start", double(i) + 0.5);
        defaults.apply(interval);

        UserDefaults::Changes control;
        control.setString("control.id", QStringLiteral("id-%1").arg(i))
            .setString("control.action", QStringLiteral("resume-work"))
            .setDouble("control.issuedAt", double(i))
            .setString("control.deviceID", QStringLiteral("device-%1").arg(i));
        if (i % 3 == 0)
            control.remove("control.cycleStartedAt");
        else
            control.setDouble("control.cycleStartedAt", double(i) + 0.25);
        control.setInteger("control.workDurationSeconds", i)
            .setInteger("control.remainingSeconds", -i)
            .setBool("control.paused", i % 2)
            .setData("control.padding", QByteArray(int(i % 2048), 'p'));
        defaults.apply(control);
        defaults.setInteger("counter", i);
    }
}

[[noreturn]] void writeConfirmed(UserDefaults &defaults)
{
    qint64 i = defaults.integer("counter");
    std::printf("ready %lld\n", i);
    std::fflush(stdout);
    for (;;) {
        ++i;
        UserDefaults::Changes changes;
        changes.setInteger(QStringLiteral("k%1").arg(i % 16), i)
            .setData(QStringLiteral("blob%1").arg(i % 4), QByteArray(256 + int(i % 2048), char('a' + i % 26)))
            .setInteger("counter", i);
        defaults.apply(changes);
        if (defaults.flush(200)) {
            std::printf("confirmed %lld\n", i);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    // As the application does: past a file-size limit a write fails instead.
    std::signal(SIGXFSZ, SIG_IGN);
    UserDefaults defaults(QString::fromLocal8Bit(argv[2]));
    if (std::strcmp(argv[1], "confirmed") == 0)
        writeConfirmed(defaults);
    if (std::strcmp(argv[1], "states") == 0)
        writeStates(defaults);
    writeValues(defaults);
}
