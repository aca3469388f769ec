#include "platform/gui/WindowFade.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

namespace {

const char *const animationName = "quillfenWindowFade";

QPropertyAnimation *runningFade(const QWidget *window)
{
    const auto animations =
        window->findChildren<QPropertyAnimation *>(QLatin1String(animationName), Qt::FindDirectChildrenOnly);
    for (QPropertyAnimation *animation : animations) {
        if (animation->state() == QAbstractAnimation::Running)
            return animation;
    }
    return nullptr;
}

void stopFade(QWidget *window)
{
    if (QPropertyAnimation *animation = runningFade(window))
        animation->stop(); // deletes itself
}

} // namespace

namespace WindowFade {

void set(QWidget *window, double opacity, bool hideWhenClear)
{
    if (!window)
        return;
    stopFade(window);
    window->setWindowOpacity(opacity);
    if (opacity <= 0 && hideWhenClear)
        window->hide();
    else if (opacity > 0 && !window->isVisible())
        window->show();
}

void fade(QWidget *window, double to, double seconds, std::function<void()> finished, bool hideWhenClear)
{
    if (!window)
        return;
    // The last fade started decides where the window ends.
    stopFade(window);
    if (to > 0 && !window->isVisible()) {
        window->setWindowOpacity(0);
        window->show();
    }
    auto *animation = new QPropertyAnimation(window, "windowOpacity", window);
    animation->setObjectName(QLatin1String(animationName));
    animation->setDuration(std::max(0, int(seconds * 1000)));
    animation->setStartValue(window->isVisible() ? window->windowOpacity() : 0.0);
    animation->setEndValue(to);
    QPointer<QWidget> guard(window);
    QObject::connect(animation, &QAbstractAnimation::finished, window, [guard, to, hideWhenClear, finished] {
        if (guard && to <= 0 && hideWhenClear)
            guard->hide();
        if (finished)
            finished();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

double target(const QWidget *window)
{
    if (!window)
        return 0;
    if (QPropertyAnimation *animation = runningFade(window))
        return animation->endValue().toDouble();
    return window->isVisible() ? window->windowOpacity() : 0.0;
}

} // namespace WindowFade
