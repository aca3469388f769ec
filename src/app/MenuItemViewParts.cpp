/*
 * Builds the two kinds of plain-text label used by the settings submenu's item views, each as a
 * child of the given view at the given frame. The view takes ownership through Qt's parent, so
 * callers keep only the returned pointer.
 */
#include "app/MenuItemViewParts.h"

#include <QFontDatabase>
#include <QLabel>

namespace MenuItemViewParts
{

QLabel *titleLabel(QWidget *view, const QString &title, const QRect &frame)
{
    auto *label = new QLabel(title, view);
    // Plain text, so a title is never read as rich text markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setGeometry(frame);
    return label;
}

QLabel *valueLabel(QWidget *view, const QRect &frame)
{
    auto *label = new QLabel(view);
    label->setTextFormat(Qt::PlainText);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    label->setFont(font);
    QPalette palette = label->palette();
    // The label's own placeholder colour becomes its text colour, giving the secondary tint.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(frame);
    return label;
}

} // namespace MenuItemViewParts
