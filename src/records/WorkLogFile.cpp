/*
 * Keeps a readable text copy of the work log, one line per entry under day headers. New entries
 * become UTF-8 lines in m_pending, which writePending() appends; bytes a write did not take stay
 * there for catchUp() to retry. When it is no longer known which lines reached the file,
 * m_rewriteDue makes catchUp() replace the whole file from the entry list. behindMarker() gives
 * this state as text, and resume() rebuilds it from the entry list.
 */
#include "records/WorkLogFile.h"

#include "records/LogCategories.h"
#include "records/RecordDates.h"
#include "records/RecordJson.h"

#include "platform/PrivateFiles.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <iterator>

namespace
{

const QString fileName = QStringLiteral("worklog.log");

bool isSpaceLike(QChar c)
{
    // Unicode space separators cover the plain and the no-break space; newlines are already spaces
    // by the time this is asked.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString cleaned(QString text)
{
    // A line break or tab inside becomes a space and outer spaces are trimmed, so each entry stays
    // on one line of the file.
    text.replace(u'\n', u' ').replace(u'\t', u' ');
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceLike(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceLike(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

void appendTextPart(QString &line, const char *label, const std::optional<QString> &text, bool appended)
{
    // Appended lines show an empty field with its label, while the formatted text leaves it out.
    if (!text || (!appended && text->isEmpty()))
        return;
    line += QLatin1String(label) + cleaned(*text);
}

} // namespace

WorkLogFile::WorkLogFile(QString folder, QString legacyFolder)
    : m_folder(std::move(folder)), m_legacyFolder(std::move(legacyFolder))
{
}

QString WorkLogFile::path() const
{
    return QDir(m_folder).filePath(fileName);
}

QString WorkLogFile::legacyPath() const
{
    return QDir(m_legacyFolder).filePath(fileName);
}

QString WorkLogFile::dayHeader(const QString &day)
{
    return QStringLiteral("--- %1 ---").arg(day);
}

QString WorkLogFile::entryLine(const WorkLogEntry &entry, bool appended)
{
    // Minutes are truncated: 119 seconds shows as 1m.
    QString line = RecordDates::isoText(entry.date) + QStringLiteral("  ") +
                   QString::number(entry.durationSeconds / 60) + QStringLiteral("m  ") +
                   (entry.completed ? QStringLiteral("completed") : QStringLiteral("partial"));
    appendTextPart(line, "  intent: ", entry.intent, appended);
    appendTextPart(line, "  reflection: ", entry.reflection, appended);
    appendTextPart(line, "  suggestion: ", entry.suggestion, appended);
    if (entry.suggestionFeedback)
        line += QStringLiteral("  feedback: ") + toText(*entry.suggestionFeedback);
    if (entry.wellnessReflection)
        line += QStringLiteral("  wellness: ") + toText(*entry.wellnessReflection);
    return line;
}

void WorkLogFile::ensureWorkLogDirectory() const
{
    PrivateFiles::makeFolder(m_folder);
}

void WorkLogFile::noteWrite(bool written, const QString &error)
{
    // Once per run of failures: the entries stay in the stored log, and a log
    // line per interval would tell nothing new.
    if (written) {
        if (m_failureLogged)
            SystemLog::info(
                lcRecords(),
                QStringLiteral("Quillfen: the work log file %1 is written again and has caught up").arg(path()));
        m_failureLogged = false;
        return;
    }
    if (m_failureLogged)
        return;
    m_failureLogged = true;
    SystemLog::warning(lcRecords(), QStringLiteral("Quillfen: the work log file %1 could not be written (%2); "
                                                   "the entries are kept in the stored log")
                                        .arg(path(), error));
}

void WorkLogFile::appendEntryToFile(const WorkLogEntry &entry)
{
    ensureWorkLogDirectory();
    queue(entry);
    // A rewrite that is due holds this entry too.
    if (!m_rewriteDue)
        writePending();
}

void WorkLogFile::queue(const WorkLogEntry &entry)
{
    // Records the entry whose bytes start the pending text; resume() starts again from it.
    if (m_pending.isEmpty())
        m_firstPending = entry.id;
    const QString day = RecordDates::dayText(entry.date);
    QStringList lines;
    // Days follow the order of calls: a header is added whenever the day differs from the last
    // queued one, with a blank line before it unless no day was known yet.
    if (m_lastLoggedDay != day) {
        if (m_lastLoggedDay)
            lines.append(QString());
        lines.append(dayHeader(day));
        m_lastLoggedDay = day;
    }
    lines.append(entryLine(entry, true));
    m_pending += (lines.join(u'\n') + u'\n').toUtf8();
}

QString WorkLogFile::behindMarker() const
{
    // Gives three states as text, which resume() reads back: "rewrite", empty when nothing is
    // behind, or the id of the first pending entry.
    if (m_rewriteDue)
        return QStringLiteral("rewrite");
    return m_pending.isEmpty() ? QString() : RecordJson::uuidText(m_firstPending);
}

void WorkLogFile::resume(const QList<WorkLogEntry> &entries, const QString &marker)
{
    if (marker.isEmpty())
        return;
    // "rewrite" does not parse as an id and gives a null one, so it too leads to the full rewrite
    // below.
    const QUuid from = QUuid::fromString(marker);
    const auto first = from.isNull() ? entries.cend()
                                     : std::find_if(entries.cbegin(), entries.cend(),
                                                    [&](const WorkLogEntry &e) { return e.id == from; });
    // Which lines are missing is known no longer: all of them are written anew.
    if (first == entries.cend()) {
        m_rewriteDue = true;
        catchUp(entries);
        return;
    }
    ensureWorkLogDirectory();
    m_lastLoggedDay.reset();
    // The day of the entry before the first missing one stands for the file's last header, so the
    // re-queued lines add a header only where the file lacks one.
    if (first != entries.cbegin())
        m_lastLoggedDay = RecordDates::dayText(std::prev(first)->date);
    m_pending.clear();
    // A line the full disk cut short stays as it is, on a line of its own.
    QFile file(path());
    if (file.open(QIODevice::ReadOnly) && file.size() > 0 && file.seek(file.size() - 1) && file.read(1) != "\n")
        m_pending = "\n";
    file.close();
    // Set here because m_pending may already hold the newline, and queue() records the first id
    // only into an empty buffer.
    m_firstPending = first->id;
    for (auto it = first; it != entries.cend(); ++it)
        queue(*it);
    writePending();
}

bool WorkLogFile::writePending()
{
    QFile file(path());
    // Unbuffered, so that a failed write is met by write() itself, with its
    // cause; a buffered one fails in a flush that names none.
    const bool opened = PrivateFiles::open(file, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    // For example, if a write takes 120 of 300 pending bytes, the last 180 stay, and the next
    // write continues mid-line.
    const qint64 written = opened ? file.write(m_pending) : -1;
    // What a disk filling up midway took stays in the file; the rest follows it.
    if (written > 0)
        m_pending.remove(0, written);
    noteWrite(m_pending.isEmpty(), file.errorString());
    return m_pending.isEmpty();
}

bool WorkLogFile::catchUp(const QList<WorkLogEntry> &entries)
{
    if (m_rewriteDue) {
        rewriteWorkLogFile(entries);
        return !isBehind();
    }
    if (m_pending.isEmpty())
        return true;
    ensureWorkLogDirectory();
    return writePending();
}

QString WorkLogFile::formatEntriesAsText(const QList<WorkLogEntry> &entries, bool includeDaySeparator)
{
    QStringList lines;
    std::optional<QString> currentDay;
    for (const WorkLogEntry &entry : entries) {
        if (includeDaySeparator) {
            const QString day = RecordDates::dayText(entry.date);
            if (currentDay != day) {
                if (currentDay)
                    lines.append(QString());
                lines.append(dayHeader(day));
                currentDay = day;
            }
        }
        lines.append(entryLine(entry, false));
    }
    // No newline follows the last line; rewritten() adds it.
    return lines.join(u'\n');
}

WorkLogFile::Rewrite WorkLogFile::rewritten(const QList<WorkLogEntry> &entries)
{
    // An empty log gives an empty text, which write() takes as nothing to write: the rewrite is
    // dropped and the file is left as it is.
    if (entries.isEmpty())
        return {};
    QList<WorkLogEntry> sorted = entries;
    // Stable, so entries with the same date keep their list order; the last day is taken after
    // sorting, so later appends compare against the newest day.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const WorkLogEntry &a, const WorkLogEntry &b) { return a.date < b.date; });
    return {(formatEntriesAsText(sorted, true) + u'\n').toUtf8(), RecordDates::dayText(sorted.last().date)};
}

void WorkLogFile::write(const Rewrite &rewrite)
{
    ensureWorkLogDirectory();
    if (rewrite.text.isEmpty()) {
        m_rewriteDue = false;
        return;
    }
    QSaveFile file(path());
    // QSaveFile writes a temporary file and replaces the log only on commit, so a failed rewrite
    // leaves the old file whole and the rewrite still due.
    const bool written = PrivateFiles::open(file) && file.write(rewrite.text) == rewrite.text.size() && file.commit();
    noteWrite(written, file.errorString());
    m_lastLoggedDay = rewrite.lastDay;
    // The whole file holds every line that was still to be appended.
    m_rewriteDue = !written;
    if (written)
        m_pending.clear();
}

void WorkLogFile::restrictToOwner() const
{
    PrivateFiles::restrictToOwner(m_folder);
    PrivateFiles::restrictToOwner(path());
}

void WorkLogFile::migrateFromDocumentsIfNeeded()
{
    const QString older = legacyPath();
    // Only a regular file is moved; a missing one leaves nothing to do.
    if (!QFileInfo(older).isFile())
        return;
    ensureWorkLogDirectory();
    const QString current = path();
    // With both files present, the older content goes after the current content rather than being
    // merged by date.
    if (QFileInfo::exists(current)) {
        QFile source(older);
        if (source.open(QIODevice::ReadOnly)) {
            const QByteArray content = source.readAll();
            source.close();
            QFile target(current);
            // The older file goes only once its content is safely in the current one.
            if (PrivateFiles::open(target, QIODevice::WriteOnly | QIODevice::Append) &&
                target.write(content) == content.size() && target.flush()) {
                target.close();
                QFile::remove(older);
            }
        }
    } else if (QFile::rename(older, current)) {
        // Now the work log itself, private like one made here.
        QFile::setPermissions(current, QFile::ReadOwner | QFile::WriteOwner);
    }
    QDir folder(m_legacyFolder);
    // Hidden and system entries count as content, so the older folder is removed only when it
    // holds nothing at all.
    if (folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        QDir().rmdir(m_legacyFolder);
}
