#pragma once

#include <QString>

#include <functional>

// Diagnostic lines for the system log (syslog, which the journal collects),
// echoed to standard error when that is a terminal.
namespace SystemLog {

void write(const QString &line);

// Tests read what was logged; an empty function restores the system log.
void setSinkForTesting(std::function<void(const QString &)> sink);

} // namespace SystemLog
