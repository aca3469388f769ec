#include "app/Alert.h"
#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/EndScreenPreviewRenderer.h"
#include "app/EndScreenStyle.h"
#include "platform/SingleInstance.h"
#include "platform/StandardLocations.h"
#include "platform/SystemLog.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "platform/WaylandSession.h"
#include "settings/AppConfig.h"
#include "system/BugReporting.h"
#include "system/LaunchAgent.h"
#include "system/UpdateHandOff.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QProcessEnvironment>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unistd.h>

#ifndef QUILLFEN_VERSION
#define QUILLFEN_VERSION "0.0.0"
#endif

namespace
{

// A termination waits this long at most for its writes to reach the disk.
constexpr int terminationFlushMs = 3000;
// Well after a copy started by an update counts as come up: before then the
// update may still be rolled back.
constexpr int followLoginEntryAfterMs = 2 * UpdateHandOff::cameUpAfterMs;

// Draws the end screens into PNG files and ends the process; no delegate, no
// event loop, no crash reporter.
int renderEndScreenPreviews(int argc, char *argv[], int flagIndex)
{
    const QByteArray directory =
        flagIndex + 1 < argc ? QByteArray(argv[flagIndex + 1]) : QByteArrayLiteral(".build/end-screen-previews");
    // Also on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillfen"));
    EndScreenStyle::registerBundledFonts();
    try {
        EndScreenPreviewRenderer::renderAll(QString::fromLocal8Bit(directory));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "Failed to render end-screen previews: %s\n", error.what());
        return 1;
    }
    std::printf("Rendered end-screen previews to %s\n", directory.constData());
    return 0;
}

void reportAlreadyRunning(const SingleInstance &instance)
{
    const QString line = instance.otherProcessId() > 0
                             ? QStringLiteral("Quillfen is already running (process %1); this copy exits.")
                                   .arg(instance.otherProcessId())
                             : QStringLiteral("Quillfen is already running; this copy exits.");
    SystemLog::info(lcSession(), line);
    // The log echoes to a terminal itself.
    if (!isatty(STDERR_FILENO))
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

QStringList argumentList(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Answers --help, --version and a usage error; nothing for a run.
std::optional<int> answerCommandLine(const QStringList &arguments)
{
    const CommandLine::Request request = CommandLine::parse(arguments, QStringLiteral(QUILLFEN_VERSION));
    switch (request.action) {
    case CommandLine::Action::run:
        return std::nullopt;
    case CommandLine::Action::help:
    case CommandLine::Action::version:
        std::fputs(request.text.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::usageError:
        std::fputs(request.text.toLocal8Bit().constData(), stderr);
        return CommandLine::usageErrorStatus;
    }
    return std::nullopt;
}

void reportNoGraphicalSession(const QString &line)
{
    SystemLog::warning(lcSession(), line);
    if (!isatty(STDERR_FILENO))
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

// While the application object is made: a Qt platform that cannot reach its
// display ends the process with our one line in place of Qt's abort. What
// the platform warned meanwhile is held back, and passed on if it comes up.
class PlatformStartGuard
{
public:
    PlatformStartGuard() { s_previous = qInstallMessageHandler(handle); }
    ~PlatformStartGuard()
    {
        qInstallMessageHandler(s_previous);
        const std::lock_guard lock(s_mutex);
        for (const Held &held : std::as_const(s_held)) {
            const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
            if (s_previous)
                s_previous(held.type, context, held.message);
        }
        s_held.clear();
    }
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;

private:
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString message;
    };
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        const bool platform = context.category && std::strncmp(context.category, "qt.qpa.", 7) == 0;
        if (type == QtFatalMsg) {
            QString reason;
            {
                const std::lock_guard lock(s_mutex);
                // The first warning says what failed; the rest follow from it.
                for (const Held &held : std::as_const(s_held))
                    if (held.type == QtWarningMsg || held.type == QtCriticalMsg) {
                        reason = held.message;
                        break;
                    }
            }
            // Logging from inside the handler would bypass it; the line
            // goes to standard error, where a session's log collects it.
            const QString line = CommandLine::unreachableGraphicalSession(reason);
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            // The session ends as a normal exit, not as a crash.
            std::exit(CommandLine::noGraphicalSessionStatus);
        }
        if (platform) {
            const std::lock_guard lock(s_mutex);
            s_held.append({type, QByteArray(context.category), message});
            return;
        }
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline std::mutex s_mutex;
    static inline QList<Held> s_held;
};

} // namespace

int main(int argc, char *argv[])
{
    // Before anything logs: our lines go to the system log.
    SystemLog::installMessageHandler();
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--render-end-screen-previews") == 0)
            return renderEndScreenPreviews(argc, argv, i);
    const QStringList arguments = argumentList(argc, argv);
    if (const std::optional<int> status = answerCommandLine(arguments))
        return *status;
    if (const std::optional<QString> line =
            CommandLine::missingGraphicalSession(QProcessEnvironment::systemEnvironment(), arguments)) {
        reportNoGraphicalSession(*line);
        return CommandLine::noGraphicalSessionStatus;
    }

    // Past a file-size limit a write then fails (EFBIG) and is retried as on a
    // full disk, where the signal would end the process and lose what it held.
    std::signal(SIGXFSZ, SIG_IGN);

    // Before anything opens a store: a second copy would record the same
    // intervals twice and overwrite the first copy's work log.
    // The data folder too: worklog.log is there, whatever XDG_CONFIG_HOME says.
    const SingleInstance instance(
        {QFileInfo(UserDefaults::standardDatabasePath()).path(), StandardLocations::applicationSupport()});
    if (!instance.isFirst()) {
        reportAlreadyRunning(instance);
        return 0;
    }

    // Before anything else of a normal launch, so that a crash in the start-up
    // is caught too; a second copy has left already and reports nothing.
    BugReporting::start();

    // With the glib dispatcher, window-opacity changes do not reach the X
    // server while an animation runs.
    qputenv("QT_NO_GLIB", "1");
    // Each second repaints a few small areas (the tray icon, the seconds of
    // the last minute). Through shared memory each such paint first waits for
    // a round trip to the X server and then for its completion event; the
    // few kilobytes cost less sent over the socket.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");

    // The overlays cover every screen only as X11 windows.
    const bool onXwayland = WaylandSession::prepare(argc, argv);
    std::optional<PlatformStartGuard> platformStart(std::in_place);
    QApplication app(argc, argv);
    platformStart.reset();
    if (onXwayland)
        qunsetenv("QT_QPA_PLATFORM"); // ours, not the user's: what we start chooses its own
    QApplication::setApplicationName(QStringLiteral("Quillfen"));
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    QApplication::setWindowIcon(QIcon::fromTheme(
        QStringLiteral("quillfen"), QIcon(QStringLiteral(":/quillfen/icons/hicolor/128x128/apps/quillfen.png"))));
    EndScreenStyle::registerBundledFonts();

    AppDelegate delegate;
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &app, [] { QCoreApplication::quit(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    // The session may end the process right after asking, so what was stored
    // goes to disk at once.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate, [&delegate] {
        delegate.persistInterval();
        UserDefaults::standard().flush(terminationFlushMs);
    });
    // An update installs into its own folder, wherever the copy that ran
    // before it lives: a login now starts this copy, if one started that.
    // Only once this copy has lived a while: one that fails at once is rolled
    // back, and the entry must still start a copy that is there.
    QTimer::singleShot(followLoginEntryAfterMs, &delegate, [] { LaunchAgent::followRunningCopy(); });
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    // Once the tray item is up: the update that started this copy learns so,
    // and one that was rolled back says why.
    QTimer::singleShot(0, &delegate, [&delegate] {
        UpdateHandOff::applicationLaunched(&delegate, AppConfig::applicationSupportDirectory(),
                                           [](const QString &title, const QString &text) { Alert::show(title, text); });
    });
    // For the start-up benchmark: quit once the loop has run the launch.
    if (qEnvironmentVariableIsSet("QUILLFEN_EXIT_AFTER_LAUNCH"))
        QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });

    app.exec();
    // Writes go to disk on a thread of their own; what the termination stored
    // must be there before the process ends.
    UserDefaults::standard().flush(terminationFlushMs);
    return 0;
}
