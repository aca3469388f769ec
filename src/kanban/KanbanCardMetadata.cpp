#include "kanban/KanbanCardMetadata.h"

#include "kanban/KanbanText.h"

#include <QDate>
#include <QTime>

#include <limits>

namespace {

constexpr QStringView markerOpening = u"<!-- quillfen:";
constexpr QStringView markerClosing = u"-->";

// The marker's name and value when the trimmed note has the marker form.
struct MarkerParts {
    QStringView name;
    QStringView value;
};

std::optional<MarkerParts> splitMarker(QStringView note)
{
    const QStringView t = KanbanText::trimmed(note);
    if (!t.startsWith(markerOpening) || !t.endsWith(markerClosing))
        return std::nullopt;
    const QStringView rest = t.sliced(markerOpening.size(), t.size() - markerOpening.size() - markerClosing.size());
    const qsizetype blank = rest.indexOf(u' ');
    if (blank < 0)
        return std::nullopt;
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
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

QString KanbanCardMetadata::uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QDateTime> KanbanCardMetadata::dateFromText(QStringView t)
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
    int millis = 0;
    if (t[pos] == u'.') {
        ++pos;
        const qsizetype start = pos;
        int scale = 100;
        while (pos < t.size() && digitValue(t[pos]) >= 0) {
            millis += digitValue(t[pos]) * scale;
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
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second, millis), Qt::UTC).addSecs(-offsetSeconds);
}

QString KanbanCardMetadata::dateText(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime time = utc.time();
    QString out;
    out.reserve(24);
    appendPadded(out, d.year(), 4);
    out.append(u'-');
    appendPadded(out, d.month(), 2);
    out.append(u'-');
    appendPadded(out, d.day(), 2);
    out.append(u'T');
    appendPadded(out, time.hour(), 2);
    out.append(u':');
    appendPadded(out, time.minute(), 2);
    out.append(u':');
    appendPadded(out, time.second(), 2);
    out.append(u'.');
    appendPadded(out, time.msec(), 3);
    out.append(u'Z');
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
    QString out;
    out.reserve(markerOpening.size() + name.size() + value.size() + 5);
    out.append(markerOpening).append(name).append(u' ').append(value).append(u" -->");
    return out;
}

namespace {
std::optional<QDateTime> toDate(QStringView v) { return KanbanCardMetadata::dateFromText(v); }
std::optional<QUuid> toUuid(QStringView v) { return KanbanCardMetadata::uuidFromText(v); }
std::optional<qint64> toInteger(QStringView v) { return KanbanCardMetadata::integerFromText(v); }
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

namespace {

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

KanbanCardMetadata::Markers KanbanCardMetadata::markers(const QStringList &notes)
{
    Markers m;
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
            setOnce(m.updated, dateFromText(v));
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
    const auto issuedAt = firstValid<QDateTime>(notes, u"control-issued-at", toDate, &value);
    if (!issuedAt)
        return std::nullopt;
    const auto deviceID = firstValid<QUuid>(notes, u"control-device-id", toUuid, &value);
    if (!deviceID)
        return std::nullopt;
    state.id = *id;
    state.action = *action;
    state.issuedAt = *issuedAt;
    state.deviceID = *deviceID;
    state.cycleStartedAt = firstValid<QDateTime>(notes, u"control-cycle-started-at", toDate, &value);
    state.workDurationSeconds =
        firstValid<qint64>(notes, u"control-work-duration-seconds", toInteger, &value).value_or(1);
    state.remainingSeconds = firstValid<qint64>(notes, u"control-remaining-seconds", toInteger, &value).value_or(0);
    state.paused = firstValid<bool>(notes, u"control-paused", boolFrom, &value).value_or(false);
    return state;
}
