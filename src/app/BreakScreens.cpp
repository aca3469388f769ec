#include "app/BreakScreens.h"

#include "app/EndScreenLabels.h"
#include "app/EndScreenStyle.h"
#include "app/ReadyScreenViews.h"
#include "kanban/KanbanCardMetadata.h"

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

namespace BreakScreens
{

QWidget *makeEndScreenRoot(const QSize &size)
{
    return new EndScreenRootView(size);
}

EndScreenButton *endScreenButton(const QString &title, const QRect &frame, EndScreenButtonStyle style, double fontSize,
                                 const Handler &handler, Request request)
{
    const double m = EndScreenStyle::interfaceScale();
    auto *button = new EndScreenButton(title, frame, style, EndScreenStyle::font(fontSize * m, QFont::DemiBold));
    QObject::connect(button, &QAbstractButton::clicked, handler.context,
                     [send = handler.request, request] { send(request); });
    return button;
}

QWidget *suggestion(const QSize &size, bool isPrimary, const CycleState &state, const Handler &handler,
                    Controls &controls)
{
    const double m = EndScreenStyle::interfaceScale();
    const double screenWidth = size.width(), screenHeight = size.height();
    const double countdownBottom = screenHeight / 2 + 128 * m;
    QWidget *root = makeEndScreenRoot(size);

    controls.countdown =
        EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state.breakRemainingSeconds),
                                       EndScreenStyle::monospacedFont(72 * m, QFont::Bold), 1.0, countdownBottom);

    const double suggestionWidth = std::min(std::max(screenWidth - 128 * m, 320.0), 1040 * m);
    const double suggestionLeft = (screenWidth - suggestionWidth) / 2;
    const QFont suggestionFont = EndScreenStyle::font(48 * m, QFont::Medium);
    QRect suggestionFrame = frame(suggestionLeft, screenHeight / 2 - 58 * m, suggestionWidth, 132 * m, screenHeight);
    // Three lines of the face are taller than that frame: they take the band
    // between "Continue Working" and the countdown instead.
    if (EndScreenLabels::lineCount(state.currentSuggestion, suggestionFont, int(suggestionWidth), 3) *
            QFontMetricsF(suggestionFont).lineSpacing() >
        suggestionFrame.height())
        suggestionFrame = frame(suggestionLeft, screenHeight / 2 - 48 * m, suggestionWidth, 176 * m, screenHeight);
    EndScreenLabels::make(root, state.currentSuggestion, suggestionFrame, suggestionFont, 0.9, 3);

    if (isPrimary) {
        auto add = [root](EndScreenButton *button) { button->setParent(root); };
        const QRect closeFrame = frame(screenWidth - 140 * m, screenHeight - 60 * m, 120 * m, 36 * m, screenHeight);
        add(endScreenButton(QStringLiteral("Close"), closeFrame, EndScreenButtonStyle::quiet, 14, handler,
                            Request::resumeTallywick));
        const double continueWidth = std::min(screenWidth - 80 * m, 260 * m);
        const QRect continueFrame =
            frame((screenWidth - continueWidth) / 2, screenHeight / 2 - 102 * m, continueWidth, 54 * m, screenHeight);
        add(endScreenButton(QStringLiteral("Continue Working"), continueFrame, EndScreenButtonStyle::quiet, 18, handler,
                            Request::resumeTallywick));

        // The three answers to the suggestion, centred in one row.
        const double gap = 16 * m;
        const double answerWidth = std::min((screenWidth - 96 * m - 2 * gap) / 3, 190 * m);
        const double answersLeft = (screenWidth - (2 * gap + 3 * answerWidth)) / 2;
        const double answersBottom = screenHeight / 2 - 174 * m;
        const QRect successFrame = frame(answersLeft, answersBottom, answerWidth, 48 * m, screenHeight);
        const QRect nextTimeFrame =
            frame(answersLeft + answerWidth + gap, answersBottom, answerWidth, 48 * m, screenHeight);
        const QRect dontSuggestFrame =
            frame(answersLeft + 2 * (answerWidth + gap), answersBottom, answerWidth, 48 * m, screenHeight);
        add(endScreenButton(QStringLiteral("Success!"), successFrame, EndScreenButtonStyle::primary, 16, handler,
                            Request::didSuccess));
        add(endScreenButton(QStringLiteral("Next Time"), nextTimeFrame, EndScreenButtonStyle::secondary, 16, handler,
                            Request::skipSuggestion));
        add(endScreenButton(QStringLiteral("Don't Suggest"), dontSuggestFrame, EndScreenButtonStyle::quiet, 16, handler,
                            Request::dismissSuggestion));
    }

    return root;
}

QWidget *reflection(const QSize &size, bool isPrimary, const CycleState &state, const Handler &handler,
                    Controls &controls)
{
    const double m = EndScreenStyle::interfaceScale();
    const double screenWidth = size.width(), screenHeight = size.height();
    const double countdownBottom = screenHeight - 80 * m;
    QWidget *root = makeEndScreenRoot(size);
    // The texts and the row of answers share one centred column.
    const double columnWidth = std::min(std::max(screenWidth - 120 * m, 360.0), 1000 * m);
    const double columnLeft = (screenWidth - columnWidth) / 2;
    auto reflectionLabel = [&](const QString &text, const QRect &rect, const QFont &font, double alpha, int lines) {
        return EndScreenLabels::make(root, text, rect, font, alpha, lines);
    };

    controls.countdown =
        EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state.breakRemainingSeconds),
                                       EndScreenStyle::monospacedFont(36 * m, QFont::Bold), 0.7, countdownBottom);
    reflectionLabel(QStringLiteral("Nice work"),
                    frame(columnLeft, screenHeight / 2 + 126 * m, columnWidth, 74 * m, screenHeight),
                    EndScreenStyle::font(64 * m, QFont::Bold), 1.0, 1);
    if (!state.currentSuggestion.isEmpty())
        reflectionLabel(QStringLiteral("Completed: ") + state.currentSuggestion,
                        frame(columnLeft, screenHeight / 2 + 72 * m, columnWidth, 52 * m, screenHeight),
                        EndScreenStyle::font(19 * m, QFont::Medium), 0.78, 2);
    reflectionLabel(QStringLiteral("How ready do you feel now?"),
                    frame(columnLeft, screenHeight / 2 + 18 * m, columnWidth, 46 * m, screenHeight),
                    EndScreenStyle::font(34 * m, QFont::DemiBold), 0.94, 1);

    if (!isPrimary) {
        reflectionLabel(QStringLiteral("Answer on your main display to continue."),
                        frame(columnLeft, screenHeight / 2 - 58 * m, columnWidth, 28 * m, screenHeight),
                        EndScreenStyle::font(17 * m, QFont::Medium), 0.78, 1);
    } else {
        auto add = [root](EndScreenButton *button) { button->setParent(root); };
        add(endScreenButton(QStringLiteral("Skip Reflection"),
                            frame(screenWidth - 188 * m, screenHeight - 60 * m, 168 * m, 36 * m, screenHeight),
                            EndScreenButtonStyle::quiet, 14, handler, Request::skipBreakReflection));
        const double gap = 18 * m;
        const double answerWidth = std::min((columnWidth - 2 * gap) / 3, 240 * m);
        const double answersLeft = (screenWidth - (2 * gap + 3 * answerWidth)) / 2;
        const struct {
            const char *title;
            const char *caption;
            Request request;
        } answers[] = {
            {"More Ready", "The break helped", Request::reflectionGreat},
            {"About the Same", "No real change", Request::reflectionSame},
            {"Less Ready", "The break did not help", Request::reflectionNotReally},
        };
        for (int a = 0; a < 3; ++a) {
            const double answerLeft = answersLeft + a * (answerWidth + gap);
            add(endScreenButton(QString::fromUtf8(answers[a].title),
                                frame(answerLeft, screenHeight / 2 - 92 * m, answerWidth, 58 * m, screenHeight),
                                EndScreenButtonStyle::secondary, 17, handler, answers[a].request));
            EndScreenLabels::make(root, QString::fromUtf8(answers[a].caption),
                                  frame(answerLeft, screenHeight / 2 - 134 * m, answerWidth, 34 * m, screenHeight),
                                  EndScreenStyle::font(13 * m, QFont::Medium), 0.72, 2);
        }
    }

    return root;
}

QWidget *ready(const QSize &size, bool isPrimary, const CycleState &state, const ReadyContent &content,
               const Handler &handler, Controls &controls)
{
    const double m = EndScreenStyle::interfaceScale();
    const double screenWidth = size.width(), screenHeight = size.height();
    const ReadyLayout layout = readyLayout(screenWidth, screenHeight, m);
    const double countdownBottom = screenHeight - 80 * m;
    QWidget *root = makeEndScreenRoot(size);

    controls.countdown =
        EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state.breakRemainingSeconds),
                                       EndScreenStyle::monospacedFont(36 * m, QFont::Bold), 0.7, countdownBottom);
    EndScreenLabels::make(root, QStringLiteral("Ready when you are"), layout.title,
                          EndScreenStyle::font(48 * m, QFont::Bold), 1.0, 2);

    if (isPrimary) {
        buildReadyPanel(root, layout.donePanel, ReadyFocusTarget::done, content.doneDraft, content.completed, m,
                        content.revealTask, handler, controls);
        buildReadyPanel(root, layout.planPanel, ReadyFocusTarget::plan, content.planDraft, content.open, m,
                        content.revealTask, handler, controls);

        auto add = [root](EndScreenButton *button) {
            button->setParent(root);
            return button;
        };
        add(endScreenButton(QStringLiteral("Pause"), layout.pauseButton, EndScreenButtonStyle::quiet, 18, handler,
                            Request::pauseFromOverlay));
        add(endScreenButton(QStringLiteral("Finish Day"), layout.finishDayButton, EndScreenButtonStyle::secondary, 18,
                            handler, Request::finishDayAndShowWorkLog));
        controls.startNext = add(endScreenButton(QStringLiteral("Start Next"), layout.startNextButton,
                                                 EndScreenButtonStyle::primary, 18, handler, Request::resumeTallywick));
        // Tab goes from one input to the other; the rows' controls follow.
        QWidget::setTabOrder(controls.doneField, controls.planField);
    }
    return root;
}

void buildReadyPanel(QWidget *root, const QRect &panelFrame, ReadyFocusTarget which,
                     const std::optional<QString> &existingDraft, const QList<WorkdayTask> &tasks, double m,
                     const QString &revealTask, const Handler &handler, Controls &controls)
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
    const Request add = done ? Request::addReadyDoneItem : Request::addReadyPlannedItem;
    QObject::connect(input, &QLineEdit::returnPressed, handler.context,
                     [request = handler.request, add] { request(add); });
    (done ? controls.doneField : controls.planField) = input;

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
            addReadyTaskRow(document, tasks[r], top, width, heights[r], done, m, revealTask, handler, controls);
            top += heights[r] + 8 * m;
        }
    }
    scroll->setWidget(document);
    // setWidget() turns the background on.
    document->setAutoFillBackground(false);
}

void addReadyTaskRow(QWidget *document, const WorkdayTask &task, double top, double width, double height,
                     bool completed, double m, const QString &revealTask, const Handler &handler, Controls &controls)
{
    auto *row = new ReadyCardView({whiteAt(completed ? 0.84 : 0.94), 7 * m, QColor(), 0, 0}, document);
    row->setGeometry(QRectF(0, top, width, height).toRect());
    const QString id = KanbanCardMetadata::uuidText(task.id);
    if (id == revealTask)
        controls.revealRow = row;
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
        QObject::connect(box, &QAbstractButton::clicked, handler.context,
                         [toggle = handler.toggleTask, box] { toggle(box); });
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
    QObject::connect(remove, &QAbstractButton::clicked, handler.context,
                     [removeTask = handler.removeTask, remove] { removeTask(remove); });
}

} // namespace BreakScreens
