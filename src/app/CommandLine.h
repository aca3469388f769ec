#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for, read before any application object exists,
// so that it is answered on a machine without a display.
namespace CommandLine
{

enum class Action {
    run,
    help,
    version,
    // An unknown option or an argument where none is taken: refused with the
    // usage, status 2.
    usageError,
};

struct Request {
    Action action = Action::run;
    // What goes out: the usage for help, "Quillfen <version>" for version,
    // the error line and the usage for a usage error.
    QString text;
};

inline constexpr int usageErrorStatus = 2;
inline constexpr int noGraphicalSessionStatus = 1;

// arguments holds the program's path first. Qt's own options (-platform,
// -display, -session, -style, ...) pass, for the application object to read.
Request parse(const QStringList &arguments, const QString &version);

// The one line that says why Quillfen cannot start here, when the Qt platform
// it would take is X11 or Wayland and neither has a display; nothing when a
// display is named or another platform was chosen.
std::optional<QString> missingGraphicalSession(const QProcessEnvironment &environment, const QStringList &arguments);

// The same line for a display that is named but cannot be reached; reason is
// what the Qt platform said, or empty.
QString unreachableGraphicalSession(const QString &reason);

} // namespace CommandLine
