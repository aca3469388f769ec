#include "app/AppDelegate.h"

#include "app/Alert.h"
#include "app/SettingsMenuBuilder.h"
#include "core/CountdownPulseSchedule.h"
#include "platform/StandardLocations.h"
#include "platform/gui/IcnsImage.h"
#include "platform/gui/StatusItem.h"
#include "settings/Settings.h"
#include "system/AutoUpdater.h"
#include "system/LaunchAgent.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>

namespace
{

QString clockText(int seconds)
{
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

void AppDelegate::setupStatusBar()
{
    auto *item = new StatusItem(this);
    statusItem = item;
    const QImage icon = statusBarIcon().pixmap(QSize(64, 64)).toImage();
    item->setImage(icon);
    item->setDisplay({QLatin1Char(' ') + clockText(activeWorkTimerDuration), activeWorkTimerDuration, false, false});
    item->setAccessibilityLabel(QStringLiteral("Quillfen timer"));
    item->setAccessibilityValue(clockText(activeWorkTimerDuration));
    item->setToolTip(QStringLiteral("Quillfen"));

    auto *menu = new QMenu;
    auto add = [&](const QString &text, QChar key) {
        QAction *action = menu->addAction(text);
        if (!key.isNull())
            action->setShortcut(QKeySequence(Qt::CTRL | QKeySequence(QString(key))[0].key()));
        return action;
    };

    statusMenuItem = add(QStringLiteral("Quillfen: Running"), {});
    statusMenuItem->setEnabled(false);
    menu->addSeparator();
    pauseMenuItem = add(QStringLiteral("Pause"), u'p');
    connect(pauseMenuItem, &QAction::triggered, this, &AppDelegate::togglePause);
    QAction *restart = add(QStringLiteral("Restart Timer"), u'r');
    connect(restart, &QAction::triggered, this, &AppDelegate::restartTimer);
    flowStatusMenuItem = add(QStringLiteral("Flow Mode"), u'f');
    flowStatusMenuItem->setCheckable(true);
    flowStatusMenuItem->setChecked(Settings::shared().flowStatusBarEnabled());
    connect(flowStatusMenuItem, &QAction::triggered, this, [this] {
        // The tick follows the setting, not the click.
        flowStatusMenuItem->setChecked(Settings::shared().flowStatusBarEnabled());
        toggleFlowStatusBar();
    });
    menu->addSeparator();
    settingsMenuBuilder = new SettingsMenuBuilder(this);
    menu->addAction(settingsMenuBuilder->buildSettingsSubmenu());
    menu->addSeparator();
    QAction *closeout = add(QStringLiteral("Workday Closeout"), u'w');
    connect(closeout, &QAction::triggered, this, &AppDelegate::showWorkLog);
    QAction *openBoard = add(QStringLiteral("Open Kanban Board"), u'b');
    connect(openBoard, &QAction::triggered, this, &AppDelegate::openKanbanBoard);
    menu->addSeparator();
    launchAtLoginMenuItem = add(QStringLiteral("Launch at Login"), u'l');
    launchAtLoginMenuItem->setCheckable(true);
    launchAtLoginMenuItem->setChecked(LaunchAgent::isInstalled());
    // The tick follows the file, not the click.
    connect(launchAtLoginMenuItem, &QAction::triggered, this, [this] {
        launchAtLoginMenuItem->setChecked(!launchAtLoginMenuItem->isChecked());
        toggleLaunchAtLogin();
    });
    // A file added or removed by hand shows at the next opening.
    connect(menu, &QMenu::aboutToShow, this, [this] { launchAtLoginMenuItem->setChecked(LaunchAgent::isInstalled()); });
    menu->addSeparator();
    QAction *update = add(QStringLiteral("Update Local"), u'u');
    connect(update, &QAction::triggered, this, &AppDelegate::updateLocal);
    QAction *quit = add(QStringLiteral("Quit Quillfen"), u'q');
    connect(quit, &QAction::triggered, this, &AppDelegate::closeTallywick);

    item->setMenu(menu);
    item->setVisible(true);
}

void AppDelegate::updateStatusBar()
{
    if (!statusItem)
        return;
    const QString time = clockText(remainingSeconds);
    statusItem->setVisible(true);
    const bool paused = isUserPaused || isSystemPaused;
    const bool flow = Settings::shared().flowStatusBarEnabled();
    const bool inPulsePhase =
        CountdownPulseSchedule::isInCountdownPhase(remainingSeconds, countdownDuration, activeWorkTimerDuration);

    const bool flowShown = flow && currentMode == TallywickMode::work && !inPulsePhase;
    StatusItem::Display display;
    if (flowShown)
        display.title = paused ? QStringLiteral(" flow paused") : QStringLiteral(" flow");
    else
        display.title = QLatin1Char(' ') + time + (paused ? QStringLiteral(" paused") : QString());
    display.remainingSeconds = remainingSeconds;
    display.paused = paused;
    display.flow = flowShown;
    statusItem->setDisplay(display);

    const QString state = isSystemPaused ? QStringLiteral("Paused by system")
                          : isUserPaused ? QStringLiteral("Paused")
                                         : QStringLiteral("Running");
    statusItem->setAccessibilityValue(state + QStringLiteral(", ") + time);
    if (statusMenuItem)
        statusMenuItem->setText(QStringLiteral("Quillfen: ") + state);
    if (pauseMenuItem)
        pauseMenuItem->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (flowStatusMenuItem)
        flowStatusMenuItem->setChecked(flow);
}

void AppDelegate::updateLocal()
{
    auto showAlertNow = [](const QString &title, const QString &message) { Alert::show(title, message); };
    // The normal termination path runs, so a running interval carries over
    // into the new copy.
    AutoUpdater::updateLocal(false, AutoUpdater::defaultOptions(showAlertNow, [] { QCoreApplication::quit(); }));
}

void AppDelegate::toggleLaunchAtLogin()
{
    if (LaunchAgent::isInstalled()) {
        if (LaunchAgent::uninstall())
            launchAtLoginMenuItem->setChecked(false);
    } else if (!LaunchAgent::executableToStart()) {
        // An entry naming a build tree would start nothing once it is rebuilt
        // or removed.
        Alert::show(QStringLiteral("Launch at Login"),
                    QStringLiteral("This copy of Quillfen runs from its build folder, which a login cannot start. "
                                   "Install it, then choose Launch at Login in the installed copy."));
    } else if (LaunchAgent::install()) {
        launchAtLoginMenuItem->setChecked(true);
    }
}

QIcon AppDelegate::statusBarIcon()
{
    // The picture built into the executable stands for the bundle's resource.
    const QStringList candidates{QStringLiteral(":/quillfen/Tallywick.icns"),
                                 QDir::current().filePath(QStringLiteral("Resources/Tallywick.icns"))};
    for (const QString &path : std::as_const(candidates)) {
        const QImage image = IcnsImage::load(path, 44);
        if (!image.isNull())
            return QIcon(QPixmap::fromImage(image));
    }
    // The theme's timer symbol; without one the item draws its own ring.
    return QIcon::fromTheme(QStringLiteral("chronometer"), QIcon::fromTheme(QStringLiteral("timer")));
}
