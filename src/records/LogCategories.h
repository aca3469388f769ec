#pragma once

#include <QLoggingCategory>

// The records' lines for the system log (see platform/SystemLog.h).
Q_DECLARE_LOGGING_CATEGORY(lcRecords)
