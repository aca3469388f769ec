#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// Reads the rows of a damaged SQLite file from its pages, without its B-tree:
// a file cut short loses the interior pages that lead to leaves it still has.
namespace DatabasePages
{

struct Row {
    QList<QVariant> columns; // integer (qlonglong), real (double), text (QString), blob (QByteArray) or null
    QList<int> types;        // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL per column
};

// The records on every whole leaf page of an index B-tree (the form of a
// WITHOUT ROWID table) outside the free list; a record whose overflow pages
// are missing, or that does not parse, is left out.
QList<Row> indexLeafRows(const QByteArray &file);

} // namespace DatabasePages
