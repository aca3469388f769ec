#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Starts the application at login through an XDG autostart entry. The file's
// existence is the whole state; nothing is cached.
namespace LaunchAgent
{

inline const QString label = QStringLiteral("com.quillfen.app");

// The entry's file name: the label and ".desktop".
const QString &plistName();
// $XDG_CONFIG_HOME/autostart/ + plistName(), computed on each read.
QUrl plistURL();
bool isInstalled();

// The entry's text for an executable.
QByteArray desktopEntry(const QString &executablePath);

// The program the entry starts for a copy running from runningExecutable:
// the updater's folder when the copy is there (an update replaces it in
// place), else the copy itself when it is an installed one; nothing from a
// build tree, which a login could not start once it is rebuilt or removed.
std::optional<QString> executableToStart(const QString &runningExecutable);
// The same for this process.
std::optional<QString> executableToStart();
// For tests: the path that stands for this process's executable (empty: the
// real one).
void setRunningExecutableForTesting(const QString &path);

// The program that an entry's Exec line starts, unquoted as a desktop would;
// nothing when the entry has no Exec line.
std::optional<QString> programInEntry(const QByteArray &entry);

// True when the entry was written; false after logging the reason. The entry
// and its folder are for the user alone.
bool install();

// For a copy in the updater's folder: an entry that starts another copy (the
// one that was running when the update came) is rewritten to start this one.
// Nothing without an entry. True when the entry was rewritten.
bool followRunningCopy();
// True when no entry is left (removed now or absent before).
bool uninstall();

} // namespace LaunchAgent
