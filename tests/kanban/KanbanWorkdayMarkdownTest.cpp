/*
 * Checks the text form of a workday board in KanbanWorkdayMarkdown. render writes a title heading,
 * three column headings with card lines and indented note lines, and optionally a sync column
 * whose note lines carry the control state as comment markers. parse reads such text back into a
 * snapshot, and title picks out the board title. Cases cover exact output, round trips, line
 * breaks cleaned out of content, the reader's tolerance, kinds of line end, which control command
 * wins, and early stops.
 */
#include "kanban/KanbanWorkdayMarkdown.h"
#include "kanban/KanbanCardMetadata.h"

#include <gtest/gtest.h>

namespace
{

// Builds fixed ids, an issue time with 123 ms and no cycle start. Rendered, the state shows action
// resume-work and paused false.
KanbanControlState sampleControl()
{
    KanbanControlState s;
    s.id = *KanbanCardMetadata::uuidFromText(u"6F9619FF-8B86-D011-B42D-00C04FC964FF");
    s.deviceID = *KanbanCardMetadata::uuidFromText(u"11111111-2222-3333-4444-555555555555");
    s.issuedAt = QDateTime(QDate(2026, 3, 9), QTime(9, 5, 0, 123), Qt::UTC);
    s.workDurationSeconds = 1500;
    s.remainingSeconds = 1499;
    return s;
}

} // namespace

TEST(KanbanWorkdayMarkdown, EmptyBoardText)
{
    // Each empty column gets a No items line, and with no control state no sync column follows.
    EXPECT_EQ(KanbanWorkdayMarkdown::render("Day", {}, {}, {}, std::nullopt),
              "# Day\n\n## Doing\n- No items\n\n## Done\n- No items\n\n## Stopped / Abandoned\n- No items\n\n");
}

TEST(KanbanWorkdayMarkdown, ControlColumnWithoutCycleStartRoundTrips)
{
    const KanbanControlState control = sampleControl();
    const QString text = KanbanWorkdayMarkdown::render("Day", {{"Task", {"a note"}}}, {}, {}, control);
    // The absent cycle start is written with an empty value, and parsing reads it back as absent.
    EXPECT_TRUE(text.endsWith("## Quillfen Sync\n- Cycle control\n"
                              "  > <!-- quillfen:control-id 6F9619FF-8B86-D011-B42D-00C04FC964FF -->\n"
                              "  > <!-- quillfen:control-action resume-work -->\n"
                              "  > <!-- quillfen:control-issued-at 2026-03-09T09:05:00.123Z -->\n"
                              "  > <!-- quillfen:control-device-id 11111111-2222-3333-4444-555555555555 -->\n"
                              "  > <!-- quillfen:control-cycle-started-at  -->\n"
                              "  > <!-- quillfen:control-work-duration-seconds 1500 -->\n"
                              "  > <!-- quillfen:control-remaining-seconds 1499 -->\n"
                              "  > <!-- quillfen:control-paused false -->\n\n"))
        << text.toStdString();
    const KanbanBoardSnapshot board = KanbanWorkdayMarkdown::parse(text);
    EXPECT_EQ(board.control, control);
    EXPECT_EQ(board.doing, (QList<KanbanCard>{{"Task", {"a note"}}}));
}

// Every character that the reader takes as a line end must be cleaned out of
// titles and notes, or a title could smuggle in a heading, a card or a command.
TEST(KanbanWorkdayMarkdown, EveryLineBreakInTitlesAndNotesBecomesABlank)
{
    const KanbanControlState control = sampleControl();
    QString commandLines;
    // Collects the sync column's note lines, each prefixed with U+2028. A title carrying them
    // would forge commands if that character ended a line.
    for (const QString &line : KanbanWorkdayMarkdown::render("x", {}, {}, {}, control).split('\n')) {
        if (line.startsWith("  > "))
            commandLines += QChar(0x2028) + line;
    }
    for (char16_t lineBreak : {u'\n', u'\v', u'\f', u'\r', u'\u0085', u'\u2028', u'\u2029'}) {
        const QString b(QChar{lineBreak});
        SCOPED_TRACE(int(lineBreak));
        const QString title = "Write" + b + "## Quillfen Sync" + b + "- Cycle control" + commandLines;
        const QString note = "see" + b + "- another card" + b + "## Done";
        const QString text =
            KanbanWorkdayMarkdown::render("Board" + b + "## Doing", {{title, {note}}}, {}, {{"Old", {}}}, std::nullopt);
        // The rendered text uses \n for its own line ends, so only the other breaks must vanish.
        if (lineBreak != u'\n') {
            EXPECT_FALSE(text.contains(QChar(lineBreak)));
        }
        EXPECT_FALSE(text.contains(QChar(0x2028)));

        const KanbanBoardSnapshot board = KanbanWorkdayMarkdown::parse(text);
        ASSERT_EQ(board.doing.size(), 1);
        // The expected title turns each break and each U+2028 into one blank.
        QString flatTitle = title;
        for (QChar &c : flatTitle) {
            if (c == QChar(lineBreak) || c == QChar(0x2028))
                c = u' ';
        }
        EXPECT_EQ(board.doing[0].title, flatTitle);
        EXPECT_EQ(board.doing[0].notes, QStringList{QString(note).replace(b, " ")});
        EXPECT_TRUE(board.done.isEmpty());
        EXPECT_EQ(board.stopped, (QList<KanbanCard>{{"Old", {}}}));
        EXPECT_FALSE(board.control);
        // The board title is flattened the same way.
        EXPECT_EQ(KanbanWorkdayMarkdown::title(text, "fallback"), "Board ## Doing");
    }
}

TEST(KanbanWorkdayMarkdown, CleaningTrimsEndsAndKeepsInnerBlanks)
{
    const QString text =
        KanbanWorkdayMarkdown::render(QStringLiteral("\u3000Day\n"), {{" \tA\t b \r\n", {"\n"}}}, {}, {}, std::nullopt);
    // Outer blanks and breaks are trimmed from the board title, the card title and the note, while
    // inner ones are kept. The note is empty after trimming but still gets its note line.
    EXPECT_TRUE(text.startsWith("# Day\n\n## Doing\n- A\t b\n  > \n\n")) << text.toStdString();
    // The empty note is not read back.
    EXPECT_EQ(KanbanWorkdayMarkdown::parse(text).doing, (QList<KanbanCard>{{"A\t b", {}}}));
}

TEST(KanbanWorkdayMarkdown, ReaderRules)
{
    // Heading names ignore case, and Stopped and abandoned both fill the stopped column. A card
    // title keeps trailing blanks; a note keeps the blanks after the marker's single blank and
    // loses trailing ones. Notes before a card in a column are dropped. No items matches without
    // case but only with a single blank, and it does not end the current card. Only level-two
    // headings, dash lines and notes with a blank after the marker count, with leading blanks or
    // tabs allowed before a note.
    struct Case {
        const char *name;
        QString text;
        KanbanBoardSnapshot expected;
    } cases[] = {
        {"headings in capitals; note keeps its leading blanks, loses trailing ones",
         "## DOING\n- Task\n  >   note  \n",
         {{{"Task", {"  note"}}}, {}, {}, std::nullopt}},
        {"card title keeps trailing blanks", "## Done\n- Ship  \n", {{}, {{"Ship  ", {}}}, {}, std::nullopt}},
        {"note before any card is dropped; after No items it joins the previous card",
         "## Doing\n> lost\n- A\n- No items\n> kept\n## Done\n> lost too\n",
         {{{"A", {"kept"}}}, {}, {}, std::nullopt}},
        {"other heading names and cards before a heading are dropped",
         "- early\n## Later\n- hidden\n> n\n## abandoned\n- S\n## Stopped\n- T\n",
         {{}, {}, {{"S", {}}, {"T", {}}}, std::nullopt}},
        {"indented items, other heading levels, bare markers are ignored",
         "## Doing\n - no\n### Done\n-x\n- yes\n>no\n\t> tab note\n1. no\n",
         {{{"yes", {"tab note"}}}, {}, {}, std::nullopt}},
        {"Unicode blanks around a note line",
         QStringLiteral("## Doing\n- A\n\u3000\u00A0> n\u2003\n"),
         {{{"A", {"n"}}}, {}, {}, std::nullopt}},
        {"no items in any case is skipped",
         "## Doing\n- NO ITEMS \n- no  items\n",
         {{{"no  items", {}}}, {}, {}, std::nullopt}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KanbanWorkdayMarkdown::parse(c.text), c.expected);
    }
}

TEST(KanbanWorkdayMarkdown, LineEndsOfEveryKindParseAlike)
{
    const QString lf = "# T\n\n## Doing\n- A\n  > one\n\n## Done\n- B\n";
    const KanbanBoardSnapshot expected = KanbanWorkdayMarkdown::parse(lf);
    ASSERT_EQ(expected.doing.size(), 1);
    // CRLF, CR, U+2028 and U+0085 line ends must give the same snapshot as LF.
    for (const char16_t *ending : {u"\r\n", u"\r", u"\u2028", u"\u0085"}) {
        QString other = lf;
        other.replace("\n", QString::fromUtf16(ending));
        EXPECT_EQ(KanbanWorkdayMarkdown::parse(other), expected);
    }
}

TEST(KanbanWorkdayMarkdown, LastValidCommandOfTheSyncColumnsWins)
{
    KanbanControlState first = sampleControl();
    KanbanControlState second = sampleControl();
    second.remainingSeconds = 7;
    second.cycleStartedAt = QDateTime(QDate(2026, 3, 9), QTime(9, 0), Qt::UTC);
    const auto syncColumn = [](const KanbanControlState &s) {
        const QString text = KanbanWorkdayMarkdown::render("x", {}, {}, {}, s);
        return text.mid(text.indexOf("## Quillfen Sync"));
    };
    // Builds two sync columns, the second under a heading that reads only sync. The later valid
    // command is the one taken.
    QString text = syncColumn(first) + syncColumn(second).replace("## Quillfen Sync", "## sync");
    EXPECT_EQ(KanbanWorkdayMarkdown::parse(text).control, second);
    // An appended column with an invalid id is skipped, so the last valid command still wins.
    text += "## Quillfen Sync\n- Cycle control\n  > <!-- quillfen:control-id nope -->\n";
    EXPECT_EQ(KanbanWorkdayMarkdown::parse(text).control, second);
    // The action text must match its case exactly, or no control state is read.
    EXPECT_FALSE(KanbanWorkdayMarkdown::parse(syncColumn(first).replace("resume-work", "RESUME-WORK")).control);
}

TEST(KanbanWorkdayMarkdown, TitleOfText)
{
    // The first level-one heading is trimmed and taken, even when it comes after a column heading.
    // A blank heading, or one with no blank after #, gives the fallback.
    EXPECT_EQ(KanbanWorkdayMarkdown::title(u"## Doing\n# Workday — 2026-03-09 \n# Later", "f"), "Workday — 2026-03-09");
    EXPECT_EQ(KanbanWorkdayMarkdown::title(u"#   \t\n## Doing\n#No blank", "fallback"), "fallback");
    EXPECT_EQ(KanbanWorkdayMarkdown::title(u"", "fallback"), "fallback");
}

// A process that ends stops a reading, a merge and a writing of a large board
// part-way, not after the last card; without a stop they go through.
TEST(KanbanWorkdayMarkdown, AStopRequestedEndsTheLongStepsEarly)
{
    QList<KanbanCard> cards;
    // Builds 20000 cards whose ids come from a name-based UUID, so every run sees the same ids.
    for (int i = 0; i < 20'000; ++i)
        cards << KanbanCard{QStringLiteral("Card %1").arg(i),
                            {KanbanCardMetadata::note(u"id", QUuid::createUuidV5(QUuid(), QString::number(i)))}};
    const QString text = KanbanWorkdayMarkdown::render("Board", cards, {}, {}, std::nullopt);
    const KanbanBoardSnapshot board = KanbanWorkdayMarkdown::parse(text);
    ASSERT_EQ(board.doing.size(), cards.size());
    // Without a stop token, every step handles all cards.
    ASSERT_EQ(KanbanWorkdayMarkdown::merge(board, {}).doing.size(), cards.size());

    std::stop_source source;
    // The stop is requested before the calls, so each call must return after handling only part of
    // its input: under 2000 cards, or under a tenth of the text.
    source.request_stop();
    const std::stop_token stop = source.get_token();
    EXPECT_LT(KanbanWorkdayMarkdown::parse(text, stop).doing.size(), 2'000);
    EXPECT_LT(KanbanWorkdayMarkdown::merge(board, board, stop).doing.size(), 2'000);
    EXPECT_LT(KanbanWorkdayMarkdown::render("Board", cards, {}, {}, std::nullopt, stop).size(), text.size() / 10);
}
