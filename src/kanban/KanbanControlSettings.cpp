#include "kanban/KanbanControlSettings.h"

#include "kanban/KanbanCardMetadata.h"
#include "platform/UserDefaults.h"

#include <cmath>

namespace
{

// Seconds since 1970 as stored; nothing for zero, negative or unusable numbers.
std::optional<QDateTime> dateFromSeconds(double seconds)
{
    // Beyond this QDateTime cannot hold the instant.
    constexpr double limit = 1e14;
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > limit)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

double secondsSince1970(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

KanbanControlSettings &KanbanControlSettings::shared()
{
    static KanbanControlSettings instance(UserDefaults::standard());
    return instance;
}

KanbanControlSettings::KanbanControlSettings(UserDefaults &defaults) : m_defaults(defaults) {}

QUuid KanbanControlSettings::deviceID() const
{
    // Two threads asking at once for the first time must not make two ids.
    std::lock_guard lock(m_deviceIDMutex);
    if (const auto text = m_defaults.string(deviceIDKey)) {
        if (const auto id = KanbanCardMetadata::uuidFromText(*text))
            return *id;
    }
    const QUuid id = QUuid::createUuid();
    m_defaults.setString(deviceIDKey, KanbanCardMetadata::uuidText(id));
    return id;
}

std::optional<KanbanControlState> KanbanControlSettings::current() const
{
    KanbanControlState state;
    const auto idText = m_defaults.string(currentIDKey);
    const auto id = idText ? KanbanCardMetadata::uuidFromText(*idText) : std::nullopt;
    if (!id)
        return std::nullopt;
    const auto action = m_defaults.string(currentActionKey);
    if (!action || !kanbanControlActionFromText(*action))
        return std::nullopt;
    const auto deviceText = m_defaults.string(currentDeviceIDKey);
    const auto deviceID = deviceText ? KanbanCardMetadata::uuidFromText(*deviceText) : std::nullopt;
    if (!deviceID)
        return std::nullopt;
    const auto issuedAt = dateFromSeconds(m_defaults.doubleValue(currentIssuedAtKey));
    if (!issuedAt)
        return std::nullopt;
    state.id = *id;
    state.action = KanbanControlAction::resumeWork;
    state.deviceID = *deviceID;
    state.issuedAt = *issuedAt;
    state.cycleStartedAt = dateFromSeconds(m_defaults.doubleValue(currentCycleStartedAtKey));
    state.workDurationSeconds = std::max<qint64>(1, m_defaults.integer(currentWorkDurationSecondsKey));
    state.remainingSeconds = std::max<qint64>(0, m_defaults.integer(currentRemainingSecondsKey));
    state.paused = m_defaults.boolValue(currentPausedKey);
    return state;
}

void KanbanControlSettings::setCurrent(const std::optional<KanbanControlState> &state)
{
    if (!state) {
        for (const QString *key :
             {&currentIDKey, &currentActionKey, &currentIssuedAtKey, &currentDeviceIDKey, &currentCycleStartedAtKey,
              &currentWorkDurationSecondsKey, &currentRemainingSecondsKey, &currentPausedKey})
            m_defaults.remove(*key);
        return;
    }
    m_defaults.setString(currentIDKey, KanbanCardMetadata::uuidText(state->id));
    m_defaults.setString(currentActionKey, toText(state->action));
    m_defaults.setDouble(currentIssuedAtKey, secondsSince1970(state->issuedAt));
    m_defaults.setString(currentDeviceIDKey, KanbanCardMetadata::uuidText(state->deviceID));
    if (state->cycleStartedAt)
        m_defaults.setDouble(currentCycleStartedAtKey, secondsSince1970(*state->cycleStartedAt));
    else
        m_defaults.remove(currentCycleStartedAtKey);
    m_defaults.setInteger(currentWorkDurationSecondsKey, state->workDurationSeconds);
    m_defaults.setInteger(currentRemainingSecondsKey, state->remainingSeconds);
    m_defaults.setBool(currentPausedKey, state->paused);
}

bool KanbanControlSettings::hasApplied(const KanbanControlState &state) const
{
    const auto last = m_defaults.string(lastAppliedIDKey);
    return last && *last == KanbanCardMetadata::uuidText(state.id);
}
