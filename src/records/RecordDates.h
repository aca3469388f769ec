#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>

// Dates as the records store and show them.
namespace RecordDates
{

// Stored JSON dates are seconds since 1 January 2001 00:00:00 UTC.
double toReferenceSeconds(const QDateTime &instant);
// Absent for values no QDateTime can hold (kept to milliseconds).
std::optional<QDateTime> fromReferenceSeconds(double seconds);

// "yyyy-MM-dd" of the instant's local calendar day.
QString dayText(const QDateTime &instant);
// Local date and time with milliseconds and the UTC offset ("Z" at zero).
QString isoText(const QDateTime &instant);

// Whether the instant falls on the local calendar day that holds Clock::now().
bool isToday(const QDateTime &instant);
// The same local clock time the given number of calendar days earlier, so
// that a daylight-saving change in between does not shift it by an hour.
QDateTime calendarDaysBefore(const QDateTime &instant, int days);

// The instant at which the local clock shows the time on the date: the
// first one when the time occurs twice, the end of the gap when it does not
// occur at all.
QDateTime localDateTime(const QDate &date, const QTime &time);
// Today at the hour and minute of a "h:mm a" text in the user's locale,
// seconds 0; absent when the text does not read.
std::optional<QDateTime> dateToday(const QString &timeText);

} // namespace RecordDates
