#include "app/AppDelegate.h"

#include "app/Alert.h"

#include <QLabel>

// The board actions come with the board sync; until then they do nothing.
void AppDelegate::joinKanbanBoard() {}
void AppDelegate::resetKanbanBoard() {}
void AppDelegate::pullWorkdayBoard() {}
void AppDelegate::syncWorkdayBoard() {}
void AppDelegate::openKanbanBoard() {}
void AppDelegate::pullKanbanBoardInBackground(bool refreshVisibleUI, bool reportStatus)
{
    Q_UNUSED(refreshVisibleUI);
    Q_UNUSED(reportStatus);
}
void AppDelegate::pushKanbanBoardInBackground() {}
void AppDelegate::publishResumeWorkControl() {}

void AppDelegate::reportStatus(const QString &message)
{
    if (closeoutStatusLabel)
        closeoutStatusLabel->setText(message);
    else
        Alert::show(message);
}
