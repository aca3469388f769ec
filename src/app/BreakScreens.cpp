/*
 * Builds the widgets of the three break screens at the frames BreakScreenLayouts gives, each
 * button sending a Request through the Handler. The ready screen's task lists can hold thousands
 * of rows, so buildReadyPanel makes a RowPlan of tasks, heights and row tops, and makeRows creates
 * rows only near the band in view. When a list overflows, heights start as estimates. measureRows
 * replaces them, shifts later rows and reports how far content above an anchor moved, so the
 * scroll bar can follow. RowHeights keeps measured heights between builds, and measureInSlices
 * finishes the estimates from the event loop in short slices.
 */
#include "app/BreakScreens.h"

#include "app/BreakScreenLayouts.h"
#include "app/EndScreenLabels.h"
#include "app/EndScreenStyle.h"
#include "app/ReadyScreenViews.h"
#include "kanban/KanbanCardMetadata.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>

using EndScreenStyle::frame;

namespace
{

// Plain white with alpha between 0 and 1.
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
    // Leaves 84m for the mark at the left and the remove button at the right, never less than 80
    // pixels. For example, a 400 wide row at m 1 gives 316.
    return std::max(rowWidth - 84 * m, 80.0);
}

double rowTitleHeight(const WorkdayTask &task, double rowWidth, double m)
{
    // An empty title is measured as a space, so it still takes one line.
    const QString title = task.title.isEmpty() ? QStringLiteral(" ") : task.title;
    // An unbounded height, so the wrapped measurement is never cut short.
    const QRectF area(0, 0, std::max(rowTitleWidth(rowWidth, m), 1.0), INT_MAX);
    const double measured = QFontMetricsF(rowTitleFont(m)).boundingRect(area, Qt::TextWordWrap, title).height();
    return std::max(20 * m, std::ceil(measured));
}

double readyRowHeight(const WorkdayTask &task, double width, double m)
{
    // The title plus 18m, at least 42m. At m 1, a 20-tall title gives 42 and a 60-tall title gives
    // 78.
    return std::max(18 * m + rowTitleHeight(task, width, m), 42 * m);
}

// The row heights of a list's titles at one width, kept from one build of the
// ready screen to the next: a list of thousands of tasks is measured once,
// and after a change only its new titles are. Main thread only.
class RowHeights
{
public:
    // One cache entry. Width, scale and list choose it, and heights maps a title's text to its row
    // height, so equal titles share one measurement.
    struct Kept {
        double width = 0;
        double m = 0;
        bool done = false;
        QHash<QString, double> heights;
    };

    // Stops once the rows reach `enough` in all, gaps included.
    static QList<double> of(const QList<WorkdayTask> &tasks, double width, double m, bool done, double enough)
    {
        // Measures from the first task onward and stops once the total passes `enough`. A list
        // that overflows therefore gets fewer heights than tasks. For example, at m 1 with 42-tall
        // rows and enough = 300, the seventh row brings the total to 350 and seven heights return.
        Kept &kept = *keptFor(width, m, done);
        QList<double> heights;
        double total = 0;
        for (const WorkdayTask &task : tasks) {
            heights.append(measured(kept, task));
            total += heights.last() + 8 * m;
            if (total > enough)
                break;
        }
        return heights;
    }

    // Every row: the height kept for its title, or else `estimate`. Only
    // titles the list still holds stay kept.
    static std::shared_ptr<Kept> estimated(const QList<WorkdayTask> &tasks, double width, double m, bool done,
                                           double estimate, QList<double> &heights, std::vector<bool> &known)
    {
        // Gives one height for every task and marks which ones came from the cache. The caller
        // then has a full list, with estimates where none was kept.
        std::shared_ptr<Kept> kept = keptFor(width, m, done);
        QHash<QString, double> now;
        now.reserve(tasks.size());
        heights.clear();
        heights.reserve(tasks.size());
        known.assign(size_t(tasks.size()), false);
        for (qsizetype i = 0; i < tasks.size(); ++i) {
            auto found = kept->heights.constFind(tasks[i].title);
            if (found != kept->heights.cend()) {
                heights.append(*found);
                known[size_t(i)] = true;
                now.insert(tasks[i].title, *found);
            } else {
                heights.append(estimate);
            }
        }
        // Replaced by the titles found in this list, so a cache entry never grows past its list.
        kept->heights = std::move(now);
        return kept;
    }

    // A title is measured only once per entry, at that entry's width and scale.
    static double measured(Kept &kept, const WorkdayTask &task)
    {
        auto found = kept.heights.constFind(task.title);
        if (found != kept.heights.cend())
            return *found;
        const double height = readyRowHeight(task, kept.width, kept.m);
        kept.heights.insert(task.title, height);
        return height;
    }

private:
    // The lists and widths shown last, most recent first: two lists, each
    // with and without a scroll bar, on a screen or two.
    static std::shared_ptr<Kept> keptFor(double width, double m, bool done)
    {
        // A static list of at most eight entries. A hit moves to the front; a miss with eight kept
        // drops the last. Width and scale are compared exactly, so only identical values share an
        // entry.
        static QList<std::shared_ptr<Kept>> kept;
        constexpr qsizetype most = 8;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (kept[i]->width == width && kept[i]->m == m && kept[i]->done == done) {
                kept.move(i, 0);
                return kept.first();
            }
        }
        if (kept.size() == most)
            kept.removeLast();
        kept.prepend(std::make_shared<Kept>(Kept{width, m, done, {}}));
        return kept.first();
    }
};

// The rows still estimated are measured a slice at a time from the event
// loop, the content in view kept in place.
void measureInSlices(QWidget *document, QScrollBar *bar, const std::shared_ptr<BreakScreens::RowPlan> &plan)
{
    // Stops rescheduling once every row is measured.
    if (plan->unmeasuredFrom >= plan->tasks.size())
        return;
    // With the document as context, the callback is dropped if the document is gone. The bar is
    // held through QPointer.
    QTimer::singleShot(0, document, [document, bar = QPointer<QScrollBar>(bar), plan] {
        const int value = bar ? bar->value() : 0;
        constexpr qint64 sliceNs = 4'000'000;
        // From, to and anchor all equal the bar's value. With a budget of 4 ms, measuring runs on
        // from the first unmeasured row, not just the band, and the rows above the value report
        // how far the view moved.
        const double moved = BreakScreens::measureRows(document, *plan, value, value, value, sliceNs);
        // Moves the bar by the height gained above the view, so the rows in view stay in place.
        // For example, 30 pixels more above the view moves the value up by 30.
        if (bar && moved != 0)
            bar->setValue(qRound(value + moved));
        // Rows that moved into view, should the bar not have followed.
        const double at = bar ? bar->value() : 0;
        BreakScreens::Controls later;
        // Makes rows from one viewport above to two below. The controls filled here are thrown
        // away; only the first build hands its controls back.
        BreakScreens::makeRows(document, *plan, at - plan->viewportHeight, at + 2 * plan->viewportHeight, later);
        // Reschedules itself until every row is measured.
        measureInSlices(document, bar, plan);
    });
}

QLineEdit *readyInput(QWidget *panel, const QRect &rect, const QString &placeholder, double m)
{
    auto *input = new ReadyInput(qRound(6 * m), qRound(8 * m), panel);
    input->setGeometry(rect);
    input->setPlaceholder(placeholder);
    input->setFont(EndScreenStyle::font(15 * m, QFont::Medium));
    return input;
}

} // namespace

namespace BreakScreens
{

QWidget *makeEndScreenRoot(const QSize &size)
{
    return new EndScreenRootView(size);
}

// The font size is scaled by the interface scale times the zoom, as buttonFont does in the
// layouts. The click sends the request through handler.request with handler.context as the
// receiver, so the connection ends with that object.
EndScreenButton *endScreenButton(const QString &title, const QRect &frame, EndScreenButtonStyle style, double fontSize,
                                 const Handler &handler, Request request, double zoom)
{
    const double m = EndScreenStyle::interfaceScale() * zoom;
    auto *button = new EndScreenButton(title, frame, style, EndScreenStyle::font(fontSize * m, QFont::DemiBold));
    QObject::connect(button, &QAbstractButton::clicked, handler.context,
                     [send = handler.request, request] { send(request); });
    return button;
}

QWidget *suggestion(const QSize &size, bool isPrimary, const CycleState &state, const Handler &handler,
                    Controls &controls)
{
    // The scale is computed from the same text the layout then uses, since a three-line text
    // changes the frame.
    const BreakScreenLayouts::Scale s = BreakScreenLayouts::suggestionScale(size, isPrimary, state.currentSuggestion);
    const BreakScreenLayouts::Suggestion layout = BreakScreenLayouts::suggestion(size, s, state.currentSuggestion);
    QWidget *root = makeEndScreenRoot(size);

    // The countdown label is handed back in controls for the caller.
    controls.countdown =
        EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state.breakRemainingSeconds),
                                       layout.countdownFont, 1.0, layout.countdownBottom);
    // At most three lines, the limit suggestionParts measured with.
    EndScreenLabels::make(root, state.currentSuggestion, layout.text, layout.textFont, 0.9, 3);

    if (isPrimary) {
        auto add = [root, zoom = s.zoom, &handler](const QString &title, const QRect &frame, EndScreenButtonStyle style,
                                                   double fontSize, Request request) {
            endScreenButton(title, frame, style, fontSize, handler, request, zoom)->setParent(root);
        };
        // Close and Continue Working send the same request.
        add(QStringLiteral("Close"), layout.close, EndScreenButtonStyle::quiet, 14, Request::resumeTallywick);
        add(QStringLiteral("Continue Working"), layout.continueWorking, EndScreenButtonStyle::quiet, 18,
            Request::resumeTallywick);
        add(QStringLiteral("Success!"), layout.answers[0], EndScreenButtonStyle::primary, 16, Request::didSuccess);
        add(QStringLiteral("Next Time"), layout.answers[1], EndScreenButtonStyle::secondary, 16,
            Request::skipSuggestion);
        add(QStringLiteral("Don't Suggest"), layout.answers[2], EndScreenButtonStyle::quiet, 16,
            Request::dismissSuggestion);
    }

    return root;
}

QWidget *reflection(const QSize &size, bool isPrimary, const CycleState &state, const Handler &handler,
                    Controls &controls)
{
    const BreakScreenLayouts::Scale s = BreakScreenLayouts::reflectionScale(size, isPrimary, state.currentSuggestion);
    const BreakScreenLayouts::Reflection layout = BreakScreenLayouts::reflection(size, s);
    const double m = s.m;
    QWidget *root = makeEndScreenRoot(size);
    auto reflectionLabel = [&](const QString &text, const QRect &rect, const QFont &font, double alpha, int lines) {
        return EndScreenLabels::make(root, text, rect, font, alpha, lines);
    };

    controls.countdown =
        EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state.breakRemainingSeconds),
                                       layout.countdownFont, 0.7, layout.countdownBottom);
    reflectionLabel(QStringLiteral("Nice work"), layout.headline, EndScreenStyle::font(64 * m, QFont::Bold), 1.0, 1);
    // Only with a suggestion, matching reflectionParts.
    if (!state.currentSuggestion.isEmpty())
        reflectionLabel(QStringLiteral("Completed: ") + state.currentSuggestion, layout.completed,
                        EndScreenStyle::font(19 * m, QFont::Medium), 0.78, 2);
    reflectionLabel(QStringLiteral("How ready do you feel now?"), layout.question,
                    EndScreenStyle::font(34 * m, QFont::DemiBold), 0.94, 1);

    // A secondary display shows the note and no buttons, as reflectionParts measured it.
    if (!isPrimary) {
        reflectionLabel(QStringLiteral("Answer on your main display to continue."), layout.note,
                        EndScreenStyle::font(17 * m, QFont::Medium), 0.78, 1);
        return root;
    }
    auto add = [root](EndScreenButton *button) { button->setParent(root); };
    add(endScreenButton(QStringLiteral("Skip Reflection"), layout.skip, EndScreenButtonStyle::quiet, 14, handler,
                        Request::skipBreakReflection, s.zoom));
    const struct {
        const char *title;
        const char *caption;
        Request request;
    } answers[] = {
        {"More Ready", "The break helped", Request::reflectionGreat},
        {"About the Same", "No real change", Request::reflectionSame},
        {"Less Ready", "The break did not help", Request::reflectionNotReally},
    };
    // Titles, captions and requests come from one table, so each caption stays under its own
    // answer.
    for (int a = 0; a < 3; ++a) {
        add(endScreenButton(QString::fromUtf8(answers[a].title), layout.answers[a], EndScreenButtonStyle::secondary, 17,
                            handler, answers[a].request, s.zoom));
        EndScreenLabels::make(root, QString::fromUtf8(answers[a].caption), layout.captions[a],
                              EndScreenStyle::font(13 * m, QFont::Medium), 0.72, 2);
    }
    return root;
}

QWidget *ready(const QSize &size, bool isPrimary, const CycleState &state, const ReadyContent &content,
               const Handler &handler, Controls &controls)
{
    const BreakScreenLayouts::Scale s = BreakScreenLayouts::readyScale(size, isPrimary);
    const BreakScreenLayouts::Ready layout = BreakScreenLayouts::ready(size, s);
    const double m = s.m;
    QWidget *root = makeEndScreenRoot(size);

    controls.countdown =
        EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state.breakRemainingSeconds),
                                       layout.countdownFont, 0.7, layout.countdownBottom);
    EndScreenLabels::make(root, QStringLiteral("Ready when you are"), layout.title, BreakScreenLayouts::headlineFont(s),
                          1.0, 2);

    if (isPrimary) {
        // Both panels and the buttons exist only on the primary display.
        buildReadyPanel(root, layout.donePanel, ReadyFocusTarget::done, content.doneDraft, content.completed, m,
                        content.revealTask, handler, controls);
        buildReadyPanel(root, layout.planPanel, ReadyFocusTarget::plan, content.planDraft, content.open, m,
                        content.revealTask, handler, controls);

        auto add = [root](EndScreenButton *button) {
            button->setParent(root);
            return button;
        };
        add(endScreenButton(QStringLiteral("Pause"), layout.pauseButton, EndScreenButtonStyle::quiet, 18, handler,
                            Request::pauseFromOverlay, s.zoom));
        add(endScreenButton(QStringLiteral("Finish Day"), layout.finishDayButton, EndScreenButtonStyle::secondary, 18,
                            handler, Request::finishDayAndShowWorkLog, s.zoom));
        controls.startNext =
            add(endScreenButton(QStringLiteral("Start Next"), layout.startNextButton, EndScreenButtonStyle::primary, 18,
                                handler, Request::resumeTallywick, s.zoom));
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

    // The title's top lies 12m below the panel's top. m already includes the zoom, so the font
    // takes zoom 1.
    EndScreenLabels::make(panel, done ? QStringLiteral("Done This Interval") : QStringLiteral("Next Interval"),
                          frame(16 * m, panelHeight - 42 * m, panelWidth - 32 * m, 30 * m, panelHeight),
                          BreakScreenLayouts::panelTitleFont({m, 1}), 1.0, 2)
        ->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    QLineEdit *input = readyInput(panel, frame(16 * m, panelHeight - 88 * m, panelWidth - 32 * m, 38 * m, panelHeight),
                                  done ? QStringLiteral("Completed work") : QStringLiteral("Next focus"), m);
    // The kept draft is restored; no draft gives an empty field.
    input->setText(existingDraft.value_or(QString()));
    const Request add = done ? Request::addReadyDoneItem : Request::addReadyPlannedItem;
    // Return in the field sends the panel's add request.
    QObject::connect(input, &QLineEdit::returnPressed, handler.context,
                     [request = handler.request, add] { request(add); });
    (done ? controls.doneField : controls.planField) = input;

    auto *scroll = new QScrollArea(panel);
    // The list fills the panel below the input, at least 80m tall.
    const double scrollHeight = std::max(panelHeight - 122 * m, 80 * m);
    scroll->setGeometry(frame(16 * m, 16 * m, panelWidth - 32 * m, scrollHeight, panelHeight));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(false);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);

    // The frame rounds to whole pixels: the rows are measured against the
    // height the viewport has, so that a list that fits shows no scroll bar.
    // Measuring stops once they overflow it.
    const int viewportHeight = scroll->height();
    double width = scroll->width();
    // Measured at the full width first; if the rows overflow, the scroll bar narrows them and they
    // are measured again below.
    QList<double> heights = RowHeights::of(tasks, width, m, done, viewportHeight);
    auto contentOf = [m](const QList<double> &rows) {
        double total = 0;
        for (const double height : rows)
            total += height;
        // Each row adds its height and an 8m gap, with one gap for an empty list. At m 1, three
        // rows of 42 give 150.
        return total + 8 * m * std::max<qsizetype>(rows.size(), 1);
    };
    double contentHeight = contentOf(heights);
    // Every height from RowHeights::of is a real measurement.
    std::vector<bool> measured(size_t(heights.size()), true);
    std::shared_ptr<RowHeights::Kept> kept;
    if (contentHeight > viewportHeight) {
        // The scroll bar takes its width from the viewport: the rows stay
        // left of it, so that it covers none of their buttons.
        width -= scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll->verticalScrollBar());
        // A title not measured yet at this width counts as one line, the
        // least a row takes, until it is measured.
        const double estimate = readyRowHeight(WorkdayTask{}, width, m);
        // Replaces the partial list with one height per task at the narrower width, with estimates
        // where nothing is kept.
        kept = RowHeights::estimated(tasks, width, m, done, estimate, heights, measured);
        contentHeight = contentOf(heights);
    }
    // At least the viewport's height, rounded up to whole pixels.
    const double documentHeight = std::max(double(viewportHeight), std::ceil(contentHeight));
    auto *document = new QWidget;
    document->setAutoFillBackground(false);
    document->resize(int(width), int(documentHeight));

    if (tasks.isEmpty()) {
        // An empty list shows a message near the document's top instead of rows.
        EndScreenLabels::make(document,
                              done ? QStringLiteral("Nothing logged yet.") : QStringLiteral("No next-focus items yet."),
                              frame(8 * m, documentHeight - 42 * m, width - 16 * m, 36 * m, documentHeight),
                              EndScreenStyle::font(14 * m, QFont::Normal), 0.72, 2);
    } else {
        auto plan = std::make_shared<RowPlan>(RowPlan{tasks,
                                                      {},
                                                      heights,
                                                      std::move(measured),
                                                      {},
                                                      width,
                                                      m,
                                                      done,
                                                      revealTask,
                                                      handler,
                                                      {},
                                                      double(viewportHeight),
                                                      0});
        // Set only when estimates exist. When every row is measured, measureRows never calls
        // measure, since it calls it only for rows not yet marked measured.
        if (kept)
            plan->measure = [kept](const WorkdayTask &task) { return RowHeights::measured(*kept, task); };
        // The first row starts 4m down and each next one after the height and an 8m gap. At m 1,
        // heights 42 and 60 give tops 4 and 54, and the next would start at 122.
        double top = 4 * m;
        for (const double height : std::as_const(plan->heights)) {
            plan->tops.append(top);
            top += height + 8 * m;
        }
        // A null row means not made yet; each row is made at most once.
        plan->rows.fill(nullptr, tasks.size());
        // At first only rows from one scroll height above the top to two below are made.
        makeRows(document, *plan, -scrollHeight, 2 * scrollHeight, controls);
        // The task to reveal is found by its card id; an empty revealTask matches nothing.
        const auto reveal = std::find_if(tasks.cbegin(), tasks.cend(), [&](const WorkdayTask &t) {
            return !revealTask.isEmpty() && KanbanCardMetadata::uuidText(t.id) == revealTask;
        });
        if (reveal != tasks.cend()) {
            const qsizetype r = reveal - tasks.cbegin();
            // The rows around the revealed task are measured first, so its top is final before
            // rows are made there. addReadyTaskRow then sets controls.revealRow.
            measureRows(document, *plan, plan->tops[r] - scrollHeight, plan->tops[r] + 2 * scrollHeight);
            const double at = plan->tops[r];
            makeRows(document, *plan, at - scrollHeight, at + 2 * scrollHeight, controls);
        }
        QScrollBar *bar = scroll->verticalScrollBar();
        // Measures around the new value with the value as anchor. If rows above it changed height,
        // the bar is moved. That nested valueChanged makes the rows, so this call returns unless
        // the bar could not move.
        QObject::connect(bar, &QScrollBar::valueChanged, document, [document, plan, bar, scrollHeight](int value) {
            // Rows above the view measured taller or shorter move what is
            // in view: the bar follows, and that turn makes the rows.
            const double moved = measureRows(document, *plan, value - scrollHeight, value + 2 * scrollHeight, value);
            // A shift that rounds to the same value moves nothing, so rows are made here.
            if (moved != 0 && qRound(value + moved) != value) {
                bar->setValue(qRound(value + moved));
                if (bar->value() != value)
                    return;
            }
            Controls later;
            makeRows(document, *plan, value - scrollHeight, value + 2 * scrollHeight, later);
        });
        // Background measuring starts only for lists with rows.
        measureInSlices(document, bar, plan);
    }
    scroll->setWidget(document);
    // setWidget() turns the background on.
    document->setAutoFillBackground(false);
}

// Measures the band first, so the rows are placed at their final tops.
void makeRows(QWidget *document, RowPlan &plan, double from, double to, Controls &controls)
{
    measureRows(document, plan, from, to);
    // The first row that reaches below `from`, then every row that begins above `to`.
    qsizetype r = std::upper_bound(plan.tops.cbegin(), plan.tops.cend(), from) - plan.tops.cbegin();
    r = std::max<qsizetype>(r - 1, 0);
    for (; r < plan.tasks.size() && plan.tops[r] < to; ++r) {
        // A row made once is kept and not rebuilt.
        if (plan.rows[r])
            continue;
        plan.rows[r] = addReadyTaskRow(document, plan.tasks[r], plan.tops[r], plan.width, plan.heights[r], plan.done,
                                       plan.m, plan.revealTask, plan.handler, controls);
        // Made after the document was shown: not shown with it.
        if (document->isVisible())
            plan.rows[r]->show();
    }
}

// Measures unmeasured rows that overlap [from, to), and any unmeasured rows while the time budget
// lasts. Every later top shifts by the change, and the return value is the change above `anchor`.
// A budget of 0 or less limits the work to the band.
double measureRows(QWidget *document, RowPlan &plan, double from, double to, double anchor, qint64 budgetNs)
{
    const qsizetype count = plan.tasks.size();
    if (plan.unmeasuredFrom >= count)
        return 0;
    QElapsedTimer clock;
    clock.start();
    bool budgetLeft = budgetNs > 0;
    // The band's first row, as in makeRows. With a budget, it starts no later than the first
    // unmeasured row.
    qsizetype r = std::upper_bound(plan.tops.cbegin(), plan.tops.cend(), from) - plan.tops.cbegin();
    r = std::max<qsizetype>(r - 1, 0);
    if (budgetLeft)
        r = std::min(r, plan.unmeasuredFrom);
    double shift = 0, moved = 0;
    int measuredNow = 0;
    for (; r < count; ++r) {
        double &top = plan.tops[r];
        // Each row's top moves by the sum of the height changes of the rows measured before it,
        // which keeps the tops consistent.
        top += shift;
        if (!plan.measured[size_t(r)] && ((top < to && top + plan.heights[r] > from) || budgetLeft)) {
            const double estimate = plan.heights[r];
            plan.heights[r] = plan.measure(plan.tasks[r]);
            plan.measured[size_t(r)] = true;
            const double delta = plan.heights[r] - estimate;
            // Only rows that end at or above the anchor count. For example, with anchor 500, a row
            // at 400 estimated at 42 and measured at 60 adds 18.
            if (top + estimate <= anchor + moved)
                moved += delta;
            shift += delta;
            // The clock is read every 16th measurement, so a slice can run up to 15 measurements
            // past the budget.
            if (budgetLeft && ++measuredNow % 16 == 0 && clock.nsecsElapsed() > budgetNs)
                budgetLeft = false;
        }
        // Rows already made move to their shifted place.
        if (shift != 0 && plan.rows[r])
            plan.rows[r]->setGeometry(QRectF(0, top, plan.width, plan.heights[r]).toRect());
        // Stops only when no shift is pending; otherwise every later top must still move.
        if (!budgetLeft && shift == 0 && top >= to)
            break;
    }
    // unmeasuredFrom ends at the first unmeasured row, or at the count once all are measured.
    while (plan.unmeasuredFrom < count && plan.measured[size_t(plan.unmeasuredFrom)])
        ++plan.unmeasuredFrom;
    if (shift != 0) {
        // The content ends at the last row's bottom plus 4m; the document is never shorter than
        // the viewport.
        const double content = plan.tops.last() + plan.heights.last() + 4 * plan.m;
        document->resize(int(plan.width), int(std::max(plan.viewportHeight, std::ceil(content))));
    }
    return moved;
}

QWidget *addReadyTaskRow(QWidget *document, const WorkdayTask &task, double top, double width, double height,
                         bool completed, double m, const QString &revealTask, const Handler &handler,
                         Controls &controls)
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
        // The box carries the task's id; handler.toggleTask receives the box.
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
    // The same measure as the row height, so the label fits inside the row.
    const double titleHeight = rowTitleHeight(task, width, m);
    auto *title = new QLabel(row);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(rowTitleFont(m));
    title->setText(task.title);
    QPalette palette = title->palette();
    const QPalette system = QApplication::palette();
    // Completed titles take the palette's placeholder colour, open ones its text colour.
    palette.setColor(QPalette::WindowText,
                     completed ? system.color(QPalette::PlaceholderText) : system.color(QPalette::Text));
    title->setPalette(palette);
    // Centred vertically, at least 8m from the row's bottom. For example, a row of 42 and a title
    // of 20 give 11.
    title->setGeometry(frame(40 * m, std::max((height - titleHeight) / 2, 8 * m), titleWidth, titleHeight, height));

    auto *remove = new QPushButton(QStringLiteral("×"), row);
    remove->setToolTip(QStringLiteral("Remove"));
    remove->setFont(EndScreenStyle::font(14 * m, QFont::DemiBold));
    remove->setProperty(taskIdProperty, id);
    // 28m square at the right edge with its top 8m below the row's top; handler.removeTask
    // receives the button, which carries the task's id.
    remove->setGeometry(frame(width - 36 * m, std::max(height - 36 * m, 6 * m), 28 * m, 28 * m, height));
    QObject::connect(remove, &QAbstractButton::clicked, handler.context,
                     [removeTask = handler.removeTask, remove] { removeTask(remove); });
    return row;
}

} // namespace BreakScreens
