#pragma once

#include "records/WorkLogEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The plain-text work log "worklog.log" for the user to read: one line per
// recorded interval and a header for each day. Only ever written; a file
// error is logged once, and what it kept out of the file is written when
// catchUp() succeeds (the entries are in the stored log meanwhile). The file
// and its folder are for the user alone.
class WorkLogFile
{
public:
    // folder holds "worklog.log"; legacyFolder is where older versions kept it.
    WorkLogFile(QString folder, QString legacyFolder);

    QString path() const;
    QString legacyPath() const;

    // The day ("yyyy-MM-dd") the last lines of the file belong to, as far as
    // we know; decides whether the next appended line needs a header.
    std::optional<QString> lastLoggedDay() const { return m_lastLoggedDay; }
    void setLastLoggedDay(std::optional<QString> day) { m_lastLoggedDay = std::move(day); }

    // Appends the entry's line, after a blank line and a day header when the
    // day changed.
    void appendEntryToFile(const WorkLogEntry &entry);
    // Replaces the file with the entries sorted by start date, with headers.
    void rewriteWorkLogFile(const QList<WorkLogEntry> &entries) { write(rewritten(entries)); }
    // The same in two steps: the text, worked out on any thread, and its writing.
    struct Rewrite {
        QByteArray text; // empty for no entries: the file is left as it is
        QString lastDay;
    };
    static Rewrite rewritten(const QList<WorkLogEntry> &entries);
    void write(const Rewrite &rewrite);
    // True while text that was to be written is not in the file: the lines
    // a failed write missed, or a whole rewrite.
    bool isBehind() const { return !m_pending.isEmpty() || m_rewriteDue; }
    // Tries again to write what is behind, the whole file anew from the
    // entries when a rewrite failed. True when it is no longer behind.
    bool catchUp(const QList<WorkLogEntry> &entries);
    // What a later run needs to know to bring the file up to date: empty when
    // it is not behind, "rewrite" when it is to be written anew, else the id
    // of the first entry whose line is missing.
    QString behindMarker() const;
    // Brings the file up to date from the entries as the marker of an earlier
    // run says.
    void resume(const QList<WorkLogEntry> &entries, const QString &marker);
    // Takes over a file from the legacy folder once.
    void migrateFromDocumentsIfNeeded();
    // Closes the folder and the file to others where they were left open.
    void restrictToOwner() const;

    // The rewritten file's text without its final line feed.
    static QString formatEntriesAsText(const QList<WorkLogEntry> &entries, bool includeDaySeparator);
    // appended: a present but empty text still writes its label.
    static QString entryLine(const WorkLogEntry &entry, bool appended);
    static QString dayHeader(const QString &day);

private:
    void ensureWorkLogDirectory() const;
    void noteWrite(bool written, const QString &error);
    bool writePending();
    void queue(const WorkLogEntry &entry);

    QString m_folder;
    QString m_legacyFolder;
    std::optional<QString> m_lastLoggedDay;
    bool m_failureLogged = false;
    QByteArray m_pending; // appended lines, day headers included, not yet in the file
    bool m_rewriteDue = false;
    QUuid m_firstPending; // whose line m_pending begins with
};
