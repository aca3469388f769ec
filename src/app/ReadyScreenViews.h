#pragma once

#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QWidget>

// A rounded, translucent card of the ready screen: the two panels and the
// task rows inside them.
class ReadyCardView : public QWidget
{
    Q_OBJECT
public:
    struct Look {
        QColor fill;
        double cornerRadius = 0;
        QColor border;           // no border when invalid
        double shadowRadius = 0; // no shadow when 0
        double shadowOffset = 0; // downwards
    };

    ReadyCardView(const Look &look, QWidget *parent = nullptr);
    const Look &look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
};

// The soft shadow of a card, drawn behind it by a sibling widget that
// reaches past the card's edges.
class ReadyCardShadow : public QWidget
{
    Q_OBJECT
public:
    // Placed behind the card; keep the card's geometry fixed afterwards.
    static ReadyCardShadow *under(ReadyCardView *card);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ReadyCardShadow(ReadyCardView *card, QWidget *parent);
    ReadyCardView::Look m_look;
    QSize m_cardSize;
};

// An input of the ready screen. What lies under it (the background, the card
// and its shadow) is drawn once into a picture that the input paints first:
// so it is opaque, and its blinking cursor repaints the input alone.
class ReadyInput : public QLineEdit
{
    Q_OBJECT
public:
    explicit ReadyInput(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The picture of what its ancestors and the widgets stacked below it
    // paint where it stands, at its size, place and pixel ratio.
    void drawUnderlay();

    QImage m_underlay;
    QPoint m_underlayPlace;
};
