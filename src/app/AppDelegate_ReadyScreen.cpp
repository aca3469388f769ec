#include "app/AppDelegate.h"

#include "app/EndScreenLabels.h"
#include "app/EndScreenStyle.h"
#include "app/ReadyScreenViews.h"
#include "kanban/KanbanCardMetadata.h"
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

} // namespace

void AppDelegate::showReadyForNextIntervalScreen()
{
    currentMode = TallywickMode::readyForNextInterval;
    const std::optional<QString> doneDraft = readyDoneField ? std::optional(readyDoneField->text()) : std::nullopt;
    const std::optional<QString> planDraft = readyPlanField ? std::optional(readyPlanField->text()) : std::nullopt;
    breakCountdownLabels.clear();
    readyStartNextButtons.clear();
    reflectionField = nullptr;
    intentField = nullptr;
    readyDoneField = nullptr;
    readyPlanField = nullptr;

    const double m = EndScreenStyle::interfaceScale();
    const QList<WorkdayTask> completed = WorkdayTaskStore::shared().completedToday();
    const QList<WorkdayTask> open = WorkdayTaskStore::shared().openTasks();

    for (qsizetype i = 0; i < overlayWindows.size(); ++i) {
        KeyableWindow *window = overlayWindows[i];
        const bool isPrimary = i == 0;
        const double W = window->width(), H = window->height();
        QWidget *root = makeEndScreenRoot(window->size());

        breakCountdownLabels.append(
            EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(breakRemainingSeconds),
                                           EndScreenStyle::monospacedFont(36 * m, QFont::Bold), 0.7, H - 80 * m));
        const double K = std::min(std::max(W - 80 * m, 320.0), 920 * m);
        EndScreenLabels::make(root, QStringLiteral("Ready when you are"), frame((W - K) / 2, H - 155 * m, K, 62 * m, H),
                              EndScreenStyle::font(48 * m, QFont::Bold), 1.0, 2);

        if (isPrimary) {
            const double P = std::min(std::max(W - 120 * m, 360.0), 1080 * m);
            const double Pw = (P - 22 * m) / 2;
            const double Ph = std::max(std::min(H - 321 * m, 390 * m), 220 * m);
            buildReadyPanel(root, frame((W - P) / 2, 138 * m, Pw, Ph, H), ReadyFocusTarget::done, doneDraft, completed,
                            m);
            buildReadyPanel(root, frame((W - P) / 2 + Pw + 22 * m, 138 * m, Pw, Ph, H), ReadyFocusTarget::plan,
                            planDraft, open, m);

            const double Bw = std::min((P - 40 * m) / 3, 180 * m);
            const double bx = (W - (40 * m + 3 * Bw)) / 2;
            auto add = [root](EndScreenButton *button) {
                button->setParent(root);
                return button;
            };
            add(endScreenButton(QStringLiteral("Pause"), frame(bx, 44 * m, Bw, 52 * m, H), EndScreenButtonStyle::quiet,
                                18, &AppDelegate::pauseFromOverlay));
            add(endScreenButton(QStringLiteral("Finish Day"), frame(bx + Bw + 20 * m, 44 * m, Bw, 52 * m, H),
                                EndScreenButtonStyle::secondary, 18, &AppDelegate::finishDayAndShowWorkLog));
            readyStartNextButtons.append(
                add(endScreenButton(QStringLiteral("Start Next"), frame(bx + 2 * (Bw + 20 * m), 44 * m, Bw, 52 * m, H),
                                    EndScreenButtonStyle::primary, 18, &AppDelegate::resumeTallywick)));
            // Tab goes from one input to the other; the rows' controls follow.
            QWidget::setTabOrder(readyDoneField, readyPlanField);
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
            if (QLineEdit *focus = readyFocusTarget == ReadyFocusTarget::plan ? readyPlanField : readyDoneField)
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
    const double Pw = panelFrame.width(), Ph = panelFrame.height();

    auto *panel = new ReadyCardView({whiteAt(0.15), 8 * m, whiteAt(0.28), 16 * m, 3 * m}, root);
    panel->setGeometry(panelFrame);
    ReadyCardShadow::under(panel);

    EndScreenLabels::make(panel, done ? QStringLiteral("Done This Interval") : QStringLiteral("Next Interval"),
                          frame(16 * m, Ph - 42 * m, Pw - 32 * m, 30 * m, Ph),
                          EndScreenStyle::font(18 * m, QFont::Bold), 1.0, 2)
        ->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    QLineEdit *input = readyInput(panel, frame(16 * m, Ph - 88 * m, Pw - 32 * m, 38 * m, Ph),
                                  done ? QStringLiteral("Completed work") : QStringLiteral("Next focus"), m);
    input->setText(existingDraft.value_or(QString()));
    connect(input, &QLineEdit::returnPressed, this,
            done ? &AppDelegate::addReadyDoneItem : &AppDelegate::addReadyPlannedItem);
    (done ? readyDoneField : readyPlanField) = input;

    auto *scroll = new QScrollArea(panel);
    const double scrollHeight = std::max(Ph - 122 * m, 80 * m);
    scroll->setGeometry(frame(16 * m, 16 * m, Pw - 32 * m, scrollHeight, Ph));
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

void AppDelegate::addReadyTaskRow(QWidget *document, const WorkdayTask &task, double top, double width, double h,
                                  bool completed, double m)
{
    auto *row = new ReadyCardView({whiteAt(completed ? 0.84 : 0.94), 7 * m, QColor(), 0, 0}, document);
    row->setGeometry(QRectF(0, top, width, h).toRect());
    const QString id = KanbanCardMetadata::uuidText(task.id);
    if (id == m_readyRevealTask)
        m_readyRevealRow = row;
    const double y0 = std::max(h - 33 * m, 7 * m);

    if (completed) {
        auto *mark = new QLabel(QStringLiteral("✓"), row);
        mark->setFont(EndScreenStyle::font(15 * m, QFont::Bold));
        QPalette palette = mark->palette();
        palette.setColor(QPalette::WindowText, EndScreenStyle::brandBlue());
        mark->setPalette(palette);
        mark->setAlignment(Qt::AlignCenter);
        mark->setGeometry(frame(10 * m, y0, 20 * m, 24 * m, h));
    } else {
        auto *box = new QCheckBox(row);
        box->setProperty(taskIdProperty, id);
        box->setChecked(false);
        box->setGeometry(frame(8 * m, y0, 24 * m, 24 * m, h));
        // The style's own indicator is about 13 pixels whatever the scale.
        box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: %1px; height: %1px; }").arg(qRound(24 * m)));
        connect(box, &QAbstractButton::clicked, this, [this, box] { toggleReadyTaskDone(box); });
    }

    const double F = rowTitleWidth(width, m);
    const double lh = rowTitleHeight(task, width, m);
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
    title->setGeometry(frame(40 * m, std::max((h - lh) / 2, 8 * m), F, lh, h));

    auto *remove = new QPushButton(QStringLiteral("×"), row);
    remove->setToolTip(QStringLiteral("Remove"));
    remove->setFont(EndScreenStyle::font(14 * m, QFont::DemiBold));
    remove->setProperty(taskIdProperty, id);
    remove->setGeometry(frame(width - 36 * m, std::max(h - 36 * m, 6 * m), 28 * m, 28 * m, h));
    connect(remove, &QAbstractButton::clicked, this, [this, remove] { removeReadyTask(remove); });
}

void AppDelegate::updateReadyStartNextButtons()
{
    const bool enabled = breakRemainingSeconds <= 0;
    for (QAbstractButton *button : std::as_const(readyStartNextButtons)) {
        if (!button)
            continue;
        button->setEnabled(enabled);
        button->setToolTip(enabled ? QStringLiteral("Start the next focus interval")
                                   : QStringLiteral("Available when the break timer reaches 00:00"));
    }
}

void AppDelegate::addReadyDoneItem()
{
    if (!readyDoneField)
        return;
    const QString text = readyDoneField->text().trimmed();
    if (text.isEmpty())
        return;
    readyFocusTarget = ReadyFocusTarget::done;
    revealReadyTask(addDoneItem(text));
    readyDoneField->clear();
    showReadyForNextIntervalScreen();
    pushKanbanBoardInBackground();
}

void AppDelegate::addReadyPlannedItem()
{
    if (!readyPlanField)
        return;
    const QString text = readyPlanField->text().trimmed();
    if (text.isEmpty())
        return;
    readyFocusTarget = ReadyFocusTarget::plan;
    revealReadyTask(WorkdayTaskStore::shared().addPlanned(text));
    readyPlanField->clear();
    showReadyForNextIntervalScreen();
    pushKanbanBoardInBackground();
}

void AppDelegate::toggleReadyTaskDone(QAbstractButton *sender)
{
    const QUuid id = KanbanCardMetadata::uuidFromText(sender->property(taskIdProperty).toString()).value_or(QUuid());
    if (id.isNull())
        return;
    const bool completed = sender->isChecked();
    WorkdayTaskStore &store = WorkdayTaskStore::shared();
    store.setCompleted(id, completed);
    if (completed) {
        const std::optional<WorkdayTask> task = findTask(id);
        if (task && !currentIntervalDoneItems.contains(task->title))
            currentIntervalDoneItems.append(task->title);
        revealReadyTask(task);
    }
    readyFocusTarget = ReadyFocusTarget::plan;
    showReadyForNextIntervalScreen();
    pushKanbanBoardInBackground();
}

void AppDelegate::removeReadyTask(QAbstractButton *sender)
{
    const QUuid id = KanbanCardMetadata::uuidFromText(sender->property(taskIdProperty).toString()).value_or(QUuid());
    if (id.isNull())
        return;
    WorkdayTaskStore &store = WorkdayTaskStore::shared();
    if (auto task = findTask(id)) {
        readyFocusTarget = task->completedAt ? ReadyFocusTarget::done : ReadyFocusTarget::plan;
        currentIntervalDoneItems.removeAll(task->title);
    }
    store.stop(id);
    showReadyForNextIntervalScreen();
    pushKanbanBoardInBackground();
}

void AppDelegate::revealReadyTask(const std::optional<WorkdayTask> &task)
{
    m_readyRevealTask = task ? KanbanCardMetadata::uuidText(task->id) : QString();
}

void AppDelegate::commitReadyScreenDrafts()
{
    if (readyDoneField && !readyDoneField->text().trimmed().isEmpty()) {
        addDoneItem(readyDoneField->text());
        readyDoneField->clear();
    }
    if (readyPlanField && !readyPlanField->text().trimmed().isEmpty()) {
        WorkdayTaskStore::shared().addPlanned(readyPlanField->text());
        readyPlanField->clear();
    }
}

std::optional<WorkdayTask> AppDelegate::addDoneItem(const QString &title)
{
    std::optional<WorkdayTask> task = WorkdayTaskStore::shared().addDone(title);
    if (task && !currentIntervalDoneItems.contains(task->title))
        currentIntervalDoneItems.append(task->title);
    return task;
}
