// Writes values into a defaults database as fast as it can until it is
// killed. Every value carries its own length and checksum, so a reader can
// tell a whole value from a torn one.
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    UserDefaults defaults(QString::fromLocal8Bit(argv[1]));
    for (qint64 i = 0;; ++i) {
        // Ready once two whole rounds are stored, so every kill finds some.
        if (i == 2) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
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
