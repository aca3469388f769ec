/*
 * Reads the crash-reporting address from the environment variable first and from the stored user
 * default second, trimming both. It starts the crash reporter with a fixed set of options only
 * when an address is found; otherwise it logs that nothing was started.
 */
#include "system/BugReporting.h"

#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "system/CrashReporter.h"
#include "system/LogCategories.h"

namespace BugReporting
{

QString configuredAddress()
{
    const QString fromEnvironment = qEnvironmentVariable(addressEnvironmentVariable).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // An unset default becomes an empty string, which start treats as no address configured.
    return UserDefaults::standard().string(addressKey).value_or(QString()).trimmed();
}

void start()
{
    const QString address = configuredAddress();
    if (address.isEmpty()) {
        SystemLog::info(lcCrash(),
                        QStringLiteral("Quillfen: crash reporter not started (no reporting address configured)"));
        return;
    }
    CrashReporter::start([&address](CrashReporterOptions &options) {
        options.dsn = address;
        options.debug = false;
        options.enableCrashHandler = true;
        options.enableAutoSessionTracking = true;
        options.sendDefaultPii = false;
        options.attachStacktrace = true;
        options.sampleRate = 1.0;
    });
}

} // namespace BugReporting
