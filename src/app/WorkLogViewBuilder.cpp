/*
 * Builds and refreshes the full-window workday closeout screen. Every screen gets a title and a
 * summary. The primary screen also gets board fields, three read-only panels for today's Doing,
 * Done and Stopped items, a status line, and buttons wired to the app delegate. Positions are
 * measured from the bottom of the window at the largest zoom at which all parts fit apart. build
 * stores that zoom on the root widget so refresh can reuse it. refresh finds widgets by their
 * object names, so those names tie the two functions together; it rewrites texts, keeps panel
 * scroll positions and leaves alone any field the user is editing.
 */
#include "app/WorkLogViewBuilder.h"

#include "app/AppDelegate.h"
#include "app/EndScreenFit.h"
#include "app/EndScreenStyle.h"
#include "kanban/KanbanSyncSettings.h"
#include "platform/UserDefaults.h"
#include "platform/gui/KeyableWindow.h"
#include "records/WorkdayTaskStore.h"
#include "settings/Settings.h"
#include "sync/KanbanBoardAddress.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeZone>

#include <algorithm>

using EndScreenStyle::frame;

namespace
{

QFont systemFont(double size, QFont::Weight weight, QFontDatabase::SystemFont kind = QFontDatabase::GeneralFont)
{
    // Pixel sizes are rounded, so 12.6 becomes 13.
    QFont font = QFontDatabase::systemFont(kind);
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QColor whiteAt(double alpha)
{
    QColor color(Qt::white);
    color.setAlphaF(float(alpha));
    return color;
}

QLabel *label(QWidget *parent, const QString &text, double size, QFont::Weight weight, double alpha, const char *name)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    // Plain text, so characters that look like markup in a title or summary are shown literally.
    l->setTextFormat(Qt::PlainText);
    l->setFont(systemFont(size, weight));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, whiteAt(alpha));
    l->setPalette(palette);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

// Sized to its text and centred, its bottom edge at that height.
void centreFitted(QLabel *l, double bottom, double screenWidth, double screenHeight)
{
    // adjustSize sizes the label to its text first, so the centring uses the fitted width. A
    // 300-wide label in a 1000-wide window starts at x = 350.
    l->adjustSize();
    const double width = l->width(), height = l->height();
    l->setGeometry(frame((screenWidth - width) / 2, bottom, width, height, screenHeight));
}

// The widths are fixed; a wide system font would clip the longest titles.
// Buttons of one row share the size at which all of their titles fit.
QFont buttonFont(double size, int width, const QStringList &titles)
{
    QFont font = systemFont(size, QFont::DemiBold);
    auto fits = [&font, width](const QString &title) {
        // 16 pixels are kept for the button's margins, so a 132-wide button must fit its title
        // into 116.
        return QFontMetrics(font).horizontalAdvance(title) <= width - 16;
    };
    // Shrinks the font one pixel at a time until every title fits or the size reaches 9, where it
    // stops either way.
    while (font.pixelSize() > 9 && !std::all_of(titles.begin(), titles.end(), fits))
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

QPushButton *button(QWidget *parent, const QString &title, const QRect &rect, AppDelegate &delegate,
                    void (AppDelegate::*action)(), const QFont &font)
{
    auto *b = new QPushButton(title, parent);
    b->setGeometry(rect);
    b->setFont(font);
    b->setAutoDefault(false);
    // The delegate is the context object, so clicks stop reaching it once it has been destroyed.
    QObject::connect(b, &QPushButton::clicked, &delegate, action);
    return b;
}

QPushButton *button(QWidget *parent, const QString &title, const QRect &rect, AppDelegate &delegate,
                    void (AppDelegate::*action)(), double fontSize)
{
    // A standalone button shrinks its font to fit only its own title.
    return button(parent, title, rect, delegate, action, buttonFont(fontSize, rect.width(), {title}));
}

QLineEdit *input(QWidget *parent, const QString &text, const QRect &rect, const char *name, double zoom)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(rect);
    // The fixed-width system font, so URLs and board IDs line up character by character.
    field->setFont(systemFont(13 * zoom, QFont::Normal, QFontDatabase::FixedFont));
    // Set once at creation: a rounded field on the coloured background.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; border: 1px solid"
                                        " rgba(0, 0, 0, 60); border-radius: %1px; padding: 0 %1px; }")
                             .arg(qRound(6 * zoom)));
    return field;
}

// "h:mm a" in the user's locale and time zone, as the closeout Markdown
// writes it. Read afresh for each build; a day has at most 1,440 different
// texts, so each is made once per build.
class ClockTimes
{
public:
    QString operator()(const QDateTime &instant)
    {
        // When the system time zone is invalid, the instant is read in local time instead.
        const QTime time = (m_zone.isValid() ? instant.toTimeZone(m_zone) : instant.toLocalTime()).time();
        // Keyed by minute of the day (0 to 1439), so all instants within the same minute share one
        // cached text.
        const int minute = time.hour() * 60 + time.minute();
        auto it = m_texts.constFind(minute);
        if (it == m_texts.constEnd())
            it = m_texts.insert(minute, m_locale.toString(time, QStringLiteral("h:mm AP")));
        return *it;
    }

private:
    QLocale m_locale = QLocale::system();
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    QHash<int, QString> m_texts;
};

} // namespace

namespace WorkLogViewBuilder
{

QString summaryText(const QList<WorkLogEntry> &entries, const WorkLogSummary &summary)
{
    // Under an hour, only minutes are shown: 3540 s gives "59m". 5430 s gives "1h 30m" (5430 /
    // 3600 = 1, 1830 / 60 = 30). Leftover seconds are dropped.
    const qint64 total = summary.totalSeconds;
    const QString focused = total < 3600 ? QStringLiteral("%1m").arg(total / 60)
                                         : QStringLiteral("%1h %2m").arg(total / 3600).arg(total % 3600 / 60);
    // The completed count is taken from the entries, while the interval count comes from the
    // summary.
    const auto completed =
        std::count_if(entries.begin(), entries.end(), [](const WorkLogEntry &e) { return e.completed; });
    return QStringLiteral("%1 intervals | %2 completed | %3 focused")
        .arg(summary.intervals)
        .arg(completed)
        .arg(focused);
}

QString doingText(const QList<WorkdayTask> &openTasks, const std::optional<QString> &lastTodayIntent)
{
    // With no open tasks, the panel shows today's last intent, or nothing if there is none.
    if (openTasks.isEmpty())
        return lastTodayIntent.value_or(QString());
    ClockTimes clock;
    QStringList blocks;
    for (const WorkdayTask &task : openTasks)
        blocks << task.title + QStringLiteral("\n  created ") + clock(task.createdAt);
    return blocks.join(QStringLiteral("\n\n"));
}

QString defaultDoingText()
{
    const QList<WorkdayTask> open = WorkdayTaskStore::shared().openTasks();
    // The last intent is looked up only when no task is open, because doingText ignores it
    // otherwise.
    return doingText(open, open.isEmpty() ? WorkLogStore::shared().lastTodayIntent() : std::nullopt);
}

// Splits the title at ';' and trims and lower-cases each piece. "A; B" counts as covered only if
// both "a" and "b" are in the set. A title made only of separators or spaces has no pieces and
// counts as not covered.
bool entryTitleIsCovered(const QString &title, const QSet<QString> &coveredTitles)
{
    bool anyPiece = false;
    for (const QStringView piece : QStringView(title).split(u';', Qt::SkipEmptyParts)) {
        const QStringView trimmed = piece.trimmed();
        if (trimmed.isEmpty())
            continue;
        anyPiece = true;
        // Compared in lower case, matching how donePreview builds the covered set.
        if (!coveredTitles.contains(trimmed.toString().toLower()))
            return false;
    }
    return anyPiece;
}

QString donePreview(const QList<WorkLogEntry> &entries, const QList<WorkdayTask> &completedTasks)
{
    ClockTimes clock;
    QStringList blocks;
    QSet<QString> covered;
    for (const WorkdayTask &task : completedTasks) {
        // A task without a completion time shows its creation time instead.
        blocks << task.title + QStringLiteral("\n  completed ") + clock(task.completedAt.value_or(task.createdAt));
        covered.insert(task.title.trimmed().toLower());
    }
    for (const WorkLogEntry &entry : entries) {
        std::optional<QString> title;
        // A reflection takes precedence over an intent, and an empty one counts as missing.
        if (entry.reflection && !entry.reflection->isEmpty())
            title = entry.reflection;
        else if (entry.intent && !entry.intent->isEmpty())
            title = entry.intent;
        // Anything under two minutes shows as 1m, so 0 s and 119 s both read "1m", while 150 s
        // reads "2m".
        const qint64 minutes = entry.durationSeconds < 120 ? 1 : entry.durationSeconds / 60;
        const QString detail = QStringLiteral("%1m %2, %3")
                                   .arg(minutes)
                                   .arg(entry.completed ? QStringLiteral("completed") : QStringLiteral("partial"))
                                   .arg(clock(entry.date));
        // Untitled intervals are always listed; titled ones are listed only when the completed
        // tasks above do not already name every piece of their title.
        if (!title)
            blocks << QStringLiteral("Focus interval\n  ") + detail;
        else if (!entryTitleIsCovered(*title, covered))
            blocks << *title + QStringLiteral("\n  ") + detail;
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QString stoppedPreview(const QList<WorkdayTask> &tasks)
{
    ClockTimes clock;
    QStringList blocks;
    for (const WorkdayTask &task : tasks)
        blocks << task.title + QStringLiteral("\n  stopped ") + clock(task.stoppedAt.value_or(task.createdAt));
    return blocks.join(QStringLiteral("\n\n"));
}

static void setPanelText(QPlainTextEdit *view, const QString &text)
{
    // One text block per entry: the breaks inside an entry, and the one that
    // ends it before a blank line, are line separators. Thousands of entries
    // then cost a third of the blocks; the plain text reads the same.
    QString blocks = text;
    // Every break becomes a line separator, so "A\n  created…\n\nB" first turns into A, separator,
    // created…, separator, separator, B.
    blocks.replace(u'\n', QChar::LineSeparator);
    // This must run after the first replacement: each pair of separators becomes a separator plus
    // a newline, so each entry becomes one text block and a visual blank line still separates
    // entries.
    blocks.replace(QString(2, QChar::LineSeparator), QString(QChar::LineSeparator) + u'\n');
    view->setPlainText(blocks);
}

TextPanel textPanel(QWidget *parent, const QString &title, const QString &text, const QRect &rect, double zoom)
{
    const double panelWidth = rect.width(), panelHeight = rect.height();
    // The title spans from 2 to 24 zoomed pixels below the top, and the text starts 32 below the
    // top and runs to the bottom, which leaves an 8-pixel gap.
    const QRect titleFrame = frame(0, panelHeight - 24 * zoom, panelWidth, 22 * zoom, panelHeight);
    const QRect textFrame = frame(0, 0, panelWidth, panelHeight - 32 * zoom, panelHeight);
    auto *panel = new QWidget(parent);
    panel->setGeometry(rect);
    label(panel, title, 16 * zoom, QFont::Bold, 0.94, "panelTitle")->setGeometry(titleFrame);

    auto *view = new QPlainTextEdit(panel);
    view->setObjectName(QStringLiteral("panelText"));
    view->setGeometry(textFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setFrameShape(QFrame::NoFrame);
    view->setFont(systemFont(15 * zoom, QFont::Normal));
    view->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(255, 255, 255, 235); color: black; }"));
    // The margin scales with the zoom, like the fonts and frames.
    view->document()->setDocumentMargin(8 * zoom);
    setPanelText(view, text);
    return {panel, view};
}

namespace
{

// refresh looks the panels up by these names. Index i matches the panel order in build and the
// order of panelTexts.
const char *const panelNames[3] = {"doingPanel", "donePanel", "stoppedPanel"};
// The zoom a closeout screen was built at, which a refresh keeps.
const char *const zoomProperty = "closeoutZoom";

// Where the closeout's controls stand on a screen of that size, in frame()'s
// coordinates. The secondary screens use the title and summary only. Laid out
// at a zoom below 1, the screen is the one of a window larger by 1 / zoom,
// drawn smaller: every size, place and font.
struct CloseoutLayout {
    static constexpr int rowButtonWidth = 132;

    // At 1 the layout is drawn at full size; below 1 everything shrinks by that factor.
    double zoom = 1;
    double titleBottom;
    double summaryBottom;
    QRect closeButton;
    QRect urlLabel;
    QRect urlField;
    QRect boardIDLabel;
    QRect boardKeyField;
    QRect joinBoardButton;
    QRect dropBoardButton;
    QRect boardLine;
    QRect panels[3];
    QRect statusLine;
    QRect rowButtons[6];

    double size(double points) const { return points * zoom; }
};

CloseoutLayout closeoutLayout(double screenWidth, double screenHeight, double zoom)
{
    // The layout is computed for a window 1/zoom times as large and then scaled. At zoom 0.8 on a
    // 1200×800 window the layout space is 1500×1000, and at() multiplies each rect back by 0.8
    // while flipping y from the bottom.
    const double w = screenWidth / zoom, h = screenHeight / zoom;
    auto at = [zoom, h](double x, double y, double width, double height) {
        return QRectF(x * zoom, (h - y - height) * zoom, width * zoom, height * zoom).toRect();
    };
    // The Kanban rows, the panels and the status line share one centred column.
    const double contentWidth = std::min(w - 120, 920.0);
    const double contentLeft = (w - contentWidth) / 2;
    // The Kanban rows stand by this height: the URL row above it, the board ID row on it, the board line below.
    const double kanbanRowsY = h - 205;
    // Three panels with two 16-pixel gaps between them: a width of 920 gives (920 − 32) / 3 = 296
    // each.
    const double panelWidth = (contentWidth - 32) / 3;
    // Six buttons, each rowButtonWidth wide and 144 apart: 852 in all.
    const double rowLeft = (w - 852) / 2;

    CloseoutLayout layout{};
    layout.zoom = zoom;
    // Unlike the rects, these two heights are stored already zoomed, in window pixels, because
    // fittedFrame and centreFitted take them directly.
    layout.titleBottom = (h - 112) * zoom;
    layout.summaryBottom = (h - 146) * zoom;
    layout.closeButton = at(w - 140, h - 60, 120, 36);
    layout.urlLabel = at(contentLeft, kanbanRowsY + 29, 120, 20);
    layout.urlField = at(contentLeft + 120, kanbanRowsY + 24, contentWidth - 120, 28);
    layout.boardIDLabel = at(contentLeft, kanbanRowsY - 8, 120, 20);
    layout.boardKeyField = at(contentLeft + 120, kanbanRowsY - 13, contentWidth - 356, 28);
    layout.joinBoardButton = at(contentLeft + contentWidth - 226, kanbanRowsY - 14, 106, 30);
    layout.dropBoardButton = at(contentLeft + contentWidth - 110, kanbanRowsY - 14, 110, 30);
    layout.boardLine = at(contentLeft, kanbanRowsY - 42, contentWidth, 18);
    for (int i = 0; i < 3; ++i)
        layout.panels[i] = at(contentLeft + i * (panelWidth + 16), h - 585, panelWidth, 300);
    layout.statusLine = at(contentLeft, 82, contentWidth, 18);
    for (int i = 0; i < 6; ++i)
        layout.rowButtons[i] = at(rowLeft + 144 * i, 36, CloseoutLayout::rowButtonWidth, 42);
    return layout;
}

// The fitted title and summary line, centred with their bottom edge at that height.
QRect fittedFrame(const QString &text, const QFont &font, double bottom, double screenWidth, double screenHeight)
{
    // Measured as a single line in the font it will be drawn with, so the fit test sees its real
    // extent.
    const QSize size = QFontMetrics(font).size(Qt::TextSingleLine, text);
    return frame((screenWidth - size.width()) / 2, bottom, size.width(), size.height(), screenHeight);
}

// The layout at the largest zoom at which its parts lie apart inside the window.
CloseoutLayout fittedLayout(double screenWidth, double screenHeight, bool isPrimary, const QString &summary)
{
    const QSize window{int(screenWidth), int(screenHeight)};
    // At each candidate zoom, the title and summary are measured in fonts scaled to that zoom, as
    // build will draw them.
    const double zoom = EndScreenFit::zoom(window, [&](double z) {
        const CloseoutLayout l = closeoutLayout(screenWidth, screenHeight, z);
        EndScreenFit::Parts parts;
        parts.add(fittedFrame(QStringLiteral("Workday Closeout"), systemFont(l.size(46), QFont::Bold), l.titleBottom,
                              screenWidth, screenHeight));
        parts.add(
            fittedFrame(summary, systemFont(l.size(19), QFont::Medium), l.summaryBottom, screenWidth, screenHeight));
        // Secondary screens add only the title and summary, so only those two decide their zoom.
        if (isPrimary) {
            for (const QRect &r : {l.closeButton, l.urlLabel, l.urlField, l.boardIDLabel, l.boardKeyField,
                                   l.joinBoardButton, l.dropBoardButton, l.boardLine, l.statusLine})
                parts.add(r);
            for (const QRect &r : l.panels)
                parts.add(r);
            for (const QRect &r : l.rowButtons)
                parts.add(r);
        }
        return parts;
    });
    // The layout is built once more at the chosen zoom to produce the result.
    return closeoutLayout(screenWidth, screenHeight, zoom);
}

void showBoardLine(QLabel *board, const std::optional<QUrl> &boardURL)
{
    const QString boardText =
        QStringLiteral("Board: ") + (boardURL ? boardURL->toString() : QStringLiteral("No board linked yet"));
    // Elided in the middle to the label's current width, so the label must already have its
    // geometry; the full text is kept in the accessible name.
    board->setText(QFontMetrics(board->font()).elidedText(boardText, Qt::ElideMiddle, board->width()));
    board->setAccessibleName(boardText);
    board->setToolTip(boardURL ? boardURL->toString() : QString());
}

// The Doing, Done and Stopped panels' texts.
QStringList panelTexts(const QList<WorkLogEntry> &todayEntries)
{
    // The order must match panelNames and build's titles: Doing, Done, Stopped.
    return {defaultDoingText(), donePreview(todayEntries, WorkdayTaskStore::shared().completedToday()),
            stoppedPreview(WorkdayTaskStore::shared().stoppedToday())};
}

// Takes the stored value unless the user is at it.
void followStored(QLineEdit *field, const QString &stored)
{
    // A field that has focus or was edited since its last setText is left alone, so a refresh does
    // not wipe the user's typing. setText clears the modified flag again.
    if (field && !field->isModified() && !field->hasFocus() && field->text() != stored)
        field->setText(stored);
}

} // namespace

bool refresh(KeyableWindow *window, bool isPrimary)
{
    QWidget *root = window->contentView();
    // Returns false when the window's content is not a closeout root built here.
    if (!root || root->objectName() != u"closeoutRoot")
        return false;
    const double screenWidth = window->width(), screenHeight = window->height();
    // Uses the zoom stored by build rather than refitting, so refreshed positions match the
    // widgets that already exist.
    const CloseoutLayout layout = closeoutLayout(screenWidth, screenHeight, root->property(zoomProperty).toDouble());
    const QList<WorkLogEntry> entries = WorkLogStore::shared().todayEntries();
    if (auto *summary = root->findChild<QLabel *>(QStringLiteral("closeoutSummary"))) {
        summary->setText(summaryText(entries, WorkLogStore::summaryOf(entries)));
        // Re-centred because the summary's width changes with its text.
        centreFitted(summary, layout.summaryBottom, screenWidth, screenHeight);
    }
    if (!isPrimary)
        return true;
    const QStringList texts = panelTexts(entries);
    for (int i = 0; i < 3; ++i) {
        auto *panel = root->findChild<QWidget *>(QLatin1String(panelNames[i]));
        auto *view = panel ? panel->findChild<QPlainTextEdit *>(QStringLiteral("panelText")) : nullptr;
        if (!view)
            continue;
        // Setting new text resets the scroll position, so it is saved and restored; if the text
        // got shorter, the scroll bar limits the restored value to its new range.
        const int scrolled = view->verticalScrollBar()->value();
        setPanelText(view, texts.at(i));
        view->verticalScrollBar()->setValue(scrolled);
    }
    const std::optional<QUrl> baseURL = KanbanSyncSettings::shared().baseURL();
    followStored(root->findChild<QLineEdit *>(QStringLiteral("kanbanBaseURLField")),
                 baseURL ? baseURL->toString() : KanbanBoardAddress::defaultBoardServer().toString());
    followStored(root->findChild<QLineEdit *>(QStringLiteral("kanbanBoardKeyField")),
                 KanbanSyncSettings::shared().boardKey());
    const std::optional<QUrl> boardURL = KanbanSyncSettings::shared().boardURL();
    if (auto *board = root->findChild<QLabel *>(QStringLiteral("boardLine")))
        showBoardLine(board, boardURL);
    // The Drop Board button has no object name, so it is found by its title.
    for (auto *b : root->findChildren<QPushButton *>()) {
        if (b->text() == u"Drop Board")
            b->setEnabled(boardURL.has_value());
    }
    return true;
}

CloseoutInputs build(KeyableWindow *window, bool isPrimary, AppDelegate &delegate)
{
    CloseoutInputs inputs;
    const double screenWidth = window->width(), screenHeight = window->height();
    const QList<WorkLogEntry> entries = WorkLogStore::shared().todayEntries();
    const WorkLogSummary summary = WorkLogStore::summaryOf(entries);
    const QString summaryLine = summaryText(entries, summary);
    const CloseoutLayout layout = fittedLayout(screenWidth, screenHeight, isPrimary, summaryLine);
    const double z = layout.zoom;
    // Has no parent until setContentView hands it to the window.
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("closeoutRoot"));
    // Stored so that refresh lays out at the same zoom.
    root->setProperty(zoomProperty, z);
    root->resize(window->size());
    QColor background = Settings::shared().gradientColor();
    // The background is the gradient colour at 92% opacity.
    background.setAlphaF(0.92f);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, background);
    root->setPalette(palette);
    // Needed so the translucent palette colour is actually painted behind the children.
    root->setAutoFillBackground(true);

    centreFitted(label(root, QStringLiteral("Workday Closeout"), 46 * z, QFont::Bold, 1.0, "closeoutTitle"),
                 layout.titleBottom, screenWidth, screenHeight);
    centreFitted(label(root, summaryLine, 19 * z, QFont::Medium, 0.84, "closeoutSummary"), layout.summaryBottom,
                 screenWidth, screenHeight);

    if (isPrimary) {
        button(root, QStringLiteral("Close"), layout.closeButton, delegate, &AppDelegate::dismissWorkLogAndResume,
               14 * z);

        label(root, QStringLiteral("Kanban URL"), 14 * z, QFont::DemiBold, 0.9, "kanbanURLLabel")
            ->setGeometry(layout.urlLabel);
        const std::optional<QUrl> baseURL = KanbanSyncSettings::shared().baseURL();
        inputs.baseURL =
            input(root, baseURL ? baseURL->toString() : KanbanBoardAddress::defaultBoardServer().toString(),
                  layout.urlField, "kanbanBaseURLField", z);

        label(root, QStringLiteral("Board ID"), 14 * z, QFont::DemiBold, 0.9, "boardIDLabel")
            ->setGeometry(layout.boardIDLabel);
        QLineEdit *key =
            input(root, KanbanSyncSettings::shared().boardKey(), layout.boardKeyField, "kanbanBoardKeyField", z);
        key->setPlaceholderText(QStringLiteral("Paste board ID or /board URL"));
        inputs.boardKey = key;

        button(root, QStringLiteral("Join Board"), layout.joinBoardButton, delegate, &AppDelegate::joinKanbanBoard,
               13 * z);
        const std::optional<QUrl> boardURL = KanbanSyncSettings::shared().boardURL();
        button(root, QStringLiteral("Drop Board"), layout.dropBoardButton, delegate, &AppDelegate::resetKanbanBoard,
               13 * z)
            ->setEnabled(boardURL.has_value());

        QLabel *board = label(root, QString(), 13 * z, QFont::Normal, 0.78, "boardLine");
        board->setGeometry(layout.boardLine);
        showBoardLine(board, boardURL);

        const QStringList texts = panelTexts(entries);
        const QString titles[3] = {QStringLiteral("Doing"), QStringLiteral("Done"),
                                   QStringLiteral("Stopped / Abandoned")};
        for (int i = 0; i < 3; ++i) {
            const TextPanel panel = textPanel(root, titles[i], texts.at(i), layout.panels[i], z);
            panel.panel->setObjectName(QLatin1String(panelNames[i]));
            // The panels are previews only; their texts are rewritten on every refresh.
            panel.text->setReadOnly(true);
        }

        QLabel *status = label(root, QString(), 13 * z, QFont::Medium, 0.84, "closeoutStatusLabel");
        status->setGeometry(layout.statusLine);
        status->setAlignment(Qt::AlignCenter);
        inputs.status = status;

        const std::pair<QString, void (AppDelegate::*)()> row[] = {
            {QStringLiteral("Pull Now"), &AppDelegate::pullWorkdayBoard},
            {QStringLiteral("Push Now"), &AppDelegate::syncWorkdayBoard},
            {QStringLiteral("Open Board"), &AppDelegate::openKanbanBoard},
            {QStringLiteral("Copy Markdown"), &AppDelegate::copyWorkLog},
            {QStringLiteral("Back to Work"), &AppDelegate::dismissWorkLogAndResume},
            {QStringLiteral("Quit"), &AppDelegate::closeTallywick},
        };
        QStringList rowTitles;
        for (const auto &entry : row)
            rowTitles << entry.first;
        // All six buttons are laid out with the same width, so one font fitted to the first
        // button's width and all six titles keeps the row uniform.
        const QFont rowFont = buttonFont(15 * z, layout.rowButtons[0].width(), rowTitles);
        for (int i = 0; i < 6; ++i)
            button(root, row[i].first, layout.rowButtons[i], delegate, row[i].second, rowFont);
    }

    // Installed last, once every child exists and has been placed.
    window->setContentView(root);
    return inputs;
}

} // namespace WorkLogViewBuilder
