// The real executable's tray item, started from "/" on a private session bus
// whose tray comes only after the application.
#include "platform/PrivateDBus.h"
#include "platform/UserDefaults.h"
#include "platform/gui/FakeWatcher.h"
#include "platform/gui/StatusItem.h"
#include "platform/gui/StatusNotifierItem.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

TEST(TrayProcess, WithNoTraySaysSoOnceAndShowsItsBuiltInPictureWhenATrayComes)
{
    QTemporaryDir home;
    {
        // Flow mode: the icon shows the picture, not the minutes.
        UserDefaults defaults(home.filePath(QStringLiteral(".config/Quillfen/defaults.sqlite3")));
        defaults.setBool(Settings::flowStatusBarKey, true);
    }
    PrivateDBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection panel = bus.connect(QStringLiteral("panel"));
    ASSERT_TRUE(panel.isConnected());
    StatusNotifierItem::registerTypes();

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    app.setProcessEnvironment(env);
    // Nothing to find in the working directory: the picture is built in.
    app.setWorkingDirectory(QStringLiteral("/"));
    app.start(QStringLiteral(QUILLFEN_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted());

    QByteArray errors;
    const QByteArray line = StatusItem::noTrayMessage().toUtf8() + '\n';
    ASSERT_TRUE(waitUntil([&] {
        errors += app.readAllStandardError();
        return errors.contains(line);
    })) << errors.constData();

    QObject watcherObject;
    auto *watcher = new FakeWatcher(&watcherObject);
    ASSERT_TRUE(panel.registerObject(StatusNotifierItem::watcherPath, &watcherObject));
    ASSERT_TRUE(panel.registerService(StatusNotifierItem::watcherService));
    ASSERT_TRUE(waitUntil([&] { return !watcher->items.isEmpty(); }));
    const QString service = watcher->items.first();

    QDBusMessage get =
        QDBusMessage::createMethodCall(service, StatusNotifierItem::itemPath,
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("IconPixmap")});
    const QDBusMessage reply = panel.call(get);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    const auto pixmaps = qdbus_cast<SniPixmapList>(reply.arguments().value(0).value<QDBusVariant>().variant());
    ASSERT_FALSE(pixmaps.isEmpty());
    // The picture's orange knob sits at the top of the dial; the plain ring
    // drawn without a picture has no warm pixel at all.
    const SniPixmap &small = pixmaps.first();
    ASSERT_EQ(small.bytes.size(), small.width * small.height * 4);
    int warm = 0;
    for (qsizetype i = 0; i + 3 < small.bytes.size(); i += 4) {
        const auto alpha = uchar(small.bytes[i]), red = uchar(small.bytes[i + 1]), blue = uchar(small.bytes[i + 3]);
        if (alpha > 200 && red > 200 && blue < 140)
            ++warm;
    }
    EXPECT_GT(warm, 0);

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    errors += app.readAllStandardError();
    EXPECT_EQ(errors.count(line), 1) << errors.constData();
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
}

} // namespace
