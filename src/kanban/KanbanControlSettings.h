#pragma once

#include "kanban/KanbanControlState.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <mutex>
#include <optional>

class UserDefaults;

// This installation's device id, the "resume-work" command it last published
// and the id of the last command it published or dealt with. Every read goes
// to the user defaults afresh; safe from any thread. The current state's keys
// are written in one transaction and read at one moment, so no reader, on any
// thread or after a crash, meets half of a state.
class KanbanControlSettings
{
public:
    static inline const QString deviceIDKey = QStringLiteral("quillfen.kanban.deviceID");
    static inline const QString currentIDKey = QStringLiteral("quillfen.kanban.control.currentID");
    static inline const QString currentActionKey = QStringLiteral("quillfen.kanban.control.currentAction");
    static inline const QString currentDeviceIDKey = QStringLiteral("quillfen.kanban.control.currentDeviceID");
    static inline const QString currentIssuedAtKey = QStringLiteral("quillfen.kanban.control.currentIssuedAt");
    static inline const QString currentCycleStartedAtKey =
        QStringLiteral("quillfen.kanban.control.currentCycleStartedAt");
    static inline const QString currentWorkDurationSecondsKey =
        QStringLiteral("quillfen.kanban.control.currentWorkDurationSeconds");
    static inline const QString currentRemainingSecondsKey =
        QStringLiteral("quillfen.kanban.control.currentRemainingSeconds");
    static inline const QString currentPausedKey = QStringLiteral("quillfen.kanban.control.currentPaused");
    // Written directly by the control publisher and the remote-control filter.
    static inline const QString lastAppliedIDKey = QStringLiteral("quillfen.kanban.control.lastAppliedID");

    static KanbanControlSettings &shared();
    explicit KanbanControlSettings(UserDefaults &defaults);

    UserDefaults &defaults() const { return m_defaults; }

    // Made and stored on first use; never changes after that.
    QUuid deviceID() const;
    std::optional<KanbanControlState> current() const;
    void setCurrent(const std::optional<KanbanControlState> &state);
    bool hasApplied(const KanbanControlState &state) const;

    // The eight keys of the current state, which are written and read together.
    static QStringList currentKeys();

private:
    UserDefaults &m_defaults;
    mutable std::mutex m_deviceIDMutex;
};
