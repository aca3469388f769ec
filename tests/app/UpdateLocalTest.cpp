// "Update Local" in the status menu starts the updater, whose alerts go
// through the application's alert function on the main thread.
#include "app/Alert.h"
#include "app/AppDelegate.h"
#include "platform/gui/StatusItem.h"
#include "support/TestSupport.h"
#include "system/AutoUpdater.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QThread>

#include <gtest/gtest.h>

TEST(UpdateLocal, MenuItemRunsTheUpdaterThroughTheApplicationsAlert)
{
    LogCapture log;
    QStringList shown;
    bool allOnMainThread = true;
    const Alert::Presenter previous = Alert::setPresenter([&](const QString &message, const QString &text) {
        allOnMainThread = allOnMainThread && QThread::currentThread() == qApp->thread();
        shown << message + QLatin1Char('|') + text;
    });
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    QAction *item = nullptr;
    for (QAction *action : delegate.views().statusItem->menu()->actions())
        if (action->text() == QLatin1String("Update Local"))
            item = action;
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());

    item->trigger();
    // No release site is configured here: one alert says so (not "Getting
    // latest version..." beneath it), the log names the setting.
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }, 60000));
    EXPECT_TRUE(waitUntil([] { return !AutoUpdater::isRunInProgress(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Update Failed|No update address is configured.")});
    EXPECT_TRUE(allOnMainThread);
    EXPECT_TRUE(log.contains(QStringLiteral("Tallywick: no release site is configured: the user default "
                                            "quillfen.update.releaseBaseURL")));
    Alert::setPresenter(previous);
}
