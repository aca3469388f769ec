#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// Our diagnostic lines are Qt log messages in categories named "quillfen.*",
// so that QT_LOGGING_RULES can silence a category or a level. The handler
// sends them to the system log (syslog, which the journal collects) with the
// priority of their level, echoed to standard error when that is a terminal;
// the messages of other categories (Qt's own) go on to the handler that was
// there before.
Q_DECLARE_LOGGING_CATEGORY(lcDefaults)
Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcTray)

namespace SystemLog
{

// One line each, as it is: no quotes, no category name.
void debug(const QLoggingCategory &category, const QString &line);
void info(const QLoggingCategory &category, const QString &line);
void warning(const QLoggingCategory &category, const QString &line);
void critical(const QLoggingCategory &category, const QString &line);

// The syslog(3) priority of a message of that type.
int priorityFor(QtMsgType type);

// Whether the handler sends lines of that category to the system log.
bool isOurCategory(const char *category);

// Installs the handler; later calls do nothing. The handler takes locks and
// allocates: nothing may log from a signal handler.
void installMessageHandler();

// Tests read what our categories log in place of the system log, from any
// thread; an empty function restores the system log. Both install the
// handler.
void setSinkForTesting(std::function<void(const QString &)> sink);
void setPrioritySinkForTesting(std::function<void(int priority, const QString &)> sink);

} // namespace SystemLog
