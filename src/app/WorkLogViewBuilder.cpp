#include "app/WorkLogViewBuilder.h"

#include "app/AppDelegate.h"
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
        return QFontMetrics(font).horizontalAdvance(title) <= width - 16;
    };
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
    QObject::connect(b, &QPushButton::clicked, &delegate, action);
    return b;
}

QPushButton *button(QWidget *parent, const QString &title, const QRect &rect, AppDelegate &delegate,
                    void (AppDelegate::*action)(), double fontSize)
{
    return button(parent, title, rect, delegate, action, buttonFont(fontSize, rect.width(), {title}));
}

QLineEdit *input(QWidget *parent, const QString &text, const QRect &rect, const char *name)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(rect);
    field->setFont(systemFont(13, QFont::Normal, QFontDatabase::FixedFont));
    // Set once at creation: a rounded field on the coloured background.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; border: 1px solid"
                                        " rgba(0, 0, 0, 60); border-radius: 6px; padding: 0 6px; }"));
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
        const QTime time = (m_zone.isValid() ? instant.toTimeZone(m_zone) : instant.toLocalTime()).time();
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
    const qint64 total = summary.totalSeconds;
    const QString focused = total < 3600 ? QStringLiteral("%1m").arg(total / 60)
                                         : QStringLiteral("%1h %2m").arg(total / 3600).arg(total % 3600 / 60);
    const auto completed =
        std::count_if(entries.begin(), entries.end(), [](const WorkLogEntry &e) { return e.completed; });
    return QStringLiteral("%1 intervals | %2 completed | %3 focused")
        .arg(summary.intervals)
        .arg(completed)
        .arg(focused);
}

QString doingText(const QList<WorkdayTask> &openTasks, const std::optional<QString> &lastTodayIntent)
{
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
    return doingText(open, open.isEmpty() ? WorkLogStore::shared().lastTodayIntent() : std::nullopt);
}

bool entryTitleIsCovered(const QString &title, const QSet<QString> &coveredTitles)
{
    bool anyPiece = false;
    for (const QStringView piece : QStringView(title).split(u';', Qt::SkipEmptyParts)) {
        const QStringView trimmed = piece.trimmed();
        if (trimmed.isEmpty())
            continue;
        anyPiece = true;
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
        blocks << task.title + QStringLiteral("\n  completed ") + clock(task.completedAt.value_or(task.createdAt));
        covered.insert(task.title.trimmed().toLower());
    }
    for (const WorkLogEntry &entry : entries) {
        std::optional<QString> title;
        if (entry.reflection && !entry.reflection->isEmpty())
            title = entry.reflection;
        else if (entry.intent && !entry.intent->isEmpty())
            title = entry.intent;
        const qint64 minutes = entry.durationSeconds < 120 ? 1 : entry.durationSeconds / 60;
        const QString detail = QStringLiteral("%1m %2, %3")
                                   .arg(minutes)
                                   .arg(entry.completed ? QStringLiteral("completed") : QStringLiteral("partial"))
                                   .arg(clock(entry.date));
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
    blocks.replace(u'\n', QChar::LineSeparator);
    blocks.replace(QString(2, QChar::LineSeparator), QString(QChar::LineSeparator) + u'\n');
    view->setPlainText(blocks);
}

TextPanel textPanel(QWidget *parent, const QString &title, const QString &text, const QRect &rect)
{
    const double panelWidth = rect.width(), panelHeight = rect.height();
    const QRect titleFrame = frame(0, panelHeight - 24, panelWidth, 22, panelHeight);
    const QRect textFrame = frame(0, 0, panelWidth, panelHeight - 32, panelHeight);
    auto *panel = new QWidget(parent);
    panel->setGeometry(rect);
    label(panel, title, 16, QFont::Bold, 0.94, "panelTitle")->setGeometry(titleFrame);

    auto *view = new QPlainTextEdit(panel);
    view->setObjectName(QStringLiteral("panelText"));
    view->setGeometry(textFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setFrameShape(QFrame::NoFrame);
    view->setFont(systemFont(15, QFont::Normal));
    view->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(255, 255, 255, 235); color: black; }"));
    view->document()->setDocumentMargin(8);
    setPanelText(view, text);
    return {panel, view};
}

namespace
{

const char *const panelNames[3] = {"doingPanel", "donePanel", "stoppedPanel"};

// Where the closeout's controls stand on a screen of that size, in frame()'s
// coordinates. The secondary screens use the title and summary only.
struct CloseoutLayout {
    static constexpr int rowButtonWidth = 132;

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
};

CloseoutLayout closeoutLayout(double screenWidth, double screenHeight)
{
    // The Kanban rows, the panels and the status line share one centred column.
    const double contentWidth = std::min(screenWidth - 120, 920.0);
    const double contentLeft = (screenWidth - contentWidth) / 2;
    // The Kanban rows stand by this height: the URL row above it, the board ID row on it, the board line below.
    const double kanbanRowsY = screenHeight - 205;
    const double panelWidth = (contentWidth - 32) / 3;
    // Six buttons, each rowButtonWidth wide and 144 apart: 852 in all.
    const double rowLeft = (screenWidth - 852) / 2;

    CloseoutLayout layout{};
    layout.titleBottom = screenHeight - 112;
    layout.summaryBottom = screenHeight - 146;
    layout.closeButton = frame(screenWidth - 140, screenHeight - 60, 120, 36, screenHeight);
    layout.urlLabel = frame(contentLeft, kanbanRowsY + 29, 120, 20, screenHeight);
    layout.urlField = frame(contentLeft + 120, kanbanRowsY + 24, contentWidth - 120, 28, screenHeight);
    layout.boardIDLabel = frame(contentLeft, kanbanRowsY - 8, 120, 20, screenHeight);
    layout.boardKeyField = frame(contentLeft + 120, kanbanRowsY - 13, contentWidth - 356, 28, screenHeight);
    layout.joinBoardButton = frame(contentLeft + contentWidth - 226, kanbanRowsY - 14, 106, 30, screenHeight);
    layout.dropBoardButton = frame(contentLeft + contentWidth - 110, kanbanRowsY - 14, 110, 30, screenHeight);
    layout.boardLine = frame(contentLeft, kanbanRowsY - 42, contentWidth, 18, screenHeight);
    for (int i = 0; i < 3; ++i)
        layout.panels[i] =
            frame(contentLeft + i * (panelWidth + 16), screenHeight - 585, panelWidth, 300, screenHeight);
    layout.statusLine = frame(contentLeft, 82, contentWidth, 18, screenHeight);
    for (int i = 0; i < 6; ++i)
        layout.rowButtons[i] = frame(rowLeft + 144 * i, 36, CloseoutLayout::rowButtonWidth, 42, screenHeight);
    return layout;
}

void showBoardLine(QLabel *board, const std::optional<QUrl> &boardURL)
{
    const QString boardText =
        QStringLiteral("Board: ") + (boardURL ? boardURL->toString() : QStringLiteral("No board linked yet"));
    board->setText(QFontMetrics(board->font()).elidedText(boardText, Qt::ElideMiddle, board->width()));
    board->setAccessibleName(boardText);
    board->setToolTip(boardURL ? boardURL->toString() : QString());
}

// The Doing, Done and Stopped panels' texts.
QStringList panelTexts(const QList<WorkLogEntry> &todayEntries)
{
    return {defaultDoingText(), donePreview(todayEntries, WorkdayTaskStore::shared().completedToday()),
            stoppedPreview(WorkdayTaskStore::shared().stoppedToday())};
}

// Takes the stored value unless the user is at it.
void followStored(QLineEdit *field, const QString &stored)
{
    if (field && !field->isModified() && !field->hasFocus() && field->text() != stored)
        field->setText(stored);
}

} // namespace

bool refresh(KeyableWindow *window, bool isPrimary)
{
    QWidget *root = window->contentView();
    if (!root || root->objectName() != u"closeoutRoot")
        return false;
    const double screenWidth = window->width(), screenHeight = window->height();
    const CloseoutLayout layout = closeoutLayout(screenWidth, screenHeight);
    const QList<WorkLogEntry> entries = WorkLogStore::shared().todayEntries();
    if (auto *summary = root->findChild<QLabel *>(QStringLiteral("closeoutSummary"))) {
        summary->setText(summaryText(entries, WorkLogStore::summaryOf(entries)));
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
    for (auto *b : root->findChildren<QPushButton *>()) {
        if (b->text() == u"Drop Board")
            b->setEnabled(boardURL.has_value());
    }
    if (auto *status = root->findChild<QLabel *>(QStringLiteral("closeoutStatusLabel")))
        status->clear();
    return true;
}

CloseoutInputs build(KeyableWindow *window, bool isPrimary, AppDelegate &delegate)
{
    CloseoutInputs inputs;
    const double screenWidth = window->width(), screenHeight = window->height();
    const CloseoutLayout layout = closeoutLayout(screenWidth, screenHeight);
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("closeoutRoot"));
    root->resize(window->size());
    QColor background = Settings::shared().gradientColor();
    background.setAlphaF(0.92f);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, background);
    root->setPalette(palette);
    root->setAutoFillBackground(true);

    const QList<WorkLogEntry> entries = WorkLogStore::shared().todayEntries();
    const WorkLogSummary summary = WorkLogStore::summaryOf(entries);

    centreFitted(label(root, QStringLiteral("Workday Closeout"), 46, QFont::Bold, 1.0, "closeoutTitle"),
                 layout.titleBottom, screenWidth, screenHeight);
    centreFitted(label(root, summaryText(entries, summary), 19, QFont::Medium, 0.84, "closeoutSummary"),
                 layout.summaryBottom, screenWidth, screenHeight);

    if (isPrimary) {
        button(root, QStringLiteral("Close"), layout.closeButton, delegate, &AppDelegate::dismissWorkLogAndResume, 14);

        label(root, QStringLiteral("Kanban URL"), 14, QFont::DemiBold, 0.9, "kanbanURLLabel")
            ->setGeometry(layout.urlLabel);
        const std::optional<QUrl> baseURL = KanbanSyncSettings::shared().baseURL();
        inputs.baseURL =
            input(root, baseURL ? baseURL->toString() : KanbanBoardAddress::defaultBoardServer().toString(),
                  layout.urlField, "kanbanBaseURLField");

        label(root, QStringLiteral("Board ID"), 14, QFont::DemiBold, 0.9, "boardIDLabel")
            ->setGeometry(layout.boardIDLabel);
        QLineEdit *key =
            input(root, KanbanSyncSettings::shared().boardKey(), layout.boardKeyField, "kanbanBoardKeyField");
        key->setPlaceholderText(QStringLiteral("Paste board ID or /board URL"));
        inputs.boardKey = key;

        button(root, QStringLiteral("Join Board"), layout.joinBoardButton, delegate, &AppDelegate::joinKanbanBoard, 13);
        const std::optional<QUrl> boardURL = KanbanSyncSettings::shared().boardURL();
        button(root, QStringLiteral("Drop Board"), layout.dropBoardButton, delegate, &AppDelegate::resetKanbanBoard, 13)
            ->setEnabled(boardURL.has_value());

        QLabel *board = label(root, QString(), 13, QFont::Normal, 0.78, "boardLine");
        board->setGeometry(layout.boardLine);
        showBoardLine(board, boardURL);

        const QStringList texts = panelTexts(entries);
        const QString titles[3] = {QStringLiteral("Doing"), QStringLiteral("Done"),
                                   QStringLiteral("Stopped / Abandoned")};
        for (int i = 0; i < 3; ++i) {
            const TextPanel panel = textPanel(root, titles[i], texts.at(i), layout.panels[i]);
            panel.panel->setObjectName(QLatin1String(panelNames[i]));
            panel.text->setReadOnly(true);
        }

        QLabel *status = label(root, QString(), 13, QFont::Medium, 0.84, "closeoutStatusLabel");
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
        const QFont rowFont = buttonFont(15, CloseoutLayout::rowButtonWidth, rowTitles);
        for (int i = 0; i < 6; ++i)
            button(root, row[i].first, layout.rowButtons[i], delegate, row[i].second, rowFont);
    }

    window->setContentView(root);
    return inputs;
}

} // namespace WorkLogViewBuilder
