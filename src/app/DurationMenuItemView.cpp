/*
 * Shows a duration setting as a title, a tick-marked slider and a value label, and lets the user
 * choose from a fixed list of minutes. The slider has stepsPerTick positions per option. update()
 * puts the handle on the tick of the option nearest a given value while signals are blocked.
 * sliderMoved() rounds the free handle position to the nearest tick, shows that option and passes
 * it to onChanged. Releasing the handle, or a value change made while it is not held, leads to
 * sliderMoved.
 */
#include "app/DurationMenuItemView.h"

#include "app/EndScreenStyle.h"
#include "app/MenuItemViewParts.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

using EndScreenStyle::frame;

DurationMenuItemView::DurationMenuItemView(const QString &title, int value, const QList<int> &options, int width,
                                           QWidget *parent)
    : QWidget(parent), options(options)
{
    const double W = width, H = viewHeight;
    setFixedSize(width, viewHeight);
    titleLabel = MenuItemViewParts::titleLabel(this, title, frame(16, 36, W - 32, 16, H));

    slider = new QSlider(Qt::Horizontal, this);
    slider->setGeometry(frame(16, 12, W - 92, 20, H));
    // One tick per option: 4 options give the range 0..300; an empty list gives 0..0.
    slider->setRange(0, int(std::max<qsizetype>(options.size() - 1, 0)) * stepsPerTick);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(stepsPerTick);
    slider->setSingleStep(stepsPerTick);
    slider->setPageStep(stepsPerTick);
    // The value changes only on release (or at once for keys and the wheel).
    slider->setTracking(false);
    slider->setAccessibleName(title);
    valueLabel = MenuItemViewParts::valueLabel(this, frame(W - 72, 12, 56, 20, H));
    update(value);
    connect(slider, &QSlider::sliderReleased, this, &DurationMenuItemView::sliderMoved);
    // Keys and the wheel change the value without the handle being held, so they reach sliderMoved
    // here; during a drag the change is left to the release.
    connect(slider, &QSlider::valueChanged, this, [this] {
        if (!slider->isSliderDown())
            sliderMoved();
    });
}

int DurationMenuItemView::nearestOption(const QList<int> &options, qint64 value)
{
    if (options.isEmpty())
        return 0;
    // The difference is taken from the larger side in unsigned 64-bit, so a far-off or negative
    // value cannot overflow.
    auto distance = [value](int option) {
        return option >= value ? quint64(option) - quint64(value) : quint64(value) - quint64(option);
    };
    int best = options.first();
    for (int option : options) {
        // The strict comparison keeps the earlier option on a tie: for options {5, 15} and value
        // 10, 5 is kept.
        if (distance(option) < distance(best))
            best = option;
    }
    return best;
}

QString DurationMenuItemView::optionText(int minutes)
{
    return QString::number(minutes) + QLatin1Char('m');
}

void DurationMenuItemView::update(int value)
{
    const int option = nearestOption(options, value);
    // With an empty list, option 0 is not found and indexOf gives -1, which is raised to 0.
    const qsizetype index = std::max<qsizetype>(options.indexOf(option), 0);
    // Keeps setValue from emitting valueChanged, which would run sliderMoved and call onChanged
    // again.
    const QSignalBlocker blocker(slider);
    slider->setValue(int(index) * stepsPerTick);
    slider->setSliderPosition(int(index) * stepsPerTick);
    valueLabel->setText(options.isEmpty() ? QString() : optionText(option));
}

void DurationMenuItemView::sliderMoved()
{
    if (options.isEmpty())
        return;
    // std::round takes halves away from zero.
    const double position = double(slider->sliderPosition()) / stepsPerTick;
    // Position 150 gives 1.5, which rounds to index 2; the clamp keeps the index within the list.
    const qsizetype index = std::clamp<qsizetype>(qsizetype(std::round(position)), 0, options.size() - 1);
    const int option = options.at(index);
    update(option);
    if (onChanged)
        onChanged(option);
}
