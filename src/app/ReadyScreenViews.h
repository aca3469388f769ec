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

// An input of the ready screen: a rounded, nearly white field. What lies
// under it (the background, the card and its shadow) and the field itself,
// with the placeholder while the input is empty, are drawn once into a
// picture that the input paints first; the input draws only its text, its
// selection and its cursor over that, without a style sheet. So it is
// opaque, and a blink of its cursor repaints the cursor's place alone,
// without laying out the placeholder again.
class ReadyInput : public QLineEdit
{
    Q_OBJECT
public:
    ReadyInput(int cornerRadius, int padding, QWidget *parent = nullptr);

    // The style sheet of a plain QLineEdit drawn as this field.
    const QString &fieldStyleSheet() const { return m_fieldStyleSheet; }
    // Shown while the input is empty.
    void setPlaceholder(const QString &text);
    const QString &placeholder() const { return m_placeholder; }

protected:
    void changeEvent(QEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The picture of what its ancestors and the widgets stacked below it
    // paint where it stands, and of the field over that, at its size, place
    // and pixel ratio.
    void drawUnderlay(bool withPlaceholder);

    QString m_fieldStyleSheet;
    QString m_placeholder;
    QImage m_underlay;
    QPoint m_underlayPlace;
    bool m_underlayShowsPlaceholder = false;
    // Text being composed hides the placeholder, as typed text does.
    bool m_composing = false;
};
