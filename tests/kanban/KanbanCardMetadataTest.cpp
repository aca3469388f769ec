/*
 * Pins down how KanbanCardMetadata reads and writes the marker notes hidden on cards, each of the
 * form "<!-- prefix:name value -->". It covers which of several markers with one name counts,
 * which notes stay visible, and the date, integer, boolean and UUID value forms. It also covers
 * how a card is recognized as a work log entry and how control markers combine into a
 * KanbanControlState. marker and utc build the notes and UTC dates that the cases compare against.
 */
#include "kanban/KanbanCardMetadata.h"

#include <QRandomGenerator>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace
{

const QString uuidA = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Puts one blank on each side of the value, the form that entryDurationSecondsNote and
// entryCompletedNote are checked to write.
QString marker(const QString &name, const QString &value)
{
    return QStringLiteral("<!-- quillfen:%1 %2 -->").arg(name, value);
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

TEST(KanbanCardMetadata, FirstValidMarkerOfANameWins)
{
    // The first id marker has an invalid value and is passed over; the third is valid and wins
    // over the later valid one. All three are hidden, the invalid one too.
    const QStringList notes = {marker("id", "not-a-uuid"), "visible", marker("id", uuidA),
                               marker("id", "11111111-2222-3333-4444-555555555555")};
    ASSERT_TRUE(KanbanCardMetadata::taskID(notes));
    EXPECT_EQ(KanbanCardMetadata::uuidText(*KanbanCardMetadata::taskID(notes)), uuidA);
    EXPECT_EQ(KanbanCardMetadata::visibleNotes(notes), QStringList{"visible"});
}

TEST(KanbanCardMetadata, MarkerIsReadThroughUnicodeBlanksAndWithoutClosingBlank)
{
    // Blanks around it (including no-break and ideographic spaces), none before "-->",
    // a date without fractional seconds.
    const QStringList notes = {QStringLiteral(" \t\u00A0\u3000<!-- quillfen:updated 2026-03-09T09:05:00Z-->\u2028 ")};
    EXPECT_EQ(KanbanCardMetadata::updatedAt(notes), utc(2026, 3, 9, 9, 5, 0));
    EXPECT_TRUE(KanbanCardMetadata::visibleNotes(notes).isEmpty());
}

TEST(KanbanCardMetadata, WrongCaseOrMissingBlankIsNoMarker)
{
    // Each text differs from a marker in one way: a capital prefix, a capital name, no value, no
    // closing "-->", or a tab in place of the blank. None of them is a marker, and each stays
    // visible unchanged.
    for (const QString &n :
         {QStringLiteral("<!-- Quillfen:id %1 -->").arg(uuidA), QStringLiteral("<!-- quillfen:ID %1 -->").arg(uuidA),
          QStringLiteral("<!-- quillfen:id-->"), QStringLiteral("<!-- quillfen:id %1").arg(uuidA),
          QStringLiteral("<!-- quillfen:id\t%1 -->").arg(uuidA)}) {
        SCOPED_TRACE(n.toStdString());
        EXPECT_FALSE(KanbanCardMetadata::taskID({n}));
        EXPECT_EQ(KanbanCardMetadata::visibleNotes({n}), QStringList{n});
    }
    // An unknown name stays visible; a known name with a bad value is hidden.
    const QString other = marker("colour", "blue");
    const QString bad = marker("entry-date", "yesterday");
    EXPECT_EQ(KanbanCardMetadata::visibleNotes({other, bad}), QStringList{other});
}

TEST(KanbanCardMetadata, DateForms)
{
    // A one-digit fraction counts tenths (.1 is 100 ms), and digits past the third are dropped. An
    // offset is subtracted to reach UTC, so 11:05+02:00 and 04:35:00.5-04:30 both give 09:05Z.
    // Refused are 29 February of a common year, 24:00, second 60, no zone, a blank for T, an empty
    // fraction, a doubled Z, missing seconds, a date alone and an empty text.
    struct Case {
        const char *text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"2026-03-09T09:05:00.123Z", utc(2026, 3, 9, 9, 5, 0, 123)},
        {"2026-03-09T09:05:00.1Z", utc(2026, 3, 9, 9, 5, 0, 100)},
        {"2026-03-09T09:05:00.123456Z", utc(2026, 3, 9, 9, 5, 0, 123)},
        {"2026-03-09T09:05:00Z", utc(2026, 3, 9, 9, 5, 0)},
        {"2026-03-09T11:05:00+02:00", utc(2026, 3, 9, 9, 5, 0)},
        {"2026-03-09T04:35:00.5-04:30", utc(2026, 3, 9, 9, 5, 0, 500)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2026-03-09T24:00:00Z", std::nullopt},
        {"2026-03-09T09:05:60Z", std::nullopt},
        {"2026-03-09T09:05:00", std::nullopt},
        {"2026-03-09 09:05:00Z", std::nullopt},
        {"2026-03-09T09:05:00.Z", std::nullopt},
        {"2026-03-09T09:05:00ZZ", std::nullopt},
        {"2026-03-09T09:05Z", std::nullopt},
        {"2026-03-09", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KanbanCardMetadata::dateFromText(QString::fromLatin1(c.text)), c.expected);
    }
    // dateText writes UTC with three fraction digits: 23:30:05.007 at an offset of 7200 s (two
    // hours) becomes 21:30:05.007Z.
    EXPECT_EQ(KanbanCardMetadata::dateText(QDateTime(QDate(2026, 3, 9), QTime(23, 30, 5, 7), QTimeZone(7200))),
              QStringLiteral("2026-03-09T21:30:05.007Z"));
}

TEST(KanbanCardMetadata, IntegerAndBooleanForms)
{
    // Values cover the full qint64 range with an optional plus. One past the maximum, a unit
    // suffix, a decimal point, a lone sign and an empty text are refused.
    struct IntCase {
        const char *value;
        std::optional<qint64> expected;
    } ints[] = {{"1500", 1500},
                {"+1500", 1500},
                {"-5", -5},
                {"9223372036854775807", std::numeric_limits<qint64>::max()},
                {"-9223372036854775808", std::numeric_limits<qint64>::min()},
                {"9223372036854775808", std::nullopt},
                {"25m", std::nullopt},
                {"1.5", std::nullopt},
                {"+", std::nullopt},
                {"", std::nullopt}};
    for (const IntCase &c : ints) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(KanbanCardMetadata::workLogEntryDurationSeconds({marker("entry-duration-seconds", c.value)}),
                  c.expected);
    }
    // Booleans take true, yes and 1, or false, no and 0, in any case. Extra blanks around " YES "
    // are accepted. Other words and digits, and an empty value, give nothing.
    struct BoolCase {
        QString value;
        std::optional<bool> expected;
    } bools[] = {{"true", true}, {" YES ", true},         {"1", true},         {"False", false},  {"no", false},
                 {"0", false},   {"maybe", std::nullopt}, {"2", std::nullopt}, {"", std::nullopt}};
    for (const BoolCase &c : bools) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(KanbanCardMetadata::workLogEntryCompleted({"<!-- quillfen:entry-completed " + c.value + " -->"}),
                  c.expected);
    }
    // Negative durations are written as they are, and false is written as the word.
    EXPECT_EQ(KanbanCardMetadata::entryDurationSecondsNote(-7), "<!-- quillfen:entry-duration-seconds -7 -->");
    EXPECT_EQ(KanbanCardMetadata::entryCompletedNote(false), "<!-- quillfen:entry-completed false -->");
}

TEST(KanbanCardMetadata, UuidIsWrittenUpperCaseAndReadInEitherCase)
{
    // The upper-case text reads to an id that uuidText writes back identically, and lower case
    // reads to the same id. Braces, missing dashes, a non-hex digit and one digit too few are
    // refused.
    const QUuid id = *KanbanCardMetadata::uuidFromText(uuidA);
    EXPECT_EQ(KanbanCardMetadata::uuidText(id), uuidA);
    EXPECT_EQ(KanbanCardMetadata::workLogEntryID({marker("entry-id", uuidA.toLower())}), id);
    for (const char *bad : {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "6F9619FF8B86D011B42D00C04FC964FF",
                            "6F9619FF-8B86-D011-B42D-00C04FC964FG", "6F9619FF-8B86-D011-B42D-00C04FC964F"})
        EXPECT_FALSE(KanbanCardMetadata::uuidFromText(QString::fromLatin1(bad))) << bad;
}

TEST(KanbanCardMetadata, WorkLogEntryRecognition)
{
    // A card is an entry if it has a valid entry-id, entry-date or entry-duration-seconds marker,
    // but an invalid entry-id alone is not enough. A visible note also makes it one: a number
    // directly followed by m, blanks, completed or partial in any case, blanks and at. Unicode
    // blanks count, any text may follow at, and the note need not be the first. A blank before m,
    // a missing at or number, or another word fails. The card form and the markers form must
    // agree.
    struct Case {
        QStringList notes;
        bool expected;
    } cases[] = {
        {{marker("entry-id", uuidA)}, true},
        {{marker("entry-date", "2026-03-09T09:05:00.000Z")}, true},
        {{marker("entry-duration-seconds", "60")}, true},
        {{marker("entry-id", "junk")}, false},
        {{"25m completed at 9:05 AM"}, true},
        {{"  3M PARTIAL  AT whenever"}, true},
        {{QStringLiteral("\u00A025m\u3000completed at 9:05")}, true},
        {{"Created at 9:00 AM", "1m partial at 10:00 AM"}, true},
        {{"25 m completed at 9:05 AM"}, false},
        {{"25m completed 9:05 AM"}, false},
        {{"m completed at 9:05 AM"}, false},
        {{"25m done at 9:05 AM"}, false},
        // A marker is no visible note, even when its text would match.
        {{"<!-- quillfen:id 25m completed at 9 -->"}, false},
        {{}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.notes.join(" / ").toStdString());
        EXPECT_EQ(KanbanCardMetadata::isWorkLogEntry(KanbanCard{"t", c.notes}), c.expected);
        EXPECT_EQ(KanbanCardMetadata::markers(c.notes).isWorkLogEntry(), c.expected);
    }
}

TEST(KanbanCardMetadata, ControlState)
{
    const QString device = QStringLiteral("11111111-2222-3333-4444-555555555555");
    // The empty cycle-started-at value gives no start date. A zero duration and a negative
    // remaining time are kept as written, and "yes" sets paused. Every control marker is hidden.
    QStringList notes = {marker("control-id", uuidA),
                         marker("control-action", "resume-work"),
                         marker("control-issued-at", "2026-03-09T09:05:00.250Z"),
                         marker("control-device-id", device),
                         "<!-- quillfen:control-cycle-started-at  -->",
                         marker("control-work-duration-seconds", "0"),
                         marker("control-remaining-seconds", "-3"),
                         marker("control-paused", "yes")};
    const auto state = KanbanCardMetadata::controlState(notes);
    ASSERT_TRUE(state);
    EXPECT_EQ(KanbanCardMetadata::uuidText(state->id), uuidA);
    EXPECT_EQ(KanbanCardMetadata::uuidText(state->deviceID), device);
    EXPECT_EQ(state->issuedAt, utc(2026, 3, 9, 9, 5, 0, 250));
    EXPECT_FALSE(state->cycleStartedAt);
    EXPECT_EQ(state->workDurationSeconds, 0);
    EXPECT_EQ(state->remainingSeconds, -3);
    EXPECT_TRUE(state->paused);
    EXPECT_TRUE(KanbanCardMetadata::visibleNotes(notes).isEmpty());

    // Defaults when the optional fields are missing.
    const auto minimal = KanbanCardMetadata::controlState(notes.mid(0, 4));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->workDurationSeconds, 1);
    EXPECT_EQ(minimal->remainingSeconds, 0);
    EXPECT_FALSE(minimal->paused);

    // Each of the four required fields is needed; the action is matched exactly.
    for (int i = 0; i < 4; ++i) {
        QStringList without = notes;
        without.removeAt(i);
        EXPECT_FALSE(KanbanCardMetadata::controlState(without)) << i;
    }
    notes[1] = marker("control-action", "Resume-Work");
    EXPECT_FALSE(KanbanCardMetadata::controlState(notes));
}

TEST(KanbanCardMetadata, DatesOfEveryYearAreWrittenAndReadBack)
{
    QRandomGenerator random(31);
    const qint64 first = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 last = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch();
    // The two ends of years 1 to 9999, the epoch, one millisecond before it and a leap day, each
    // compared with Qt's own formatting of the same UTC date.
    for (qint64 msecs : {first, last, qint64(0), qint64(-1), qint64(951'782'400'000) /* 2000-02-29 */}) {
        const QDateTime d = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        EXPECT_EQ(KanbanCardMetadata::dateText(d), d.toString("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    }
    for (int i = 0; i < 20000; ++i) {
        // bounded(double) draws from first up to but not including last. Each of the 20000 dates
        // is written and read back to the same instant.
        const qint64 msecs = first + qint64(random.bounded(double(last - first)));
        const QDateTime d = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        const QString text = KanbanCardMetadata::dateText(d);
        ASSERT_EQ(text, d.toString("yyyy-MM-ddTHH:mm:ss.zzzZ")) << msecs;
        ASSERT_EQ(KanbanCardMetadata::dateFromText(text), d) << msecs;
    }
    // Outside four-digit years nothing is read.
    EXPECT_FALSE(KanbanCardMetadata::dateFromText(u"9999-12-31T23:59:59-23:59"));
    EXPECT_FALSE(KanbanCardMetadata::dateFromText(u"0000-06-01T00:00:00Z"));
}
