/*
 * Maps a range of doubles onto an integer QSlider with stepsPerUnit positions per unit, and shows
 * the value in a label beside it. setValue moves both the slider and the label without calling
 * onChanged. User movement goes through sliderMoved, which reads back the value the slider
 * position stands for and reports it.
 */
#include "app/SliderMenuItemView.h"

#include "app/EndScreenStyle.h"
#include "app/MenuItemViewParts.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

using EndScreenStyle::frame;

SliderMenuItemView::SliderMenuItemView(const QString &title, double value, double minValue, double maxValue, int width,
                                       QWidget *parent)
    : QWidget(parent), m_minValue(minValue), m_maxValue(std::max(minValue, maxValue))
{
    const double W = width, H = viewHeight;
    setFixedSize(width, viewHeight);
    titleLabel = MenuItemViewParts::titleLabel(this, title, frame(16, 28, W - 32, 16, H));

    slider = new QSlider(Qt::Horizontal, this);
    slider->setGeometry(frame(16, 4, W - 80, 20, H));
    // For example, a range of 1.0 to 1.6 gives slider positions 0 to 60. A max below the min has
    // already been raised to the min, which leaves a single position.
    slider->setRange(0, int(std::lround((m_maxValue - m_minValue) * stepsPerUnit)));
    slider->setTracking(true);
    slider->setAccessibleName(title);
    valueLabel = MenuItemViewParts::valueLabel(this, frame(W - 60, 4, 44, 20, H));
    // The value is placed before the connection is made, and setValue also blocks signals, so
    // construction never calls onChanged.
    setValue(value);
    connect(slider, &QSlider::valueChanged, this, &SliderMenuItemView::sliderMoved);
}

double SliderMenuItemView::value() const
{
    // sliderPosition follows a drag while it is still under way: position 15 on a range starting
    // at 1.0 reads as 1.15.
    return m_minValue + double(slider->sliderPosition()) / stepsPerUnit;
}

void SliderMenuItemView::setValue(double value)
{
    const double v = std::isnan(value) ? m_minValue : std::clamp(value, m_minValue, m_maxValue);
    const QSignalBlocker blocker(slider);
    // The value is rounded to the nearest position: 1.154 becomes position 15 on a range starting
    // at 1.0.
    slider->setValue(int(std::lround((v - m_minValue) * stepsPerUnit)));
    valueLabel->setText(valueText(v));
}

void SliderMenuItemView::sliderMoved()
{
    const double v = value();
    valueLabel->setText(valueText(v));
    if (onChanged)
        onChanged(v);
}

QString SliderMenuItemView::valueText(double value)
{
    return QString::asprintf("%.2fx", value);
}
