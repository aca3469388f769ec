// A window kept above docks, in a process of its own on an X display: prints
// its window id and runs until it is ended.
#include "platform/gui/DockStackingWatch.h"
#include "platform/gui/KeyableWindow.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    KeyableWindow window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                      Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
    window.setWindowTitle(QStringLiteral("probe"));
    window.placeOnScreen(nullptr, QRect(0, 0, 400, 300));
    DockStackingWatch::keepAbove(&window);
    window.show();
    std::printf("%llu %d\n", static_cast<unsigned long long>(window.winId()), DockStackingWatch::isWatching() ? 1 : 0);
    std::fflush(stdout);
    return app.exec();
}
