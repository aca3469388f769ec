/*
 * Keeps this installation's control settings in the user defaults: a device id made once, and the
 * current resume-work state spread over eight keys. setCurrent() gathers all eight into one set of
 * changes applied at once, removing keys it has no value for, and current() reads the same keys
 * through one snapshot, returning nothing unless the id, action, device id and issue time all read
 * back. Dates are stored as seconds since 1970 in doubles and turned back into UTC QDateTimes to
 * the millisecond.
 */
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
    // Zero counts as unset, so a stored 0 gives no date.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > limit)
        return std::nullopt;
    // Rounds to the nearest millisecond: 1.5 stored seconds come back as 1500 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

double secondsSince1970(const QDateTime &date)
{
    // Fractional seconds keep the milliseconds; anything finer is already dropped by
    // toMSecsSinceEpoch().
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

KanbanControlSettings &KanbanControlSettings::shared()
{
    // A function-local static on the standard defaults, built once on first call even with several
    // threads calling.
    static KanbanControlSettings instance(UserDefaults::standard());
    return instance;
}

KanbanControlSettings::KanbanControlSettings(UserDefaults &defaults) : m_defaults(defaults)
{
    using Kind = UserDefaults::Kind;
    m_defaults.expectKinds({{deviceIDKey, Kind::String},
                            {currentIDKey, Kind::String},
                            {currentActionKey, Kind::String},
                            {currentDeviceIDKey, Kind::String},
                            {currentIssuedAtKey, Kind::Double},
                            {currentCycleStartedAtKey, Kind::Double},
                            {currentWorkDurationSecondsKey, Kind::Integer},
                            {currentRemainingSecondsKey, Kind::Integer},
                            {currentPausedKey, Kind::Bool},
                            {lastAppliedIDKey, Kind::String}});
}

QUuid KanbanControlSettings::deviceID() const
{
    // Two threads asking at once for the first time must not make two ids.
    std::lock_guard lock(m_deviceIDMutex);
    // A stored id that fails to read is replaced by a new one, as if none were stored.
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
    // The eight keys are read at one moment, as they are written together.
    const UserDefaults::Snapshot stored = m_defaults.snapshot(currentKeys());
    KanbanControlState state;
    const auto idText = stored.string(currentIDKey);
    const auto id = idText ? KanbanCardMetadata::uuidFromText(*idText) : std::nullopt;
    if (!id)
        return std::nullopt;
    const auto action = stored.string(currentActionKey);
    if (!action || !kanbanControlActionFromText(*action))
        return std::nullopt;
    const auto deviceText = stored.string(currentDeviceIDKey);
    const auto deviceID = deviceText ? KanbanCardMetadata::uuidFromText(*deviceText) : std::nullopt;
    if (!deviceID)
        return std::nullopt;
    const auto issuedAt = dateFromSeconds(stored.doubleValue(currentIssuedAtKey));
    if (!issuedAt)
        return std::nullopt;
    state.id = *id;
    state.action = KanbanControlAction::resumeWork;
    state.deviceID = *deviceID;
    state.issuedAt = *issuedAt;
    // Optional: a missing or unusable start leaves cycleStartedAt empty while the state is still
    // returned.
    state.cycleStartedAt = dateFromSeconds(stored.doubleValue(currentCycleStartedAtKey));
    // Clamped to at least 1 second, and remaining seconds to at least 0, whatever was stored.
    state.workDurationSeconds = std::max<qint64>(1, stored.integer(currentWorkDurationSecondsKey));
    state.remainingSeconds = std::max<qint64>(0, stored.integer(currentRemainingSecondsKey));
    state.paused = stored.boolValue(currentPausedKey);
    return state;
}

void KanbanControlSettings::setCurrent(const std::optional<KanbanControlState> &state)
{
    UserDefaults::Changes changes;
    // Clearing removes all eight keys in the same single apply, so current() then finds no id and
    // gives nothing.
    if (!state) {
        for (const QString &key : currentKeys())
            changes.remove(key);
    } else {
        changes.setString(currentIDKey, KanbanCardMetadata::uuidText(state->id))
            .setString(currentActionKey, toText(state->action))
            .setDouble(currentIssuedAtKey, secondsSince1970(state->issuedAt))
            .setString(currentDeviceIDKey, KanbanCardMetadata::uuidText(state->deviceID));
        // Removing the key when there is no start keeps the start of an earlier state from being
        // read back with this one.
        if (state->cycleStartedAt)
            changes.setDouble(currentCycleStartedAtKey, secondsSince1970(*state->cycleStartedAt));
        else
            changes.remove(currentCycleStartedAtKey);
        changes.setInteger(currentWorkDurationSecondsKey, state->workDurationSeconds)
            .setInteger(currentRemainingSecondsKey, state->remainingSeconds)
            .setBool(currentPausedKey, state->paused);
    }
    // The single apply is what makes the eight keys change together.
    m_defaults.apply(changes);
}

QStringList KanbanControlSettings::currentKeys()
{
    // Must list the same keys setCurrent() writes, since it drives both the clearing and the
    // snapshot in current().
    return {currentIDKey,
            currentActionKey,
            currentIssuedAtKey,
            currentDeviceIDKey,
            currentCycleStartedAtKey,
            currentWorkDurationSecondsKey,
            currentRemainingSecondsKey,
            currentPausedKey};
}

bool KanbanControlSettings::hasApplied(const KanbanControlState &state) const
{
    const auto last = m_defaults.string(lastAppliedIDKey);
    // Compares text, so the stored id matches only when written in the upper-case form uuidText()
    // gives.
    return last && *last == KanbanCardMetadata::uuidText(state.id);
}
