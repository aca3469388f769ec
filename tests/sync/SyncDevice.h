#pragma once

#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "platform/UserDefaults.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "sync/BoardSyncCoordinator.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// One device of the board sync: its own defaults, stores and coordinator,
// joined to the board `key` of the server at `base` (none when empty).
struct SyncDevice {
    explicit SyncDevice(const QUrl &base, const QString &key = QStringLiteral("team"))
    {
        settings.setBaseURL(base);
        if (!key.isEmpty())
            defaults.setString(KanbanSyncSettings::boardKeyKey, key);
        BoardSyncCoordinator::Device hooks;
        hooks.workday = [this] { return KanbanCloseoutMarkdown::sources(std::nullopt, log, tasks, control); };
        hooks.runningInterval = [this](const QUuid &id, const QDateTime &issuedAt) {
            KanbanControlState s;
            s.id = id;
            s.issuedAt = issuedAt;
            s.deviceID = control.deviceID();
            s.workDurationSeconds = 1500;
            s.remainingSeconds = remaining;
            s.cycleStartedAt = issuedAt.addSecs(-(1500 - remaining));
            return s;
        };
        hooks.atWork = [this] { return atWork; };
        sync = std::make_unique<BoardSyncCoordinator>(std::move(hooks), settings, control, log, tasks);
    }

    QTemporaryDir home;
    UserDefaults defaults{home.filePath("defaults.sqlite3")};
    KanbanSyncSettings settings{defaults};
    KanbanControlSettings control{defaults};
    WorkLogStore log{defaults, home.filePath("support"), home.filePath("documents")};
    WorkdayTaskStore tasks{defaults, home.filePath("support")};
    bool atWork = true;
    int remaining = 900;
    std::unique_ptr<BoardSyncCoordinator> sync;

    bool idle() const { return !sync->flags().isPullingKanbanBoard && !sync->flags().isPushingKanbanBoard; }
    QStringList titles() const
    {
        QStringList out;
        for (const WorkdayTask &t : tasks.tasks())
            out << t.title;
        out.sort();
        return out;
    }
};
