#pragma once

#include "kanban/KanbanCard.h"
#include "kanban/KanbanControlState.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <array>
#include <optional>

// Readers and writers of the hidden card markers: note lines of the form
// "<!-- quillfen:NAME VALUE -->" that a Markdown viewer hides and the board
// server keeps as ordinary note text. Pure; callable from any thread.
class KanbanCardMetadata
{
public:
    KanbanCardMetadata() = delete;

    static std::optional<QUuid> taskID(const QStringList &notes);
    static std::optional<QDateTime> updatedAt(const QStringList &notes);
    static std::optional<QDateTime> taskCreatedAt(const QStringList &notes);
    static std::optional<QDateTime> taskCompletedAt(const QStringList &notes);
    static std::optional<QDateTime> taskStoppedAt(const QStringList &notes);
    static std::optional<QUuid> workLogEntryID(const QStringList &notes);
    static std::optional<QDateTime> workLogEntryDate(const QStringList &notes);
    static std::optional<qint64> workLogEntryDurationSeconds(const QStringList &notes);
    static std::optional<bool> workLogEntryCompleted(const QStringList &notes);

    static QString entryDurationSecondsNote(qint64 seconds);
    static QString entryCompletedNote(bool completed);

    // The notes that are no marker of a known name, unchanged and in order.
    static QStringList visibleNotes(const QStringList &notes);
    static bool isWorkLogEntry(const KanbanCard &card);
    static std::optional<KanbanControlState> controlState(const QStringList &notes);

    // One marker line: "<!-- quillfen:" name, a blank, value, " -->".
    static QString note(QStringView name, QStringView value);
    static QString note(QStringView name, const QUuid &id);
    static QString note(QStringView name, const QDateTime &date);
    // Value forms as written: upper-case hyphenated UUIDs; UTC dates to the
    // millisecond with the letter Z, which every other device reads.
    static QString uuidText(const QUuid &id);
    static QString dateText(const QDateTime &date);
    // Value forms as read.
    static std::optional<QUuid> uuidFromText(QStringView text);
    static std::optional<QDateTime> dateFromText(QStringView text);
    // The same date as microseconds since 1970, the fraction read as written
    // to the microsecond (further digits cut off).
    static std::optional<qint64> microsecondsFromText(QStringView text);
    static QDateTime dateFromMicroseconds(qint64 micros);
    static int microRemainder(qint64 micros);
    static std::optional<qint64> integerFromText(QStringView text);
    // Whether the note is a marker of one of the known names, whatever its value.
    static bool isMarker(QStringView note);

    // Everything the readers above give, read in one pass over the notes.
    // Each date comes with the microseconds beyond its milliseconds, as written.
    struct Markers {
        std::optional<QUuid> id;
        std::optional<QDateTime> updated;
        int updatedMicros = 0;
        std::optional<QDateTime> taskCreatedAt;
        int taskCreatedAtMicros = 0;
        std::optional<QDateTime> taskCompletedAt;
        int taskCompletedAtMicros = 0;
        std::optional<QDateTime> taskStoppedAt;
        int taskStoppedAtMicros = 0;
        std::optional<QUuid> entryID;
        std::optional<QDateTime> entryDate;
        int entryDateMicros = 0;
        std::optional<qint64> entryDurationSeconds;
        std::optional<bool> entryCompleted;
        QStringList visible;
        bool hasEntryNote = false;

        bool isWorkLogEntry() const { return entryID || entryDate || entryDurationSeconds || hasEntryNote; }
    };
    // Without withVisible, `visible` stays empty: cheaper where few cards need it.
    static Markers markers(const QStringList &notes, bool withVisible = true);

private:
    static const std::array<QStringView, 17> metadataNames;

    static std::optional<QStringView> value(QStringView name, QStringView note);
    static std::optional<bool> boolFrom(QStringView text);
};
