#pragma once

#include <QByteArray>
#include <QString>

class QFile;
class QSaveFile;

// Files and folders that hold the user's settings and records are made for
// the user alone (folders 0700, files 0600); existing ones keep their modes.
namespace PrivateFiles
{

// Creates the folder and any missing parents, each for the user alone.
bool makeFolder(const QString &path);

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

} // namespace PrivateFiles
