#include "app/AppDelegate.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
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
