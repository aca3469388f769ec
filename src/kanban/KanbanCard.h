#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One card of the board: its title and its note lines, visible notes and
// hidden markers mixed, in board order.
struct KanbanCard {
    QString title;
    QStringList notes;

    friend bool operator==(const KanbanCard &, const KanbanCard &) = default;
};
