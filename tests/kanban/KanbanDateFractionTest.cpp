// Marker dates from other board writers carry more than milliseconds; the
// merge decides on the fraction as written, and writes dates to the
// millisecond, as every device reads them.
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanWorkdayMarkdown.h"

#include <gtest/gtest.h>

namespace
{

// Hands the date text to note unchanged, so fractions finer than a millisecond reach the merge as
// written.
QString updated(const QString &date)
{
    return KanbanCardMetadata::note(u"updated", date);
}

// Builds only the four required control markers. The result is dereferenced unchecked, so both
// texts must be valid.
KanbanControlState control(const QString &issued, const QString &id)
{
    const QStringList notes = {
        KanbanCardMetadata::note(u"control-id", id),
        KanbanCardMetadata::note(u"control-action", QStringLiteral("resume-work")),
        KanbanCardMetadata::note(u"control-issued-at", issued),
        KanbanCardMetadata::note(u"control-device-id", QStringLiteral("11111111-2222-3333-4444-555555555555")),
    };
    return *KanbanCardMetadata::controlState(notes);
}

} // namespace

TEST(KanbanDateFraction, DatesReadToTheMicrosecond)
{
    struct Case {
        const char *text;
        qint64 micros; // since 2026-03-09T09:00:00Z
    };
    // The base is 09:00:00Z in milliseconds, times 1000 for microseconds.
    const qint64 base = QDateTime(QDate(2026, 3, 9), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;
    // .0011 is 1100 µs, and nine fraction digits are cut to 123456. 10:00:00.5+01:00 is 500000 µs
    // after the base, and one second plus one microsecond is 1000001.
    for (const Case c : {Case{"2026-03-09T09:00:00Z", 0}, Case{"2026-03-09T09:00:00.0011Z", 1100},
                         Case{"2026-03-09T09:00:00.123456789Z", 123456}, Case{"2026-03-09T10:00:00.5+01:00", 500000},
                         Case{"2026-03-09T09:00:01.000001Z", 1000001}}) {
        const auto micros = KanbanCardMetadata::microsecondsFromText(QString::fromLatin1(c.text));
        ASSERT_TRUE(micros) << c.text;
        EXPECT_EQ(*micros - base, c.micros) << c.text;
        // dateFromText keeps whole milliseconds, so 1100 µs compares as 1000.
        EXPECT_EQ(KanbanCardMetadata::dateFromText(QString::fromLatin1(c.text))->toMSecsSinceEpoch() * 1000,
                  base + c.micros / 1000 * 1000)
            << c.text;
    }
    // Before 1970 the remainder still counts forward.
    const auto early = KanbanCardMetadata::microsecondsFromText(u"1969-12-31T23:59:59.9995Z");
    ASSERT_TRUE(early);
    // -500 µs is split into the millisecond -1 and a remainder of +500, since -1000 + 500 = -500.
    EXPECT_EQ(*early, -500);
    EXPECT_EQ(KanbanCardMetadata::dateFromMicroseconds(*early).toMSecsSinceEpoch(), -1);
    EXPECT_EQ(KanbanCardMetadata::microRemainder(*early), 500);
    // Written to the millisecond, as before.
    EXPECT_EQ(KanbanCardMetadata::dateText(KanbanCardMetadata::dateFromMicroseconds(base + 1100)),
              "2026-03-09T09:00:00.001Z");
}

TEST(KanbanDateFraction, EditsMoreThanAMillisecondApartDecide)
{
    struct Case {
        QString remoteDate, localDate;
        QString winner;
    };
    // Remote holds the card in Doing and local holds it in Done. merge(local, remote) leaves it in
    // Doing only when the remote edit wins. Edits 1100 µs apart decide in either order; edits 900
    // µs apart do not.
    const Case cases[] = {
        // 1.1 ms apart: the later one.
        {"2026-03-09T09:00:00.0011Z", "2026-03-09T09:00:00.0000Z", "remote"},
        {"2026-03-09T09:00:00.0000Z", "2026-03-09T09:00:00.0011Z", "local"},
        // 0.9 ms apart decides nothing, and the card in Doing gives way.
        {"2026-03-09T09:00:00.0009Z", "2026-03-09T09:00:00.0000Z", "local"},
    };
    for (const Case &c : cases) {
        const KanbanBoardSnapshot remote{{{"Task", {"remote", updated(c.remoteDate)}}}, {}, {}, std::nullopt};
        const KanbanBoardSnapshot local{{}, {{"Task", {"local", updated(c.localDate)}}}, {}, std::nullopt};
        const KanbanBoardSnapshot merged = KanbanWorkdayMarkdown::merge(local, remote);
        SCOPED_TRACE(c.remoteDate.toStdString() + " vs " + c.localDate.toStdString());
        const QString won = merged.doing.size() == 1 ? "remote" : "local";
        EXPECT_EQ(won, c.winner);
    }
}

TEST(KanbanDateFraction, ControlStatesCompareTheirIssueDatesAsWritten)
{
    const auto a = control("2026-03-09T09:00:00.0011Z", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    const auto b = control("2026-03-09T09:00:00.0000Z", "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // 1100 µs is 1 ms plus a remainder of 100, which issuedAtMicros holds.
    EXPECT_EQ(a.issuedAtMicros, 100);
    // a, issued 1.1 ms later, wins whichever board is local.
    EXPECT_EQ(KanbanWorkdayMarkdown::merge({{}, {}, {}, b}, {{}, {}, {}, a}).control, a);
    EXPECT_EQ(KanbanWorkdayMarkdown::merge({{}, {}, {}, a}, {{}, {}, {}, b}).control, a);
    // Equal to the millisecond, different below it: not the same state.
    auto sameID = a;
    sameID.issuedAtMicros = 0;
    EXPECT_NE(sameID, a);
}

TEST(KanbanDateFraction, DatesAreWrittenToTheMillisecondWhateverTheyWereReadWith)
{
    struct Case {
        const char *read;
        const char *written;
    } cases[] = {
        {"2026-03-09T09:05:00.007Z", "2026-03-09T09:05:00.007Z"},
        {"2026-03-09T09:05:00.007001Z", "2026-03-09T09:05:00.007Z"},
        {"2026-03-09T09:05:00.000999Z", "2026-03-09T09:05:00.000Z"},
        {"2026-03-09T09:05:00.999990Z", "2026-03-09T09:05:00.999Z"},
        {"1969-12-31T23:59:59.999500Z", "1969-12-31T23:59:59.999Z"},
        {"2026-03-09T10:05:00.5+01:00", "2026-03-09T09:05:00.500Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.read);
        const auto micros = KanbanCardMetadata::microsecondsFromText(QString::fromLatin1(c.read));
        ASSERT_TRUE(micros);
        const QDateTime date = KanbanCardMetadata::dateFromMicroseconds(*micros);
        EXPECT_EQ(KanbanCardMetadata::dateText(date), QString::fromLatin1(c.written));
        // note with a date writes the same text inside the marker.
        EXPECT_EQ(KanbanCardMetadata::note(u"entry-date", date),
                  QStringLiteral("<!-- quillfen:entry-date %1 -->").arg(QString::fromLatin1(c.written)));
    }
}

TEST(KanbanDateFraction, AMergeWritesEveryCardDateToTheMillisecond)
{
    const QString task = "11111111-2222-3333-4444-555555555555";
    const QString entry = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
    // Read with an offset, written in UTC: the merge writes the markers anew.
    const auto dates = [](QStringView name, const char *read, const char *written) {
        return std::pair{KanbanCardMetadata::note(name, QString::fromLatin1(read)),
                         KanbanCardMetadata::note(name, QString::fromLatin1(written))};
    };
    const std::pair<QString, QString> taskDates[] = {
        dates(u"task-created-at", "2026-03-09T10:00:00.000001+01:00", "2026-03-09T09:00:00.000Z"),
        dates(u"task-completed-at", "2026-03-09T10:10:00.1234567+01:00", "2026-03-09T09:10:00.123Z"),
        dates(u"task-stopped-at", "2026-03-09T10:20:00.999999+01:00", "2026-03-09T09:20:00.999Z"),
        dates(u"updated", "2026-03-09T10:30:00.0005+01:00", "2026-03-09T09:30:00.000Z"),
    };
    const auto entryDate = dates(u"entry-date", "2026-03-09T10:40:00.02002+01:00", "2026-03-09T09:40:00.020Z");
    QStringList taskNotes = {KanbanCardMetadata::note(u"id", task)};
    for (const auto &d : taskDates)
        taskNotes << d.first;
    const KanbanCard taskCard{"Task", taskNotes};
    const KanbanCard entryCard{"25m",
                               {KanbanCardMetadata::note(u"entry-id", entry), entryDate.first,
                                KanbanCardMetadata::entryDurationSecondsNote(1500)}};
    // The same cards on both boards, so that the merge joins them.
    const KanbanBoardSnapshot board{{}, {taskCard, entryCard}, {}, std::nullopt};
    const KanbanBoardSnapshot merged = KanbanWorkdayMarkdown::merge(board, board);
    ASSERT_EQ(merged.done.size(), 2);
    // Each task date comes back cut to the millisecond in UTC: 10:10:00.1234567+01:00 becomes
    // 09:10:00.123Z.
    for (const auto &d : taskDates)
        EXPECT_TRUE(merged.done[0].notes.contains(d.second)) << d.second.toStdString();
    EXPECT_TRUE(merged.done[1].notes.contains(entryDate.second)) << entryDate.second.toStdString();
}

TEST(KanbanDateFraction, ControlDatesAreWrittenToTheMillisecond)
{
    // The issue date .000250 reads as 0 ms plus 250 µs. cycleStartedAtMicros is set by hand to 7
    // µs on top of a 5 ms start.
    auto state = control("2026-03-09T09:00:00.000250Z", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    state.cycleStartedAt = QDateTime(QDate(2026, 3, 9), QTime(8, 40, 0, 5), Qt::UTC);
    state.cycleStartedAtMicros = 7;
    // render writes both dates to the millisecond, dropping the 250 µs and the 7 µs.
    const QString text = KanbanWorkdayMarkdown::render("Board", {}, {}, {}, state);
    EXPECT_TRUE(text.contains("<!-- quillfen:control-issued-at 2026-03-09T09:00:00.000Z -->")) << text.toStdString();
    EXPECT_TRUE(text.contains("<!-- quillfen:control-cycle-started-at 2026-03-09T08:40:00.005Z -->"))
        << text.toStdString();
    auto read = KanbanWorkdayMarkdown::parse(text).control;
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, state.id);
    EXPECT_EQ(read->issuedAt, state.issuedAt);
    // The rendered text held only milliseconds, so the read-back remainder is 0. issuedAt, already
    // at 0 ms, still matches.
    EXPECT_EQ(read->issuedAtMicros, 0);
    EXPECT_EQ(read->cycleStartedAt, state.cycleStartedAt);
}
