#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// What the user types into the closeout screen's two board inputs, read as a
// board server address and a board. Pure; callable from any thread.
namespace KanbanBoardAddress
{

// The built-in board server, the one the closeout screen offers.
QUrl defaultBoardServer();

// The absolute string without the "/" characters at its end, when that still
// parses; else the address unchanged.
QUrl deletingTrailingSlash(const QUrl &url);

// An http or https address with a host, path included; `inputText` is the
// base-address input's text (absent when there is no input), `fallback` the
// stored address or else the built-in one.
std::optional<QUrl> parsedBaseURL(const std::optional<QString> &inputText, const QUrl &fallback);

struct BoardIdentity {
    QUrl base;
    QString key;

    friend bool operator==(const BoardIdentity &, const BoardIdentity &) = default;
};

// A board page address (".../board/KEY...") or a bare key, which pairs with
// `base` (the parsed base address, absent when it does not parse).
std::optional<BoardIdentity> parsedBoardIdentity(const QString &inputText, const std::optional<QUrl> &base);

} // namespace KanbanBoardAddress
