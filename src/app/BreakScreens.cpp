#include "app/BreakScreens.h"

#include "app/BreakScreenLayouts.h"
#include "app/EndScreenLabels.h"
#include "app/EndScreenStyle.h"
#include "app/ReadyScreenViews.h"
#include "kanban/KanbanCardMetadata.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QHash>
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
#include <limits>
#include <memory>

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

// The row heights of a list's titles at one width, kept from one build of the
// ready screen to the next: a list of thousands of tasks is measured once,
// and after a change only its new titles are. Main thread only.
class RowHeights
{
public:
    // Stops once the rows reach `enough` in all, gaps included.
    static QList<double> of(const QList<WorkdayTask> &tasks, double width, double m, bool done,
                            double enough = std::numeric_limits<double>::infinity())
    {
        Kept &kept = keptFor(width, m, done);
        QHash<QString, double> now;
        const bool whole = !std::isfinite(enough);
        if (whole)
            now.reserve(tasks.size());
        QList<double> heights;
        heights.reserve(tasks.size());
        double total = 0;
        for (const WorkdayTask &task : tasks) {
            auto found = kept.heights.constFind(task.title);
            const double height = found != kept.heights.cend() ? *found : readyRowHeight(task, width, m);
            heights.append(height);
            if (whole)
                now.insert(task.title, height);
            else
                kept.heights.insert(task.title, height);
            total += height + 8 * m;
            if (total > enough)
                break;
        }
        // Only titles the list still holds stay.
        if (whole)
            kept.heights = std::move(now);
        return heights;
    }

private:
    struct Kept {
        double width = 0;
        double m = 0;
        bool done = false;
        QHash<QString, double> heights;
    };
    // The lists and widths shown last, most recent first: two lists, each
    // with and without a scroll bar, on a screen or two.
    static Kept &keptFor(double width, double m, bool done)
    {
        static QList<Kept> kept;
        constexpr qsizetype most = 8;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (kept[i].width == width && kept[i].m == m && kept[i].done == done) {
                kept.move(i, 0);
                return kept.first();
            }
        }
        if (kept.size() == most)
            kept.removeLast();
        kept.prepend(Kept{width, m, done, {}});
        return kept.first();
    }
};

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
    const BreakScreenLayouts::Scale s = BreakScreenLayouts::suggestionScale(size, isPrimary, state.currentSuggestion);
    const BreakScreenLayouts::Suggestion layout = BreakScreenLayouts::suggestion(size, s, state.currentSuggestion);
    QWidget *root = makeEndScreenRoot(size);

    controls.countdown =
        EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state.breakRemainingSeconds),
                                       layout.countdownFont, 1.0, layout.countdownBottom);
    EndScreenLabels::make(root, state.currentSuggestion, layout.text, layout.textFont, 0.9, 3);

    if (isPrimary) {
        auto add = [root, zoom = s.zoom, &handler](const QString &title, const QRect &frame, EndScreenButtonStyle style,
                                                   double fontSize, Request request) {
            endScreenButton(title, frame, style, fontSize, handler, request, zoom)->setParent(root);
        };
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
    if (!state.currentSuggestion.isEmpty())
        reflectionLabel(QStringLiteral("Completed: ") + state.currentSuggestion, layout.completed,
                        EndScreenStyle::font(19 * m, QFont::Medium), 0.78, 2);
    reflectionLabel(QStringLiteral("How ready do you feel now?"), layout.question,
                    EndScreenStyle::font(34 * m, QFont::DemiBold), 0.94, 1);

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

    EndScreenLabels::make(panel, done ? QStringLiteral("Done This Interval") : QStringLiteral("Next Interval"),
                          frame(16 * m, panelHeight - 42 * m, panelWidth - 32 * m, 30 * m, panelHeight),
                          BreakScreenLayouts::panelTitleFont({m, 1}), 1.0, 2)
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
    // A pass that stops once the rows overflow the viewport measures only
    // the first few of a long list.
    auto measure = [&](double rowWidth, double enough) {
        heights = RowHeights::of(tasks, rowWidth, m, done, enough);
        double total = 0;
        for (const double height : std::as_const(heights))
            total += height;
        return total + 8 * m * std::max<qsizetype>(heights.size(), 1);
    };
    // The frame rounds to whole pixels: the rows are measured against the
    // height the viewport has, so that a list that fits shows no scroll bar.
    const int viewportHeight = scroll->height();
    double width = scroll->width();
    double contentHeight = measure(width, viewportHeight);
    if (contentHeight > viewportHeight) {
        // The scroll bar takes its width from the viewport: the rows stay
        // left of it, so that it covers none of their buttons.
        width -= scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll->verticalScrollBar());
        contentHeight = measure(width, std::numeric_limits<double>::infinity());
    }
    const double documentHeight = std::max(double(viewportHeight), std::ceil(contentHeight));
    auto *document = new QWidget;
    document->setAutoFillBackground(false);
    document->resize(int(width), int(documentHeight));

    if (tasks.isEmpty()) {
        EndScreenLabels::make(document,
                              done ? QStringLiteral("Nothing logged yet.") : QStringLiteral("No next-focus items yet."),
                              frame(8 * m, documentHeight - 42 * m, width - 16 * m, 36 * m, documentHeight),
                              EndScreenStyle::font(14 * m, QFont::Normal), 0.72, 2);
    } else {
        auto plan = std::make_shared<RowPlan>(RowPlan{tasks, {}, heights, {}, width, m, done, revealTask, handler});
        double top = 4 * m;
        for (const double height : heights) {
            plan->tops.append(top);
            top += height + 8 * m;
        }
        plan->made.assign(size_t(tasks.size()), false);
        makeRows(document, *plan, -scrollHeight, 2 * scrollHeight, controls);
        const auto reveal = std::find_if(tasks.cbegin(), tasks.cend(), [&](const WorkdayTask &t) {
            return !revealTask.isEmpty() && KanbanCardMetadata::uuidText(t.id) == revealTask;
        });
        if (reveal != tasks.cend()) {
            const double at = plan->tops[reveal - tasks.cbegin()];
            makeRows(document, *plan, at - scrollHeight, at + 2 * scrollHeight, controls);
        }
        QObject::connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, document,
                         [document, plan, scrollHeight](int value) {
                             Controls later;
                             makeRows(document, *plan, value - scrollHeight, value + 2 * scrollHeight, later);
                         });
    }
    scroll->setWidget(document);
    // setWidget() turns the background on.
    document->setAutoFillBackground(false);
}

void makeRows(QWidget *document, RowPlan &plan, double from, double to, Controls &controls)
{
    // The first row that reaches below `from`, then every row that begins above `to`.
    qsizetype r = std::upper_bound(plan.tops.cbegin(), plan.tops.cend(), from) - plan.tops.cbegin();
    r = std::max<qsizetype>(r - 1, 0);
    for (; r < plan.tasks.size() && plan.tops[r] < to; ++r) {
        if (plan.made[size_t(r)])
            continue;
        plan.made[size_t(r)] = true;
        QWidget *row = addReadyTaskRow(document, plan.tasks[r], plan.tops[r], plan.width, plan.heights[r], plan.done,
                                       plan.m, plan.revealTask, plan.handler, controls);
        // Made after the document was shown: not shown with it.
        if (document->isVisible())
            row->show();
    }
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
    return row;
}

} // namespace BreakScreens
