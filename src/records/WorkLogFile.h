#pragma once

#include "records/WorkLogEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The plain-text work log "worklog.log" for the user to read: one line per
// recorded interval and a header for each day. Only ever written; a file
// error is logged once and otherwise ignored (the entries stay in the stored
// log). The file and its folder are for the user alone.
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
    // Takes over a file from the legacy folder once.
    void migrateFromDocumentsIfNeeded();

    // The rewritten file's text without its final line feed.
    static QString formatEntriesAsText(const QList<WorkLogEntry> &entries, bool includeDaySeparator);
    // appended: a present but empty text still writes its label.
    static QString entryLine(const WorkLogEntry &entry, bool appended);
    static QString dayHeader(const QString &day);

private:
    void ensureWorkLogDirectory() const;
    void noteWrite(bool written, const QString &error);

    QString m_folder;
    QString m_legacyFolder;
    std::optional<QString> m_lastLoggedDay;
    bool m_failureLogged = false;
};
