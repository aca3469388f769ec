/*
 * Draws the ready screen's card, its shadow and its input field. ReadyCardView fills a rounded
 * rectangle from its Look. ReadyCardShadow is a separate sibling stacked just below the card,
 * grown by the shadow radius and offset, and it paints stacked translucent rounded rectangles.
 * ReadyInput is a frameless QLineEdit whose paint first copies an underlay image: whatever lies
 * beneath it in the window, topped with an empty styled QLineEdit, plus the placeholder when
 * shown. The underlay is rebuilt only when the size, pixel ratio, position in the window or
 * placeholder visibility change, or after setPlaceholder or a font change clears it.
 */
#include "app/ReadyScreenViews.h"

#include <QInputMethodEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

ReadyCardView::ReadyCardView(const Look &look, QWidget *parent) : QWidget(parent), m_look(look) {}

void ReadyCardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, m_look.cornerRadius, m_look.cornerRadius);
    painter.fillPath(path, m_look.fill);
    // An invalid border colour means the card has no outline.
    if (m_look.border.isValid()) {
        painter.setPen(QPen(m_look.border, 1.0));
        painter.drawPath(path);
    }
}

ReadyCardShadow *ReadyCardShadow::under(ReadyCardView *card)
{
    // The shadow copies the card's look and size only here and sets its geometry in its
    // constructor, so a later move or resize of the card is not followed.
    auto *shadow = new ReadyCardShadow(card, card->parentWidget());
    shadow->stackUnder(card);
    shadow->show();
    return shadow;
}

ReadyCardShadow::ReadyCardShadow(ReadyCardView *card, QWidget *parent)
    : QWidget(parent), m_look(card->look()), m_cardSize(card->size())
{
    // Clicks pass through the shadow to the widgets underneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int reach = int(std::ceil(m_look.shadowRadius));
    // Grown by the radius, rounded up, on every side and by the offset as well at the bottom:
    // radius 10.2 with offset 4 adds 11 pixels on three sides and 15 at the bottom.
    setGeometry(card->geometry().adjusted(-reach, -reach, reach, reach + int(std::ceil(m_look.shadowOffset))));
}

void ReadyCardShadow::paintEvent(QPaintEvent *)
{
    // A radius of zero or below draws nothing.
    if (m_look.shadowRadius <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int reach = int(std::ceil(m_look.shadowRadius));
    // The card's place inside the shadow widget, moved down by the offset.
    const QRectF card(reach, reach + m_look.shadowOffset, m_cardSize.width(), m_cardSize.height());
    // Layers growing outwards and fading approximate a blur of that radius;
    // the card itself covers the middle.
    const int steps = 8;
    // Eight layers, largest first, each at alpha 0.18 / 8 × 1.6 = 0.036; layer i grows by radius ×
    // i / 8, half on each side, so points near the card lie under more layers and look darker.
    for (int i = steps; i >= 1; --i) {
        const double grow = m_look.shadowRadius * i / steps;
        QColor color(0, 0, 0);
        color.setAlphaF(float(0.18 / steps * 1.6));
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), m_look.cornerRadius + grow / 2,
                            m_look.cornerRadius + grow / 2);
        painter.fillPath(path, color);
    }
}

ReadyInput::ReadyInput(int cornerRadius, int padding, QWidget *parent)
    : QLineEdit(parent),
      m_fieldStyleSheet(QStringLiteral("QLineEdit { background: rgba(255, 255, 255, 240); color: black;"
                                       " border: 1px solid rgba(0, 0, 0, 50); border-radius: %1px;"
                                       " padding: 0 %2px; }")
                            .arg(cornerRadius)
                            .arg(padding))
{
    // paintEvent copies the underlay over the whole exposed region before the text, so no clearing
    // is needed.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The text where the style sheet's border and padding put it; the field
    // itself is in the underlay.
    setFrame(false);
    // One pixel for the style sheet's border plus its padding, so the text sits where the styled
    // field would put it.
    setTextMargins(1 + padding, 1, 1 + padding, 1);
    QPalette colours = palette();
    // A transparent base lets QLineEdit's own paint add only the text, selection and cursor on top
    // of the underlay.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
}

void ReadyInput::setPlaceholder(const QString &text)
{
    m_placeholder = text;
    // What a QLineEdit's placeholder tells assistive tools.
    setAccessibleName(text);
    // A null image can never match the widget's size, so the next paint draws the underlay again.
    m_underlay = QImage();
    update();
}

void ReadyInput::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        m_underlay = QImage();
}

void ReadyInput::inputMethodEvent(QInputMethodEvent *event)
{
    // A non-empty preedit means text is being composed; paintEvent hides the placeholder then even
    // though displayText is still empty.
    m_composing = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

void ReadyInput::drawUnderlay(bool withPlaceholder)
{
    const qreal dpr = devicePixelRatioF();
    m_underlay = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    m_underlay.setDevicePixelRatio(dpr);
    m_underlay.fill(Qt::transparent);
    // Saved so that a move within the window triggers a new underlay.
    m_underlayPlace = mapTo(window(), QPoint());
    m_underlayShowsPlaceholder = withPlaceholder;
    // The part of a widget of the same window that lies under the input.
    auto drawPart = [this](QWidget *widget, QWidget::RenderFlags flags) {
        // place is the input's offset inside that widget; part is the input's area clipped to the
        // widget, and it is drawn where it lands in the underlay.
        const QPoint place = m_underlayPlace - widget->mapTo(window(), QPoint());
        const QRect part = QRect(place, size()).intersected(widget->rect());
        if (!part.isEmpty())
            widget->render(&m_underlay, part.topLeft() - place, QRegion(part), flags);
    };
    QList<QWidget *> ancestors;
    // Prepending leaves the list ordered from the top-level window down to the direct parent.
    for (QWidget *up = parentWidget(); up; up = up->parentWidget())
        ancestors.prepend(up);
    // From the window down: each ancestor alone, then its children stacked
    // below the next ancestor (the card's shadow) with theirs.
    for (qsizetype i = 0; i < ancestors.size(); ++i) {
        // Empty flags draw the ancestor alone, without its children or a window background.
        drawPart(ancestors[i], {});
        // Qt keeps children in stacking order, so siblings listed before the next ancestor, or
        // before this input at the last level, are the ones under it.
        const QObject *next = i + 1 < ancestors.size() ? static_cast<QObject *>(ancestors[i + 1]) : this;
        for (QObject *child : ancestors[i]->children()) {
            if (child == next)
                break;
            auto *below = qobject_cast<QWidget *>(child);
            // Separate windows and hidden widgets are not part of what shows beneath the input.
            if (below && !below->isWindow() && !below->isHidden())
                drawPart(below, QWidget::DrawChildren);
        }
    }
    // The field as an empty QLineEdit with the style sheet draws it.
    QLineEdit field;
    field.setStyleSheet(m_fieldStyleSheet);
    field.setFont(font());
    // Font, alignment and direction are copied so the placeholder falls where the real text would.
    field.setAlignment(alignment());
    field.setLayoutDirection(layoutDirection());
    if (withPlaceholder)
        field.setPlaceholderText(m_placeholder);
    field.resize(size());
    field.render(&m_underlay, QPoint(), QRegion(rect()), QWidget::RenderFlags());
}

void ReadyInput::paintEvent(QPaintEvent *event)
{
    const qreal dpr = devicePixelRatioF();
    // The placeholder shows only with no text, no composition in progress and a non-empty
    // placeholder.
    const bool withPlaceholder = displayText().isEmpty() && !m_composing && !m_placeholder.isEmpty();
    // Each condition that alters what the underlay must hold forces a new one; otherwise the
    // cached image is reused.
    if (m_underlay.size() != (QSizeF(size()) * dpr).toSize() || !qFuzzyCompare(m_underlay.devicePixelRatio(), dpr) ||
        m_underlayPlace != mapTo(window(), QPoint()) || m_underlayShowsPlaceholder != withPlaceholder)
        drawUnderlay(withPlaceholder);
    {
        QPainter painter(this);
        // Source copies the underlay with its alpha instead of blending it over earlier contents.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &r : event->region())
            painter.drawImage(r, m_underlay, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
    }
    // The scope above has already ended this painter, so the base class opens its own to draw the
    // text and cursor on top.
    QLineEdit::paintEvent(event);
}
