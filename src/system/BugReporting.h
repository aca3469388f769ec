#pragma once

#include <QString>

// The application's one contact with the crash reporter.
namespace BugReporting
{

// Where the reporting address is configured; the environment wins.
inline const QString addressKey = QStringLiteral("quillfen.bugReporting.address");
inline constexpr char addressEnvironmentVariable[] = "QUILLFEN_BUG_REPORTING_ADDRESS";

QString configuredAddress();

// Starts the reporter once, with the fixed options; with no address
// configured it starts nothing and says so in the log.
void start();

} // namespace BugReporting
