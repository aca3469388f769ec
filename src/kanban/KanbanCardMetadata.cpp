/*
 * Parses and writes the hidden marker lines kept among a card's notes, each made of the opening
 * text, a name, a blank, a value and the closing text. splitMarker() is the one way in: every
 * reader passes each note through it, compares the name, then hands the value to a converter for
 * UUIDs, RFC 3339 dates, integers or booleans. The single-name readers walk the notes once per
 * name through firstValid(), while markers() reads all task and entry names in one pass and also
 * gathers the visible notes; both keep the first note whose value converts. The writers give UUIDs
 * in upper case and dates in UTC to the millisecond.
 */
#include "kanban/KanbanCardMetadata.h"

#include "kanban/KanbanText.h"

#include <QDate>
#include <QTime>

#include <algorithm>

namespace
{

// hasAffixes() checks the closing character by character as the last three of the text; this
// constant supplies only its length there and in splitMarker().
constexpr QStringView markerOpening = u"<!-- quillfen:";
constexpr QStringView markerClosing = u"-->";

// The marker's name and value when the trimmed note has the marker form.
struct MarkerParts {
    // Both views point into the note passed to splitMarker(), so they are usable only while that
    // note lives.
    QStringView name;
    QStringView value;
};

// The length is checked first so the index reads cannot fall outside the text: at least 17
// characters, so the opening and closing never overlap. The cheap checks on the first and last
// characters reject ordinary notes before the full comparison of the opening.
bool hasAffixes(QStringView t)
{
    const qsizetype n = t.size();
    if (n < markerOpening.size() + markerClosing.size() || t[0] != u'<' || t[n - 1] != u'>' || t[n - 2] != u'-' ||
        t[n - 3] != u'-')
        return false;
    return std::equal(markerOpening.begin(), markerOpening.end(), t.begin());
}

std::optional<MarkerParts> splitMarker(QStringView note)
{
    // Trimming first lets markers with leading or trailing white space count. The name is
    // everything up to the first blank and is empty if the blank comes first; the value is the
    // rest, trimmed, and may be empty. A marker form with no blank at all gives nothing.
    const QStringView t = note.trimmed();
    if (!hasAffixes(t))
        return std::nullopt;
    const QStringView rest = t.sliced(markerOpening.size(), t.size() - markerOpening.size() - markerClosing.size());
    // Names are short: a plain scan beats the library's string search here.
    const auto blankAt = std::find(rest.begin(), rest.end(), QChar(u' '));
    if (blankAt == rest.end())
        return std::nullopt;
    const qsizetype blank = blankAt - rest.begin();
    return MarkerParts{rest.first(blank), rest.sliced(blank + 1).trimmed()};
}

// Notes are tried in order; a note with the right name whose value fails to convert is skipped, so
// a later valid duplicate still counts, and with no convertible one the result is empty. markers()
// keeps the same first-valid rule, so both ways of reading agree.
template <typename T, typename Convert>
std::optional<T> firstValid(const QStringList &notes, QStringView name, Convert convert,
                            std::optional<QStringView> (*value)(QStringView, QStringView))
{
    for (const QString &note : notes) {
        if (const auto text = value(name, note)) {
            if (auto converted = convert(*text))
                return converted;
        }
    }
    return std::nullopt;
}

// The instants whose UTC year has four digits, so that every date read is
// written back in a form that reads the same.
constexpr qint64 earliestMSecs = -62'135'596'800'000; // 0001-01-01T00:00:00.000Z
constexpr qint64 latestMSecs = 253'402'300'799'999;   // 9999-12-31T23:59:59.999Z
// Adding a day count since 1970 to this gives the Julian day QDate works with; subtracting it
// turns a Julian day back into days since 1970.
constexpr qint64 epochJulianDay = 2'440'588;          // QDate(1970, 1, 1).toJulianDay()

// The one text for which a nil QUuid is taken as a real value.
constexpr QStringView nilUuidText = u"00000000-0000-0000-0000-000000000000";

bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Whether `text` has `shape` at `pos`, where '0' in the shape stands for an
// ASCII digit. A literal shape, so that the loop unrolls.
template <qsizetype N> bool hasShape(QStringView text, qsizetype pos, const char (&shape)[N])
{
    // N counts the literal's terminating null, hence N - 1; a text too short from pos fails before
    // any character is read.
    if (text.size() - pos < N - 1)
        return false;
    const QChar *at = text.data() + pos;
    for (qsizetype i = 0; i < N - 1; ++i) {
        if (shape[i] == '0' ? !isDigit(at[i]) : at[i] != QLatin1Char(shape[i]))
            return false;
    }
    return true;
}

// A field whose ASCII digits hasShape() has seen. Folded here: the
// library's conversion goes through its locale code, which made a merge a
// third slower.
int field(QStringView text, qsizetype pos, qsizetype count)
{
    // No overflow check: callers pass at most six digits, already checked by hasShape() or by the
    // fraction scan.
    int n = 0;
    for (const QChar c : text.sliced(pos, count))
        n = n * 10 + (c.unicode() - u'0');
    return n;
}

} // namespace

// The order is fixed: markers() switches on the position in this array, reading positions 0 to 8
// there, while 9 to 16, the control names, are read only by controlState(). Inserting or
// reordering names shifts those cases.
const std::array<QStringView, 17> KanbanCardMetadata::metadataNames = {
    u"id",
    u"updated",
    u"task-created-at",
    u"task-completed-at",
    u"task-stopped-at",
    u"entry-id",
    u"entry-date",
    u"entry-duration-seconds",
    u"entry-completed",
    u"control-id",
    u"control-action",
    u"control-issued-at",
    u"control-device-id",
    u"control-cycle-started-at",
    u"control-work-duration-seconds",
    u"control-remaining-seconds",
    u"control-paused",
};

std::optional<QStringView> KanbanCardMetadata::value(QStringView name, QStringView note)
{
    // Gives the value only when the note is a marker with exactly this name; names compare
    // case-sensitively.
    const auto parts = splitMarker(note);
    if (!parts || parts->name != name)
        return std::nullopt;
    return parts->value;
}

bool KanbanCardMetadata::isMarker(QStringView note)
{
    // Marker-shaped notes with an unknown name are not markers here, so visibleNotes() and
    // markers() keep them as visible text.
    const auto parts = splitMarker(note);
    if (!parts)
        return false;
    for (QStringView name : metadataNames) {
        if (parts->name == name)
            return true;
    }
    return false;
}

std::optional<bool> KanbanCardMetadata::boolFrom(QStringView text)
{
    // Trimmed and lower-cased first, so " Yes " gives true; anything outside the six words gives
    // nothing rather than false.
    const QString t = text.trimmed().toString().toLower();
    if (t == u"true" || t == u"yes" || t == u"1")
        return true;
    if (t == u"false" || t == u"no" || t == u"0")
        return false;
    return std::nullopt;
}

std::optional<QUuid> KanbanCardMetadata::uuidFromText(QStringView text)
{
    // Qt also takes braces and ignores what follows the id, and gives the
    // nil id for what it cannot read.
    if (text.size() != nilUuidText.size())
        return std::nullopt;
    // The length of 36 rules out the braced form, so only the bare hyphenated form reaches here; a
    // nil result is accepted only when the text is the nil id itself.
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != nilUuidText)
        return std::nullopt;
    return id;
}

namespace
{

// Upper-cased as bytes: QString::toUpper() goes through the Unicode case
// tables, several times slower for these 36 ASCII characters.
void appendUuid(QString &out, const QUuid &id)
{
    QByteArray text = id.toByteArray(QUuid::WithoutBraces);
    // Only hex letters reach 'a' or above in this text; digits and hyphens sort below it and pass
    // unchanged.
    for (char &c : text) {
        if (c >= 'a')
            c = char(c - ('a' - 'A'));
    }
    out.append(QLatin1StringView(text));
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ".
void appendDate(QString &out, const QDateTime &date)
{
    // Works only from the milliseconds since 1970, so the text is in UTC whatever time zone the
    // QDateTime carries.
    const qint64 msecs = date.toMSecsSinceEpoch();
    // Floor division, so instants before 1970 land on the earlier day: msecs -1 gives days -1 and
    // inDay 86,399,999, written as 23:59:59.999 of the day before.
    const qint64 days = (msecs >= 0 ? msecs : msecs - 86'399'999) / 86'400'000;
    const qint64 inDay = msecs - days * 86'400'000;
    int year, month, day;
    QDate::fromJulianDay(epochJulianDay + days).getDate(&year, &month, &day);
    // Qt numbers the year before 1 as -1; written with a year 0 between them.
    if (year < 0)
        ++year;
    // The buffer first holds the four year digits, which are appended, then is reused for the 20
    // characters from the hyphen after the year to the Z.
    char16_t text[24];
    // Writes value right to left into exactly width digits, padding with zeros: put(16, 7, 3)
    // gives "007"; a wider value loses its leading digits.
    const auto put = [&text](int at, qint64 value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = char16_t(u'0' + value % 10);
    };
    if (year < 0 || year > 9999) {
        // No four-digit year: written with all its digits, which no reader takes.
        if (year < 0)
            out.append(u'-');
        // rightJustified pads but does not truncate, so year 12345 stays five digits and -1
        // becomes "-0001".
        out.append(QString::number(qAbs(year)).rightJustified(4, u'0'));
    } else {
        put(0, year, 4);
        out.append(QStringView(text, 4));
    }
    text[0] = u'-';
    put(1, month, 2);
    text[3] = u'-';
    put(4, day, 2);
    text[6] = u'T';
    put(7, inDay / 3'600'000, 2);
    text[9] = u':';
    put(10, inDay / 60'000 % 60, 2);
    text[12] = u':';
    put(13, inDay / 1000 % 60, 2);
    text[15] = u'.';
    put(16, inDay % 1000, 3);
    text[19] = u'Z';
    out.append(QStringView(text, 20));
}

QString markerLine(QStringView name, qsizetype valueSize)
{
    QString out;
    // Reserves room for the whole line: the five extra characters are the blank after the name and
    // the closing " -->".
    out.reserve(markerOpening.size() + name.size() + valueSize + 5);
    out.append(markerOpening).append(name).append(u' ');
    return out;
}

} // namespace

QString KanbanCardMetadata::uuidText(const QUuid &id)
{
    QString out;
    // Always 36 characters, the length uuidFromText() requires, so written ids read back.
    out.reserve(36);
    appendUuid(out, id);
    return out;
}

QString KanbanCardMetadata::note(QStringView name, const QUuid &id)
{
    QString out = markerLine(name, 36);
    appendUuid(out, id);
    return out.append(u" -->");
}

QString KanbanCardMetadata::note(QStringView name, const QDateTime &date)
{
    // 24 is the length of a date with a four-digit year; longer years only grow the string past
    // the reservation.
    QString out = markerLine(name, 24);
    appendDate(out, date);
    return out.append(u" -->");
}

std::optional<qint64> KanbanCardMetadata::microsecondsFromText(QStringView t)
{
    // RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM).
    if (t.size() < 20 || !hasShape(t, 0, "0000-00-00T00:00:00"))
        return std::nullopt;
    // Position 19 is just past the seconds; the text is at least 20 long, so t[19] exists.
    qsizetype pos = 19;
    int micros = 0;
    // A fraction needs at least one digit; any count is accepted but only the first six are used:
    // ".5" gives 500000 microseconds and ".1234567" gives 123456.
    if (t[pos] == u'.') {
        const qsizetype start = ++pos;
        while (pos < t.size() && isDigit(t[pos]))
            ++pos;
        if (pos == start)
            return std::nullopt;
        // Digits below the microsecond are cut off.
        const qsizetype used = std::min<qsizetype>(pos - start, 6);
        micros = field(t, start, used);
        for (qsizetype i = used; i < 6; ++i)
            micros *= 10;
    }
    // After the fraction a zone designator is required; a text ending there has none.
    if (pos >= t.size())
        return std::nullopt;
    int offsetSeconds = 0;
    if (t[pos] == u'Z') {
        ++pos;
    } else if (t[pos] == u'+' || t[pos] == u'-') {
        if (!hasShape(t, pos + 1, "00:00"))
            return std::nullopt;
        const int oh = field(t, pos + 1, 2);
        const int om = field(t, pos + 4, 2);
        if (oh > 23 || om > 59)
            return std::nullopt;
        // The offset is subtracted below to reach UTC: "+02:00" gives 7200, so 12:00+02:00 becomes
        // 10:00 UTC.
        offsetSeconds = (t[pos] == u'+' ? 1 : -1) * (oh * 3600 + om * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Nothing may follow the zone.
    if (pos != t.size())
        return std::nullopt;
    // The year 0000 is the one before 0001, which Qt numbers -1.
    const int year = field(t, 0, 4);
    const QDate date(year == 0 ? -1 : year, field(t, 5, 2), field(t, 8, 2));
    const QTime time(field(t, 11, 2), field(t, 14, 2), field(t, 17, 2));
    // QDate and QTime refuse impossible fields such as month 13, day 31 of a 30-day month, hour 24
    // or second 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Milliseconds come first so the range check runs before the multiplication by 1000 and that
    // cannot overflow; an offset can push an instant past either bound, and then the text is
    // refused.
    const qint64 msecs = (date.toJulianDay() - epochJulianDay) * 86'400'000 + time.msecsSinceStartOfDay() -
                         offsetSeconds * 1000LL + micros / 1000;
    if (msecs < earliestMSecs || msecs > latestMSecs)
        return std::nullopt;
    // The sub-millisecond digits rejoin here: for ".123456Z", 123 ms were added above and 456 µs
    // are added here.
    return msecs * 1000 + micros % 1000;
}

QDateTime KanbanCardMetadata::dateFromMicroseconds(qint64 micros)
{
    // Floors instead of truncating toward zero: micros -1 gives -1 ms, and microRemainder(-1)
    // gives 999, together the original -1 µs. The QDateTime holds only milliseconds, so the
    // remainder is kept separately.
    return QDateTime::fromMSecsSinceEpoch(micros / 1000 - (micros % 1000 < 0), Qt::UTC);
}

int KanbanCardMetadata::microRemainder(qint64 micros)
{
    // Always 0 to 999, the part dateFromMicroseconds() drops, for negative input too.
    return int((micros % 1000 + 1000) % 1000);
}

std::optional<QDateTime> KanbanCardMetadata::dateFromText(QStringView t)
{
    const auto micros = microsecondsFromText(t);
    if (!micros)
        return std::nullopt;
    return dateFromMicroseconds(*micros);
}

QString KanbanCardMetadata::dateText(const QDateTime &date)
{
    QString out;
    out.reserve(24);
    appendDate(out, date);
    return out;
}

std::optional<qint64> KanbanCardMetadata::integerFromText(QStringView text)
{
    // Qt also takes white space around the digits.
    if (text.isEmpty() || !isDigit(text.back()) ||
        !(isDigit(text.front()) || text.front() == u'+' || text.front() == u'-'))
        return std::nullopt;
    // The first character must be a digit or sign and the last a digit, so white space is refused
    // at both ends; toLongLong then reports failure for what it cannot read, including values
    // beyond qint64.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString KanbanCardMetadata::note(QStringView name, QStringView value)
{
    return markerLine(name, value.size()).append(value).append(u" -->");
}

namespace
{
// Adapters with plain function types for the convert parameter of firstValid().
std::optional<QDateTime> toDate(QStringView v)
{
    return KanbanCardMetadata::dateFromText(v);
}
std::optional<QUuid> toUuid(QStringView v)
{
    return KanbanCardMetadata::uuidFromText(v);
}
std::optional<qint64> toInteger(QStringView v)
{
    return KanbanCardMetadata::integerFromText(v);
}
} // namespace

// Each reader below scans the notes for one name; reading several names this way walks the notes
// once per name, which markers() avoids.
std::optional<QUuid> KanbanCardMetadata::taskID(const QStringList &notes)
{
    return firstValid<QUuid>(notes, u"id", toUuid, &value);
}

std::optional<QDateTime> KanbanCardMetadata::updatedAt(const QStringList &notes)
{
    return firstValid<QDateTime>(notes, u"updated", toDate, &value);
}

std::optional<QDateTime> KanbanCardMetadata::taskCreatedAt(const QStringList &notes)
{
    return firstValid<QDateTime>(notes, u"task-created-at", toDate, &value);
}

std::optional<QDateTime> KanbanCardMetadata::taskCompletedAt(const QStringList &notes)
{
    return firstValid<QDateTime>(notes, u"task-completed-at", toDate, &value);
}

std::optional<QDateTime> KanbanCardMetadata::taskStoppedAt(const QStringList &notes)
{
    return firstValid<QDateTime>(notes, u"task-stopped-at", toDate, &value);
}

std::optional<QUuid> KanbanCardMetadata::workLogEntryID(const QStringList &notes)
{
    return firstValid<QUuid>(notes, u"entry-id", toUuid, &value);
}

std::optional<QDateTime> KanbanCardMetadata::workLogEntryDate(const QStringList &notes)
{
    return firstValid<QDateTime>(notes, u"entry-date", toDate, &value);
}

std::optional<qint64> KanbanCardMetadata::workLogEntryDurationSeconds(const QStringList &notes)
{
    return firstValid<qint64>(notes, u"entry-duration-seconds", toInteger, &value);
}

std::optional<bool> KanbanCardMetadata::workLogEntryCompleted(const QStringList &notes)
{
    return firstValid<bool>(notes, u"entry-completed", boolFrom, &value);
}

QString KanbanCardMetadata::entryDurationSecondsNote(qint64 seconds)
{
    // Plain decimal, which integerFromText() reads back, leading minus included.
    return note(u"entry-duration-seconds", QString::number(seconds));
}

QString KanbanCardMetadata::entryCompletedNote(bool completed)
{
    // Two of the words boolFrom() accepts.
    return note(u"entry-completed", completed ? u"true" : u"false");
}

QStringList KanbanCardMetadata::visibleNotes(const QStringList &notes)
{
    QStringList visible;
    visible.reserve(notes.size());
    for (const QString &n : notes) {
        if (!isMarker(n))
            visible.append(n);
    }
    return visible;
}

namespace
{

bool skipSpaces(QStringView t, qsizetype &pos, bool required)
{
    // With required set, fails unless at least one character was skipped; pos moves either way.
    const qsizetype start = pos;
    while (pos < t.size() && KanbanText::isWhitespaceOrLineBreak(t[pos].unicode()))
        ++pos;
    return !required || pos > start;
}

bool skipWord(QStringView t, qsizetype &pos, QLatin1StringView word)
{
    // Compares case-insensitively and advances pos only on a match, so a failed try leaves pos for
    // the next word.
    if (t.size() - pos < word.size())
        return false;
    if (t.sliced(pos, word.size()).compare(word, Qt::CaseInsensitive) != 0)
        return false;
    pos += word.size();
    return true;
}

// "^\s*\d+m\s+(completed|partial)\s+at\s+", without regard to letter case.
bool startsLikeEntryNote(QStringView t)
{
    qsizetype pos = 0;
    skipSpaces(t, pos, false);
    const qsizetype digits = pos;
    while (pos < t.size() && t[pos].isDigit())
        ++pos;
    // QChar::isDigit() above takes any Unicode decimal digit, unlike the ASCII isDigit(). The unit
    // letter must follow the digits directly: "25m completed at " matches, "25 m completed at "
    // does not.
    if (pos == digits || pos >= t.size() || (t[pos] != u'm' && t[pos] != u'M'))
        return false;
    ++pos;
    if (!skipSpaces(t, pos, true))
        return false;
    if (!skipWord(t, pos, QLatin1StringView("completed")) && !skipWord(t, pos, QLatin1StringView("partial")))
        return false;
    // White space must follow "at" too, so a note ending in "25m partial at" does not match.
    return skipSpaces(t, pos, true) && skipWord(t, pos, QLatin1StringView("at")) && skipSpaces(t, pos, true);
}

} // namespace

KanbanCardMetadata::Markers KanbanCardMetadata::markers(const QStringList &notes, bool withVisible)
{
    // Each note is split once and its name looked up once, then the value goes to the field for
    // that position; notes that are not markers of a known name are visible, and only they are
    // tried as entry notes.
    Markers m;
    if (withVisible)
        m.visible.reserve(notes.size());
    // Keeps the first value that converts, as firstValid() does; a failed conversion leaves the
    // field open for a later duplicate.
    const auto setOnce = [](auto &field, auto converted) {
        if (!field && converted)
            field = converted;
    };
    // Parses to microseconds once and stores both the millisecond date and the remainder, so the
    // written fraction survives a read.
    const auto setDateOnce = [](std::optional<QDateTime> &field, int &fieldMicros, QStringView text) {
        if (field)
            return;
        if (const auto micros = microsecondsFromText(text)) {
            field = dateFromMicroseconds(*micros);
            fieldMicros = microRemainder(*micros);
        }
    };
    for (const QString &n : notes) {
        const auto parts = splitMarker(n);
        qsizetype index = -1;
        if (parts) {
            for (qsizetype i = 0; i < qsizetype(metadataNames.size()); ++i) {
                if (parts->name == metadataNames[i]) {
                    index = i;
                    break;
                }
            }
        }
        if (index < 0) {
            if (withVisible)
                m.visible.append(n);
            // Once one entry note is found the test is no longer run for later notes.
            if (!m.hasEntryNote && startsLikeEntryNote(n))
                m.hasEntryNote = true;
            continue;
        }
        const QStringView v = parts->value;
        switch (index) {
        case 0:
            setOnce(m.id, uuidFromText(v));
            break;
        case 1:
            setDateOnce(m.updated, m.updatedMicros, v);
            break;
        case 2:
            setDateOnce(m.taskCreatedAt, m.taskCreatedAtMicros, v);
            break;
        case 3:
            setDateOnce(m.taskCompletedAt, m.taskCompletedAtMicros, v);
            break;
        case 4:
            setDateOnce(m.taskStoppedAt, m.taskStoppedAtMicros, v);
            break;
        case 5:
            setOnce(m.entryID, uuidFromText(v));
            break;
        case 6:
            setDateOnce(m.entryDate, m.entryDateMicros, v);
            break;
        case 7:
            setOnce(m.entryDurationSeconds, integerFromText(v));
            break;
        case 8:
            setOnce(m.entryCompleted, boolFrom(v));
            break;
        default:
            break; // control markers: read by controlState()
        }
    }
    return m;
}

bool KanbanCardMetadata::isWorkLogEntry(const KanbanCard &card)
{
    // Reads the notes once per marker name and then again for the entry-note form; as in
    // Markers::isWorkLogEntry(), an entry-completed marker alone does not make an entry.
    if (workLogEntryID(card.notes) || workLogEntryDate(card.notes) || workLogEntryDurationSeconds(card.notes))
        return true;
    for (const QString &n : card.notes) {
        if (!isMarker(n) && startsLikeEntryNote(n))
            return true;
    }
    return false;
}

std::optional<KanbanControlState> KanbanCardMetadata::controlState(const QStringList &notes)
{
    // The id, action, issue time and device id are required, and any one missing or unreadable
    // gives no state; the cycle start is optional, and duration, remaining seconds and paused fall
    // back to 1, 0 and false.
    KanbanControlState state;
    const auto id = firstValid<QUuid>(notes, u"control-id", toUuid, &value);
    if (!id)
        return std::nullopt;
    const auto action = firstValid<KanbanControlAction>(notes, u"control-action", kanbanControlActionFromText, &value);
    if (!action)
        return std::nullopt;
    // Read as microseconds rather than through toDate so the sub-millisecond part lands in
    // issuedAtMicros.
    const auto issuedAt = firstValid<qint64>(notes, u"control-issued-at", microsecondsFromText, &value);
    if (!issuedAt)
        return std::nullopt;
    const auto deviceID = firstValid<QUuid>(notes, u"control-device-id", toUuid, &value);
    if (!deviceID)
        return std::nullopt;
    state.id = *id;
    state.action = *action;
    state.issuedAt = dateFromMicroseconds(*issuedAt);
    state.issuedAtMicros = microRemainder(*issuedAt);
    state.deviceID = *deviceID;
    if (const auto cycleStartedAt =
            firstValid<qint64>(notes, u"control-cycle-started-at", microsecondsFromText, &value)) {
        state.cycleStartedAt = dateFromMicroseconds(*cycleStartedAt);
        state.cycleStartedAtMicros = microRemainder(*cycleStartedAt);
    }
    state.workDurationSeconds =
        firstValid<qint64>(notes, u"control-work-duration-seconds", toInteger, &value).value_or(1);
    state.remainingSeconds = firstValid<qint64>(notes, u"control-remaining-seconds", toInteger, &value).value_or(0);
    state.paused = firstValid<bool>(notes, u"control-paused", boolFrom, &value).value_or(false);
    return state;
}
