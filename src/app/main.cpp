#include "app/Alert.h"
#include "app/AppDelegate.h"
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
#include "system/UpdateHandOff.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{

// A termination waits this long at most for its writes to reach the disk.
constexpr int terminationFlushMs = 3000;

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

} // namespace

int main(int argc, char *argv[])
{
    // Before anything logs: our lines go to the system log.
    SystemLog::installMessageHandler();
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--render-end-screen-previews") == 0)
            return renderEndScreenPreviews(argc, argv, i);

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
    QApplication app(argc, argv);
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
