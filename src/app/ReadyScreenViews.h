#pragma once

#include <QColor>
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
