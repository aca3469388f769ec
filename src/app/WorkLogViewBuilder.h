#pragma once

#include "records/WorkLogEntry.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTask.h"

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>

#include <optional>

class AppDelegate;
class KeyableWindow;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The workday closeout screen: today's summary, the Doing, Done and Stopped
// panels, the board controls and the ways out. Every build makes the whole
// screen afresh from the stores; only the primary window gets more than the
// title and the summary line.
namespace WorkLogViewBuilder
{

// The primary screen's board inputs and status line, which the delegate reads
// and writes.
struct CloseoutInputs {
    QPointer<QLineEdit> baseURL;
    QPointer<QLineEdit> boardKey;
    QPointer<QLabel> status;
};

// Builds the screen as the window's content. The buttons send their actions
// to the delegate; only the primary window has the board inputs.
CloseoutInputs build(KeyableWindow *window, bool isPrimary, AppDelegate &delegate);
// Puts the stores' day into a screen already built: the summary, the panels
// and the board line; the status line keeps its report. The two board inputs take the
// stored values only while the user has not typed into them and neither has
// the focus. False when the window shows no closeout screen.
bool refresh(KeyableWindow *window, bool isPrimary);

// "3 intervals | 2 completed | 1h 15m focused"
QString summaryText(const QList<WorkLogEntry> &entries, const WorkLogSummary &summary);
// The open tasks with their creation times, else today's last intent.
QString doingText(const QList<WorkdayTask> &openTasks, const std::optional<QString> &lastTodayIntent);
QString defaultDoingText();
// Today's completed tasks, then today's intervals but those whose title the
// completed tasks already show.
QString donePreview(const QList<WorkLogEntry> &entries, const QList<WorkdayTask> &completedTasks);
QString stoppedPreview(const QList<WorkdayTask> &tasks);
// Whether every ";"-separated piece of the title is one of the covered
// titles (trimmed, lower case); a title without pieces is never covered.
bool entryTitleIsCovered(const QString &title, const QSet<QString> &coveredTitles);

struct TextPanel {
    QWidget *panel;
    QPlainTextEdit *text;
};
// At a zoom below 1 its title, text and margins are drawn smaller.
TextPanel textPanel(QWidget *parent, const QString &title, const QString &text, const QRect &frame, double zoom = 1.0);

} // namespace WorkLogViewBuilder
