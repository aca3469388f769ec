#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QWidget;

// The labels the settings submenu's item views share.
namespace MenuItemViewParts
{

// The title above a control: system font 12, medium weight.
QLabel *titleLabel(QWidget *view, const QString &title, const QRect &frame);
// The value beside a slider: fixed-pitch system font 11, secondary colour, right-aligned.
QLabel *valueLabel(QWidget *view, const QRect &frame);

} // namespace MenuItemViewParts
