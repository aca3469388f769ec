#include "app/AppDelegate.h"
#include "app/EndScreenPreviewRenderer.h"
#include "platform/TerminationSignals.h"
#include "system/BugReporting.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// Draws the end screens into PNG files and ends the process; no delegate, no
// event loop, no crash reporter.
int renderEndScreenPreviews(int argc, char *argv[], int flagIndex)
{
    const QByteArray directory = flagIndex + 1 < argc ? QByteArray(argv[flagIndex + 1])
                                                      : QByteArrayLiteral(".build/end-screen-previews");
    // Also on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillfen"));
    try {
        EndScreenPreviewRenderer::renderAll(QString::fromLocal8Bit(directory));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "Failed to render end-screen previews: %s\n", error.what());
        return 1;
    }
    std::printf("Rendered end-screen previews to %s\n", directory.constData());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--render-end-screen-previews") == 0)
            return renderEndScreenPreviews(argc, argv, i);

    // Before anything else, so that a crash in the start-up is caught too.
    BugReporting::start();

    // With the glib dispatcher, window-opacity changes do not reach the X
    // server while an animation runs.
    qputenv("QT_NO_GLIB", "1");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillfen"));
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    AppDelegate delegate;
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &app, [] { QCoreApplication::quit(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate, [&delegate] { delegate.persistInterval(); });
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    // For the start-up benchmark: quit once the loop has run the launch.
    if (qEnvironmentVariableIsSet("QUILLFEN_EXIT_AFTER_LAUNCH"))
        QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });

    app.exec();
    return 0;
}
