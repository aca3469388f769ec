#pragma once

#include <QString>
#include <QUrl>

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

// The entry's text for an executable: it names the installed copy wherever
// the running one lives.
QByteArray desktopEntry(const QString &executablePath);

// True when the entry was written; false after logging the reason.
bool install();
// True when no entry is left (removed now or absent before).
bool uninstall();

} // namespace LaunchAgent
