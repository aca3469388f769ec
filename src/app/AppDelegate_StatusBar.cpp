/*
 * Builds and refreshes the menu bar item: its icon, its title and its menu of timer, settings,
 * closeout, board, login, update and quit actions. setupStatusBar creates the StatusItem and the
 * QMenu once. It keeps in m_views the actions whose text or tick changes later. updateStatusBar
 * rewrites those actions from StatusText::of(state(), flow) and does nothing until setupStatusBar
 * has run. Both checkable items tie their tick to the stored setting or to the LaunchAgent file
 * rather than to Qt's own toggle on click.
 */
#include "app/AppDelegate.h"

#include "app/Alert.h"
#include "app/SettingsMenuBuilder.h"
#include "cycle/StatusText.h"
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

void AppDelegate::setupStatusBar()
{
    auto *item = new StatusItem(this);
    m_views.statusItem = item;
    // Whatever icon statusBarIcon finds, theme icon included, is drawn at 64 by 64 and handed over
    // as a plain image.
    const QImage icon = statusBarIcon().pixmap(QSize(64, 64)).toImage();
    item->setImage(icon);
    // The first title is a space and the clock text of the full work duration, neither paused nor
    // in flow mode. The fields have the same order updateStatusBar fills: title, seconds, paused,
    // flow.
    item->setDisplay({QLatin1Char(' ') + StatusText::clockText(state().activeWorkTimerDuration),
                      state().activeWorkTimerDuration, false, false});
    item->setAccessibilityLabel(QStringLiteral("Quillfen timer"));
    item->setAccessibilityValue(StatusText::clockText(state().activeWorkTimerDuration));
    item->setToolTip(QStringLiteral("Quillfen"));

    auto *menu = new QMenu;
    // Adds an action with Ctrl plus the given key; a null QChar means no shortcut. For example,
    // u'p' gives Ctrl+P.
    auto add = [&](const QString &text, QChar key) {
        QAction *action = menu->addAction(text);
        if (!key.isNull())
            action->setShortcut(QKeySequence(Qt::CTRL | QKeySequence(QString(key))[0].key()));
        return action;
    };

    // A disabled line that only shows the state; updateStatusBar rewrites its text.
    m_views.statusMenuItem = add(QStringLiteral("Quillfen: Running"), {});
    m_views.statusMenuItem->setEnabled(false);
    menu->addSeparator();
    m_views.pauseMenuItem = add(QStringLiteral("Pause"), u'p');
    connect(m_views.pauseMenuItem, &QAction::triggered, this, &AppDelegate::togglePause);
    QAction *restart = add(QStringLiteral("Restart Timer"), u'r');
    connect(restart, &QAction::triggered, this, &AppDelegate::restartTimer);
    m_views.flowStatusMenuItem = add(QStringLiteral("Flow Mode"), u'f');
    m_views.flowStatusMenuItem->setCheckable(true);
    m_views.flowStatusMenuItem->setChecked(Settings::shared().flowStatusBarEnabled());
    // Qt has already flipped a checkable action when triggered fires, so the tick is first set
    // back to the stored setting.
    connect(m_views.flowStatusMenuItem, &QAction::triggered, this, [this] {
        // The tick follows the setting, not the click.
        m_views.flowStatusMenuItem->setChecked(Settings::shared().flowStatusBarEnabled());
        toggleFlowStatusBar();
    });
    menu->addSeparator();
    m_views.settingsMenuBuilder = new SettingsMenuBuilder(this);
    menu->addAction(m_views.settingsMenuBuilder->buildSettingsSubmenu());
    menu->addSeparator();
    QAction *closeout = add(QStringLiteral("Workday Closeout"), u'w');
    connect(closeout, &QAction::triggered, this, &AppDelegate::showWorkLog);
    QAction *openBoard = add(QStringLiteral("Open Kanban Board"), u'b');
    connect(openBoard, &QAction::triggered, this, &AppDelegate::openKanbanBoard);
    menu->addSeparator();
    m_views.launchAtLoginMenuItem = add(QStringLiteral("Launch at Login"), u'l');
    m_views.launchAtLoginMenuItem->setCheckable(true);
    m_views.launchAtLoginMenuItem->setChecked(LaunchAgent::isInstalled());
    // The tick follows the file, not the click.
    connect(m_views.launchAtLoginMenuItem, &QAction::triggered, this, [this] {
        // Undoes Qt's automatic flip. toggleLaunchAtLogin then ticks or unticks the item only when
        // install or uninstall succeeds. For example, unticked, click, Qt ticks, this unticks,
        // install fails: the item stays unticked.
        m_views.launchAtLoginMenuItem->setChecked(!m_views.launchAtLoginMenuItem->isChecked());
        toggleLaunchAtLogin();
    });
    // A file added or removed by hand shows at the next opening.
    connect(menu, &QMenu::aboutToShow, this,
            [this] { m_views.launchAtLoginMenuItem->setChecked(LaunchAgent::isInstalled()); });
    menu->addSeparator();
    QAction *update = add(QStringLiteral("Update Local"), u'u');
    connect(update, &QAction::triggered, this, &AppDelegate::updateLocal);
    QAction *quit = add(QStringLiteral("Quit Quillfen"), u'q');
    connect(quit, &QAction::triggered, this, &AppDelegate::closeTallywick);

    item->setMenu(menu);
    item->setVisible(true);
}

// Returns early until setupStatusBar has created the item. The pause item's label, the status line
// and the flow tick all come from the same StatusText.
void AppDelegate::updateStatusBar()
{
    if (!m_views.statusItem)
        return;
    const bool flow = Settings::shared().flowStatusBarEnabled();
    const StatusText text = StatusText::of(state(), flow);
    // Made visible on every refresh, not only at setup.
    m_views.statusItem->setVisible(true);
    m_views.statusItem->setDisplay({text.title, state().remainingSeconds, text.paused, text.flow});
    // Reads as the state name and the time joined by a comma and a space.
    m_views.statusItem->setAccessibilityValue(text.stateName + QStringLiteral(", ") + text.time);
    if (m_views.statusMenuItem)
        m_views.statusMenuItem->setText(QStringLiteral("Quillfen: ") + text.stateName);
    const bool paused = text.paused;
    if (m_views.pauseMenuItem)
        m_views.pauseMenuItem->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (m_views.flowStatusMenuItem)
        m_views.flowStatusMenuItem->setChecked(flow);
}

void AppDelegate::updateLocal()
{
    // The alert callback shows each message at once through Alert::show; the second callback quits
    // through QCoreApplication::quit.
    auto showAlertNow = [](const QString &title, const QString &message) { Alert::show(title, message); };
    // The normal termination path runs, so a running interval carries over
    // into the new copy.
    AutoUpdater::updateLocal(false, AutoUpdater::defaultOptions(showAlertNow, [] { QCoreApplication::quit(); }));
}

void AppDelegate::toggleLaunchAtLogin()
{
    // Three cases: installed means uninstall; no executable to start means an alert and no change;
    // otherwise install. A failed install or uninstall leaves the tick as it was.
    if (LaunchAgent::isInstalled()) {
        if (LaunchAgent::uninstall())
            m_views.launchAtLoginMenuItem->setChecked(false);
    } else if (!LaunchAgent::executableToStart()) {
        // An entry naming a build tree would start nothing once it is rebuilt
        // or removed.
        Alert::show(QStringLiteral("Launch at Login"),
                    QStringLiteral("This copy of Quillfen runs from its build folder, which a login cannot start. "
                                   "Install it, then choose Launch at Login in the installed copy."));
    } else if (LaunchAgent::install()) {
        m_views.launchAtLoginMenuItem->setChecked(true);
    }
}

// Each candidate is loaded at size 44, and the first image that is not null wins. The second path
// is relative to the process's working directory, so it is found only when the program starts from
// a folder holding Resources.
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
