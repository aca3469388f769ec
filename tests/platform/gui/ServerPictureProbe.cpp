// A translucent window whose picture the X server keeps, in a process of its
// own. Prints the window id, then after each step (each waits for a line on
// standard input) "<image width> <image height> <pictures drawn> <kept>":
// the size of the image Qt keeps for the window, how often the picture was
// drawn, and whether the server keeps it. The steps:
//   0. shown with the picture kept;
//   1. hidden and shown again;
//   2. resized to 400 x 260;
//   3. an ordinary content that paints itself in place of the picture;
//   4. a second picture kept again;
//   5. an ordinary content again;
//   6. a new content whose picture is kept from its first show, as a fresh
//      gradient's is, put in while the ordinary one shows;
//   7. an ordinary content again.
#include "ServerPicturePattern.h"
#include "platform/gui/KeyableWindow.h"

#include <QApplication>
#include <QBackingStore>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace
{

class Filled : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), serverPictureProbeFill); }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    KeyableWindow window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.placeOnScreen(nullptr, QRect(0, 0, 320, 200));
    auto *content = new QWidget;
    content->setAttribute(Qt::WA_NoSystemBackground);
    window.setContentView(content);

    int drawn = 0;
    auto picture = [&drawn](int variant) {
        return [&drawn, variant](QPainter &painter, QSizeF size) {
            ++drawn;
            paintServerPicturePattern(painter, size, variant);
        };
    };
    window.setServerPicture(picture(0));
    window.show();
    std::printf("%llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);

    auto report = [&] {
        // Whatever Qt still paints and sends reaches the server first.
        QTimer::singleShot(300, [&] {
            QGuiApplication::sync();
            const QSize image = window.backingStore() ? window.backingStore()->size() : QSize();
            std::printf("%d %d %d %d\n", image.width(), image.height(), drawn, int(window.hasServerPicture()));
            std::fflush(stdout);
        });
    };
    int step = 0;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        if (::read(STDIN_FILENO, line, sizeof line) <= 0) {
            QCoreApplication::quit();
            return;
        }
        switch (step++) {
        case 0:
            break;
        case 1:
            window.hide();
            window.show();
            break;
        case 2:
            window.resize(400, 260);
            break;
        case 3:
            window.setContentView(new Filled);
            break;
        case 4:
            window.setServerPicture(picture(1));
            break;
        case 5:
        case 7:
            window.setContentView(new Filled);
            break;
        case 6: {
            auto *kept = new QWidget;
            kept->setAttribute(Qt::WA_NoSystemBackground);
            window.setContentView(kept);
            window.setServerPicture(picture(0));
            break;
        }
        default:
            QCoreApplication::quit();
            return;
        }
        report();
    });
    return app.exec();
}
