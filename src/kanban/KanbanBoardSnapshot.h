#pragma once

#include "kanban/KanbanCard.h"
#include "kanban/KanbanControlState.h"

#include <QList>

#include <optional>

// A whole board as exchanged between the board sync and the stores.
struct KanbanBoardSnapshot {
    QList<KanbanCard> doing;
    QList<KanbanCard> done;
    QList<KanbanCard> stopped;
    std::optional<KanbanControlState> control;

    friend bool operator==(const KanbanBoardSnapshot &, const KanbanBoardSnapshot &) = default;
};
