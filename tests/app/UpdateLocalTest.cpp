// "Update Local" in the status menu starts the updater, whose alerts are the
// application's modal message boxes.
#include "app/AppDelegate.h"
#include "platform/gui/StatusItem.h"
#include "support/TestSupport.h"
#include "system/AutoUpdater.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

TEST(UpdateLocal, MenuItemRunsTheUpdaterWithModalAlerts)
{
    LogCapture log;
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    QAction *item = nullptr;
    for (QAction *action : delegate.statusItem->menu()->actions())
        if (action->text() == QLatin1String("Update Local"))
            item = action;
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());

    // Each alert is modal: it is read and dismissed from inside its own loop.
    QStringList shown;
    QTimer dismisser;
    QObject::connect(&dismisser, &QTimer::timeout, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            shown << box->text() + QLatin1Char('|') + box->informativeText();
            box->button(QMessageBox::Ok)->click();
        }
    });
    dismisser.start(20);
    item->trigger();
    // No release site is configured here, so the run ends at the metadata.
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 2; }, 60000));
    // The run never waits for an alert, so the second may open over the first.
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Update Failed|Could not read release metadata."),
                                  QStringLiteral("Update Local|Getting latest version...")}));
    EXPECT_TRUE(log.contains(QStringLiteral("Tallywick: update metadata request failed: ")));
    EXPECT_TRUE(waitUntil([] { return !AutoUpdater::isRunInProgress(); }));
}
