#pragma once

#include <QWidget>

#include <functional>

class QPainter;
class QVBoxLayout;

// A borderless top-level window that can take the keyboard; the overlay
// windows and the off-screen preview windows are of this class. Its content
// is one widget that fills it and can be replaced as the screens change.
class KeyableWindow : public QWidget
{
    Q_OBJECT
public:
    explicit KeyableWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint);

    // Puts the widget in as the window's content, resizing with the window;
    // the previous content is deleted.
    void setContentView(QWidget *view);
    QWidget *contentView() const { return m_content; }

    // Lets mouse and keyboard pass through the window (or takes them again).
    // Changes the flags of the native window in place, so the window keeps its
    // screen and place and is not re-created.
    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const { return windowFlags().testFlag(Qt::WindowTransparentForInput); }

    // On X11: the server reports no property changes of this window back to
    // us (each step of an opacity fade would wake the application), also
    // after its flags change or its native window is made anew.
    void ignorePropertyChanges();

    // Creates the native window on the screen and gives it the rectangle,
    // before it is first shown.
    void placeOnScreen(QScreen *screen, const QRect &geometry);

    // Keeps the window's picture on the window system where it can (X11):
    // drawn with `paint` (given the window's size) once, and again only when
    // the window's size or native window changes, and shown as the native
    // window's background. The window then keeps no image of its own and
    // Qt paints nothing of it. False where it can't: the content paints as
    // in any window. A new content, or clearServerPicture(), ends it.
    bool setServerPicture(std::function<void(QPainter &, QSizeF)> paint);
    void clearServerPicture();
    bool hasServerPicture() const { return bool(m_serverPicture); }

    QPaintEngine *paintEngine() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // A hidden window lets its image go; shown again, it is painted whole.
    void hideEvent(QHideEvent *event) override;

private:
    void applyEventMask();
    void releaseImage();
    bool sendServerPicture(const std::function<void(QPainter &, QSizeF)> &paint);

    QVBoxLayout *m_layout = nullptr;
    bool m_ignoresPropertyChanges = false;
    QWidget *m_content = nullptr;
    std::function<void(QPainter &, QSizeF)> m_serverPicture;
    QSize m_serverPictureSize;
};
