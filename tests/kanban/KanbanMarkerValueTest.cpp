// The value forms of the markers, read and written: which texts are taken and
// what they give, pinned case by case.
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanText.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

// gtest finds PrintTo through the type's namespace, so defining it inside Qt's namespace makes
// failed QString comparisons print as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace
{

// Microseconds since 1970 of a UTC date.
qint64 us(int y, int mo, int d, int h, int mi, int s, int micro = 0)
{
    // Only whole seconds go through QTime. The microseconds are added after the millisecond count
    // is scaled, and dates before 1970 give negative values.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch() * 1000 + micro;
}

} // namespace

TEST(KanbanMarkerValue, DateTextsTakenAndRefused)
{
    // 09:04+23:59 on the 10th is 09:05Z on the 9th. 0000-12-31T23:00-01:00 is 0001-01-01T00:00Z
    // and is taken, while 0001-01-01T00:30+01:00 is 23:30Z in year 0 and is refused.
    // 9999-12-31T22:59:59.999999-01:00 lands on the last microsecond of year 9999, but
    // 23:00:00-01:00 lands in year 10000. A fraction of thirty nines still gives 999999 µs.
    struct Case {
        const char16_t *text;
        // nullopt marks a refused text; otherwise the value is the exact count of microseconds
        // since 1970.
        std::optional<qint64> micros;
    } cases[] = {
        // Fractions of any length, cut below the microsecond.
        {u"2026-03-09T09:05:00Z", us(2026, 3, 9, 9, 5, 0)},
        {u"2026-03-09T09:05:00.1Z", us(2026, 3, 9, 9, 5, 0, 100'000)},
        {u"2026-03-09T09:05:00.123Z", us(2026, 3, 9, 9, 5, 0, 123'000)},
        {u"2026-03-09T09:05:00.123456Z", us(2026, 3, 9, 9, 5, 0, 123'456)},
        {u"2026-03-09T09:05:00.1234567Z", us(2026, 3, 9, 9, 5, 0, 123'456)},
        {u"2026-03-09T09:05:00.999999999999999999999999999999Z", us(2026, 3, 9, 9, 5, 0, 999'999)},
        {u"2026-03-09T09:05:00.000000Z", us(2026, 3, 9, 9, 5, 0)},
        {u"2026-03-09T09:05:00.Z", std::nullopt},
        {u"2026-03-09T09:05:00,5Z", std::nullopt},
        {u"2026-03-09T09:05:00.5.5Z", std::nullopt},
        // Offsets: signed hours and minutes with a colon, within a day.
        {u"2026-03-09T11:05:00+02:00", us(2026, 3, 9, 9, 5, 0)},
        {u"2026-03-09T04:35:00.5-04:30", us(2026, 3, 9, 9, 5, 0, 500'000)},
        {u"2026-03-09T09:05:00-00:00", us(2026, 3, 9, 9, 5, 0)},
        {u"2026-03-10T09:04:00+23:59", us(2026, 3, 9, 9, 5, 0)},
        {u"2026-03-09T09:05:00+24:00", std::nullopt},
        {u"2026-03-09T09:05:00+01:60", std::nullopt},
        {u"2026-03-09T09:05:00+0100", std::nullopt},
        {u"2026-03-09T09:05:00+01", std::nullopt},
        {u"2026-03-09T09:05:00+1:00", std::nullopt},
        {u"2026-03-09T09:05:00+01:00Z", std::nullopt},
        {u"2026-03-09T09:05:00Z+01:00", std::nullopt},
        {u"2026-03-09T09:05:00++1:00", std::nullopt},
        {u"2026-03-09T09:05:00+-1:00", std::nullopt},
        {u"2026-03-09T09:05:00+01:+0", std::nullopt},
        // Only the upper-case separators, no zone name, nothing around it.
        {u"2026-03-09T09:05:00z", std::nullopt},
        {u"2026-03-09t09:05:00Z", std::nullopt},
        {u"2026-03-09 09:05:00Z", std::nullopt},
        {u"2026-03-09T09:05:00 Z", std::nullopt},
        {u"2026-03-09T09:05:00UTC", std::nullopt},
        {u"2026-03-09T09:05:00GMT", std::nullopt},
        {u"2026-03-09T09:05:00", std::nullopt},
        {u" 2026-03-09T09:05:00Z", std::nullopt},
        {u"2026-03-09T09:05:00Z ", std::nullopt},
        {u"2026-03-09T09:05:00Z\n", std::nullopt},
        {u"2026-03-09T09:05Z", std::nullopt},
        {u"2026-03-09", std::nullopt},
        {u"", std::nullopt},
        // Fixed-width ASCII digits in every field.
        {u"26-03-09T09:05:00Z", std::nullopt},
        {u"2026-3-09T09:05:00Z", std::nullopt},
        {u"2026-03-9T09:05:00Z", std::nullopt},
        {u"2026-03-09T9:05:00Z", std::nullopt},
        {u"2026-03-09T09:5:00Z", std::nullopt},
        {u"2026-03-09T09:05:0Z", std::nullopt},
        {u"+026-03-09T09:05:00Z", std::nullopt},
        {u"2026-+3-09T09:05:00Z", std::nullopt},
        {u"2026-03- 9T09:05:00Z", std::nullopt},
        {u"2026-03-09T09:05:-1Z", std::nullopt},
        {u"20260-03-09T09:05:00Z", std::nullopt},
        {u"2026-03-09T09:05:00.\u0661Z", std::nullopt},
        {u"\u0662026-03-09T09:05:00Z", std::nullopt},
        {u"2026-03-09T09:05:0\uFF10Z", std::nullopt},
        // The calendar: month lengths and leap years; no leap second, no 24:00.
        {u"2024-02-29T00:00:00Z", us(2024, 2, 29, 0, 0, 0)},
        {u"2000-02-29T00:00:00Z", us(2000, 2, 29, 0, 0, 0)},
        {u"2026-02-29T00:00:00Z", std::nullopt},
        {u"1900-02-29T00:00:00Z", std::nullopt},
        {u"2026-04-31T00:00:00Z", std::nullopt},
        {u"2026-12-31T23:59:59Z", us(2026, 12, 31, 23, 59, 59)},
        {u"2026-00-09T09:05:00Z", std::nullopt},
        {u"2026-13-09T09:05:00Z", std::nullopt},
        {u"2026-03-00T09:05:00Z", std::nullopt},
        {u"2026-03-32T09:05:00Z", std::nullopt},
        {u"2026-03-09T24:00:00Z", std::nullopt},
        {u"2026-03-09T09:60:00Z", std::nullopt},
        {u"2026-03-09T09:05:60Z", std::nullopt},
        {u"2016-12-31T23:59:60Z", std::nullopt},
        // Before 1970.
        {u"1969-12-31T23:59:59.9995Z", -500},
        {u"1582-10-10T12:00:00Z", us(1582, 10, 10, 12, 0, 0)},
        // The range is the UTC instants of the years 1 to 9999, whatever the
        // year as written.
        {u"0001-01-01T00:00:00Z", us(1, 1, 1, 0, 0, 0)},
        {u"0000-12-31T23:00:00-01:00", us(1, 1, 1, 0, 0, 0)},
        {u"0001-01-01T00:30:00+01:00", std::nullopt},
        {u"0000-06-01T00:00:00Z", std::nullopt},
        {u"9999-12-31T23:59:59.999999Z", us(9999, 12, 31, 23, 59, 59, 999'999)},
        {u"9999-12-31T23:59:59-23:59", std::nullopt},
        {u"9999-12-31T22:59:59.999999-01:00", us(9999, 12, 31, 23, 59, 59, 999'999)},
        {u"9999-12-31T23:00:00-01:00", std::nullopt},
    };
    for (const Case &c : cases) {
        const QStringView text(c.text);
        SCOPED_TRACE(text.toString().toStdString());
        EXPECT_EQ(KanbanCardMetadata::microsecondsFromText(text), c.micros);
        // The date form agrees, to the millisecond.
        const auto date = KanbanCardMetadata::dateFromText(text);
        // If one form takes a text that the other refuses, the test stops here, before the date is
        // dereferenced.
        ASSERT_EQ(date.has_value(), c.micros.has_value());
        if (date) {
            // The date comes back held in UTC, whatever offset was written.
            EXPECT_EQ(date->timeSpec(), Qt::UTC);
            // dateFromMicroseconds floors to the millisecond, so -500 µs becomes -1 ms and both
            // forms name the same millisecond.
            EXPECT_EQ(*date, KanbanCardMetadata::dateFromMicroseconds(*c.micros));
        }
    }
}

TEST(KanbanMarkerValue, DatesWrittenToTheMillisecond)
{
    // One millisecond before year 1 is 0000-12-31T23:59:59.999Z. 366 days before year 1 is
    // 0000-01-01, so year 0 counts as a leap year, and 367 days before is -0001-12-31. One
    // millisecond after year 9999 is 10000-01-01.
    struct Case {
        qint64 msecs;
        const char16_t *text;
    } cases[] = {
        {us(2026, 3, 9, 9, 5, 0, 7'000) / 1000, u"2026-03-09T09:05:00.007Z"},
        {0, u"1970-01-01T00:00:00.000Z"},
        {-1, u"1969-12-31T23:59:59.999Z"},
        {us(1, 1, 1, 0, 0, 0) / 1000, u"0001-01-01T00:00:00.000Z"},
        {us(9999, 12, 31, 23, 59, 59, 999'000) / 1000, u"9999-12-31T23:59:59.999Z"},
        // Outside four-digit years every digit is written, years counted
        // through a year 0; no reader takes these.
        {us(1, 1, 1, 0, 0, 0) / 1000 - 1, u"0000-12-31T23:59:59.999Z"},
        {us(1, 1, 1, 0, 0, 0) / 1000 - 366LL * 86'400'000, u"0000-01-01T00:00:00.000Z"},
        {us(1, 1, 1, 0, 0, 0) / 1000 - 367LL * 86'400'000, u"-0001-12-31T00:00:00.000Z"},
        {us(9999, 12, 31, 23, 59, 59, 999'000) / 1000 + 1, u"10000-01-01T00:00:00.000Z"},
    };
    for (const Case &c : cases) {
        // The date is built in UTC, so only dateText's formatting is under test.
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(c.msecs, Qt::UTC);
        EXPECT_EQ(KanbanCardMetadata::dateText(date), QStringView(c.text)) << c.msecs;
        // note with a date writes the marker with the same text.
        EXPECT_EQ(KanbanCardMetadata::note(u"entry-date", date),
                  QStringLiteral("<!-- quillfen:entry-date %1 -->").arg(QStringView(c.text)))
            << c.msecs;
    }
    // The zone a date is held in is not written.
    const QDateTime berlin(QDate(2026, 3, 9), QTime(10, 5, 0, 7), QTimeZone("Europe/Berlin"));
    // Berlin is one hour ahead of UTC on 9 March 2026, so 10:05:00.007 there is written as
    // 09:05:00.007Z.
    EXPECT_EQ(KanbanCardMetadata::dateText(berlin), u"2026-03-09T09:05:00.007Z");
}

TEST(KanbanMarkerValue, UuidTextsTakenAndRefused)
{
    const QUuid id(0x6F9619FF, 0x8B86, 0xD011, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF);
    // Any mix of upper and lower case is taken. Refused are braces, missing or moved dashes,
    // underscores or a plus in place of dashes, a sign, blanks, one hex digit too few or too many,
    // and non-hex letters. Non-ASCII characters are refused too, such as U+0146, whose low byte is
    // that of 'F'.
    struct Case {
        const char16_t *text;
        std::optional<QUuid> expected;
    } cases[] = {
        {u"6F9619FF-8B86-D011-B42D-00C04FC964FF", id},
        {u"6f9619ff-8b86-d011-b42d-00c04fc964ff", id},
        {u"6f9619FF-8B86-d011-B42D-00c04fC964Ff", id},
        {u"00000000-0000-0000-0000-000000000000", QUuid()},
        {u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", std::nullopt},
        {u"6F9619FF8B86D011B42D00C04FC964FF", std::nullopt},
        {u"6F9619FF-8B86-D011-B42D-00C04FC964F", std::nullopt},
        {u"6F9619FF-8B86-D011-B42D-00C04FC964FFF", std::nullopt},
        {u"6F9619FF-8B86-D011-B42D-00C04FC964FF ", std::nullopt},
        {u" 6F9619FF-8B86-D011-B42D-00C04FC964FF", std::nullopt},
        {u"6F9619FF-8B86-D011-B42D-00C04FC964FG", std::nullopt},
        {u"6F9619FF-8B86-D011-B42D-00C04FC964F\uFF26", std::nullopt},
        {u"6F9619FF-8B86-D011-B42D-00C04FC964F\u0146", std::nullopt},
        {u"6F9619F-F8B86-D011-B42D-00C04FC964FF", std::nullopt},
        {u"6F9619FF_8B86_D011_B42D_00C04FC964FF", std::nullopt},
        {u"6F9619FF-8B86-D011-B42D+00C04FC964FF", std::nullopt},
        {u"+F9619FF-8B86-D011-B42D-00C04FC964FF", std::nullopt},
        {u"6F9619FF-8B86-D011-B42D-00C04FC964-F", std::nullopt},
        {u"00000000-0000-0000-0000-00000000000", std::nullopt},
        {u"", std::nullopt},
    };
    for (const Case &c : cases) {
        const QStringView text(c.text);
        EXPECT_EQ(KanbanCardMetadata::uuidFromText(text), c.expected) << text.toString().toStdString();
    }
    // uuidText writes upper case with dashes, and note with a QUuid writes the same text.
    EXPECT_EQ(KanbanCardMetadata::uuidText(id), u"6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(KanbanCardMetadata::uuidText(QUuid()), u"00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(KanbanCardMetadata::note(u"id", id), u"<!-- quillfen:id 6F9619FF-8B86-D011-B42D-00C04FC964FF -->");
}

TEST(KanbanMarkerValue, IntegerTextsTakenAndRefused)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // Taken: one optional plus or minus, then ASCII digits only, with any number of leading zeros
    // and signed zero read as 0, within qint64; 22 leading zeros before the maximum still read.
    // Refused: one past either end, a lone or doubled sign, any blank, hex, an exponent, a decimal
    // point, group separators, Arabic-Indic or fullwidth digits, the Unicode minus and inf.
    struct Case {
        const char16_t *text;
        std::optional<qint64> expected;
    } cases[] = {
        {u"0", 0},
        {u"-0", 0},
        {u"+0", 0},
        {u"007", 7},
        {u"-007", -7},
        {u"1500", 1500},
        {u"+1500", 1500},
        {u"9223372036854775807", max},
        {u"+9223372036854775807", max},
        {u"-9223372036854775808", min},
        {u"00000000000000000000009223372036854775807", max},
        {u"9223372036854775808", std::nullopt},
        {u"-9223372036854775809", std::nullopt},
        {u"99999999999999999999", std::nullopt},
        {u"", std::nullopt},
        {u"+", std::nullopt},
        {u"-", std::nullopt},
        {u"--5", std::nullopt},
        {u"+-5", std::nullopt},
        {u"-+5", std::nullopt},
        {u" 5", std::nullopt},
        {u"5 ", std::nullopt},
        {u"\t5", std::nullopt},
        {u"5\n", std::nullopt},
        {u"- 5", std::nullopt},
        {u"5-", std::nullopt},
        {u"0x10", std::nullopt},
        {u"010e1", std::nullopt},
        {u"1e3", std::nullopt},
        {u"1.0", std::nullopt},
        {u"1,000", std::nullopt},
        {u"1 000", std::nullopt},
        {u"1'000", std::nullopt},
        {u"1_000", std::nullopt},
        {u"\u0661\u0665", std::nullopt},
        {u"\uFF11\uFF15", std::nullopt},
        {u"1\u00A0000", std::nullopt},
        {u"\u22125", std::nullopt},
        {u"inf", std::nullopt},
    };
    for (const Case &c : cases) {
        const QStringView text(c.text);
        EXPECT_EQ(KanbanCardMetadata::integerFromText(text), c.expected) << text.toString().toStdString();
    }
}

// The board trims with the library: its white space must be the board's
// white space and line breaks, for every UTF-16 code unit.
TEST(KanbanMarkerValue, TrimmingTakesTheBoardsWhiteSpaceAndLineBreaksOnly)
{
    // A char16_t counter would wrap from 0xFFFF to 0 and never stop; char32_t lets the loop end.
    // All 65536 code units are tried, lone surrogates included.
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
        const QChar c{char16_t(u)};
        // The board's own rule for blanks and line breaks, which trimming must match for every
        // unit.
        const bool space = KanbanText::isWhitespaceOrLineBreak(char16_t(u));
        // A unit inside the text is never removed.
        const QString inner = QStringLiteral("a") + c + QStringLiteral("b");
        // With one unit before and two after, trimming must remove all three or none.
        const QString outer = c + QStringLiteral("ab") + c + c;
        const QString lone(c);
        const auto check = [&](const QString &of, QStringView expected) {
            // Both QStringView::trimmed and QString::trimmed are checked. A failure prints the
            // unit in hex and the UTF-8 bytes of the text.
            ASSERT_EQ(QStringView(of).trimmed(), expected)
                << "U+" << std::hex << unsigned(u) << " in " << of.toUtf8().toHex().toStdString();
            ASSERT_EQ(of.trimmed(), expected.toString());
        };
        check(inner, inner);
        check(outer, space ? QStringView(u"ab") : QStringView(outer));
        // A blank alone trims to empty, which equals the null view by content.
        check(lone, space ? QStringView() : QStringView(lone));
    }
}
