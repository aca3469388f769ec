#include "platform/gui/KeyableWindow.h"

#include "platform/gui/X11WindowEvents.h"

#include <QEvent>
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
    if (event->type() == QEvent::WinIdChange)
        applyEventMask();
    return handled;
}

void KeyableWindow::placeOnScreen(QScreen *screen, const QRect &geometry)
{
    createWinId();
    if (QWindow *handle = windowHandle(); handle && screen)
        handle->setScreen(screen);
    setGeometry(geometry);
}
