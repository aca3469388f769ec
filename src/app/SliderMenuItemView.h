#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

// A title above a continuous slider over a range of values, with the value
// shown beside it as "1.15x".
class SliderMenuItemView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int viewHeight = 50;
    // Slider positions per unit of the value.
    static constexpr int stepsPerUnit = 100;

    SliderMenuItemView(const QString &title, double value, double minValue, double maxValue, int width,
                       QWidget *parent = nullptr);

    QSlider *slider = nullptr;
    QLabel *valueLabel = nullptr;
    QLabel *titleLabel = nullptr;
    // Called on every movement of the slider, while it is dragged too.
    std::function<void(double)> onChanged;

    double minValue() const { return m_minValue; }
    double maxValue() const { return m_maxValue; }
    // The value the slider stands at.
    double value() const;
    // Puts the slider and the label on the value, clamped to the range, without onChanged.
    void setValue(double value);
    void sliderMoved();

    static QString valueText(double value);

private:
    double m_minValue;
    double m_maxValue;
};
