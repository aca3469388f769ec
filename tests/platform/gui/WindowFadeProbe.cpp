// Fades of one window, in a process of its own on an X display. Prints the
// window id, then, after each fade, how often the event loop woke during it,
// and how often the fade-stepping thread woke until the fade's end and until
// 300 ms after it:
//   1. 0 to 1 over a second;
//   2. 1 to 0 over a second, taken over after 300 ms by a fade to 0.5.
// Each line waits for a line on standard input first, so the test watches.
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace
{

// The voluntary context switches of the threads Qt did not name (the
// stepper's), from /proc.
long stepperWakes()
{
    const QString self = QStringLiteral("/proc/%1/task").arg(::getpid());
    const QByteArray mainName = [&] {
        QFile comm(QStringLiteral("/proc/self/comm"));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    }();
    long wakes = 0;
    const QStringList tasks = QDir(self).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        if (task.toInt() == ::getpid())
            continue;
        QFile comm(self + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != mainName)
            continue;
        QFile status(self + QLatin1Char('/') + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                wakes += line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
    }
    return wakes;
}

} // namespace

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
        const int loopWakes = wakes;
        const long atEnd = stepperWakes();
        QTimer::singleShot(300, &window, [loopWakes, atEnd] {
            std::printf("%d %ld %ld\n", loopWakes, atEnd, stepperWakes());
            std::fflush(stdout);
        });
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
