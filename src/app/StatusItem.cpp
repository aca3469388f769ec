/*
 * Wraps a tray icon that shows either a picture or, when the title starts with a time, a coloured
 * disc with the minutes, or the seconds when under a minute. The title's number, its paused state
 * and its whole-minute state form a key. refreshIcon redraws the icon at 22 and 44 pixels only
 * when that key changes while the item is visible. The tool tip joins the given tool tip, the
 * trimmed title and the accessibility value, one per line, and is sent only when it differs from
 * the current one. The item owns any menu it is given.
 */
#include "app/StatusItem.h"

#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QSystemTrayIcon>

namespace {

// For example, "12:00 paused" counts as paused and "12:00" does not.
bool titleIsPaused(const QString &title) { return title.endsWith(QLatin1String(" paused")); }

// A time of at least one minute; below it the icon counts the seconds.
bool showsWholeMinutes(const QString &title)
{
    // Leading zeros are allowed, but a non-zero digit must come before the colon: "05:00" matches,
    // while "0:45" and "00:45" do not.
    static const QRegularExpression minutes(QStringLiteral("^\\s*0*[1-9]\\d*:"));
    return minutes.match(title).hasMatch();
}

} // namespace

StatusItem::StatusItem(QObject *parent)
    : QObject(parent)
    , m_tray(new QSystemTrayIcon(this))
{
}

StatusItem::~StatusItem()
{
    delete m_tray;
    // The menu passed to setMenu is owned here and is deleted with the item.
    delete m_menu;
}

void StatusItem::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (visible && m_tray->icon().isNull()) {
        // The plain picture first, so the item is there at once; the number
        // (which needs the fonts) follows from the event loop.
        QIcon plain;
        // Two sizes let the tray pick a sharp pixmap on both normal and double-density panels.
        for (int side : {22, 44})
            plain.addPixmap(QPixmap::fromImage(renderIcon(m_image, QString(), side)));
        m_tray->setIcon(plain);
        // An empty key is what a title with no time, no pause and no whole minutes yields, and
        // that is exactly what the plain picture just drawn shows. Any other title makes the
        // queued refresh draw the icon.
        m_iconKey = QString();
        QMetaObject::invokeMethod(this, &StatusItem::refreshIcon, Qt::QueuedConnection);
    } else if (visible) {
        refreshIcon();
    }
    m_tray->setVisible(visible);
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
    // Empty parts are skipped, so the joined tip never contains blank lines.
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
    // Giving a new menu deletes the old one; giving the same menu again keeps it.
    if (m_menu != menu)
        delete m_menu;
    m_menu = menu;
    m_tray->setContextMenu(menu);
}

QString StatusItem::iconText(const QString &title)
{
    // Only the leading m:ss is read. "12:34" gives "12", "0:45" gives "45", and "0:05" gives "5"
    // because toInt drops the zero. A title without a leading time gives an empty string, and the
    // icon then falls back to the picture.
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
    // Inset by half a pixel on each side so the anti-aliased edge of the disc stays inside the
    // image.
    const QRectF frame(0.5, 0.5, side - 1.0, side - 1.0);

    if (text.isEmpty()) {
        if (!image.isNull()) {
            if (paused)
                painter.setOpacity(0.5);
            painter.drawImage(frame, image);
        } else {
            // With no picture, a ring is drawn with a pen width of side/8 and inset by the same
            // amount, which is 2.75 at 22 pixels.
            painter.setPen(QPen(QColor(0x30, 0xb0, 0xc7), side / 8.0));
            painter.drawEllipse(frame.adjusted(side / 8.0, side / 8.0, -side / 8.0, -side / 8.0));
        }
        return icon;
    }

    // A filled disc with the number: readable on light and dark panels alike.
    const bool lastMinute = !showsWholeMinutes(title);
    // Paused takes priority over the last minute; otherwise one colour is used below a minute and
    // another from a minute up.
    QColor disc = paused ? QColor(0x7a, 0x7f, 0x86) : lastMinute ? QColor(0xe0, 0x5a, 0x3c) : QColor(0x1f, 0x8f, 0xa6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(frame);
    QFont font;
    font.setBold(true);
    // Three or more digits get the smaller size. At 22 pixels, 22 × 0.42 = 9.24 becomes 9, while
    // two digits get 22 × 0.58 = 12.76, which becomes 12, since setPixelSize takes an int.
    font.setPixelSize(text.size() >= 3 ? side * 0.42 : side * 0.58);
    font.setLetterSpacing(QFont::PercentageSpacing, text.size() >= 3 ? 90 : 96);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, text);
    return icon;
}

QIcon StatusItem::icon() const { return m_tray->icon(); }

void StatusItem::refreshIcon()
{
    // Only a change of the picture is drawn and sent to the tray.
    const QString key = iconText(m_title) + (titleIsPaused(m_title) ? QStringLiteral("|p") : QString())
        + (showsWholeMinutes(m_title) ? QStringLiteral("|m") : QString());
    // A hidden item skips drawing but keeps its old key, so once it is shown again the new title
    // is compared against what was last drawn.
    if (key == m_iconKey || !m_visible)
        return;
    m_iconKey = key;
    // Counts the redraws that actually happen.
    ++m_iconRenders;
    QIcon icon;
    for (int side : {22, 44})
        icon.addPixmap(QPixmap::fromImage(renderIcon(m_image, m_title, side)));
    m_tray->setIcon(icon);
}

void StatusItem::refreshToolTip()
{
    const QString tip = shownToolTip();
    // Only a changed text is passed on to the tray.
    if (tip != m_tray->toolTip())
        m_tray->setToolTip(tip);
}
