#include "platform/gui/KeyableWindow.h"

#include "platform/gui/X11WindowBackground.h"
#include "platform/gui/X11WindowEvents.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QHideEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

KeyableWindow::KeyableWindow(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void KeyableWindow::setContentView(QWidget *view)
{
    if (view == m_content)
        return;
    // The new content paints itself unless it asks for a picture on the server.
    clearServerPicture();
    if (m_content) {
        m_layout->removeWidget(m_content);
        // Deleted later: the old content may be the sender of what replaces it.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = view;
    if (view) {
        view->setParent(this);
        m_layout->addWidget(view);
        view->show();
    }
}

void KeyableWindow::setIgnoresMouseEvents(bool ignores)
{
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, ignores);
    flags.setFlag(Qt::WindowDoesNotAcceptFocus, ignores);
    if (flags == windowFlags())
        return;
    // setWindowFlags() would hide the window and create it anew.
    overrideWindowFlags(flags);
    if (QWindow *handle = windowHandle())
        handle->setFlags(flags);
    applyEventMask();
}

void KeyableWindow::ignorePropertyChanges()
{
    m_ignoresPropertyChanges = true;
    applyEventMask();
}

void KeyableWindow::applyEventMask()
{
    if (m_ignoresPropertyChanges && testAttribute(Qt::WA_WState_Created))
        X11WindowEvents::ignorePropertyChanges(windowHandle());
}

bool KeyableWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WinIdChange) {
        applyEventMask();
        if (m_serverPicture && !sendServerPicture(m_serverPicture))
            clearServerPicture();
    }
    return handled;
}

void KeyableWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The first show sends a resize of the size the picture has already.
    if (m_serverPicture && size() != m_serverPictureSize && !sendServerPicture(m_serverPicture))
        clearServerPicture();
}

bool KeyableWindow::setServerPicture(std::function<void(QPainter &, QSizeF)> paint)
{
    if (!sendServerPicture(paint)) {
        clearServerPicture();
        return false;
    }
    m_serverPicture = std::move(paint);
    if (!testAttribute(Qt::WA_PaintOnScreen)) {
        // Qt paints nothing of the window from now on, so its image can go.
        setAttribute(Qt::WA_PaintOnScreen);
        releaseImage();
    }
    return true;
}

void KeyableWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hidden by us, not minimised by the system: an overlay window spends most
    // of an interval hidden, and its image is as large as its screen.
    if (isWindow() && !event->spontaneous())
        releaseImage();
}

void KeyableWindow::releaseImage()
{
    // Coming back, Qt finds the size changed and paints everything anew.
    QBackingStore *store = backingStore();
    if (store && (store->size().width() > 1 || store->size().height() > 1))
        store->resize(QSize(1, 1));
}

bool KeyableWindow::sendServerPicture(const std::function<void(QPainter &, QSizeF)> &paint)
{
    m_serverPictureSize = size();
    return testAttribute(Qt::WA_WState_Created) && X11WindowBackground::set(windowHandle(), m_serverPictureSize, paint);
}

void KeyableWindow::clearServerPicture()
{
    if (!m_serverPicture)
        return;
    m_serverPicture = nullptr;
    X11WindowBackground::clear(windowHandle());
    setAttribute(Qt::WA_PaintOnScreen, false);
    update();
    // An update request that Qt posted before the picture was kept (a new
    // content's show posts one) went to the on-screen painting and never
    // reached the repaint manager, which still waits for it and posts no
    // other: this one is the manager's, and lets it paint again.
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

QPaintEngine *KeyableWindow::paintEngine() const
{
    // Asked only when Qt paints the window on screen: while the server holds
    // the picture, there is nothing to paint with, and nothing to say so.
    return m_serverPicture ? nullptr : QWidget::paintEngine();
}

void KeyableWindow::placeOnScreen(QScreen *screen, const QRect &geometry)
{
    // The native window is made with its rectangle: one made at Qt's default
    // size (640 x 480) kept that size on X11 when the countdown pills were
    // reset and ordered front before they ever showed.
    setGeometry(geometry);
    createWinId();
    if (QWindow *handle = windowHandle(); handle && screen)
        handle->setScreen(screen);
    setGeometry(geometry);
}
