/*
 * Merges the intervals recorded on a kanban board's done cards into the work log without changing
 * or removing existing entries. Each done card becomes an entry from its metadata markers or,
 * failing those, from a legacy note such as "25m completed at 9:05 AM"; a card that gives neither
 * is skipped. mergeBoard works on a list of one moment and may run on any thread: it filters by
 * the retention cutoff, drops candidates whose id or fingerprint the log already knows, sorts by
 * start date and prepares the stored bytes and the file rewrite. take installs them on the store,
 * and applyBoardMerge merges again when the entries changed since that moment.
 */
#include "records/WorkLogStore.h"

#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanText.h"
#include "platform/UserDefaults.h"
#include "records/RecordDates.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>
#include <tuple>

namespace
{

using LegacyFields = std::tuple<QDateTime, qint64, bool>; // start, seconds, completed

std::optional<QDateTime> dateToday(const QString &timeText)
{
    return RecordDates::dateToday(timeText);
}

// "25m completed at 9:05 AM", as the closeout writes it on every entry card.
std::optional<LegacyFields> parseLegacyEntryNote(const QString &note)
{
    // Case is ignored and surrounding white space allowed; the time text is all after "at",
    // matched lazily so trailing spaces stay out of it.
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d+)m\\s+(completed|partial)\\s+at\\s+(.+?)\\s*\\z"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(note);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    // Only digits match, so the count is never negative; toLongLong fails on a count that does not
    // fit in qint64.
    const qint64 minutes = match.captured(1).toLongLong(&ok);
    // Minutes whose seconds do not fit are no interval this log can hold.
    if (!ok || minutes > std::numeric_limits<qint64>::max() / 60)
        return std::nullopt;
    // The pattern ignores case, so "Completed" counts as completed too.
    const bool completed = match.captured(2).toLower() == QLatin1String("completed");
    const auto date = dateToday(match.captured(3));
    if (!date)
        return std::nullopt;
    // A zero-minute note still counts as one minute: "0m partial at 9:05 AM" gives 60 seconds, not
    // completed.
    return LegacyFields{*date, std::max<qint64>(minutes, 1) * 60, completed};
}

std::optional<LegacyFields> legacyRemoteEntryFields(const KanbanCard &card)
{
    // The first visible note that parses wins; later ones are not looked at.
    for (const QString &note : KanbanCardMetadata::visibleNotes(card.notes)) {
        if (auto fields = parseLegacyEntryNote(note))
            return fields;
    }
    return std::nullopt;
}

std::optional<QString> remoteIntent(const KanbanCard &card)
{
    const QString title = card.title.trimmed();
    // The generic title carries no intent, in any case: "Focus Interval" gives none.
    if (title.isEmpty() || title.toLower() == QLatin1String("focus interval"))
        return std::nullopt;
    return title;
}

std::optional<WorkLogEntry> remoteEntry(const KanbanCard &card)
{
    WorkLogEntry entry;
    entry.intent = remoteIntent(card);
    const KanbanCardMetadata::Markers markers = KanbanCardMetadata::markers(card.notes, false);
    const auto seconds = markers.entryDurationSeconds;
    // A date without a duration is not used, so both markers are needed to skip the legacy note.
    const auto date = seconds ? markers.entryDate : std::nullopt;
    if (seconds && date) {
        // A card with no id marker gets a fresh id, so it can only meet a known entry through its
        // fingerprint.
        entry.id = markers.entryID.value_or(QUuid::createUuid());
        entry.date = *date;
        entry.durationSeconds = *seconds;
        // An absent completion marker counts as completed.
        entry.completed = markers.entryCompleted.value_or(true);
        return entry;
    }
    const auto legacy = legacyRemoteEntryFields(card);
    if (!legacy)
        return std::nullopt;
    // Legacy notes carry no id, so each parse makes a new one.
    entry.id = QUuid::createUuid();
    std::tie(entry.date, entry.durationSeconds, entry.completed) = *legacy;
    return entry;
}

QString normalizedFingerprintText(const QString &text)
{
    return KanbanText::normalized(text);
}

QString fingerprint(const WorkLogEntry &entry)
{
    // Start to the local minute: two entries starting within the same minute, with the same day,
    // duration, state and normalized text, match. An entry at 9:05:12 for 1500 seconds, completed,
    // gives its day, 9, 5, 1500, completed and its text joined by "|".
    const QTime start = entry.date.toLocalTime().time();
    // A reflection is preferred over the intent whenever present, even when empty.
    const QString text = entry.reflection ? *entry.reflection : entry.intent ? *entry.intent : QString();
    return QStringList{RecordDates::dayText(entry.date),
                       QString::number(start.hour()),
                       QString::number(start.minute()),
                       QString::number(entry.durationSeconds),
                       entry.completed ? QStringLiteral("completed") : QStringLiteral("partial"),
                       normalizedFingerprintText(text)}
        .join(u'|');
}

} // namespace

WorkLogStore::BoardMerge WorkLogStore::mergeBoard(const QList<WorkLogEntry> &basis, const KanbanBoardSnapshot &board,
                                                  std::stop_token stop)
{
    // Both fields start as copies of basis, sharing its data, which isBasisOf tests later; stored
    // stays null until something is added.
    BoardMerge merge{basis, basis, {}, {}};
    QList<WorkLogEntry> candidates;
    // An interval the log's retention has dropped is not taken back in.
    const QDateTime cutoff = retentionCutoff();
    for (const KanbanCard &card : board.done) {
        // A stopped merge leaves stored null, so take ignores it.
        if (stop.stop_requested())
            return merge;
        // Entries that began before the retention cutoff are skipped even when new.
        if (auto entry = remoteEntry(card); entry && entry->date >= cutoff)
            candidates.append(std::move(*entry));
    }
    if (candidates.isEmpty())
        return merge;

    QSet<QUuid> knownIDs;
    knownIDs.reserve(basis.size());
    for (const WorkLogEntry &e : basis)
        knownIDs.insert(e.id);
    // Fingerprints cost a time-zone conversion each: they are made only once
    // a card's id is new to the log.
    std::optional<QSet<QString>> knownFingerprints;
    bool appended = false;
    for (WorkLogEntry &candidate : candidates) {
        // Ids are checked first, as they need no conversion.
        if (knownIDs.contains(candidate.id))
            continue;
        if (!knownFingerprints) {
            knownFingerprints.emplace();
            knownFingerprints->reserve(basis.size());
            for (const WorkLogEntry &e : basis)
                knownFingerprints->insert(fingerprint(e));
        }
        QString print = fingerprint(candidate);
        if (knownFingerprints->contains(print))
            continue;
        // Added to both sets so that two cards for one interval on the same board add it once.
        knownIDs.insert(candidate.id);
        knownFingerprints->insert(std::move(print));
        merge.entries.append(std::move(candidate));
        appended = true;
    }
    // Nothing added, or stopped now: stored stays null and take ignores the merge.
    if (!appended || stop.stop_requested())
        return merge;
    // A stable sort keeps entries with equal start dates in their previous order, known entries
    // ahead of added ones.
    std::stable_sort(merge.entries.begin(), merge.entries.end(),
                     [](const WorkLogEntry &a, const WorkLogEntry &b) { return a.date < b.date; });
    merge.stored = WorkLogEntry::encodeList(merge.entries);
    // The whole file is rewritten, as added entries may fall between existing lines.
    merge.file = WorkLogFile::rewritten(merge.entries);
    return merge;
}

void WorkLogStore::applyRemoteBoard(const KanbanBoardSnapshot &board)
{
    // Merges on the current list and applies it at once.
    take(mergeBoard(m_entries, board));
}

void WorkLogStore::applyBoardMerge(const BoardMerge &merge, const KanbanBoardSnapshot &board)
{
    // Shared means untouched since the merge's moment: any change copies first.
    if (isBasisOf(merge))
        take(merge);
    else
        applyRemoteBoard(board);
}

void WorkLogStore::take(const BoardMerge &merge)
{
    // Null stored means nothing was added or the merge was stopped; nothing is written.
    if (merge.stored.isNull())
        return;
    m_entries = merge.entries;
    // Stored before the file write, as in addEntry, so the file can be caught up from it.
    m_defaults.setData(key, merge.stored);
    m_file.write(merge.file);
    // A rewrite the disk refused leaves the file behind; this records the marker and starts the
    // retries.
    keepFileCaughtUp();
}
