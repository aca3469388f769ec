/*
 * Tests StatusItem over a private D-Bus with two named connections. The "host" connection acts as
 * the tray: it registers a FakeWatcher at the watcher path and owns the watcher service. The
 * "item" connection is the one the StatusItem under test uses. The host reads the item's
 * properties and exported menu with blocking calls and records the item's signals in a SignalLog.
 * Other tests remove the watcher, or give the item a connection to no bus at all, so that it shows
 * a QSystemTrayIcon instead. The last tests compare the rendered icons with a one-pass drawing and
 * with a QIcon built from both picture sizes.
 */
#include "platform/gui/StatusNotifierItem.h"
#include "platform/gui/DBusMenuExporter.h"
#include "platform/gui/StatusItem.h"

#include "platform/PrivateDBus.h"
#include "platform/gui/FakeWatcher.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace
{

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// What the delegate gives the item for a time left.
StatusItem::Display counting(int seconds, bool paused = false)
{
    // Builds " MM:SS" with a leading space and each field zero-padded to two digits: 1500 gives "
    // 25:00", 1499 gives " 24:59", 7 gives " 00:07", and 6000 gives " 100:00" because the width is
    // a minimum, not a cap.
    const QString time =
        QStringLiteral(" %1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    // The fields are given by position: the title, the seconds left, the paused flag, and a fourth
    // flag that is false here (one display in the first test sets it true).
    return {time + (paused ? QStringLiteral(" paused") : QString()), seconds, paused, false};
}

// The tool tip an XEmbed tray icon shows when the pointer rests on it: the
// icon's widget hands its tool tip event to the QSystemTrayIcon first.
QString hoveredToolTip(QSystemTrayIcon *tray)
{
    // The point (5,5) is only somewhere inside the icon. The event matters because the tray's
    // toolTip() is only brought up to date on a hover, as the fallback test shows by reading it
    // before and after one.
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), QPoint(5, 5));
    QCoreApplication::sendEvent(tray, &hover);
    return tray->toolTip();
}

// Receives whole D-Bus signal messages in arrival order, so tests can count and inspect them by
// member name once waitUntil has seen enough.
class SignalLog : public QObject
{
    Q_OBJECT
public:
    QList<QDBusMessage> messages;
    // A linear filter on the member name; a name never received gives an empty list.
    QList<QDBusMessage> named(const QString &name) const
    {
        QList<QDBusMessage> result;
        for (const QDBusMessage &message : messages) {
            if (message.member() == name)
                result << message;
        }
        return result;
    }
public slots:
    void record(const QDBusMessage &message) { messages << message; }
};

// Members initialise in declaration order, so the bus exists before host and itemBus connect to
// it. The watcher is a child of watcherObject, which deletes it.
class StatusNotifierItemTest : public ::testing::Test
{
protected:
    // The watcher is registered and its service name claimed before any StatusItem exists, so an
    // item built in a test finds a watcher from the start. registerTypes runs before any
    // qdbus_cast of the item's D-Bus types.
    void SetUp() override
    {
        ASSERT_TRUE(host.isConnected());
        ASSERT_TRUE(itemBus.isConnected());
        ASSERT_TRUE(host.registerObject(StatusNotifierItem::watcherPath, &watcherObject));
        ASSERT_TRUE(host.registerService(StatusNotifierItem::watcherService));
        StatusNotifierItem::registerTypes();
    }
    // Drops the named connections so that the next test's bus.connect with the same names gets
    // fresh connections, not these.
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
        QDBusConnection::disconnectFromBus(QStringLiteral("item"));
    }

    // BlockWithGui keeps the event loop running while waiting for the reply. The item lives in
    // this same thread, so it could not answer otherwise.
    QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return host.call(message, QDBus::BlockWithGui);
    }
    QVariant property(const QString &service, const QString &path, const QString &interface, const QString &name)
    {
        const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {interface, name});
        // Any error reply gives an invalid QVariant, so a missing service or property fails the
        // comparison instead of reading a garbage value.
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).value<QDBusVariant>().variant()
                                                          : QVariant();
    }
    QString registeredItem()
    {
        // Returns the service name from the first RegisterStatusNotifierItem. On timeout the
        // EXPECT fails and an empty string is returned.
        EXPECT_TRUE(waitUntil([&] { return !watcher->items.isEmpty(); }));
        return watcher->items.value(0);
    }
    void listen(const QString &service, const QString &path, const QString &interface, const QStringList &names)
    {
        // The slot takes a QDBusMessage, so it receives each whole signal, member name included,
        // which is what named() filters on.
        for (const QString &name : names)
            ASSERT_TRUE(host.connect(service, path, interface, name, &log, SLOT(record(QDBusMessage))));
    }
    DBusMenuLayoutItem layout(const QString &service, uint *revision = nullptr)
    {
        // Asks for the whole tree: parent id 0 (the root), depth -1 for unlimited, and an empty
        // list for all properties. The reply carries the layout revision first and the root item
        // second.
        const QDBusMessage reply = call(service, StatusNotifierItem::menuPath, menuInterface,
                                        QStringLiteral("GetLayout"), {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        if (revision)
            *revision = reply.arguments().value(0).toUInt();
        return qdbus_cast<DBusMenuLayoutItem>(reply.arguments().value(1));
    }

    PrivateDBus bus;
    QDBusConnection host = bus.connect(QStringLiteral("host"));
    QDBusConnection itemBus = bus.connect(QStringLiteral("item"));
    QObject watcherObject;
    FakeWatcher *watcher = new FakeWatcher(&watcherObject);
    SignalLog log;
};

TEST_F(StatusNotifierItemTest, RegistersWithTheWatcherAndShowsTheTitleAsItsLabel)
{
    StatusItem item(itemBus);
    // With a watcher and host present, the item uses StatusNotifierItem from the start and creates
    // no QSystemTrayIcon child.
    ASSERT_TRUE(item.usesStatusNotifierItem());
    EXPECT_EQ(item.findChild<QSystemTrayIcon *>(), nullptr);
    item.setToolTip(QStringLiteral("Quillfen"));
    item.setDisplay(counting(1500));
    item.setAccessibilityValue(QStringLiteral("Running, 25:00"));
    item.setVisible(true);

    const QString service = registeredItem();
    // The name is the prefix, this process id, and then 1 for the first item.
    EXPECT_EQ(service, QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()));
    // The name is owned by itemBus's unique name, so the item's connection holds it, not the
    // host's.
    EXPECT_EQ(host.interface()->serviceOwner(service).value(), itemBus.baseService());
    auto read = [&](const QString &name) {
        return property(service, StatusNotifierItem::itemPath, itemInterface, name);
    };
    EXPECT_EQ(read(QStringLiteral("Category")).toString(), QStringLiteral("ApplicationStatus"));
    EXPECT_EQ(read(QStringLiteral("Id")).toString(), QStringLiteral("quillfen"));
    EXPECT_EQ(read(QStringLiteral("Title")).toString(), QStringLiteral("Quillfen"));
    EXPECT_EQ(read(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_TRUE(read(QStringLiteral("ItemIsMenu")).toBool());
    // The label is the title of counting(1500), leading space included.
    EXPECT_EQ(read(QStringLiteral("XAyatanaLabel")).toString(), QStringLiteral(" 25:00"));
    EXPECT_EQ(item.shownLabel(), QStringLiteral(" 25:00"));
    EXPECT_EQ(read(QStringLiteral("XAyatanaLabelGuide")).toString(), StatusItem::labelGuide());
    const auto toolTip = qdbus_cast<SniToolTip>(read(QStringLiteral("ToolTip")));
    EXPECT_EQ(toolTip.title, QStringLiteral("Quillfen"));
    // The text is the time without its leading space, over "Running", the part of the
    // accessibility value before its comma.
    EXPECT_EQ(toolTip.text, QStringLiteral("25:00\nRunning"));

    listen(service, StatusNotifierItem::itemPath, itemInterface,
           {QStringLiteral("XAyatanaNewLabel"), QStringLiteral("NewIcon"), QStringLiteral("NewToolTip"),
            QStringLiteral("NewStatus")});
    // The same title again sends nothing; the icon changes with the minute only.
    item.setDisplay(counting(1499));
    // An identical display sends nothing, so these five calls yield four XAyatanaNewLabel signals.
    item.setDisplay(counting(1499));
    item.setDisplay(counting(1498));
    item.setDisplay(counting(1439));
    item.setDisplay({QStringLiteral(" flow paused"), 1438, true, true});
    ASSERT_TRUE(waitUntil([&] { return log.named(QStringLiteral("XAyatanaNewLabel")).size() == 4; }));
    QStringList labels;
    for (const QDBusMessage &message : log.named(QStringLiteral("XAyatanaNewLabel"))) {
        labels << message.arguments().value(0).toString();
        // Every label signal also carries the label guide as its second argument.
        EXPECT_EQ(message.arguments().value(1).toString(), StatusItem::labelGuide());
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral(" 24:59"), QStringLiteral(" 24:58"), QStringLiteral(" 23:59"),
                                   QStringLiteral(" flow paused")}));
    // " 24:59" (from "25"), " 23:59", " flow paused"; " 24:58" draws the same "24".
    EXPECT_EQ(log.named(QStringLiteral("NewIcon")).size(), 3);
    // The tool tip follows each distinct display, so it changes four times, as the label does.
    EXPECT_EQ(log.named(QStringLiteral("NewToolTip")).size(), 4);
    EXPECT_EQ(read(QStringLiteral("XAyatanaLabel")).toString(), QStringLiteral(" flow paused"));

    // Hiding keeps the item on the bus and changes its status to Passive, which is sent as
    // NewStatus.
    item.setVisible(false);
    ASSERT_TRUE(waitUntil([&] { return !log.named(QStringLiteral("NewStatus")).isEmpty(); }));
    EXPECT_EQ(log.named(QStringLiteral("NewStatus")).value(0).arguments().value(0).toString(),
              QStringLiteral("Passive"));
}

TEST_F(StatusNotifierItemTest, IconPixmapIsTheRendered22PixelIconInNetworkByteOrder)
{
    StatusItem item(itemBus);
    item.setDisplay(counting(1499));
    item.setVisible(true);
    const QString service = registeredItem();
    // The number is drawn from the event loop after the plain picture.
    ASSERT_TRUE(waitUntil([&] { return item.iconRenderCount() == 1; }));

    // The first entry in the list is the 22-pixel picture.
    const auto pixmaps = qdbus_cast<SniPixmapList>(
        property(service, StatusNotifierItem::itemPath, itemInterface, QStringLiteral("IconPixmap")));
    ASSERT_FALSE(pixmaps.isEmpty());
    const SniPixmap &small = pixmaps.first();
    EXPECT_EQ(small.width, 22);
    EXPECT_EQ(small.height, 22);
    // 22 * 22 pixels at 4 bytes each is 1936 bytes.
    ASSERT_EQ(small.bytes.size(), 22 * 22 * 4);
    // The bytes are equal to rendering the same display with no base image at side 22, so the
    // published pixmap is the current picture.
    EXPECT_EQ(small.bytes, SniPixmap::fromImage(StatusItem::renderIcon(QImage(), counting(1499), 22)).bytes);
    // Above the number the disc is solid: alpha first, then red, green, blue.
    const QByteArray pixel = small.bytes.mid((2 * 22 + 11) * 4, 4);
    EXPECT_EQ(pixel, QByteArray::fromHex("ff1f8fa6"));
}

TEST_F(StatusNotifierItemTest, MenuIsExportedWithItsLabelsStatesAndShortcuts)
{
    StatusItem item(itemBus);
    auto *menu = new QMenu;
    QAction *status = menu->addAction(QStringLiteral("Quillfen: Running"));
    status->setEnabled(false);
    menu->addSeparator();
    QAction *pause = menu->addAction(QStringLiteral("Pause"));
    pause->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    QAction *flow = menu->addAction(QStringLiteral("Flow Mode"));
    flow->setCheckable(true);
    flow->setChecked(true);
    QMenu *settings = menu->addMenu(QStringLiteral("Settings"));
    settings->addAction(QStringLiteral("Work_Minutes"));
    QAction *quit = menu->addAction(QStringLiteral("&Quit Quillfen"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    item.setMenu(menu);
    item.setVisible(true);
    const QString service = registeredItem();
    EXPECT_EQ(property(service, StatusNotifierItem::itemPath, itemInterface, QStringLiteral("Menu"))
                  .value<QDBusObjectPath>()
                  .path(),
              StatusNotifierItem::menuPath);

    uint revision = 0;
    const DBusMenuLayoutItem root = layout(service, &revision);
    // There are six children because the separator is exported as an item of its own.
    ASSERT_EQ(root.children.size(), 6);
    QStringList labels;
    for (const DBusMenuLayoutItem &child : root.children)
        labels << child.properties.value(QStringLiteral("label")).toString();
    EXPECT_EQ(labels,
              (QStringList{QStringLiteral("Quillfen: Running"), QString(), QStringLiteral("Pause"),
                           QStringLiteral("Flow Mode"), QStringLiteral("Settings"), QStringLiteral("_Quit Quillfen")}));
    const QVariantMap statusProps = root.children[0].properties;
    EXPECT_FALSE(statusProps.value(QStringLiteral("enabled")).toBool());
    // A non-checkable action has no toggle-type key at all, not an empty one.
    EXPECT_FALSE(statusProps.contains(QStringLiteral("toggle-type")));
    EXPECT_EQ(root.children[1].properties.value(QStringLiteral("type")).toString(), QStringLiteral("separator"));
    const QVariantMap pauseProps = root.children[2].properties;
    EXPECT_TRUE(pauseProps.value(QStringLiteral("enabled")).toBool());
    EXPECT_EQ(qdbus_cast<DBusMenuShortcut>(pauseProps.value(QStringLiteral("shortcut"))),
              (DBusMenuShortcut{{QStringLiteral("Control"), QStringLiteral("P")}}));
    const QVariantMap flowProps = root.children[3].properties;
    EXPECT_EQ(flowProps.value(QStringLiteral("toggle-type")).toString(), QStringLiteral("checkmark"));
    // A checked action has toggle-state 1; after unchecking it becomes 0 below.
    EXPECT_EQ(flowProps.value(QStringLiteral("toggle-state")).toInt(), 1);
    const DBusMenuLayoutItem &settingsNode = root.children[4];
    // A submenu node is marked with children-display "submenu", and its actions are nested as the
    // node's children.
    EXPECT_EQ(settingsNode.properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
    ASSERT_EQ(settingsNode.children.size(), 1);
    EXPECT_EQ(settingsNode.children[0].properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("Work__Minutes"));
    EXPECT_EQ(qdbus_cast<DBusMenuShortcut>(root.children[5].properties.value(QStringLiteral("shortcut"))),
              (DBusMenuShortcut{{QStringLiteral("Control"), QStringLiteral("Q")}}));

    // A property read alone, and a group read filtered to one property.
    const QDBusMessage label = call(service, StatusNotifierItem::menuPath, menuInterface, QStringLiteral("GetProperty"),
                                    {root.children[2].id, QStringLiteral("label")});
    // GetProperty takes one id and one property name and returns the value in a variant.
    EXPECT_EQ(label.arguments().value(0).value<QDBusVariant>().variant().toString(), QStringLiteral("Pause"));
    const QDBusMessage group =
        call(service, StatusNotifierItem::menuPath, menuInterface, QStringLiteral("GetGroupProperties"),
             {QVariant::fromValue(QList<int>{root.children[0].id, root.children[3].id}),
              QStringList{QStringLiteral("enabled")}});
    const auto groupProps = qdbus_cast<DBusMenuItemPropertiesList>(group.arguments().value(0));
    ASSERT_EQ(groupProps.size(), 2);
    // The results follow the order of the requested ids and hold only the filtered "enabled" key.
    EXPECT_EQ(groupProps[0].properties, (QVariantMap{{QStringLiteral("enabled"), false}}));
    EXPECT_EQ(groupProps[1].properties, (QVariantMap{{QStringLiteral("enabled"), true}}));

    // A change of an action sends what changed; a new action a new layout.
    listen(service, StatusNotifierItem::menuPath, menuInterface,
           {QStringLiteral("ItemsPropertiesUpdated"), QStringLiteral("LayoutUpdated")});
    // Both changes arrive in the first ItemsPropertiesUpdated, each entry naming only the property
    // that changed.
    flow->setChecked(false);
    pause->setText(QStringLiteral("Resume"));
    ASSERT_TRUE(waitUntil([&] { return !log.named(QStringLiteral("ItemsPropertiesUpdated")).isEmpty(); }));
    const auto updated = qdbus_cast<DBusMenuItemPropertiesList>(
        log.named(QStringLiteral("ItemsPropertiesUpdated")).value(0).arguments().value(0));
    QMap<int, QVariantMap> byId;
    for (const DBusMenuItemProperties &entry : updated)
        byId.insert(entry.id, entry.properties);
    EXPECT_EQ(byId.value(root.children[3].id), (QVariantMap{{QStringLiteral("toggle-state"), 0}}));
    EXPECT_EQ(byId.value(root.children[2].id), (QVariantMap{{QStringLiteral("label"), QStringLiteral("Resume")}}));
    // Exactly two entries: items that did not change are not sent.
    EXPECT_EQ(byId.size(), 2);

    // Adding an action changes the structure, so it goes out as LayoutUpdated rather than as a
    // property update.
    menu->addAction(QStringLiteral("Later"));
    ASSERT_TRUE(waitUntil([&] { return !log.named(QStringLiteral("LayoutUpdated")).isEmpty(); }));
    const QDBusMessage layoutUpdated = log.named(QStringLiteral("LayoutUpdated")).value(0);
    // The new revision is above the one GetLayout returned, and parent 0 means the root was relaid
    // out.
    EXPECT_GT(layoutUpdated.arguments().value(0).toUInt(), revision);
    EXPECT_EQ(layoutUpdated.arguments().value(1).toInt(), 0);
    const DBusMenuLayoutItem after = layout(service);
    ASSERT_EQ(after.children.size(), 7);
    EXPECT_EQ(after.children[6].properties.value(QStringLiteral("label")).toString(), QStringLiteral("Later"));
}

// A host draws no widgets, so a submenu may stand in for one there while it
// is hidden in the QMenu; Qt disables every hidden action.
TEST_F(StatusNotifierItemTest, AStandInHiddenInTheMenuIsEnabledOnTheHostAsItsSubmenuIs)
{
    StatusItem item(itemBus);
    auto *menu = new QMenu;
    QMenu *choices = menu->addMenu(QStringLiteral("Work Duration: 25m"));
    QAction *choice = choices->addAction(QStringLiteral("60m"));
    int chosen = 0;
    QObject::connect(choice, &QAction::triggered, [&] { ++chosen; });
    // menuAction is the QAction that shows the submenu in its parent. Hiding it makes Qt disable
    // it.
    QAction *standIn = choices->menuAction();
    standIn->setVisible(false);
    // With this mark the exporter shows the action on the host with its submenu's enabled state.
    // The unmarked hidden action below is exported as not visible.
    DBusMenuExporter::setShownOnHost(standIn, true);
    QAction *hidden = menu->addAction(QStringLiteral("Hidden"));
    hidden->setVisible(false);
    item.setMenu(menu);
    item.setVisible(true);
    const QString service = registeredItem();

    const DBusMenuLayoutItem root = layout(service);
    // Both are in the layout; a hidden action is kept with visible false rather than dropped.
    ASSERT_EQ(root.children.size(), 2);
    const QVariantMap standInProps = root.children[0].properties;
    EXPECT_TRUE(standInProps.value(QStringLiteral("visible")).toBool());
    EXPECT_TRUE(standInProps.value(QStringLiteral("enabled")).toBool());
    EXPECT_FALSE(root.children[1].properties.value(QStringLiteral("visible")).toBool());
    ASSERT_EQ(root.children[0].children.size(), 1);
    // A click on the submenu's child triggers that QAction even though its parent entry is hidden
    // in the QMenu.
    const QDBusMessage clicked =
        call(service, StatusNotifierItem::menuPath, menuInterface, QStringLiteral("Event"),
             {root.children[0].children[0].id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_EQ(clicked.type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitUntil([&] { return chosen == 1; }));

    // Disabled with its submenu, and the host is told.
    listen(service, StatusNotifierItem::menuPath, menuInterface, {QStringLiteral("ItemsPropertiesUpdated")});
    // Disabling the QMenu disables the marked entry on the host. The update names only that node,
    // with enabled false.
    choices->setEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return !log.named(QStringLiteral("ItemsPropertiesUpdated")).isEmpty(); }));
    const auto updated = qdbus_cast<DBusMenuItemPropertiesList>(
        log.named(QStringLiteral("ItemsPropertiesUpdated")).value(0).arguments().value(0));
    ASSERT_EQ(updated.size(), 1);
    EXPECT_EQ(updated[0].id, root.children[0].id);
    EXPECT_EQ(updated[0].properties, (QVariantMap{{QStringLiteral("enabled"), false}}));
}

TEST_F(StatusNotifierItemTest, ClickedEventTriggersAnEnabledAction)
{
    StatusItem item(itemBus);
    auto *menu = new QMenu;
    QAction *status = menu->addAction(QStringLiteral("Quillfen: Running"));
    status->setEnabled(false);
    QAction *pause = menu->addAction(QStringLiteral("Pause"));
    int statusTriggered = 0;
    int pauseTriggered = 0;
    QObject::connect(status, &QAction::triggered, [&] { ++statusTriggered; });
    QObject::connect(pause, &QAction::triggered, [&] { ++pauseTriggered; });
    item.setMenu(menu);
    item.setVisible(true);
    const QString service = registeredItem();
    const DBusMenuLayoutItem root = layout(service);
    ASSERT_EQ(root.children.size(), 2);

    // The event data here is an empty string; other tests send the integer 0. Both are accepted.
    const QVariant noData = QVariant::fromValue(QDBusVariant(QString()));
    auto event = [&](int id) {
        return call(service, StatusNotifierItem::menuPath, menuInterface, QStringLiteral("Event"),
                    {id, QStringLiteral("clicked"), noData, 0u});
    };
    // A click on a disabled item still gets a normal reply but triggers nothing, as
    // statusTriggered staying 0 shows.
    EXPECT_EQ(event(root.children[0].id).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(event(root.children[1].id).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitUntil([&] { return pauseTriggered == 1; }));
    EXPECT_EQ(statusTriggered, 0);
    // An id that is not in the layout gets an error reply.
    EXPECT_EQ(event(9999).type(), QDBusMessage::ErrorMessage);

    const QDBusMessage group = call(
        service, StatusNotifierItem::menuPath, menuInterface, QStringLiteral("EventGroup"),
        {QVariant::fromValue(DBusMenuEventList{{root.children[1].id, QStringLiteral("clicked"), QDBusVariant(0), 0},
                                               {9999, QStringLiteral("clicked"), QDBusVariant(0), 0}})});
    // EventGroup returns only the ids it could not deliver, 9999 here, and still triggers the
    // valid one.
    EXPECT_EQ(qdbus_cast<QList<int>>(group.arguments().value(0)), QList<int>{9999});
    ASSERT_TRUE(waitUntil([&] { return pauseTriggered == 2; }));

    // The host opening the menu is the menu's aboutToShow, for what refreshes on it.
    int shown = 0;
    QObject::connect(menu, &QMenu::aboutToShow, [&] { ++shown; });
    const QDBusMessage aboutToShow =
        call(service, StatusNotifierItem::menuPath, menuInterface, QStringLiteral("AboutToShow"), {0});
    EXPECT_EQ(aboutToShow.type(), QDBusMessage::ReplyMessage);
    // The count is already 1 when the call returns, so aboutToShow is emitted while the call is
    // handled, not later.
    EXPECT_EQ(shown, 1);
}

TEST_F(StatusNotifierItemTest, RegistersOnlyOnceTheWatcherHasAHost)
{
    // The watcher now reports no host, so the item must hold back its registration.
    watcher->hostRegistered = false;
    LogCapture logged;
    StatusItem item(itemBus);
    ASSERT_TRUE(item.usesStatusNotifierItem());
    item.setVisible(true);
    ASSERT_TRUE(waitUntil([&] { return watcher->hostQueries > 0; }));
    // A round trip to the item: its answer to the watcher has been handled.
    QString service;
    // The item's service is found by its prefix on the bus, since the watcher has not been given
    // it.
    for (const QString &name : host.interface()->registeredServiceNames().value())
        if (name.startsWith(QStringLiteral("org.kde.StatusNotifierItem-")))
            service = name;
    // The item already answers on its own service while it is unregistered with the watcher.
    EXPECT_EQ(property(service, StatusNotifierItem::itemPath, itemInterface, QStringLiteral("Id")).toString(),
              QStringLiteral("quillfen"));
    EXPECT_TRUE(watcher->items.isEmpty());
    // No host to show it: said once.
    ASSERT_TRUE(waitUntil([&] { return !logged.lines().isEmpty(); }));
    EXPECT_EQ(logged.lines(), QStringList{StatusItem::noTrayMessage()});

    watcher->hostRegistered = true;
    // Emitting the adaptor's signal tells the item a host has arrived. It then registers the same
    // service name it already owns.
    emit watcher->StatusNotifierHostRegistered();
    EXPECT_EQ(registeredItem(), service);
}

// The panel restarts or is replaced: while no watcher is there the item is
// the XEmbed icon, with everything it showed, and no stale item stays on the bus.
TEST_F(StatusNotifierItemTest, FallsBackToTheXEmbedIconWhileTheWatcherIsGoneAndReturnsToIt)
{
    LogCapture logged;
    StatusItem item(itemBus);
    auto *menu = new QMenu;
    menu->addAction(QStringLiteral("Pause"));
    item.setMenu(menu);
    item.setToolTip(QStringLiteral("Quillfen"));
    item.setDisplay(counting(1499));
    item.setVisible(true);
    const QString first = registeredItem();

    // Releasing the watcher service name is what the item reacts to. Clearing items makes
    // registeredItem wait for a new registration instead of returning the old one.
    ASSERT_TRUE(host.unregisterService(StatusNotifierItem::watcherService));
    watcher->items.clear();
    // The switch to the tray icon happens later, from the event loop.
    ASSERT_TRUE(waitUntil([&] { return !item.usesStatusNotifierItem(); }));
    auto *tray = item.findChild<QSystemTrayIcon *>();
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->isVisible());
    // The tray icon uses the item's own QMenu as its context menu.
    EXPECT_EQ(tray->contextMenu(), menu);
    // The text is the title, then the time without its leading space. There is no state line
    // because no accessibility value was set.
    EXPECT_EQ(hoveredToolTip(tray), QStringLiteral("Quillfen\n24:59"));
    EXPECT_FALSE(tray->icon().isNull());
    // The old item's service name is released, so no stale item remains on the bus.
    EXPECT_FALSE(host.interface()->isServiceRegistered(first).value());
    // The offscreen platform has no XEmbed tray either: said once.
    EXPECT_EQ(logged.lines(), QStringList{StatusItem::noTrayMessage()});
    // Not sent at every second, only when shown.
    item.setDisplay(counting(1380));
    // Without a hover the tray keeps the old text. The hover brings 1380 seconds in as "23:00".
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Quillfen\n24:59"));
    EXPECT_EQ(hoveredToolTip(tray), QStringLiteral("Quillfen\n23:00"));

    ASSERT_TRUE(host.registerService(StatusNotifierItem::watcherService));
    const QString second = registeredItem();
    EXPECT_TRUE(item.usesStatusNotifierItem());
    EXPECT_EQ(item.findChild<QSystemTrayIcon *>(), nullptr);
    // The new item shows the display that was set while the tray icon was in use.
    EXPECT_EQ(property(second, StatusNotifierItem::itemPath, itemInterface, QStringLiteral("XAyatanaLabel")).toString(),
              QStringLiteral(" 23:00"));
    const DBusMenuLayoutItem root = layout(second);
    ASSERT_EQ(root.children.size(), 1);
    EXPECT_EQ(root.children[0].properties.value(QStringLiteral("label")).toString(), QStringLiteral("Pause"));
    // Moving back to a watcher logs nothing more.
    EXPECT_EQ(logged.lines().size(), 1);
}

TEST_F(StatusNotifierItemTest, MovesFromTheXEmbedIconToAWatcherThatComesLaterAndFollowsItsRestarts)
{
    // The panel starts after the application.
    ASSERT_TRUE(host.unregisterService(StatusNotifierItem::watcherService));
    LogCapture logged;
    StatusItem item(itemBus);
    // There is no watcher when the item is built, so it starts on the tray icon.
    ASSERT_FALSE(item.usesStatusNotifierItem());
    auto *menu = new QMenu;
    menu->addAction(QStringLiteral("Pause"));
    item.setMenu(menu);
    item.setToolTip(QStringLiteral("Quillfen"));
    item.setDisplay(counting(1499));
    item.setVisible(true);
    // The offscreen platform has no XEmbed tray either: no tray at all, said once.
    EXPECT_EQ(logged.lines(), QStringList{StatusItem::noTrayMessage()});
    item.setVisible(false);
    item.setVisible(true);
    // Hiding and showing again repeats no message.
    EXPECT_EQ(logged.lines().size(), 1);
    item.setDisplay(counting(1498));

    int switched = 0;
    // Connected before the watcher comes back, to count each move onto a watcher.
    QObject::connect(&item, &StatusItem::switchedToStatusNotifierItem, [&] { ++switched; });
    ASSERT_TRUE(host.registerService(StatusNotifierItem::watcherService));
    const QString service = registeredItem();
    EXPECT_TRUE(item.usesStatusNotifierItem());
    EXPECT_EQ(item.findChild<QSystemTrayIcon *>(), nullptr);
    EXPECT_EQ(switched, 1);
    // Everything the XEmbed icon showed, the new item shows.
    auto read = [&](const QString &name) {
        return property(service, StatusNotifierItem::itemPath, itemInterface, name);
    };
    EXPECT_EQ(read(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_EQ(read(QStringLiteral("XAyatanaLabel")).toString(), QStringLiteral(" 24:58"));
    // The text is the time alone, since no accessibility value was set; the title is a separate
    // field.
    EXPECT_EQ(qdbus_cast<SniToolTip>(read(QStringLiteral("ToolTip"))).text, QStringLiteral("24:58"));
    const auto pixmaps = qdbus_cast<SniPixmapList>(read(QStringLiteral("IconPixmap")));
    ASSERT_FALSE(pixmaps.isEmpty());
    // The pixmap is the 1498-second display set while on the tray icon, not the one the item
    // started with.
    EXPECT_EQ(pixmaps.first().bytes, SniPixmap::fromImage(StatusItem::renderIcon(QImage(), counting(1498), 22)).bytes);
    const DBusMenuLayoutItem root = layout(service);
    ASSERT_EQ(root.children.size(), 1);
    EXPECT_EQ(root.children[0].properties.value(QStringLiteral("label")).toString(), QStringLiteral("Pause"));

    // The panel restarts: back to the XEmbed icon while it is gone, then to it
    // again, every time.
    ASSERT_TRUE(host.unregisterService(StatusNotifierItem::watcherService));
    watcher->items.clear();
    // Each disappearance of the watcher sends the item back to the tray icon. Each return
    // registers it again and emits the switch signal once more.
    ASSERT_TRUE(waitUntil([&] { return !item.usesStatusNotifierItem(); }));
    ASSERT_TRUE(host.registerService(StatusNotifierItem::watcherService));
    EXPECT_FALSE(registeredItem().isEmpty());
    EXPECT_EQ(switched, 2);
    EXPECT_EQ(logged.lines().size(), 1);
}

TEST_F(StatusNotifierItemTest, AClickOpensTheMenuAndItsShortcutsWorkWhileItIsOpen)
{
    auto *menu = new QMenu;
    QAction *status = menu->addAction(QStringLiteral("Quillfen: Running"));
    status->setEnabled(false);
    status->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QAction *pause = menu->addAction(QStringLiteral("Pause"));
    pause->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    QMenu *settings = menu->addMenu(QStringLiteral("Settings"));
    QAction *deeper = settings->addAction(QStringLiteral("Longer Breaks"));
    deeper->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    int paused = 0, statusTriggered = 0, deeperTriggered = 0;
    QObject::connect(pause, &QAction::triggered, [&] { ++paused; });
    QObject::connect(status, &QAction::triggered, [&] { ++statusTriggered; });
    QObject::connect(deeper, &QAction::triggered, [&] { ++deeperTriggered; });

    // Built after the menu is complete, unlike the earlier tests.
    StatusItem item(itemBus);
    item.setMenu(menu);
    item.setVisible(true);
    const QString service = registeredItem();
    // A host that leaves the menu to the item sends a click as Activate.
    EXPECT_EQ(call(service, StatusNotifierItem::itemPath, itemInterface, QStringLiteral("Activate"), {40, 10}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));

    // A disabled action's shortcut and a plain letter do nothing and keep the menu open.
    QTest::keyClick(menu, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(menu, Qt::Key_X);
    EXPECT_TRUE(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(paused, 1);
    // Ctrl+P triggers Pause and closes the menu.
    EXPECT_FALSE(menu->isVisible());

    // A submenu's action, with the menu opened as the right click does.
    EXPECT_EQ(
        call(service, StatusNotifierItem::itemPath, itemInterface, QStringLiteral("ContextMenu"), {40, 10}).type(),
        QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    // Ctrl+L reaches an action inside the closed submenu while only the top menu is open.
    QTest::keyClick(menu, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(deeperTriggered, 1);
    EXPECT_FALSE(menu->isVisible());
    // Ctrl+S belongs to a disabled action and triggered nothing.
    EXPECT_EQ(statusTriggered, 0);
    EXPECT_EQ(paused, 1);
}

TEST(StatusItemFallback, ALeftClickOnTheXEmbedIconOpensTheMenu)
{
    // A connection to a path with no bus is never connected, so the item can only use the tray
    // icon.
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    {
        // The scope destroys the item before the named connection is dropped.
        StatusItem item(none);
        auto *menu = new QMenu;
        QAction *pause = menu->addAction(QStringLiteral("Pause"));
        pause->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
        int paused = 0;
        QObject::connect(pause, &QAction::triggered, [&] { ++paused; });
        item.setMenu(menu);
        item.setVisible(true);
        auto *tray = item.findChild<QSystemTrayIcon *>();
        ASSERT_NE(tray, nullptr);
        // The right click is the tray's own context menu; the left click is the item's.
        emit tray->activated(QSystemTrayIcon::Context);
        EXPECT_FALSE(menu->isVisible());
        emit tray->activated(QSystemTrayIcon::Trigger);
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        QTest::keyClick(menu, Qt::Key_P, Qt::ControlModifier);
        EXPECT_EQ(paused, 1);
        EXPECT_FALSE(menu->isVisible());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

TEST(StatusItemFallback, UsesTheSystemTrayIconWithoutAWatcher)
{
    PrivateDBus bus;
    {
        QDBusConnection plain = bus.connect(QStringLiteral("plain"));
        ASSERT_TRUE(plain.isConnected());
        const QDBusConnection none =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
        // Both a bus without a watcher and no bus at all must lead to the tray icon.
        for (const QDBusConnection &connection : {plain, none}) {
            StatusItem item(connection);
            EXPECT_FALSE(item.usesStatusNotifierItem());
            EXPECT_NE(item.findChild<QSystemTrayIcon *>(), nullptr);
            item.setDisplay(counting(1499));
            item.setToolTip(QStringLiteral("Quillfen"));
            item.setVisible(true);
            // The tray icon has no label; the time appears in the tool tip instead.
            EXPECT_TRUE(item.shownLabel().isEmpty());
            EXPECT_EQ(item.shownToolTip(), QStringLiteral("Quillfen\n24:59"));
            EXPECT_FALSE(item.icon().isNull());
            // The state once, the time once.
            item.setAccessibilityValue(QStringLiteral("Running, 24:59"));
            // The state is added once, after the time, and not the time a second time.
            EXPECT_EQ(item.shownToolTip(), QStringLiteral("Quillfen\n24:59\nRunning"));
            // A tool tip that is up follows the time.
            QToolTip::showText(QPoint(100, 100), hoveredToolTip(item.findChild<QSystemTrayIcon *>()));
            ASSERT_TRUE(QToolTip::isVisible());
            item.setDisplay(counting(1498));
            item.setAccessibilityValue(QStringLiteral("Running, 24:58"));
            // A tool tip already on screen is updated in place, unlike the tray's toolTip() read
            // without a hover.
            EXPECT_EQ(QToolTip::text(), QStringLiteral("Quillfen\n24:58\nRunning"));
            QToolTip::hideText();
        }
        // After both items are gone, no item service name was left on the plain bus.
        const QStringList names = plain.interface()->registeredServiceNames().value();
        for (const QString &name : names)
            EXPECT_FALSE(name.startsWith(QStringLiteral("org.kde.StatusNotifierItem"))) << qPrintable(name);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("plain"));
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

} // namespace

#include "StatusNotifierItemTest.moc"

// The numbered icon drawn directly, in one pass: the kept disc, canvas and
// laid out numbers must leave the same pixels, whatever was drawn before.
QImage directIcon(const StatusItem::Display &display, int side)
{
    const QString text = StatusItem::iconText(display);
    QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    // The disc is grey when paused; otherwise it takes one colour under 60 seconds left and
    // another from 60 up.
    painter.setBrush(display.paused                   ? QColor(0x7a, 0x7f, 0x86)
                     : *display.remainingSeconds < 60 ? QColor(0xe0, 0x5a, 0x3c)
                                                      : QColor(0x1f, 0x8f, 0xa6));
    // Inset by half a pixel on each side, so the antialiased edge stays within side x side.
    painter.drawEllipse(QRectF(0.5, 0.5, side - 1.0, side - 1.0));
    QFont font;
    font.setBold(true);
    // Three or more characters get 42% of the side and tighter spacing. At 22 pixels that is 9.24
    // and 12.76, which setPixelSize truncates to 9 and 12; at 44 pixels, 18 and 25.
    font.setPixelSize(text.size() >= 3 ? side * 0.42 : side * 0.58);
    font.setLetterSpacing(QFont::PercentageSpacing, text.size() >= 3 ? 90 : 96);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, text);
    return icon;
}

TEST(StatusItemIcon, TheNumberedIconIsTheDiscAndNumberDrawnDirectly)
{
    // counting(59) comes first and last, so any state carried over from earlier renders would show
    // as a difference.
    for (const StatusItem::Display &display :
         {counting(59), counting(7), counting(1499, true), counting(6000), counting(1499), counting(0), counting(59)})
        for (int side : {22, 44}) {
            SCOPED_TRACE(testing::Message() << display.title.toStdString() << " at " << side);
            // Compared as exact images: every pixel must match.
            EXPECT_EQ(StatusItem::renderIcon(QImage(), display, side), directIcon(display, side));
        }
}

// The XEmbed icon draws its pictures when the tray asks; what it gives at any
// size must be what an icon of the 22- and 44-pixel pictures gives.
TEST(StatusItemFallback, TheXEmbedIconShowsAtEverySizeWhatAnIconOfBothPicturesShows)
{
    PrivateDBus bus;
    {
        QDBusConnection plain = bus.connect(QStringLiteral("plain"));
        ASSERT_TRUE(plain.isConnected());
        StatusItem item(plain);
        ASSERT_FALSE(item.usesStatusNotifierItem());
        item.setVisible(true);
        for (const StatusItem::Display &display :
             {counting(59), counting(1499, true), counting(7), StatusItem::Display{}}) {
            item.setDisplay(display);
            // Waits for at least one render, since the pictures are drawn from the event loop.
            ASSERT_TRUE(waitUntil([&] { return item.iconRenderCount() > 0; }));
            const QIcon shown = item.icon();
            QIcon both;
            for (int side : {22, 44})
                both.addPixmap(QPixmap::fromImage(StatusItem::renderIcon(QImage(), display, side)));
            // The sizes fall below, between and above 22 and 44, so QIcon's choice of picture and
            // its scaling are checked as well as the exact sizes.
            for (int side : {12, 16, 21, 22, 23, 24, 32, 44, 48, 64}) {
                SCOPED_TRACE(testing::Message() << display.title.toStdString() << " at " << side);
                const QSize size(side, side);
                EXPECT_EQ(shown.actualSize(size), both.actualSize(size));
                EXPECT_EQ(shown.pixmap(size).toImage(), both.pixmap(size).toImage());
                // The canvas has 6 by 2 pixels of margin and the rect sits at (3,1), so placement
                // inside a larger target is compared too.
                QImage painted(size + QSize(6, 2), QImage::Format_ARGB32_Premultiplied);
                QImage expected = painted;
                painted.fill(Qt::transparent);
                expected.fill(Qt::transparent);
                const QRect rect(QPoint(3, 1), size);
                {
                    QPainter a(&painted);
                    shown.paint(&a, rect);
                    QPainter b(&expected);
                    both.paint(&b, rect);
                }
                // Both icons painted through QPainter must give identical pixels, margins
                // included.
                EXPECT_EQ(painted, expected);
            }
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("plain"));
}
