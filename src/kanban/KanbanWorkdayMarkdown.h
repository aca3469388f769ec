#pragma once

#include "kanban/KanbanBoardSnapshot.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <stop_token>

// The board as Markdown: a title line, the Doing, Done and Stopped / Abandoned
// columns as second-level headings with list-item cards and quoted notes, and
// an optional sync column that carries the remote-control command. Pure;
// callable from any thread.
class KanbanWorkdayMarkdown
{
public:
    KanbanWorkdayMarkdown() = delete;

    // Each of them ends early, with part of its result, once a stop is requested.
    static QString render(const QString &title, const QList<KanbanCard> &doing, const QList<KanbanCard> &done,
                          const QList<KanbanCard> &stopped, const std::optional<KanbanControlState> &control,
                          std::stop_token stop = {});
    static KanbanBoardSnapshot parse(QStringView text, std::stop_token stop = {});
    static QString title(QStringView text, const QString &fallback);
    // Whether the text has a title line or a column heading as the reader
    // reads them: a board, if perhaps an empty one.
    static bool hasBoardLine(QStringView text);

    // Joins the cards of both boards that stand for the same task or entry.
    static KanbanBoardSnapshot merge(const KanbanBoardSnapshot &local, const KanbanBoardSnapshot &remote,
                                     std::stop_token stop = {});

private:
    static void appendColumn(QStringView name, const QList<KanbanCard> &cards, QString &out,
                             const std::stop_token &stop);
    static void appendControlColumn(const std::optional<KanbanControlState> &control, QString &out);
    static std::optional<KanbanControlState> preferredControl(const std::optional<KanbanControlState> &local,
                                                              const std::optional<KanbanControlState> &remote);
};
