#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;

// One round swatch of a preset colour, ringed when it is the chosen one.
class ColorSwatchButton : public QAbstractButton
{
    Q_OBJECT
public:
    ColorSwatchButton(int tag, const QColor &color, QWidget *parent = nullptr);

    int tag() const { return m_tag; }
    QColor color() const { return m_color; }
    // Clear when unringed, white when ringed.
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color);

    static constexpr int borderWidth = 2;
    static constexpr double outlineWidth = 1.5;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_tag;
    QColor m_color;
    QColor m_borderColor = Qt::transparent;
};

// A title above a centred row of the preset colours; one of them is ringed.
class ColorSwatchMenuItemView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int viewHeight = 56;
    static constexpr int swatchSize = 22;
    static constexpr int swatchGap = 4;

    struct Preset {
        QString name;
        QColor color;
    };
    // Teal is the default gradient colour, so the default rings it.
    static const QList<Preset> &presetColors();
    // The preset nearest to the colour in sRGB; the earlier one on a tie.
    static int closestPresetIndex(const QColor &color);

    ColorSwatchMenuItemView(const QString &title, const QColor &currentColor, int width, QWidget *parent = nullptr);

    QLabel *titleLabel = nullptr;
    QList<ColorSwatchButton *> swatchButtons;
    int selectedIndex = -1;
    // Called with the preset's colour when a swatch is clicked.
    std::function<void(const QColor &)> onChanged;

    void swatchClicked(ColorSwatchButton *button);
    // An index outside the swatches leaves every swatch unringed and selectedIndex as it was.
    void setSelected(int index);
    void highlightClosest(const QColor &color);
};
