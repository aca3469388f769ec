#include "kanban/KanbanCardMetadata.h"

#include "kanban/KanbanText.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <limits>

namespace
{

constexpr QStringView markerOpening = u"<!-- quillfen:";
constexpr QStringView markerClosing = u"-->";

// The marker's name and value when the trimmed note has the marker form.
struct MarkerParts {
    QStringView name;
    QStringView value;
};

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
    const QStringView t = KanbanText::trimmed(note);
    if (!hasAffixes(t))
        return std::nullopt;
    const QStringView rest = t.sliced(markerOpening.size(), t.size() - markerOpening.size() - markerClosing.size());
    // Names are short: a plain scan beats the library's string search here.
    const auto blankAt = std::find(rest.begin(), rest.end(), QChar(u' '));
    if (blankAt == rest.end())
        return std::nullopt;
    const qsizetype blank = blankAt - rest.begin();
    return MarkerParts{rest.first(blank), KanbanText::trimmed(rest.sliced(blank + 1))};
}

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

constexpr std::array<signed char, 128> hexTable = [] {
    std::array<signed char, 128> table{};
    for (auto &v : table)
        v = -1;
    for (int i = 0; i < 10; ++i)
        table[size_t('0' + i)] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        table[size_t('a' + i)] = static_cast<signed char>(10 + i);
        table[size_t('A' + i)] = static_cast<signed char>(10 + i);
    }
    return table;
}();

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    return u < 128 ? hexTable[u] : -1;
}

constexpr bool isLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int daysInMonth(int y, int m)
{
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr qint64 daysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The instants whose UTC year has four digits, so that every date read is
// written back in a form that reads the same.
constexpr qint64 earliestMSecs = daysFromCivil(1, 1, 1) * 86'400'000;
constexpr qint64 latestMSecs = daysFromCivil(10000, 1, 1) * 86'400'000 - 1;

int digitValue(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') ? int(u - u'0') : -1;
}

// Reads `count` ASCII digits at `pos`, or -1.
int readNumber(QStringView text, qsizetype pos, int count)
{
    if (pos + count > text.size())
        return -1;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const int d = digitValue(text[pos + i]);
        if (d < 0)
            return -1;
        n = n * 10 + d;
    }
    return n;
}

void appendPadded(QString &out, qint64 value, int width)
{
    char buffer[24];
    int len = 0;
    qint64 v = value < 0 ? -value : value;
    do {
        buffer[len++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0 && len < 20);
    if (value < 0)
        out.append(u'-');
    for (int i = len; i < width; ++i)
        out.append(u'0');
    while (len > 0)
        out.append(QChar(buffer[--len]));
}

} // namespace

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
    const auto parts = splitMarker(note);
    if (!parts || parts->name != name)
        return std::nullopt;
    return parts->value;
}

bool KanbanCardMetadata::isMarker(QStringView note)
{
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
    const QString t = KanbanText::trimmed(text).toString().toLower();
    if (t == u"true" || t == u"yes" || t == u"1")
        return true;
    if (t == u"false" || t == u"no" || t == u"0")
        return false;
    return std::nullopt;
}

std::optional<QUuid> KanbanCardMetadata::uuidFromText(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    uchar bytes[16];
    int count = 0;
    for (qsizetype i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != u'-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[count++] = uchar(high << 4 | low);
        i += 2;
    }
    const auto be32 = [&](int at) {
        return uint(bytes[at]) << 24 | uint(bytes[at + 1]) << 16 | uint(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    const auto be16 = [&](int at) { return ushort(bytes[at] << 8 | bytes[at + 1]); };
    return QUuid(be32(0), be16(4), be16(6), bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                 bytes[15]);
}

namespace
{

void appendUuid(QString &out, const QUuid &id)
{
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    const uchar bytes[16] = {uchar(id.data1 >> 24), uchar(id.data1 >> 16), uchar(id.data1 >> 8), uchar(id.data1),
                             uchar(id.data2 >> 8),  uchar(id.data2),       uchar(id.data3 >> 8), uchar(id.data3),
                             id.data4[0],           id.data4[1],           id.data4[2],          id.data4[3],
                             id.data4[4],           id.data4[5],           id.data4[6],          id.data4[7]};
    char16_t text[36];
    int pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[pos++] = u'-';
        text[pos++] = hex[bytes[i] >> 4];
        text[pos++] = hex[bytes[i] & 0xF];
    }
    out.append(QStringView(text, 36));
}

// Proleptic Gregorian date of a day count since 1970-01-01.
void civilFromDays(qint64 z, qint64 &y, int &m, int &d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

void appendDate(QString &out, const QDateTime &date)
{
    const qint64 msecs = date.toMSecsSinceEpoch();
    const qint64 days = (msecs >= 0 ? msecs : msecs - 86'399'999) / 86'400'000;
    const qint64 inDay = msecs - days * 86'400'000;
    qint64 year;
    int month, day;
    civilFromDays(days, year, month, day);
    char16_t text[24];
    const auto put = [&text](int at, qint64 value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = char16_t(u'0' + value % 10);
    };
    if (year < 0 || year > 9999) {
        // No four-digit year: written with all its digits, which no reader takes.
        appendPadded(out, year, 4);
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
    out.reserve(markerOpening.size() + name.size() + valueSize + 5);
    out.append(markerOpening).append(name).append(u' ');
    return out;
}

} // namespace

QString KanbanCardMetadata::uuidText(const QUuid &id)
{
    QString out;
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
    QString out = markerLine(name, 24);
    appendDate(out, date);
    return out.append(u" -->");
}

std::optional<qint64> KanbanCardMetadata::microsecondsFromText(QStringView t)
{
    // RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM).
    if (t.size() < 20 || t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':')
        return std::nullopt;
    const int year = readNumber(t, 0, 4);
    const int month = readNumber(t, 5, 2);
    const int day = readNumber(t, 8, 2);
    const int hour = readNumber(t, 11, 2);
    const int minute = readNumber(t, 14, 2);
    const int second = readNumber(t, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    qsizetype pos = 19;
    int micros = 0;
    if (t[pos] == u'.') {
        ++pos;
        const qsizetype start = pos;
        int scale = 100'000;
        while (pos < t.size() && digitValue(t[pos]) >= 0) {
            micros += digitValue(t[pos]) * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }
    if (pos >= t.size())
        return std::nullopt;
    int offsetSeconds = 0;
    if (t[pos] == u'Z') {
        ++pos;
    } else if (t[pos] == u'+' || t[pos] == u'-') {
        const int sign = t[pos] == u'+' ? 1 : -1;
        const int oh = readNumber(t, pos + 1, 2);
        const int om = readNumber(t, pos + 4, 2);
        if (oh < 0 || om < 0 || t[pos + 3] != u':' || oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size())
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const qint64 msecs =
        (daysFromCivil(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second - offsetSeconds) * 1000 +
        micros / 1000;
    if (msecs < earliestMSecs || msecs > latestMSecs)
        return std::nullopt;
    return msecs * 1000 + micros % 1000;
}

QDateTime KanbanCardMetadata::dateFromMicroseconds(qint64 micros)
{
    return QDateTime::fromMSecsSinceEpoch(micros / 1000 - (micros % 1000 < 0), Qt::UTC);
}

int KanbanCardMetadata::microRemainder(qint64 micros)
{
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
    if (text.isEmpty())
        return std::nullopt;
    qsizetype pos = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        pos = 1;
    }
    if (pos == text.size())
        return std::nullopt;
    // Accumulate negatively so that the minimum value fits.
    qint64 value = 0;
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    for (; pos < text.size(); ++pos) {
        const int d = digitValue(text[pos]);
        if (d < 0 || value < (minimum + d) / 10)
            return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        if (value == minimum)
            return std::nullopt;
        value = -value;
    }
    return value;
}

QString KanbanCardMetadata::note(QStringView name, QStringView value)
{
    return markerLine(name, value.size()).append(value).append(u" -->");
}

namespace
{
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
    return note(u"entry-duration-seconds", QString::number(seconds));
}

QString KanbanCardMetadata::entryCompletedNote(bool completed)
{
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
    const qsizetype start = pos;
    while (pos < t.size() && KanbanText::isWhitespaceOrLineBreak(t[pos].unicode()))
        ++pos;
    return !required || pos > start;
}

bool skipWord(QStringView t, qsizetype &pos, QLatin1StringView word)
{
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
    if (pos == digits || pos >= t.size() || (t[pos] != u'm' && t[pos] != u'M'))
        return false;
    ++pos;
    if (!skipSpaces(t, pos, true))
        return false;
    if (!skipWord(t, pos, QLatin1StringView("completed")) && !skipWord(t, pos, QLatin1StringView("partial")))
        return false;
    return skipSpaces(t, pos, true) && skipWord(t, pos, QLatin1StringView("at")) && skipSpaces(t, pos, true);
}

} // namespace

KanbanCardMetadata::Markers KanbanCardMetadata::markers(const QStringList &notes, bool withVisible)
{
    Markers m;
    if (withVisible)
        m.visible.reserve(notes.size());
    const auto setOnce = [](auto &field, auto converted) {
        if (!field && converted)
            field = converted;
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
            if (!m.updated) {
                if (const auto micros = microsecondsFromText(v)) {
                    m.updated = dateFromMicroseconds(*micros);
                    m.updatedMicros = microRemainder(*micros);
                }
            }
            break;
        case 2:
            setOnce(m.taskCreatedAt, dateFromText(v));
            break;
        case 3:
            setOnce(m.taskCompletedAt, dateFromText(v));
            break;
        case 4:
            setOnce(m.taskStoppedAt, dateFromText(v));
            break;
        case 5:
            setOnce(m.entryID, uuidFromText(v));
            break;
        case 6:
            setOnce(m.entryDate, dateFromText(v));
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
    KanbanControlState state;
    const auto id = firstValid<QUuid>(notes, u"control-id", toUuid, &value);
    if (!id)
        return std::nullopt;
    const auto action = firstValid<KanbanControlAction>(notes, u"control-action", kanbanControlActionFromText, &value);
    if (!action)
        return std::nullopt;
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
    state.cycleStartedAt = firstValid<QDateTime>(notes, u"control-cycle-started-at", toDate, &value);
    state.workDurationSeconds =
        firstValid<qint64>(notes, u"control-work-duration-seconds", toInteger, &value).value_or(1);
    state.remainingSeconds = firstValid<qint64>(notes, u"control-remaining-seconds", toInteger, &value).value_or(0);
    state.paused = firstValid<bool>(notes, u"control-paused", boolFrom, &value).value_or(false);
    return state;
}
