#pragma once

#include <QString>

#include <optional>

// The folders an update run touches outside its own workspace: the
// workspaces that earlier runs left in the temporary directory, and the
// install folder that the swap script replaces.
namespace UpdateFolders
{

// The name every workspace starts with, in the temporary directory.
inline const QString workspacePrefix = QStringLiteral("Tallywick-update-");

// Removes what runs of this user left there: workspaces of runs killed or
// failed, and downloads of earlier versions. A workspace whose swap script
// still runs (it holds a lock on the folder) is left alone. Returns how many
// were removed.
int removeEarlierWorkspaces(const QString &temporaryDirectory);

struct Unwritable {
    QString folder;
    QString reason;
};
// The first folder the swap needs to change that cannot be written: the
// install folder (it is moved aside) and the folder that holds it (or, for
// a first install, the nearest one that exists, where it will be made).
std::optional<Unwritable> unwritableInstallFolder(const QString &destination);

// Whether a process runs (a zombie has ended).
bool processRuns(qint64 pid);

} // namespace UpdateFolders
