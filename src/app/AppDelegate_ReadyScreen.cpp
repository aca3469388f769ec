#include "app/AppDelegate.h"

#include "app/EndScreenLabels.h"
#include "app/EndScreenStyle.h"
#include "app/ReadyScreenViews.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"
#include "records/WorkdayTaskStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <cmath>

using EndScreenStyle::frame;

namespace
{

const char *const taskIdProperty = "identifier";

std::optional<WorkdayTask> findTask(const QUuid &id)
{
    for (const WorkdayTask &task : WorkdayTaskStore::shared().tasks())
        if (task.id == id)
            return task;
    return std::nullopt;
}

QColor whiteAt(double alpha)
{
    QColor color(Qt::white);
    color.setAlphaF(float(alpha));
    return color;
}

QFont rowTitleFont(double m)
{
    return EndScreenStyle::font(14 * m, QFont::Medium);
}

// The title's width in a row of that width, and its wrapped height there, rounded up and at least 20m.
double rowTitleWidth(double rowWidth, double m)
{
    return std::max(rowWidth - 84 * m, 80.0);
}

double rowTitleHeight(const WorkdayTask &task, double rowWidth, double m)
{
    const QString title = task.title.isEmpty() ? QStringLiteral(" ") : task.title;
    const QRectF area(0, 0, std::max(rowTitleWidth(rowWidth, m), 1.0), INT_MAX);
    const double measured = QFontMetricsF(rowTitleFont(m)).boundingRect(area, Qt::TextWordWrap, title).height();
    return std::max(20 * m, std::ceil(measured));
}

double readyRowHeight(const WorkdayTask &task, double width, double m)
{
    return std::max(18 * m + rowTitleHeight(task, width, m), 42 * m);
}

QLineEdit *readyInput(QWidget *panel, const QRect &rect, const QString &placeholder, double m)
{
    auto *input = new QLineEdit(panel);
    input->setGeometry(rect);
    input->setPlaceholderText(placeholder);
    input->setFont(EndScreenStyle::font(15 * m, QFont::Medium));
    // Set once at creation; the rounded field on a translucent panel.
    input->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(255, 255, 255, 240); color: black;"
                                        " border: 1px solid rgba(0, 0, 0, 50); border-radius: %1px;"
                                        " padding: 0 %2px; }")
                             .arg(qRound(6 * m))
                             .arg(qRound(8 * m)));
    return input;
}

// Where the ready screen's controls stand on a screen of that size at the
// interface scale m, in frame()'s coordinates. The secondary screens show the
// title only, under the countdown.
struct ReadyLayout {
    QRect title;
    QRect donePanel;
    QRect planPanel;
    QRect pauseButton;
    QRect finishDayButton;
    QRect startNextButton;
};

ReadyLayout readyLayout(double screenWidth, double screenHeight, double m)
{
    const double titleWidth = std::min(std::max(screenWidth - 80 * m, 320.0), 920 * m);
    // The Done and Next panels side by side, 22m apart, and the buttons below them.
    const double panelsWidth = std::min(std::max(screenWidth - 120 * m, 360.0), 1080 * m);
    const double panelsLeft = (screenWidth - panelsWidth) / 2;
    const double panelWidth = (panelsWidth - 22 * m) / 2;
    const double panelHeight = std::max(std::min(screenHeight - 321 * m, 390 * m), 220 * m);
    // Three buttons 20m apart, centred.
    const double buttonWidth = std::min((panelsWidth - 40 * m) / 3, 180 * m);
    const double buttonsLeft = (screenWidth - (40 * m + 3 * buttonWidth)) / 2;

    ReadyLayout layout{};
    layout.title = frame((screenWidth - titleWidth) / 2, screenHeight - 155 * m, titleWidth, 62 * m, screenHeight);
    layout.donePanel = frame(panelsLeft, 138 * m, panelWidth, panelHeight, screenHeight);
    layout.planPanel = frame(panelsLeft + panelWidth + 22 * m, 138 * m, panelWidth, panelHeight, screenHeight);
    layout.pauseButton = frame(buttonsLeft, 44 * m, buttonWidth, 52 * m, screenHeight);
    layout.finishDayButton = frame(buttonsLeft + buttonWidth + 20 * m, 44 * m, buttonWidth, 52 * m, screenHeight);
    layout.startNextButton = frame(buttonsLeft + 2 * (buttonWidth + 20 * m), 44 * m, buttonWidth, 52 * m, screenHeight);
    return layout;
}

} // namespace

void AppDelegate::showReadyForNextIntervalScreen()
{
    m_cycle.setMode(TallywickMode::readyForNextInterval);
    const std::optional<QString> doneDraft = m_views.readyDoneField ? std::optional(m_views.readyDoneField->text()) : std::nullopt;
    const std::optional<QString> planDraft = m_views.readyPlanField ? std::optional(m_views.readyPlanField->text()) : std::nullopt;
    m_views.breakCountdownLabels.clear();
    m_views.readyStartNextButtons.clear();
    m_views.reflectionField = nullptr;
    m_views.intentField = nullptr;
    m_views.readyDoneField = nullptr;
    m_views.readyPlanField = nullptr;

    const double m = EndScreenStyle::interfaceScale();
    const QList<WorkdayTask> completed = WorkdayTaskStore::shared().completedToday();
    const QList<WorkdayTask> open = WorkdayTaskStore::shared().openTasks();

    for (qsizetype i = 0; i < m_views.overlayWindows.size(); ++i) {
        KeyableWindow *window = m_views.overlayWindows[i];
        const bool isPrimary = i == 0;
        const double screenWidth = window->width(), screenHeight = window->height();
        const ReadyLayout layout = readyLayout(screenWidth, screenHeight, m);
        const double countdownBottom = screenHeight - 80 * m;
        QWidget *root = makeEndScreenRoot(window->size());

        m_views.breakCountdownLabels.append(
            EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state().breakRemainingSeconds),
                                           EndScreenStyle::monospacedFont(36 * m, QFont::Bold), 0.7, countdownBottom));
        EndScreenLabels::make(root, QStringLiteral("Ready when you are"), layout.title,
                              EndScreenStyle::font(48 * m, QFont::Bold), 1.0, 2);

        if (isPrimary) {
            buildReadyPanel(root, layout.donePanel, ReadyFocusTarget::done, doneDraft, completed, m);
            buildReadyPanel(root, layout.planPanel, ReadyFocusTarget::plan, planDraft, open, m);

            auto add = [root](EndScreenButton *button) {
                button->setParent(root);
                return button;
            };
            add(endScreenButton(QStringLiteral("Pause"), layout.pauseButton, EndScreenButtonStyle::quiet, 18,
                                &AppDelegate::pauseFromOverlay));
            add(endScreenButton(QStringLiteral("Finish Day"), layout.finishDayButton, EndScreenButtonStyle::secondary,
                                18, &AppDelegate::finishDayAndShowWorkLog));
            m_views.readyStartNextButtons.append(
                add(endScreenButton(QStringLiteral("Start Next"), layout.startNextButton, EndScreenButtonStyle::primary,
                                    18, &AppDelegate::resumeTallywick)));
            // Tab goes from one input to the other; the rows' controls follow.
            QWidget::setTabOrder(m_views.readyDoneField, m_views.readyPlanField);
        }

        window->setContentView(root);
        WindowFade::fade(window, 1.0, 0.3);
        if (isPrimary && m_readyRevealRow) {
            // Laid out now that the root is in the window.
            for (QWidget *up = m_readyRevealRow->parentWidget(); up; up = up->parentWidget()) {
                if (auto *area = qobject_cast<QScrollArea *>(up)) {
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
            if (QLineEdit *focus = state().readyFocusTarget == ReadyFocusTarget::plan ? m_views.readyPlanField : m_views.readyDoneField)
                focus->setFocus(Qt::OtherFocusReason);
        }
    }
    m_readyRevealTask.clear();
    m_readyRevealRow = nullptr;
    updateReadyStartNextButtons();
}

void AppDelegate::buildReadyPanel(QWidget *root, const QRect &panelFrame, ReadyFocusTarget which,
                                  const std::optional<QString> &existingDraft, const QList<WorkdayTask> &tasks,
                                  double m)
{
    const bool done = which == ReadyFocusTarget::done;
    const double panelWidth = panelFrame.width(), panelHeight = panelFrame.height();

    auto *panel = new ReadyCardView({whiteAt(0.15), 8 * m, whiteAt(0.28), 16 * m, 3 * m}, root);
    panel->setGeometry(panelFrame);
    ReadyCardShadow::under(panel);

    EndScreenLabels::make(panel, done ? QStringLiteral("Done This Interval") : QStringLiteral("Next Interval"),
                          frame(16 * m, panelHeight - 42 * m, panelWidth - 32 * m, 30 * m, panelHeight),
                          EndScreenStyle::font(18 * m, QFont::Bold), 1.0, 2)
        ->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    QLineEdit *input = readyInput(panel, frame(16 * m, panelHeight - 88 * m, panelWidth - 32 * m, 38 * m, panelHeight),
                                  done ? QStringLiteral("Completed work") : QStringLiteral("Next focus"), m);
    input->setText(existingDraft.value_or(QString()));
    connect(input, &QLineEdit::returnPressed, this,
            done ? &AppDelegate::addReadyDoneItem : &AppDelegate::addReadyPlannedItem);
    (done ? m_views.readyDoneField : m_views.readyPlanField) = input;

    auto *scroll = new QScrollArea(panel);
    const double scrollHeight = std::max(panelHeight - 122 * m, 80 * m);
    scroll->setGeometry(frame(16 * m, 16 * m, panelWidth - 32 * m, scrollHeight, panelHeight));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(false);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);

    QList<double> heights;
    double total = 0;
    auto measure = [&](double rowWidth) {
        heights.clear();
        total = 0;
        for (const WorkdayTask &task : tasks) {
            heights.append(readyRowHeight(task, rowWidth, m));
            total += heights.last();
        }
        return total + 8 * m * std::max<qsizetype>(tasks.size(), 1);
    };
    double width = scroll->width();
    double contentHeight = measure(width);
    if (contentHeight > scrollHeight) {
        // The scroll bar takes its width from the viewport: the rows stay
        // left of it, so that it covers none of their buttons.
        width -= scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll->verticalScrollBar());
        contentHeight = measure(width);
    }
    const double documentHeight = std::max(scrollHeight, contentHeight);
    auto *document = new QWidget;
    document->setAutoFillBackground(false);
    document->resize(int(width), int(std::ceil(documentHeight)));

    if (tasks.isEmpty()) {
        EndScreenLabels::make(document,
                              done ? QStringLiteral("Nothing logged yet.") : QStringLiteral("No next-focus items yet."),
                              frame(8 * m, documentHeight - 42 * m, width - 16 * m, 36 * m, documentHeight),
                              EndScreenStyle::font(14 * m, QFont::Normal), 0.72, 2);
    } else {
        double top = 4 * m;
        for (qsizetype r = 0; r < tasks.size(); ++r) {
            addReadyTaskRow(document, tasks[r], top, width, heights[r], done, m);
            top += heights[r] + 8 * m;
        }
    }
    scroll->setWidget(document);
    // setWidget() turns the background on.
    document->setAutoFillBackground(false);
}

void AppDelegate::addReadyTaskRow(QWidget *document, const WorkdayTask &task, double top, double width, double height,
                                  bool completed, double m)
{
    auto *row = new ReadyCardView({whiteAt(completed ? 0.84 : 0.94), 7 * m, QColor(), 0, 0}, document);
    row->setGeometry(QRectF(0, top, width, height).toRect());
    const QString id = task.id.toString(QUuid::WithoutBraces).toUpper();
    if (id == m_readyRevealTask)
        m_readyRevealRow = row;
    // From the row's top: the tick or check box stays by the title's first line.
    const double markBottom = std::max(height - 33 * m, 7 * m);

    if (completed) {
        auto *mark = new QLabel(QStringLiteral("✓"), row);
        mark->setFont(EndScreenStyle::font(15 * m, QFont::Bold));
        QPalette palette = mark->palette();
        palette.setColor(QPalette::WindowText, EndScreenStyle::brandBlue());
        mark->setPalette(palette);
        mark->setAlignment(Qt::AlignCenter);
        mark->setGeometry(frame(10 * m, markBottom, 20 * m, 24 * m, height));
    } else {
        auto *box = new QCheckBox(row);
        box->setProperty(taskIdProperty, id);
        box->setChecked(false);
        box->setGeometry(frame(8 * m, markBottom, 24 * m, 24 * m, height));
        // The style's own indicator is about 13 pixels whatever the scale.
        box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: %1px; height: %1px; }").arg(qRound(24 * m)));
        connect(box, &QAbstractButton::clicked, this, [this, box] { toggleReadyTaskDone(box); });
    }

    const double titleWidth = rowTitleWidth(width, m);
    const double titleHeight = rowTitleHeight(task, width, m);
    auto *title = new QLabel(row);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(rowTitleFont(m));
    title->setText(task.title);
    QPalette palette = title->palette();
    const QPalette system = QApplication::palette();
    palette.setColor(QPalette::WindowText,
                     completed ? system.color(QPalette::PlaceholderText) : system.color(QPalette::Text));
    title->setPalette(palette);
    title->setGeometry(frame(40 * m, std::max((height - titleHeight) / 2, 8 * m), titleWidth, titleHeight, height));

    auto *remove = new QPushButton(QStringLiteral("×"), row);
    remove->setToolTip(QStringLiteral("Remove"));
    remove->setFont(EndScreenStyle::font(14 * m, QFont::DemiBold));
    remove->setProperty(taskIdProperty, id);
    remove->setGeometry(frame(width - 36 * m, std::max(height - 36 * m, 6 * m), 28 * m, 28 * m, height));
    connect(remove, &QAbstractButton::clicked, this, [this, remove] { removeReadyTask(remove); });
}

void AppDelegate::updateReadyStartNextButtons()
{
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
    if (text.isEmpty())
        return;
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
    const QUuid id = QUuid::fromString(sender->property(taskIdProperty).toString());
    if (id.isNull())
        return;
    const bool completed = sender->isChecked();
    WorkdayTaskStore &store = WorkdayTaskStore::shared();
    store.setCompleted(id, completed);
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
    const QUuid id = QUuid::fromString(sender->property(taskIdProperty).toString());
    if (id.isNull())
        return;
    WorkdayTaskStore &store = WorkdayTaskStore::shared();
    if (auto task = findTask(id)) {
        m_cycle.setReadyFocusTarget(task->completedAt ? ReadyFocusTarget::done : ReadyFocusTarget::plan);
        m_cycle.forgetDone(task->title);
    }
    store.stop(id);
    showReadyForNextIntervalScreen();
    pushKanbanBoardInBackground();
}

void AppDelegate::revealReadyTask(const std::optional<WorkdayTask> &task)
{
    m_readyRevealTask = task ? task->id.toString(QUuid::WithoutBraces).toUpper() : QString();
}

void AppDelegate::commitReadyScreenDrafts()
{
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
    if (task)
        m_cycle.noteDone(task->title);
    return task;
}
