// Fades of one window, in a process of its own on an X display. Prints the
// window id, then, after each fade, how often the event loop woke during it:
//   1. 0 to 1 over a second;
//   2. 1 to 0 over a second, taken over after 300 ms by a fade to 0.5.
// Each line waits for a line on standard input first, so the test watches.
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // As the overlays are: the server does not echo each step back.
    KeyableWindow window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.placeOnScreen(nullptr, QRect(0, 0, 200, 200));
    window.ignorePropertyChanges();
    WindowFade::set(&window, 0.01);
    std::printf("%llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);

    int wakes = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakes; });
    auto report = [&] {
        // The server has taken every request so far before the test asks it.
        QGuiApplication::sync();
        std::printf("%d\n", wakes);
        std::fflush(stdout);
    };
    int phase = 0;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        if (::read(STDIN_FILENO, line, sizeof line) <= 0) {
            QCoreApplication::quit();
            return;
        }
        wakes = 0;
        if (++phase == 1) {
            WindowFade::fade(&window, 1, 1.0, report);
        } else if (phase == 2) {
            WindowFade::fade(&window, 0, 1.0);
            QTimer::singleShot(300, &window, [&] { WindowFade::fade(&window, 0.5, 0.3, report); });
        } else {
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
