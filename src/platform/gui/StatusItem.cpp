#include "platform/gui/StatusItem.h"

#include "platform/gui/StatusNotifierItem.h"

#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QSystemTrayIcon>

namespace {

bool titleIsPaused(const QString &title) { return title.endsWith(QLatin1String(" paused")); }

// A time of at least one minute; below it the icon counts the seconds.
bool showsWholeMinutes(const QString &title)
{
    static const QRegularExpression minutes(QStringLiteral("^\\s*0*[1-9]\\d*:"));
    return minutes.match(title).hasMatch();
}

} // namespace

StatusItem::StatusItem(QObject *parent)
    : StatusItem(QDBusConnection::sessionBus(), parent)
{
}

StatusItem::StatusItem(const QDBusConnection &sessionBus, QObject *parent)
    : QObject(parent)
{
    if (StatusNotifierItem::watcherPresent(sessionBus))
        m_notifierItem = new StatusNotifierItem(sessionBus, this);
    else
        m_tray = new QSystemTrayIcon(this);
}

StatusItem::~StatusItem()
{
    // The item goes off the bus before the menu it exports.
    delete m_notifierItem;
    delete m_tray;
    delete m_menu;
}

QString StatusItem::labelGuide() { return QStringLiteral(" 00:00 paused"); }

QString StatusItem::shownLabel() const { return m_notifierItem ? m_notifierItem->XAyatanaLabel() : QString(); }

void StatusItem::showIcon(const QList<QImage> &images)
{
    QIcon icon;
    for (const QImage &image : images)
        icon.addPixmap(QPixmap::fromImage(image));
    m_icon = icon;
    if (m_tray)
        m_tray->setIcon(icon);
    else
        m_notifierItem->setIconImages(images);
}

void StatusItem::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (visible && m_icon.isNull()) {
        // The plain picture first, so the item is there at once; the number
        // (which needs the fonts) follows from the event loop.
        showIcon({renderIcon(m_image, QString(), 22), renderIcon(m_image, QString(), 44)});
        m_iconKey = QString();
        QMetaObject::invokeMethod(this, &StatusItem::refreshIcon, Qt::QueuedConnection);
    } else if (visible) {
        refreshIcon();
    }
    if (m_tray)
        m_tray->setVisible(visible);
    else
        m_notifierItem->setActive(visible);
}

void StatusItem::setImage(const QImage &image)
{
    m_image = image;
    m_iconKey = QStringLiteral("\x01"); // drawn anew whatever the title
    if (m_visible)
        refreshIcon();
}

void StatusItem::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    refreshIcon();
    refreshToolTip();
    refreshLabel();
}

void StatusItem::setAccessibilityLabel(const QString &label)
{
    m_accessibilityLabel = label;
    refreshToolTip();
}

void StatusItem::setAccessibilityValue(const QString &value)
{
    if (value == m_accessibilityValue)
        return;
    m_accessibilityValue = value;
    refreshToolTip();
}

void StatusItem::setToolTip(const QString &toolTip)
{
    m_toolTip = toolTip;
    refreshToolTip();
}

QString StatusItem::shownToolTip() const
{
    QStringList lines;
    if (!m_toolTip.isEmpty())
        lines << m_toolTip;
    if (!m_title.trimmed().isEmpty())
        lines << m_title.trimmed();
    if (!m_accessibilityValue.isEmpty())
        lines << m_accessibilityValue;
    return lines.join(QLatin1Char('\n'));
}

void StatusItem::setMenu(QMenu *menu)
{
    if (m_menu != menu)
        delete m_menu;
    m_menu = menu;
    if (m_tray)
        m_tray->setContextMenu(menu);
    else
        m_notifierItem->setMenu(menu);
}

QString StatusItem::iconText(const QString &title)
{
    static const QRegularExpression time(QStringLiteral("^\\s*(\\d+):(\\d\\d)"));
    const QRegularExpressionMatch match = time.match(title);
    if (!match.hasMatch())
        return {};
    const int minutes = match.captured(1).toInt();
    return minutes > 0 ? QString::number(minutes) : QString::number(match.captured(2).toInt());
}

QImage StatusItem::renderIcon(const QImage &image, const QString &title, int side)
{
    QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QString text = iconText(title);
    const bool paused = titleIsPaused(title);
    const QRectF frame(0.5, 0.5, side - 1.0, side - 1.0);

    if (text.isEmpty()) {
        if (!image.isNull()) {
            if (paused)
                painter.setOpacity(0.5);
            painter.drawImage(frame, image);
        } else {
            painter.setPen(QPen(QColor(0x30, 0xb0, 0xc7), side / 8.0));
            painter.drawEllipse(frame.adjusted(side / 8.0, side / 8.0, -side / 8.0, -side / 8.0));
        }
        return icon;
    }

    // A filled disc with the number: readable on light and dark panels alike.
    const bool lastMinute = !showsWholeMinutes(title);
    QColor disc = paused ? QColor(0x7a, 0x7f, 0x86) : lastMinute ? QColor(0xe0, 0x5a, 0x3c) : QColor(0x1f, 0x8f, 0xa6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(frame);
    QFont font;
    font.setBold(true);
    font.setPixelSize(text.size() >= 3 ? side * 0.42 : side * 0.58);
    font.setLetterSpacing(QFont::PercentageSpacing, text.size() >= 3 ? 90 : 96);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, text);
    return icon;
}

void StatusItem::refreshIcon()
{
    // Only a change of the picture is drawn and sent to the tray.
    const QString key = iconText(m_title) + (titleIsPaused(m_title) ? QStringLiteral("|p") : QString())
        + (showsWholeMinutes(m_title) ? QStringLiteral("|m") : QString());
    if (key == m_iconKey || !m_visible)
        return;
    m_iconKey = key;
    ++m_iconRenders;
    showIcon({renderIcon(m_image, m_title, 22), renderIcon(m_image, m_title, 44)});
}

void StatusItem::refreshToolTip()
{
    const QString tip = shownToolTip();
    if (tip == m_sentToolTip)
        return;
    m_sentToolTip = tip;
    if (m_tray) {
        m_tray->setToolTip(tip);
    } else {
        // The host shows the first line as the tool tip's heading.
        const qsizetype newline = tip.indexOf(QLatin1Char('\n'));
        m_notifierItem->setToolTip(tip.left(newline), newline < 0 ? QString() : tip.mid(newline + 1));
    }
}

void StatusItem::refreshLabel()
{
    if (m_notifierItem)
        m_notifierItem->setLabel(m_title, labelGuide());
}
