// The settings submenu: its views as Qt draws them in the tray's menu, and
// the same settings reached through the menu's D-Bus form, as a tray host
// that draws the menu itself reads and clicks it, over a private bus.
#include "app/AppDelegate.h"
#include "app/ColorSwatchMenuItemView.h"
#include "app/DurationMenuItemView.h"
#include "app/EdgeGradientView.h"
#include "app/SettingsMenuBuilder.h"
#include "app/SliderMenuItemView.h"
#include "platform/PrivateDBus.h"
#include "platform/UserDefaults.h"
#include "platform/gui/DBusMenuExporter.h"
#include "platform/gui/KeyableWindow.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QDBusMetaType>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

// Placed in Qt's namespace, so argument-dependent lookup lets gtest use these printers for QString
// and QColor in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QColor &color, std::ostream *out)
{
    *out << color.name().toStdString();
}
QT_END_NAMESPACE

namespace
{

// The colour of the preset with this name, or an invalid QColor when no preset carries the name.
QColor preset(const char *name)
{
    for (const ColorSwatchMenuItemView::Preset &p : ColorSwatchMenuItemView::presetColors())
        if (p.name == QLatin1String(name))
            return p.color;
    return {};
}

// The names of the ringed swatches.
QStringList ringed(const ColorSwatchMenuItemView &view)
{
    // A white border marks the ringed swatch; every other swatch is also checked to have a fully
    // transparent border.
    QStringList names;
    for (const ColorSwatchButton *b : view.swatchButtons)
        if (b->borderColor() == QColor(Qt::white))
            names << b->toolTip();
        else
            EXPECT_EQ(b->borderColor().alpha(), 0);
    return names;
}

// Drags the slider to a position and lets it go, as the mouse does.
void dragAndRelease(QSlider *slider, int position)
{
    // Press, move, release: views that act only on release see the whole gesture, as with a mouse.
    slider->setSliderDown(true);
    slider->setSliderPosition(position);
    slider->setSliderDown(false);
}

// Works on the shared defaults and settings objects; each test builds its own submenu into a fresh
// status menu.
class SettingsMenu : public ::testing::Test
{
protected:
    UserDefaults &defaults = UserDefaults::standard();
    Settings &settings = Settings::shared();
    std::unique_ptr<SettingsMenuBuilder> builder;
    QMenu statusMenu;

    // Replaces any earlier builder; the didChange connection lets the views follow settings
    // changed outside the menu, as by the host or a reset.
    void build()
    {
        builder = std::make_unique<SettingsMenuBuilder>();
        statusMenu.addAction(builder->buildSettingsSubmenu());
        QObject::connect(&settings, &Settings::didChange, builder.get(), &SettingsMenuBuilder::refreshValues);
    }
    // The value texts in menu order: duration, UI size, intensity, blink duration, then the ringed
    // swatch names joined by commas.
    QStringList shown() const
    {
        return {builder->workDurationView->valueLabel->text(), builder->uiScaleView->valueLabel->text(),
                builder->intensityView->valueLabel->text(), builder->durationView->valueLabel->text(),
                ringed(*builder->colorView).join(u',')};
    }
};

} // namespace

TEST_F(SettingsMenu, BuildsTheViewsInOrderAndEachHostSeesItsOwnForm)
{
    build();
    QAction *item = statusMenu.actions().value(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Settings"));
    EXPECT_EQ(item->shortcut().toString(QKeySequence::PortableText), QStringLiteral("Ctrl+,"));
    EXPECT_TRUE(item->isEnabled());
    QMenu *submenu = item->menu();
    ASSERT_EQ(submenu, builder->submenu());

    // Where Qt draws the menu: the five views with separators, then the reset.
    QStringList drawn;
    // Hidden actions are skipped; a widget action is named by the first label in its widget, any
    // other action by its text.
    for (QAction *action : submenu->actions()) {
        if (!action->isVisible())
            continue;
        auto *widget = qobject_cast<QWidgetAction *>(action);
        drawn << (action->isSeparator() ? QStringLiteral("-")
                  : widget              ? widget->defaultWidget()->findChild<QLabel *>()->text()
                                        : action->text());
    }
    EXPECT_EQ(drawn, (QStringList{"Gradient Color:", "-", "Work Duration", "-", "UI Size", "-", "Intensity", "-",
                                  "Blink Duration", "-", "Reset to Defaults"}));
    const QWidget *views[] = {builder->colorView, builder->workDurationView, builder->uiScaleView,
                              builder->intensityView, builder->durationView};
    const QSize sizes[] = {{280, 56}, {280, 58}, {280, 50}, {280, 50}, {280, 50}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(views[i]->size(), sizes[i]);

    // Where the host draws it: a submenu of choices in place of each view.
    QStringList hosted;
    // The host's form uses other actions of the same menu: a titled submenu carrying the current
    // value in place of each view.
    for (QAction *action : submenu->actions())
        if (DBusMenuExporter::isShownOnHost(action))
            hosted << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(hosted, (QStringList{"Gradient Color: Teal", "-", "Work Duration: 25m", "-", "UI Size: 1.15x", "-",
                                   "Intensity: 1.00x", "-", "Blink Duration: 1.00x", "-", "Reset to Defaults"}));
}

TEST_F(SettingsMenu, SliderAndSwatchFramesInTheViewsBottomLeftCoordinates)
{
    build();
    // Qt measures y from the parent's top; this flips it to measure from the bottom: y' =
    // parentHeight - y - height, so a 20-high slider at y' 4 in a 50-high view sits at y 26.
    auto bottomLeft = [](const QWidget *w) {
        const QRect g = w->geometry();
        return QRect(g.x(), w->parentWidget()->height() - g.y() - g.height(), g.width(), g.height());
    };
    EXPECT_EQ(bottomLeft(builder->uiScaleView->titleLabel), QRect(16, 28, 248, 16));
    EXPECT_EQ(bottomLeft(builder->uiScaleView->slider), QRect(16, 4, 200, 20));
    EXPECT_EQ(bottomLeft(builder->uiScaleView->valueLabel), QRect(220, 4, 44, 20));
    EXPECT_EQ(bottomLeft(builder->workDurationView->titleLabel), QRect(16, 36, 248, 16));
    EXPECT_EQ(bottomLeft(builder->workDurationView->slider), QRect(16, 12, 188, 20));
    EXPECT_EQ(bottomLeft(builder->workDurationView->valueLabel), QRect(208, 12, 56, 20));
    EXPECT_EQ(bottomLeft(builder->colorView->titleLabel), QRect(16, 34, 248, 16));
    ASSERT_EQ(builder->colorView->swatchButtons.size(), 9);
    for (int i = 0; i < 9; ++i) {
        const ColorSwatchButton *swatch = builder->colorView->swatchButtons.at(i);
        // 22-pixel discs on a 26-pixel pitch: swatch i starts at x = 25 + 26i, so the ninth covers
        // x 233 to 254.
        EXPECT_EQ(bottomLeft(swatch), QRect(25 + 26 * i, 6, 22, 22));
        EXPECT_EQ(swatch->tag(), i);
        EXPECT_EQ(swatch->accessibleName(), ColorSwatchMenuItemView::presetColors().at(i).name + " gradient color");
    }
    EXPECT_EQ(builder->workDurationView->slider->accessibleName(), QStringLiteral("Work Duration"));
    // Seven duration options make six tick intervals across the slider's range.
    EXPECT_EQ(builder->workDurationView->slider->tickInterval() * 6, builder->workDurationView->slider->maximum());
}

TEST_F(SettingsMenu, AStoredDurationOffTheOptionsShowsTheNearestAndStoresItOnRelease)
{
    // 20 is no option: it lies 5 from 15 and 5 from 25, and the tie goes to the earlier 15, tick
    // index 2; the store keeps 20 until a release writes 15.
    defaults.setInteger(Settings::workDurationKey, 20);
    build();
    DurationMenuItemView *view = builder->workDurationView;
    EXPECT_EQ(view->valueLabel->text(), QStringLiteral("15m"));
    EXPECT_EQ(view->slider->value(), 2 * DurationMenuItemView::stepsPerTick);
    EXPECT_EQ(defaults.integer(Settings::workDurationKey), 20);
    dragAndRelease(view->slider, view->slider->value());
    EXPECT_EQ(defaults.integer(Settings::workDurationKey), 15);
}

TEST_F(SettingsMenu, DurationSliderSettlesOnTheNearestTickOnlyWhenReleased)
{
    build();
    DurationMenuItemView *view = builder->workDurationView;
    QList<int> reported;
    // Records every reported value and still stores it, so the slider's settling and the stored
    // duration can both be checked.
    view->onChanged = [&](int minutes) {
        reported << minutes;
        settings.setWorkDurationMinutes(minutes);
    };
    const struct {
        // 100 steps per tick: 150 sits halfway between 10 and 15 and rounds up to 15, while 149
        // rounds down to 10; 600 is the last tick, 180.
        int position; // hundredths of a tick
        int minutes;
    } cases[] = {{150, 15}, {149, 10}, {250, 25}, {49, 1}, {50, 10}, {549, 120}, {550, 180}, {600, 180}, {0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        reported.clear();
        view->slider->setSliderDown(true);
        view->slider->setSliderPosition(c.position);
        EXPECT_TRUE(reported.isEmpty()); // nothing while dragging
        view->slider->setSliderDown(false);
        EXPECT_EQ(reported, QList<int>{c.minutes});
        EXPECT_EQ(settings.workDurationMinutes(), c.minutes);
        // The tick index of the option, searched from the end: 15 is at distance 4 from the last
        // of seven, so 7 - 1 - 4 = 2.
        const int tick = int(Settings::workDurationMinuteOptions.size()) - 1 -
                         int(std::find(Settings::workDurationMinuteOptions.rbegin(),
                                       Settings::workDurationMinuteOptions.rend(), c.minutes) -
                             Settings::workDurationMinuteOptions.rbegin());
        EXPECT_EQ(view->slider->value(), tick * DurationMenuItemView::stepsPerTick);
        EXPECT_EQ(view->slider->sliderPosition(), view->slider->value());
        EXPECT_EQ(view->valueLabel->text(), QString::number(c.minutes) + u'm');
    }
    // A key moves one tick at once and stores it.
    QTest::keyClick(view->slider, Qt::Key_Right);
    EXPECT_EQ(settings.workDurationMinutes(), 10);
    EXPECT_EQ(view->valueLabel->text(), QStringLiteral("10m"));
    // The nearest option keeps the earlier one on a tie and never overflows.
    const QList<int> options{1, 10};
    // 5 lies 4 from 1 and 5 from 10, so 1; 15 ties 10 and 20 and keeps 10; the extreme 64-bit
    // values are compared without wrapping.
    EXPECT_EQ(DurationMenuItemView::nearestOption(options, 5), 1);
    EXPECT_EQ(DurationMenuItemView::nearestOption({10, 20}, 15), 10);
    EXPECT_EQ(DurationMenuItemView::nearestOption(options, std::numeric_limits<qint64>::min()), 1);
    EXPECT_EQ(DurationMenuItemView::nearestOption(options, std::numeric_limits<qint64>::max()), 10);
}

TEST_F(SettingsMenu, ScaleSlidersStoreWhileDraggedAndShowStoredValuesClamped)
{
    // Each stored value is off: 2.5 and 0.1 lie outside the scale ranges, blink duration and work
    // duration are text, and the colour components are out of range.
    defaults.setDouble(Settings::uiScaleKey, 2.5);
    defaults.setDouble(Settings::intensityKey, 0.1);
    defaults.setString(Settings::blinkDurationKey, QStringLiteral("slow"));
    defaults.setString(Settings::workDurationKey, QStringLiteral("long"));
    defaults.setDouble(Settings::redKey, 40);
    defaults.setDouble(Settings::greenKey, -1);
    defaults.setDouble(Settings::blueKey, 0.2);
    build();
    // Scales clamp to 1.60x and 0.25x, unreadable values fall back to 1.00x and 25m, and the odd
    // colour rings Red.
    EXPECT_EQ(shown(), (QStringList{"25m", "1.60x", "0.25x", "1.00x", "Red"}));
    EXPECT_EQ(builder->uiScaleView->slider->value(), builder->uiScaleView->slider->maximum());

    // Below the lowest size: shown as 1.00x with the slider at its minimum.
    defaults.setDouble(Settings::uiScaleKey, 0.5);
    builder->refreshValues();
    EXPECT_EQ(builder->uiScaleView->valueLabel->text(), QStringLiteral("1.00x"));
    EXPECT_EQ(builder->uiScaleView->slider->value(), 0);

    // Continuous: every move while the mouse is down stores the value.
    QSlider *slider = builder->intensityView->slider;
    // Position p gives 0.25 + p/100: 75 is 1.00x, 125 is 1.50x, 175 is 2.00x, each stored before
    // the release.
    slider->setSliderDown(true);
    for (const auto &[position, text] : {std::pair{75, "1.00x"}, std::pair{125, "1.50x"}, std::pair{175, "2.00x"}}) {
        slider->setSliderPosition(position);
        EXPECT_EQ(SliderMenuItemView::valueText(settings.intensityScale()), QLatin1String(text));
        EXPECT_EQ(builder->intensityView->valueLabel->text(), QLatin1String(text));
    }
    slider->setSliderDown(false);
}

TEST_F(SettingsMenu, SwatchesRingTheNearestPresetAndAChoiceSurvivesARebuild)
{
    build();
    // The default colour is the system teal, which is preset 0.
    EXPECT_EQ(settings.gradientColor().rgb(), Settings::systemTeal().rgb());
    EXPECT_EQ(ringed(*builder->colorView), QStringList{"Teal"});
    EXPECT_EQ(builder->colorView->selectedIndex, 0);

    // The fifth swatch in preset order is Red; the click stores it in settings and moves the ring.
    QTest::mouseClick(builder->colorView->swatchButtons.at(4), Qt::LeftButton);
    EXPECT_EQ(ringed(*builder->colorView), QStringList{"Red"});
    EXPECT_EQ(settings.gradientColor().rgb(), preset("Red").rgb());
    // Cleared first, so the status menu holds only the new Settings item; the choice survives
    // because it lives in the settings.
    statusMenu.clear();
    build();
    EXPECT_EQ(ringed(*builder->colorView), QStringList{"Red"});

    // Straight blend of two colours: t = 0 gives a, t = 1 gives b.
    auto mix = [](const QColor &a, const QColor &b, double t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                                float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t));
    };
    const struct {
        QColor color;
        const char *ringed;
    } cases[] = {
        {mix(preset("Teal"), preset("Blue"), 0.4), "Teal"},
        {mix(preset("Teal"), preset("Blue"), 0.6), "Blue"},
        // Exactly halfway: the earlier preset.
        {QColor((48 + 0) / 2, (176 + 112) / 2, (199 + 241) / 2), "Teal"},
        {QColor((236 + 252) / 2, (60 + 148) / 2, (52 + 22) / 2), "Red"},
        {QColor(95, 85, 210), "Indigo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ringed);
        // Setting the colour fires didChange, and the refresh moves the ring without a rebuild.
        settings.setGradientColor(c.color);
        EXPECT_EQ(ringed(*builder->colorView), QStringList{QLatin1String(c.ringed)});
    }
    // The halfway colours are exactly halfway.
    EXPECT_EQ(preset("Teal"), QColor(48, 176, 199));
    EXPECT_EQ(preset("Blue"), QColor(0, 112, 241));
    EXPECT_EQ(preset("Red"), QColor(236, 60, 52));
    EXPECT_EQ(preset("Orange"), QColor(252, 148, 22));

    // An index outside the swatches rings none and keeps the index.
    builder->colorView->setSelected(9);
    EXPECT_TRUE(ringed(*builder->colorView).isEmpty());
    EXPECT_EQ(builder->colorView->selectedIndex, 8);
}

TEST_F(SettingsMenu, TheRingStandsOutOnALightAndOnADarkMenu)
{
    // One light menu with black text, one dark menu with light text; the ring must stand out
    // against both backgrounds.
    const struct {
        QColor background, text;
    } menus[] = {{QColor(239, 239, 239), Qt::black}, {QColor(42, 42, 42), QColor(240, 240, 240)}};
    for (const auto &menu : menus) {
        SCOPED_TRACE(menu.background.name().toStdString());
        QWidget host;
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, menu.background);
        palette.setColor(QPalette::WindowText, menu.text);
        host.setPalette(palette);
        host.setAutoFillBackground(true);
        host.resize(60, 60);
        // A light swatch, where a white ring alone would vanish on a light menu.
        auto *swatch = new ColorSwatchButton(0, QColor(250, 204, 12), &host);
        swatch->setGeometry(10, 10, 26, 26);
        swatch->setBorderColor(Qt::white);
        const QImage shot = host.grab().toImage();
        // The disc's left edge on its middle row, where the ring meets the menu.
        const int y = 10 + 13;
        // Scans from the disc's left edge across the border width plus two pixels on row 23, the
        // middle of a 26-pixel disc, for the largest grey-level difference from the background.
        int contrast = 0;
        for (int x = 10; x < 10 + ColorSwatchButton::borderWidth + 2; ++x)
            contrast = std::max(contrast, std::abs(qGray(shot.pixel(x, y)) - qGray(menu.background.rgb())));
        EXPECT_GE(contrast, 100);
    }
}

TEST_F(SettingsMenu, ResetToDefaultsBringsBackEveryDefaultAndTheIntervalAndScreensFollow)
{
    // Stored before launch, so the running interval starts at 60 minutes, 3600 seconds.
    Settings::shared().setWorkDurationMinutes(60);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.views().settingsMenuBuilder, nullptr);
    SettingsMenuBuilder &menu = *delegate.views().settingsMenuBuilder;
    ASSERT_EQ(delegate.state().activeWorkTimerDuration, 3600);
    settings.setUiScale(1.4);
    settings.setIntensityScale(2);
    settings.setBlinkDurationScale(3);
    settings.setGradientColor(preset("Red"));
    EXPECT_EQ(menu.uiScaleView->valueLabel->text(), QStringLiteral("1.40x"));
    EXPECT_EQ(ringed(*menu.colorView), QStringList{"Red"});

    // 3000 s left of a 3600 s interval; after the reset the interval is 1500 s and the remainder
    // must not exceed it.
    delegate.stateForTesting().remainingSeconds = 3000;
    delegate.showReadyForNextIntervalScreen();
    delegate.stateForTesting().currentMode = TallywickMode::readyForNextInterval;
    // Tracks the old ready view; the QPointer turns null once the rebuild's deferred deletion
    // runs.
    const QPointer<QWidget> readyBefore = delegate.views().overlayWindows.at(0)->contentView();
    QAction *reset = nullptr;
    for (QAction *action : menu.submenu()->actions())
        if (action->text() == QLatin1String("Reset to Defaults"))
            reset = action;
    ASSERT_NE(reset, nullptr);
    reset->trigger();
    // Runs deleteLater deletions now, so the null check on the old view can succeed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(QStringList({menu.workDurationView->valueLabel->text(), menu.uiScaleView->valueLabel->text(),
                           menu.intensityView->valueLabel->text(), menu.durationView->valueLabel->text(),
                           ringed(*menu.colorView).join(u',')}),
              (QStringList{"25m", "1.15x", "1.00x", "1.00x", "Teal"}));
    // The running interval takes the new length; the ready screen is built anew.
    EXPECT_EQ(delegate.state().activeWorkTimerDuration, 1500);
    EXPECT_LE(delegate.state().remainingSeconds, 1500);
    EXPECT_TRUE(readyBefore.isNull());
    EXPECT_EQ(delegate.state().currentMode, TallywickMode::readyForNextInterval);
    // The pills take the colour.
    EXPECT_EQ(delegate.views().countdownLabels.at(0)->palette().color(QPalette::WindowText).rgb(),
              Settings::systemTeal().rgb());
}

namespace
{

// Two connections to one private bus: item exports the status menu, host reads and clicks it as a
// tray host would.
class SettingsMenuOverDBus : public SettingsMenu
{
protected:
    PrivateDBus bus;
    QDBusConnection host = bus.connect(QStringLiteral("host"));
    QDBusConnection itemBus = bus.connect(QStringLiteral("item"));
    std::unique_ptr<DBusMenuExporter> exporter;
    const QString path = QStringLiteral("/MenuBar");

    void SetUp() override
    {
        ASSERT_TRUE(host.isConnected());
        ASSERT_TRUE(itemBus.isConnected());
        build();
        // Made after build, so it exports the finished menu with the Settings submenu in place.
        exporter = std::make_unique<DBusMenuExporter>(&statusMenu, itemBus, path);
    }
    // The exporter goes first, while its connection still exists, then both named connections are
    // dropped.
    void TearDown() override
    {
        exporter.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
        QDBusConnection::disconnectFromBus(QStringLiteral("item"));
    }

    QDBusMessage call(const QString &method, const QVariantList &arguments)
    {
        // Addressed to the item's unique bus name and the menu path on the dbusmenu interface.
        QDBusMessage message = QDBusMessage::createMethodCall(itemBus.baseService(), path,
                                                              QStringLiteral("com.canonical.dbusmenu"), method);
        message.setArguments(arguments);
        // Both ends live in this process: BlockWithGui keeps the event loop turning while it
        // waits, so the exporter can answer.
        return host.call(message, QDBus::BlockWithGui);
    }
    // The visible items under "Settings", as the host reads them now.
    QList<DBusMenuLayoutItem> settingsItems()
    {
        // Parent 0, depth -1 for every level, no property names for all properties; the reply's
        // second argument is the layout tree.
        const QDBusMessage reply = call(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        // The root's first child is the Settings item; its children are the entries the host
        // shows.
        const auto root = qdbus_cast<DBusMenuLayoutItem>(reply.arguments().value(1));
        QList<DBusMenuLayoutItem> items;
        for (const DBusMenuLayoutItem &child : root.children.value(0).children)
            if (child.properties.value(QStringLiteral("visible")).toBool())
                items << child;
        return items;
    }
    // Separators have no label of their own, so they read as "-" to match the widget form.
    static QString label(const DBusMenuLayoutItem &item)
    {
        return item.properties.value(QStringLiteral("type")) == QLatin1String("separator")
                   ? QStringLiteral("-")
                   : item.properties.value(QStringLiteral("label")).toString();
    }
    // Titles carry the current value, so parents are matched by prefix; an empty choice returns
    // the parent itself, and a miss fails the test and returns an empty item.
    DBusMenuLayoutItem find(const QString &parentPrefix, const QString &choice)
    {
        for (const DBusMenuLayoutItem &item : settingsItems()) {
            if (!label(item).startsWith(parentPrefix))
                continue;
            if (choice.isEmpty())
                return item;
            for (const DBusMenuLayoutItem &child : item.children)
                if (label(child) == choice)
                    return child;
        }
        ADD_FAILURE() << "no " << parentPrefix.toStdString() << " / " << choice.toStdString();
        return {};
    }
    // A dbusmenu Event: the item's id, the clicked event, empty data and a zero timestamp.
    void click(const DBusMenuLayoutItem &item)
    {
        const QDBusMessage reply = call(QStringLiteral("Event"),
                                        {item.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    }
};

} // namespace

TEST_F(SettingsMenuOverDBus, TheHostReadsChoicesWithTheCurrentValuesAndSwatchIcons)
{
    QStringList labels;
    for (const DBusMenuLayoutItem &item : settingsItems()) {
        labels << label(item);
        // A host opens no disabled submenu: every item must be enabled.
        if (label(item) != QLatin1String("-")) {
            EXPECT_TRUE(item.properties.value(QStringLiteral("enabled")).toBool()) << label(item).toStdString();
        }
    }
    EXPECT_EQ(labels, (QStringList{"Gradient Color: Teal", "-", "Work Duration: 25m", "-", "UI Size: 1.15x", "-",
                                   "Intensity: 1.00x", "-", "Blink Duration: 1.00x", "-", "Reset to Defaults"}));

    const struct {
        const char *parent;
        QStringList choices;
        const char *checked;
    } menus[] = {
        {"Gradient Color", {"Teal", "Blue", "Purple", "Pink", "Red", "Orange", "Yellow", "Green", "Indigo"}, "Teal"},
        {"Work Duration", {"1m", "10m", "15m", "25m", "60m", "120m", "180m"}, "25m"},
        {"UI Size",
         {"1.00x", "1.05x", "1.10x", "1.15x", "1.20x", "1.25x", "1.30x", "1.35x", "1.40x", "1.45x", "1.50x", "1.55x",
          "1.60x"},
         "1.15x"},
        {"Intensity", {"0.25x", "0.50x", "0.75x", "1.00x", "1.25x", "1.50x", "1.75x", "2.00x"}, "1.00x"},
        {"Blink Duration",
         {"0.25x", "0.50x", "0.75x", "1.00x", "1.25x", "1.50x", "1.75x", "2.00x", "2.25x", "2.50x", "2.75x", "3.00x"},
         "1.00x"},
    };
    for (const auto &m : menus) {
        SCOPED_TRACE(m.parent);
        const DBusMenuLayoutItem parent = find(QLatin1String(m.parent), {});
        EXPECT_EQ(parent.properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
        QStringList choices, checked;
        for (const DBusMenuLayoutItem &child : parent.children) {
            choices << label(child);
            EXPECT_EQ(child.properties.value(QStringLiteral("toggle-type")).toString(), QStringLiteral("radio"));
            // A toggle state of 1 marks the checked radio choice; exactly one per submenu must
            // have it.
            if (child.properties.value(QStringLiteral("toggle-state")).toInt() == 1)
                checked << label(child);
        }
        EXPECT_EQ(choices, m.choices);
        EXPECT_EQ(checked, QStringList{QLatin1String(m.checked)});
    }
    // Each swatch choice carries its colour as its icon.
    const QImage icon = QImage::fromData(
        find(QStringLiteral("Gradient Color"), QStringLiteral("Purple")).properties.value("icon-data").toByteArray());
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(16, 16));
    EXPECT_EQ(icon.pixelColor(8, 8).rgb(), preset("Purple").rgb());
}

TEST_F(SettingsMenuOverDBus, ChoicesClickedByTheHostLandInTheSameSettings)
{
    click(find(QStringLiteral("Gradient Color"), QStringLiteral("Red")));
    // The click is handled on the item's side, so the setting is polled until it shows the change.
    ASSERT_TRUE(waitUntil([&] { return settings.gradientColor().rgb() == preset("Red").rgb(); }));
    click(find(QStringLiteral("Work Duration"), QStringLiteral("60m")));
    ASSERT_TRUE(waitUntil([&] { return settings.workDurationMinutes() == 60; }));
    // Only the last of these three clicks is waited for; the checks on the other two assume the
    // clicks land in the order sent.
    click(find(QStringLiteral("UI Size"), QStringLiteral("1.40x")));
    click(find(QStringLiteral("Intensity"), QStringLiteral("0.50x")));
    click(find(QStringLiteral("Blink Duration"), QStringLiteral("2.75x")));
    ASSERT_TRUE(waitUntil([&] { return SliderMenuItemView::valueText(settings.blinkDurationScale()) == "2.75x"; }));
    EXPECT_EQ(SliderMenuItemView::valueText(settings.uiScale()), QStringLiteral("1.40x"));
    EXPECT_EQ(SliderMenuItemView::valueText(settings.intensityScale()), QStringLiteral("0.50x"));

    // The host's titles and radio marks follow, and so do the views.
    QStringList labels;
    for (const DBusMenuLayoutItem &item : settingsItems())
        labels << label(item);
    EXPECT_EQ(labels, (QStringList{"Gradient Color: Red", "-", "Work Duration: 60m", "-", "UI Size: 1.40x", "-",
                                   "Intensity: 0.50x", "-", "Blink Duration: 2.75x", "-", "Reset to Defaults"}));
    EXPECT_EQ(find(QStringLiteral("Gradient Color"), QStringLiteral("Red")).properties.value("toggle-state").toInt(),
              1);
    EXPECT_EQ(find(QStringLiteral("Gradient Color"), QStringLiteral("Teal")).properties.value("toggle-state").toInt(),
              0);
    // The widget views follow too, since the same settings feed both forms.
    EXPECT_EQ(shown(), (QStringList{"60m", "1.40x", "0.50x", "2.75x", "Red"}));

    // A reset clicked by the host restores every default, and the first title reads Teal again.
    click(find(QStringLiteral("Reset to Defaults"), {}));
    ASSERT_TRUE(waitUntil([&] { return settings.workDurationMinutes() == 25; }));
    EXPECT_EQ(shown(), (QStringList{"25m", "1.15x", "1.00x", "1.00x", "Teal"}));
    EXPECT_EQ(label(settingsItems().value(0)), QStringLiteral("Gradient Color: Teal"));
}
