/*
 * Builds a menu item with a title above a centred row of round buttons, one for each preset
 * colour. A click rings that swatch and passes the preset's colour to onChanged. At construction,
 * the preset nearest the current colour is ringed. Nearness is the squared distance between 16-bit
 * RGB channels.
 */
#include "app/ColorSwatchMenuItemView.h"

#include "app/EndScreenStyle.h"
#include "app/MenuItemViewParts.h"
#include "settings/Settings.h"

#include <QPainter>
#include <QRgba64>

#include <array>

#include <limits>

using EndScreenStyle::frame;

ColorSwatchButton::ColorSwatchButton(int tag, const QColor &color, QWidget *parent)
    : QAbstractButton(parent), m_tag(tag), m_color(color)
{
    setCursor(Qt::PointingHandCursor);
}

void ColorSwatchButton::setBorderColor(const QColor &color)
{
    // Repainting only on a real change avoids redrawing every swatch each time setSelected clears
    // them all.
    if (color == m_borderColor)
        return;
    m_borderColor = color;
    QWidget::update();
}

void ColorSwatchButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel keeps the antialiased edge of the disc inside the widget's rect.
    const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(disc);
    if (m_borderColor.alpha() > 0) {
        // The ring lies inside the disc's edge, as a layer border does. A line
        // of the menu's text colour around it keeps a white ring visible on a
        // light menu too.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::WindowText), outlineWidth));
        // A pen is centred on its path. With outlineWidth 1.5, the path sits 0.75 in from the
        // disc's edge, so the line covers 0 to 1.5.
        const double outline = outlineWidth / 2.0;
        painter.drawEllipse(disc.adjusted(outline, outline, -outline, -outline));
        // The coloured ring's path sits at 1.5 + 1 = 2.5 in. Its 2-pixel pen covers 1.5 to 3.5,
        // starting just where the outline ends.
        const double inset = outlineWidth + borderWidth / 2.0;
        painter.setPen(QPen(m_borderColor, borderWidth));
        painter.drawEllipse(disc.adjusted(inset, inset, -inset, -inset));
    }
}

const QList<ColorSwatchMenuItemView::Preset> &ColorSwatchMenuItemView::presetColors()
{
    static const QList<Preset> presets = {
        {QStringLiteral("Teal"), Settings::systemTeal()}, {QStringLiteral("Blue"), QColor(0, 112, 241)},
        {QStringLiteral("Purple"), QColor(165, 82, 222)}, {QStringLiteral("Pink"), QColor(242, 58, 120)},
        {QStringLiteral("Red"), QColor(236, 60, 52)},     {QStringLiteral("Orange"), QColor(252, 148, 22)},
        {QStringLiteral("Yellow"), QColor(250, 204, 12)}, {QStringLiteral("Green"), QColor(52, 192, 86)},
        {QStringLiteral("Indigo"), QColor(90, 88, 214)},
    };
    return presets;
}

int ColorSwatchMenuItemView::closestPresetIndex(const QColor &color)
{
    // Whole 16-bit components, so that a colour halfway between two presets
    // is a tie and not decided by rounding.
    auto components = [](const QColor &c) {
        // An invalid colour is used as it is, without conversion.
        const QColor rgb = c.spec() == QColor::Invalid ? c : c.toRgb();
        const QRgba64 v = rgb.rgba64();
        return std::array<qint64, 3>{v.red(), v.green(), v.blue()};
    };
    const auto target = components(color);
    // Starting at the largest qint64 means the first preset always becomes the best so far.
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    int bestIndex = 0;
    const QList<Preset> &presets = presetColors();
    for (int i = 0; i < presets.size(); ++i) {
        const auto preset = components(presets.at(i).color);
        qint64 d = 0;
        for (int c = 0; c < 3; ++c)
            d += (preset[c] - target[c]) * (preset[c] - target[c]);
        // Strict less-than keeps the earlier preset when two are equally near.
        if (d < bestDistance) {
            bestDistance = d;
            bestIndex = i;
        }
    }
    return bestIndex;
}

ColorSwatchMenuItemView::ColorSwatchMenuItemView(const QString &title, const QColor &currentColor, int width,
                                                 QWidget *parent)
    : QWidget(parent)
{
    const double W = width, H = viewHeight;
    setFixedSize(width, viewHeight);
    titleLabel = MenuItemViewParts::titleLabel(this, title, frame(16, 34, W - 32, 16, H));

    const QList<Preset> &presets = presetColors();
    const int n = int(presets.size());
    // This centres the row. With 9 presets the row is 9·22 + 8·4 = 230 wide, so a width of 300
    // gives x0 = 35.
    const double x0 = (W - (n * swatchSize + (n - 1) * swatchGap)) / 2;
    for (int i = 0; i < n; ++i) {
        auto *button = new ColorSwatchButton(i, presets.at(i).color, this);
        button->setGeometry(frame(x0 + (swatchSize + swatchGap) * i, 6, swatchSize, swatchSize, H));
        button->setToolTip(presets.at(i).name);
        button->setAccessibleName(presets.at(i).name + QStringLiteral(" gradient color"));
        // The connection ends with this view. The captured button tells swatchClicked which swatch
        // was hit.
        connect(button, &QAbstractButton::clicked, this, [this, button] { swatchClicked(button); });
        swatchButtons.append(button);
    }
    highlightClosest(currentColor);
}

void ColorSwatchMenuItemView::swatchClicked(ColorSwatchButton *button)
{
    const int tag = button->tag();
    // A tag outside the presets changes nothing and reports nothing.
    if (tag < 0 || tag >= presetColors().size())
        return;
    setSelected(tag);
    if (onChanged)
        onChanged(presetColors().at(tag).color);
}

void ColorSwatchMenuItemView::setSelected(int index)
{
    // Clearing every ring first leaves at most one swatch ringed.
    for (ColorSwatchButton *button : std::as_const(swatchButtons))
        button->setBorderColor(Qt::transparent);
    if (index < 0 || index >= swatchButtons.size())
        return;
    swatchButtons.at(index)->setBorderColor(Qt::white);
    // selectedIndex changes only for a valid index.
    selectedIndex = index;
}

void ColorSwatchMenuItemView::highlightClosest(const QColor &color)
{
    setSelected(closestPresetIndex(color));
}
