#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

// A title above a slider with one tick per option of a list of minutes; the
// slider moves freely while dragged and settles on the nearest tick when it
// is let go, which is when the choice is reported.
class DurationMenuItemView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int viewHeight = 58;
    // Slider positions from one tick to the next.
    static constexpr int stepsPerTick = 100;

    DurationMenuItemView(const QString &title, int value, const QList<int> &options, int width,
                         QWidget *parent = nullptr);

    QList<int> options;
    QLabel *titleLabel = nullptr;
    QSlider *slider = nullptr;
    QLabel *valueLabel = nullptr;
    // Called with the chosen option when the slider is released.
    std::function<void(int)> onChanged;

    using QWidget::update;
    // Shows the option nearest to the value, without onChanged.
    void update(int value);
    void sliderMoved();

    // The option nearest to the value; the earlier one on a tie. 0 without options.
    static int nearestOption(const QList<int> &options, qint64 value);
    static QString optionText(int minutes);
};
