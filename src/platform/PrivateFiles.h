#pragma once

#include <QByteArray>
#include <QString>

class QFile;
class QSaveFile;

// Files and folders that hold the user's settings and records are made for
// the user alone (folders 0700, files 0600); existing ones that are open to
// others are closed at start with restrictToOwner().
namespace PrivateFiles
{

// Creates the folder and any missing parents, each for the user alone.
bool makeFolder(const QString &path);

// Takes the group's and others' rights from the folder or file, never through
// a symbolic link and only from what the user owns; logs what it changed.
// False when it stays open to others.
bool restrictToOwner(const QString &path);

// Opens the file, creating it for the user alone when it does not exist yet.
bool open(QFile &file, int openMode);
// Opens for writing; the file that commit() puts in place is for the user
// alone, whatever mode the file it replaces had.
bool open(QSaveFile &file);

// Writes bytes to "<stem><suffix>" in the folder, or "<stem>-2<suffix>",
// "<stem>-3<suffix>", ... when that exists: never replaces a file. Returns the
// path written, or an empty text with the reason in *error.
QString writeNew(const QString &folder, const QString &stem, const QString &suffix, const QByteArray &bytes,
                 QString *error);

// A file in the folder whose name matches the wildcard pattern and whose
// content is exactly the bytes; an empty text when there is none.
QString findCopy(const QString &folder, const QString &namePattern, const QByteArray &bytes);

} // namespace PrivateFiles
