/*
 * Builds the "ready for next interval" screen into every overlay window and handles its task
 * edits. Each rebuild keeps the drafts typed so far, drops the pointers to the old controls, and
 * builds a fresh screen per window. Only the primary window's screen takes the mouse and holds the
 * fields, and it focuses the done or the plan field according to the cycle's focus target. Adding,
 * checking or removing a task updates WorkdayTaskStore and the cycle's done titles, marks the task
 * to be scrolled into view, rebuilds the screen and pushes the board in the background. A reveal
 * request lasts for one rebuild only.
 */
#include "app/AppDelegate.h"

#include "app/BreakScreens.h"
#include "app/EndScreenStyle.h"
#include "kanban/KanbanCardMetadata.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"
#include "records/WorkdayTaskStore.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QUuid>

namespace
{

// Linear search of the store's tasks by id; returns nullopt when no task has that id.
std::optional<WorkdayTask> findTask(const QUuid &id)
{
    for (const WorkdayTask &task : WorkdayTaskStore::shared().tasks())
        if (task.id == id)
            return task;
    return std::nullopt;
}

} // namespace

void AppDelegate::showReadyForNextIntervalScreen()
{
    m_cycle.setMode(TallywickMode::readyForNextInterval);
    // The drafts are read before the field pointers are cleared, so text typed on the previous
    // screen survives the rebuild. Each is nullopt when no such field existed.
    const std::optional<QString> doneDraft =
        m_views.readyDoneField ? std::optional(m_views.readyDoneField->text()) : std::nullopt;
    const std::optional<QString> planDraft =
        m_views.readyPlanField ? std::optional(m_views.readyPlanField->text()) : std::nullopt;
    // The controls of the previous screen are forgotten, because the screens holding them are
    // replaced below.
    m_views.breakCountdownLabels.clear();
    m_views.readyStartNextButtons.clear();
    m_views.reflectionField = nullptr;
    m_views.intentField = nullptr;
    m_views.readyDoneField = nullptr;
    m_views.readyPlanField = nullptr;

    const double m = EndScreenStyle::interfaceScale();
    const BreakScreens::ReadyContent content{WorkdayTaskStore::shared().completedToday(),
                                             WorkdayTaskStore::shared().openTasks(), doneDraft, planDraft,
                                             m_readyRevealTask};
    const BreakScreens::Handler handler = breakScreenHandler();

    for (qsizetype i = 0; i < m_views.overlayWindows.size(); ++i) {
        KeyableWindow *window = m_views.overlayWindows[i];
        const bool isPrimary = i == 0;
        BreakScreens::Controls controls;
        QWidget *root = BreakScreens::ready(window->size(), isPrimary, state(), content, handler, controls);
        // Every window contributes its break countdown label. Only the primary window contributes
        // the start button, the fields and the reveal row.
        m_views.breakCountdownLabels.append(controls.countdown);
        if (isPrimary) {
            m_views.readyStartNextButtons.append(controls.startNext);
            m_views.readyDoneField = controls.doneField;
            m_views.readyPlanField = controls.planField;
            m_readyRevealRow = controls.revealRow;
        }

        window->setContentView(root);
        WindowFade::fade(window, 1.0, 0.3);
        if (isPrimary && m_readyRevealRow) {
            // Laid out now that the root is in the window.
            for (QWidget *up = m_readyRevealRow->parentWidget(); up; up = up->parentWidget()) {
                if (auto *area = qobject_cast<QScrollArea *>(up)) {
                    // Walks up to the nearest enclosing scroll area and scrolls the row into view
                    // with a vertical margin of 4 × scale. For example, a scale of 1.5 gives 6 px.
                    area->ensureWidgetVisible(m_readyRevealRow, 0, int(4 * m));
                    break;
                }
            }
        }
        // Once shown: see showFullOverlay().
        window->setIgnoresMouseEvents(!isPrimary);
        if (isPrimary) {
            window->raise();
            window->activateWindow();
            if (QLineEdit *focus = state().readyFocusTarget == ReadyFocusTarget::plan ? m_views.readyPlanField
                                                                                      : m_views.readyDoneField)
                focus->setFocus(Qt::OtherFocusReason);
        }
    }
    // The reveal request is used up, so a later rebuild does not scroll to the same task again.
    m_readyRevealTask.clear();
    m_readyRevealRow = nullptr;
    updateReadyStartNextButtons();
}

void AppDelegate::updateReadyStartNextButtons()
{
    // The start-next buttons unlock only once the break time is at or below 0.
    const bool enabled = state().breakRemainingSeconds <= 0;
    for (QAbstractButton *button : std::as_const(m_views.readyStartNextButtons)) {
        if (!button)
            continue;
        button->setEnabled(enabled);
        button->setToolTip(enabled ? QStringLiteral("Start the next focus interval")
                                   : QStringLiteral("Available when the break timer reaches 00:00"));
    }
}

void AppDelegate::addReadyDoneItem()
{
    if (!m_views.readyDoneField)
        return;
    const QString text = m_views.readyDoneField->text().trimmed();
    // Input that is only whitespace is ignored, and the trimmed text is what gets stored.
    if (text.isEmpty())
        return;
    // The focus target is set before the rebuild, so the new screen puts the cursor back in the
    // done field for the next entry.
    m_cycle.setReadyFocusTarget(ReadyFocusTarget::done);
    revealReadyTask(addDoneItem(text));
    m_views.readyDoneField->clear();
    showReadyForNextIntervalScreen();
    pushKanbanBoardInBackground();
}

void AppDelegate::addReadyPlannedItem()
{
    if (!m_views.readyPlanField)
        return;
    const QString text = m_views.readyPlanField->text().trimmed();
    if (text.isEmpty())
        return;
    m_cycle.setReadyFocusTarget(ReadyFocusTarget::plan);
    revealReadyTask(WorkdayTaskStore::shared().addPlanned(text));
    m_views.readyPlanField->clear();
    showReadyForNextIntervalScreen();
    pushKanbanBoardInBackground();
}

void AppDelegate::toggleReadyTaskDone(QAbstractButton *sender)
{
    const QUuid id =
        KanbanCardMetadata::uuidFromText(sender->property(BreakScreens::taskIdProperty).toString()).value_or(QUuid());
    // A button whose id property does not parse yields a null id, and the click is then ignored.
    if (id.isNull())
        return;
    const bool completed = sender->isChecked();
    WorkdayTaskStore &store = WorkdayTaskStore::shared();
    store.setCompleted(id, completed);
    // Only checking a task notes its title in the cycle and reveals it. Unchecking changes the
    // store alone.
    if (completed) {
        const std::optional<WorkdayTask> task = findTask(id);
        if (task)
            m_cycle.noteDone(task->title);
        revealReadyTask(task);
    }
    m_cycle.setReadyFocusTarget(ReadyFocusTarget::plan);
    showReadyForNextIntervalScreen();
    pushKanbanBoardInBackground();
}

void AppDelegate::removeReadyTask(QAbstractButton *sender)
{
    const QUuid id =
        KanbanCardMetadata::uuidFromText(sender->property(BreakScreens::taskIdProperty).toString()).value_or(QUuid());
    if (id.isNull())
        return;
    WorkdayTaskStore &store = WorkdayTaskStore::shared();
    if (auto task = findTask(id)) {
        // Focus returns to the list the task came from, and its title is dropped from the cycle
        // before the store stops it.
        m_cycle.setReadyFocusTarget(task->completedAt ? ReadyFocusTarget::done : ReadyFocusTarget::plan);
        m_cycle.forgetDone(task->title);
    }
    store.stop(id);
    showReadyForNextIntervalScreen();
    pushKanbanBoardInBackground();
}

void AppDelegate::revealReadyTask(const std::optional<WorkdayTask> &task)
{
    // An empty string means there is nothing to reveal.
    m_readyRevealTask = task ? KanbanCardMetadata::uuidText(task->id) : QString();
}

void AppDelegate::commitReadyScreenDrafts()
{
    // Whitespace-only drafts are dropped. Each committed field is cleared so the same text is not
    // added twice.
    if (m_views.readyDoneField && !m_views.readyDoneField->text().trimmed().isEmpty()) {
        addDoneItem(m_views.readyDoneField->text());
        m_views.readyDoneField->clear();
    }
    if (m_views.readyPlanField && !m_views.readyPlanField->text().trimmed().isEmpty()) {
        WorkdayTaskStore::shared().addPlanned(m_views.readyPlanField->text());
        m_views.readyPlanField->clear();
    }
}

std::optional<WorkdayTask> AppDelegate::addDoneItem(const QString &title)
{
    std::optional<WorkdayTask> task = WorkdayTaskStore::shared().addDone(title);
    // The title is noted in the cycle only when the store returns a task.
    if (task)
        m_cycle.noteDone(task->title);
    return task;
}
