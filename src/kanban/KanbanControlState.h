#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

// What a remote-control command asks for. Stored by its text.
enum class KanbanControlAction { resumeWork };

QString toText(KanbanControlAction action);
// Exact, case-sensitive match of the stored text.
std::optional<KanbanControlAction> kanbanControlActionFromText(QStringView text);

// A remote-control command carried on the board.
struct KanbanControlState {
    QUuid id;
    KanbanControlAction action = KanbanControlAction::resumeWork;
    QDateTime issuedAt;
    // Microseconds beyond issuedAt's milliseconds, as read from the board
    // (0..999): QDateTime holds milliseconds only.
    int issuedAtMicros = 0;
    QUuid deviceID;
    std::optional<QDateTime> cycleStartedAt;
    int cycleStartedAtMicros = 0; // as issuedAtMicros
    qint64 workDurationSeconds = 1;
    qint64 remainingSeconds = 0;
    bool paused = false;

    qint64 issuedAtInMicroseconds() const { return issuedAt.toMSecsSinceEpoch() * 1000 + issuedAtMicros; }
    // What is left of the interval at `now`, before clamping: a paused one
    // keeps its remaining seconds, a running one counts from its cycle start
    // (else from its issue date), in whole seconds cut toward zero.
    qint64 remainingSecondsAt(const QDateTime &now) const;

    friend bool operator==(const KanbanControlState &, const KanbanControlState &) = default;
};
