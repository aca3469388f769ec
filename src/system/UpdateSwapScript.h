#pragma once

#include <QString>

// The fixed text of the script that finishes an update after the application
// has quit. It names no path of its own; it takes, in this order:
//   1 PID            the process to wait for
//   2 STAGED         the staged tree in the workspace
//   3 DEST           the installed tree it replaces
//   4 STATE_FILE     the installed-release state file
//   5 PENDING_STATE  the release's digest and timestamp
//   6 WORKSPACE      the update workspace, removed on success
// The new copy finds in its environment, as markEnvironmentVariable, the file
// to write once it has come up; a copy put back finds in rollbackNoteName,
// beside the state file, why.
namespace UpdateSwapScript
{

inline constexpr char markEnvironmentVariable[] = "QUILLFEN_UPDATE_MARK";
inline const QString rollbackNoteName = QStringLiteral("update-rolled-back.txt");

QString text();

} // namespace UpdateSwapScript
