/*
 * Converts between QDateTime and the records' stored forms: seconds from a 2001 UTC reference, and
 * day and ISO texts in local time. The calendar helpers rebuild local clock times through
 * localDateTime, which resolves daylight-saving repeats and gaps using the offsets at the day's
 * start and end. isToday and dateToday take the current moment from Clock::now.
 */
#include "records/RecordDates.h"

#include "core/Clock.h"

#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace
{
constexpr qint64 referenceEpochMsecs = 978307200000; // 2001-01-01T00:00:00Z
// Comfortably inside what QDateTime represents, far outside any real record.
constexpr double maxReferenceSeconds = 1.0e14;
} // namespace

double RecordDates::toReferenceSeconds(const QDateTime &instant)
{
    // Millisecond precision turned into fractional seconds; instants before the reference give
    // negative values.
    return double(instant.toMSecsSinceEpoch() - referenceEpochMsecs) / 1000.0;
}

std::optional<QDateTime> RecordDates::fromReferenceSeconds(double seconds)
{
    // NaN, infinities and magnitudes past the bound are refused before the millisecond product
    // could overflow qint64.
    if (!std::isfinite(seconds) || std::fabs(seconds) > maxReferenceSeconds)
        return std::nullopt;
    const qint64 msecs = std::llround(seconds * 1000.0) + referenceEpochMsecs;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

QString RecordDates::dayText(const QDateTime &instant)
{
    return instant.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString RecordDates::isoText(const QDateTime &instant)
{
    const QDateTime local = instant.toLocalTime();
    const int offset = local.offsetFromUtc();
    QString zone = QStringLiteral("Z");
    if (offset != 0) {
        // An offset of -16200 s gives 270 minutes, written as -04:30.
        const int minutes = std::abs(offset) / 60;
        zone = QStringLiteral("%1%2:%3")
                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + zone;
}

bool RecordDates::isToday(const QDateTime &instant)
{
    return instant.toLocalTime().date() == Clock::now().toLocalTime().date();
}

QDateTime RecordDates::calendarDaysBefore(const QDateTime &instant, int days)
{
    const QDateTime local = instant.toLocalTime();
    // The date moves by whole local days and keeps its clock time, so 09:00 stays 09:00 across a
    // daylight-saving change.
    return localDateTime(local.date().addDays(-days), local.time());
}

QDateTime RecordDates::localDateTime(const QDate &date, const QTime &time)
{
    // Try the offsets in force at either end of the day; a time that occurs
    // twice matches both, one in a gap matches neither.
    const QDateTime dayStart = date.startOfDay();
    const QDateTime dayEnd = date.endOfDay();
    std::optional<QDateTime> best;
    for (int offset : {dayStart.offsetFromUtc(), dayEnd.offsetFromUtc()}) {
        const QDateTime candidate(date, time, Qt::OffsetFromUTC, offset);
        const QDateTime local = candidate.toLocalTime();
        // When both offsets match, the earlier instant wins, giving the first occurrence of a
        // repeated time.
        if (local.date() == date && local.time() == time && (!best || candidate < *best))
            best = candidate;
    }
    if (best)
        return best->toLocalTime();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // For a time in a gap, the first transition after the day's start is taken as the moment the
    // clock jumps past it.
    const auto transition = zone.nextTransition(dayStart);
    if (transition.atUtc.isValid())
        return transition.atUtc.toLocalTime();
    // With no known transition, Qt's own local-time reading of the date and time is used.
    return QDateTime(date, time, Qt::LocalTime);
}

std::optional<QDateTime> RecordDates::dateToday(const QString &timeText)
{
    const QTime parsed = QLocale::system().toTime(timeText, QStringLiteral("h:mm AP"));
    if (!parsed.isValid())
        return std::nullopt;
    const QDate today = Clock::now().toLocalTime().date();
    return localDateTime(today, QTime(parsed.hour(), parsed.minute(), 0));
}
