#pragma once

#include <QLoggingCategory>

// The system integration's lines for the system log (see platform/SystemLog.h):
// the updater, the crash reporter, and the desktop's services (notifications,
// the login entry).
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
Q_DECLARE_LOGGING_CATEGORY(lcCrash)
Q_DECLARE_LOGGING_CATEGORY(lcSystem)
