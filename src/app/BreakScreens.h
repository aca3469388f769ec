#pragma once

#include "app/EndScreenStyle.h"
#include "cycle/CycleState.h"
#include "records/WorkdayTask.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QObject;
class QRect;
class QWidget;

// The break's screens (the suggestion, the reflection and the ready screen),
// drawn from the cycle's state as a window's content. They change nothing
// themselves: each control reports what the user asked for to the handler.
namespace BreakScreens
{

// What the user asks for, named by the delegate's action that answers it.
enum class Request {
    resumeTallywick,
    didSuccess,
    skipSuggestion,
    dismissSuggestion,
    reflectionGreat,
    reflectionSame,
    reflectionNotReally,
    skipBreakReflection,
    pauseFromOverlay,
    finishDayAndShowWorkLog,
    addReadyDoneItem,
    addReadyPlannedItem,
};

struct Handler {
    // The controls' connections end with it.
    QObject *context = nullptr;
    std::function<void(Request)> request;
    // A task row's check box and its remove button carry the task's id in taskIdProperty.
    std::function<void(QAbstractButton *)> toggleTask;
    std::function<void(QAbstractButton *)> removeTask;
};

inline constexpr const char *taskIdProperty = "identifier";

// The controls of a built screen that the delegate updates or reads later.
struct Controls {
    QPointer<QLabel> countdown;
    QPointer<QAbstractButton> startNext;
    QPointer<QLineEdit> doneField;
    QPointer<QLineEdit> planField;
    // The row of ReadyContent::revealTask, once built.
    QPointer<QWidget> revealRow;
};

// What the ready screen lists besides the cycle's state.
struct ReadyContent {
    QList<WorkdayTask> completed;
    QList<WorkdayTask> open;
    // What the inputs held before the screen was built again.
    std::optional<QString> doneDraft;
    std::optional<QString> planDraft;
    // The id (upper case, no braces) of a task just added or moved.
    QString revealTask;
};

// Each builds the whole screen for a window of that size; only the primary
// screen has controls.
QWidget *suggestion(const QSize &size, bool isPrimary, const CycleState &state, const Handler &handler,
                    Controls &controls);
QWidget *reflection(const QSize &size, bool isPrimary, const CycleState &state, const Handler &handler,
                    Controls &controls);
QWidget *ready(const QSize &size, bool isPrimary, const CycleState &state, const ReadyContent &content,
               const Handler &handler, Controls &controls);

// The parts the screens are made of.
// A new end-screen background of that size.
QWidget *makeEndScreenRoot(const QSize &size);
// The frame is already scaled, the font size not; a screen zoomed out to fit
// its window zooms the font too.
EndScreenButton *endScreenButton(const QString &title, const QRect &frame, EndScreenButtonStyle style, double fontSize,
                                 const Handler &handler, Request request, double zoom = 1.0);
// One panel of the primary ready screen: its title, input and task rows.
void buildReadyPanel(QWidget *root, const QRect &panelFrame, ReadyFocusTarget which,
                     const std::optional<QString> &existingDraft, const QList<WorkdayTask> &tasks, double m,
                     const QString &revealTask, const Handler &handler, Controls &controls);
QWidget *addReadyTaskRow(QWidget *document, const WorkdayTask &task, double top, double width, double height,
                         bool completed, double m, const QString &revealTask, const Handler &handler,
                         Controls &controls);

// The rows of one panel, laid out in full but made only as they come into
// view: thousands of rows would hold every build of the screen for seconds.
// So would measuring thousands of new titles: a row not yet measured counts
// with an estimate until it comes near the view or the event loop gets to it.
struct RowPlan {
    QList<WorkdayTask> tasks;
    QList<double> tops;
    QList<double> heights;
    std::vector<bool> measured;
    // Null until made.
    QList<QWidget *> rows;
    double width = 0;
    double m = 1;
    bool done = false;
    QString revealTask;
    Handler handler;
    // The height of a row's title, measured.
    std::function<double(const WorkdayTask &)> measure;
    double viewportHeight = 0;
    // The first row that may still be estimated.
    qsizetype unmeasuredFrom = 0;
};
// Measures the rows still estimated that reach between the two heights of the
// document, and the next ones from the top while `budgetNs` lasts when it is
// not 0; the rows below move, and the document grows or shrinks, by what they
// differ from their estimates. Returns how far the content at `anchor` moved.
double measureRows(QWidget *document, RowPlan &plan, double from, double to, double anchor = 0, qint64 budgetNs = 0);
void makeRows(QWidget *document, RowPlan &plan, double from, double to, Controls &controls);

} // namespace BreakScreens
