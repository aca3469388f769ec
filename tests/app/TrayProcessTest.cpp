// The real executable's tray item, started from "/" on a private session bus
// whose tray comes only after the application.
#include "platform/PrivateDBus.h"
#include "platform/UserDefaults.h"
#include "platform/gui/DBusMenuExporter.h"
#include "platform/gui/FakeWatcher.h"
#include "platform/gui/StatusItem.h"
#include "platform/gui/StatusNotifierItem.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// The executable with a home of its own, on the bus, started from "/".
void startApp(QProcess &app, const QTemporaryDir &home, const PrivateDBus &bus)
{
    // Starts from the caller's environment and overrides only what isolates the run: configuration
    // and data go under the temporary home, so settings and records never touch the real user's
    // files.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    // The offscreen platform lets the executable run without any display server.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Points the executable at the private session bus, so its tray item can only register with
    // the watcher this test publishes.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    app.setProcessEnvironment(env);
    // Nothing to find in the working directory: the picture is built in.
    app.setWorkingDirectory(QStringLiteral("/"));
    // QUILLFEN_EXECUTABLE is a path string supplied to the test build; no arguments are passed.
    app.start(QStringLiteral(QUILLFEN_EXECUTABLE), {});
}

TEST(TrayProcess, WithNoTraySaysSoOnceAndShowsItsBuiltInPictureWhenATrayComes)
{
    // The executable reads its defaults from this home, so the value written below is what it sees
    // at launch.
    QTemporaryDir home;
    {
        // Flow mode: the icon shows the picture, not the minutes.
        UserDefaults defaults(home.filePath(QStringLiteral(".config/Quillfen/defaults.sqlite3")));
        // The block ends the store's lifetime before the executable is started and opens the same
        // file.
        defaults.setBool(Settings::flowStatusBarKey, true);
    }
    PrivateDBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection panel = bus.connect(QStringLiteral("panel"));
    ASSERT_TRUE(panel.isConnected());
    // Called before any reply carrying a SniPixmapList is read back with qdbus_cast below.
    StatusNotifierItem::registerTypes();

    QProcess app;
    startApp(app, home, bus);
    ASSERT_TRUE(app.waitForStarted());

    // Standard error is collected across several reads because each readAllStandardError call
    // consumes what it returns.
    QByteArray errors;
    // The newline is part of the searched text, so only the whole line counts, both here and in
    // the count at the end.
    const QByteArray line = StatusItem::noTrayMessage().toUtf8() + '\n';
    ASSERT_TRUE(waitUntil([&] {
        errors += app.readAllStandardError();
        return errors.contains(line);
    })) << errors.constData();

    // No watcher exists yet while the message above is awaited; registering one now plays a tray
    // that arrives after the application.
    QObject watcherObject;
    auto *watcher = new FakeWatcher(&watcherObject);
    ASSERT_TRUE(panel.registerObject(StatusNotifierItem::watcherPath, &watcherObject));
    ASSERT_TRUE(panel.registerService(StatusNotifierItem::watcherService));
    // The item registers with the watcher on its own once the service appears; its first entry is
    // the bus name used to reach the item.
    ASSERT_TRUE(waitUntil([&] { return !watcher->items.isEmpty(); }));
    const QString service = watcher->items.first();

    QDBusMessage get =
        QDBusMessage::createMethodCall(service, StatusNotifierItem::itemPath,
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Properties.Get takes the interface name and the property name; the reply's only argument is
    // a variant wrapping the pixmap list.
    get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("IconPixmap")});
    const QDBusMessage reply = panel.call(get);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    const auto pixmaps = qdbus_cast<SniPixmapList>(reply.arguments().value(0).value<QDBusVariant>().variant());
    ASSERT_FALSE(pixmaps.isEmpty());
    // The picture's orange knob sits at the top of the dial; the plain ring
    // drawn without a picture has no warm pixel at all.
    const SniPixmap &small = pixmaps.first();
    // Each pixel takes four bytes, so a size mismatch would make the scan below read pixels out of
    // step.
    ASSERT_EQ(small.bytes.size(), small.width * small.height * 4);
    int warm = 0;
    for (qsizetype i = 0; i + 3 < small.bytes.size(); i += 4) {
        // Bytes are read as alpha, red, then blue at offset 3, skipping green; a warm pixel is
        // opaque, strongly red and weak in blue.
        const auto alpha = uchar(small.bytes[i]), red = uchar(small.bytes[i + 1]), blue = uchar(small.bytes[i + 3]);
        if (alpha > 200 && red > 200 && blue < 140)
            ++warm;
    }
    EXPECT_GT(warm, 0);

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    errors += app.readAllStandardError();
    // Exactly one occurrence over the whole run: the message was not repeated when the tray came
    // or when the process ended.
    EXPECT_EQ(errors.count(line), 1) << errors.constData();
    // Drops the named connection so a later test can open one called "panel" again.
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
}

// A panel that draws the menu itself changes the settings through it, and
// the item follows the panel through a restart.
TEST(TrayProcess, APanelChangesTheSettingsThroughTheMenuAndTheItemFollowsItsRestart)
{
    QTemporaryDir home;
    PrivateDBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection panel = bus.connect(QStringLiteral("panel"));
    ASSERT_TRUE(panel.isConnected());
    StatusNotifierItem::registerTypes();
    QObject watcherObject;
    // Here the watcher is in place before the executable starts, unlike in the test above.
    auto *watcher = new FakeWatcher(&watcherObject);
    ASSERT_TRUE(panel.registerObject(StatusNotifierItem::watcherPath, &watcherObject));
    ASSERT_TRUE(panel.registerService(StatusNotifierItem::watcherService));

    QProcess app;
    startApp(app, home, bus);
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return !watcher->items.isEmpty(); }, 30000));

    // The items of the "Settings" submenu that the host shows.
    auto settingsItems = [&](const QString &service) {
        QDBusMessage get =
            QDBusMessage::createMethodCall(service, StatusNotifierItem::menuPath,
                                           QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        // GetLayout with parent 0, depth -1 and no property names asks for the whole tree with
        // every property.
        get.setArguments({0, -1, QStringList()});
        const QDBusMessage reply = panel.call(get);
        QList<DBusMenuLayoutItem> shown;
        // Argument 0 of the reply is the layout revision and argument 1 the root item, whose
        // children are the top-level entries.
        for (const DBusMenuLayoutItem &item : qdbus_cast<DBusMenuLayoutItem>(reply.arguments().value(1)).children) {
            if (item.properties.value(QStringLiteral("label")) != QLatin1String("Settings"))
                continue;
            // Hidden entries and entries without a label are skipped, so positions such as index 1
            // count only what a host would draw.
            for (const DBusMenuLayoutItem &child : item.children)
                if (child.properties.value(QStringLiteral("visible")).toBool() &&
                    child.properties.contains(QStringLiteral("label")))
                    shown << child;
        }
        return shown;
    };
    const QString service = watcher->items.first();
    const QList<DBusMenuLayoutItem> items = settingsItems(service);
    ASSERT_EQ(items.size(), 6);
    for (const DBusMenuLayoutItem &item : items)
        EXPECT_TRUE(item.properties.value(QStringLiteral("enabled")).toBool())
            << item.properties.value(QStringLiteral("label")).toString().toStdString();
    // The duration entry is the second shown item; its children are the length choices.
    const DBusMenuLayoutItem duration = items.at(1);
    ASSERT_EQ(duration.properties.value(QStringLiteral("label")).toString(), QStringLiteral("Work Duration: 25m"));
    int sixty = -1;
    for (const DBusMenuLayoutItem &choice : duration.children)
        if (choice.properties.value(QStringLiteral("label")) == QLatin1String("60m"))
            sixty = choice.id;
    ASSERT_NE(sixty, -1);
    QDBusMessage click = QDBusMessage::createMethodCall(
        service, StatusNotifierItem::menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    // Event takes the item id, the event name, a variant payload and an unsigned timestamp.
    click.setArguments({sixty, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_EQ(panel.call(click).type(), QDBusMessage::ReplyMessage);
    auto durationLabel = [&](const QString &item) {
        return settingsItems(item).value(1).properties.value(QStringLiteral("label")).toString();
    };
    // The click is answered before the menu is rebuilt, so the new label is polled for rather than
    // read at once.
    ASSERT_TRUE(waitUntil([&] { return durationLabel(service) == QLatin1String("Work Duration: 60m"); }));

    // The panel restarts: the item leaves the bus while it is gone and comes to it again.
    watcher->items.clear();
    // Removing the watcher's name plays the panel going away; the item's bus name is expected to
    // leave the bus in response.
    ASSERT_TRUE(panel.unregisterService(StatusNotifierItem::watcherService));
    ASSERT_TRUE(waitUntil([&] { return !panel.interface()->isServiceRegistered(service).value(); }));
    ASSERT_TRUE(panel.registerService(StatusNotifierItem::watcherService));
    ASSERT_TRUE(waitUntil([&] { return !watcher->items.isEmpty(); }));
    // The re-registered item reports the length chosen before the restart.
    EXPECT_EQ(durationLabel(watcher->items.first()), QStringLiteral("Work Duration: 60m"));

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    // terminate sends SIGTERM; the executable must treat it as a normal exit with code 0.
    EXPECT_EQ(app.exitCode(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
}

// The break's title begins with a tomato; without a colour emoji font the
// tool tip shows an empty box in its place.
TEST(TrayText, TheBreakTitlesTomatoDrawsInColour)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // A black pen on white means a glyph drawn in monochrome yields no red pixels, so only a
    // colour emoji font can pass the count below.
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("🍅"));
    painter.end();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts as tomato red when red is high while green and blue stay low.
            if (c.red() > 180 && c.green() < 110 && c.blue() < 110)
                ++red;
        }
    EXPECT_GT(red, 100) << "no colour emoji font (fonts-noto-color-emoji)";
}

// The desktop entry names its icon "quillfen": the install puts it into the
// hicolor theme, where a theme lookup finds it.
TEST(TrayInstall, TheDesktopEntrysIconResolvesFromTheInstalledIconTheme)
{
    QTemporaryDir prefix;
    QProcess install;
    // Merging the channels lets a failed install print all of its output with the assertion.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(QUILLFEN_BINARY_DIR),
                                            QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().constData();

    QFile entry(prefix.filePath(QStringLiteral("share/applications/quillfen.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("\nIcon=quillfen\n"));
    for (int size : {16, 32, 64, 128, 256, 512}) {
        // Each size must land in its own hicolor directory as a PNG of exactly that size.
        const QImage image(prefix.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/quillfen.png").arg(size)));
        EXPECT_EQ(image.size(), QSize(size, size)) << size;
    }
    // The theme's own index comes with the desktop (hicolor-icon-theme), not with us.
    QFile index(prefix.filePath(QStringLiteral("share/icons/hicolor/index.theme")));
    // The prefix contains no index of its own, so the test writes a minimal one listing the
    // installed directories; without it the theme lookup finds nothing.
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    QByteArray directories;
    QByteArray sections;
    for (int size : {16, 32, 64, 128, 256, 512}) {
        const QByteArray dir = QByteArray::number(size) + 'x' + QByteArray::number(size) + "/apps";
        // Builds a comma-separated list with no leading comma.
        directories += (directories.isEmpty() ? "" : ",") + dir;
        sections += "\n[" + dir + "]\nSize=" + QByteArray::number(size) + "\nContext=Applications\nType=Threshold\n";
    }
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=" + directories + "\n" + sections);
    index.close();
    // Searching only the temporary prefix means the icon can come from the install alone, not from
    // the machine's own themes.
    QIcon::setThemeSearchPaths({prefix.filePath(QStringLiteral("share/icons"))});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    const QIcon icon = QIcon::fromTheme(QStringLiteral("quillfen"));
    ASSERT_FALSE(icon.isNull());
    // No directory holds 48 pixels, so this asks the lookup to produce the requested size from one
    // of the installed images.
    EXPECT_EQ(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
}

} // namespace
