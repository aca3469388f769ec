#include "platform/gui/StatusItem.h"

#include "platform/SystemLog.h"
#include "platform/gui/StatusNotifierItem.h"

#include <QAction>
#include <QCursor>
#include <QDBusServiceWatcher>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintDevice>
#include <QPainter>
#include <QStaticText>
#include <QSystemTrayIcon>
#include <QToolTip>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace
{

// Qt's Wayland platform has no XEmbed tray: an icon shown there finds none
// and only warns.
bool xembedTrayPossible()
{
    static const bool possible = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return possible;
}

bool showsTime(const StatusItem::Display &display)
{
    return display.remainingSeconds && !display.flow;
}

// The menus of a tree, the top one first.
QList<QMenu *> menuTree(QMenu *top)
{
    QList<QMenu *> menus{top};
    for (qsizetype i = 0; i < menus.size(); ++i) {
        const QList<QAction *> actions = menus[i]->actions();
        for (QAction *action : actions) {
            if (QMenu *sub = action->menu(); sub && !menus.contains(sub))
                menus.append(sub);
        }
    }
    return menus;
}

constexpr std::array<int, 2> iconSides{22, 44};

struct Canvas {
    QImage image;
    // The application font the fonts were made from.
    QFont base;
    std::array<QFont, 2> fonts;
    // Each digit laid out once: shaping a text costs more than the rest of
    // the picture, and in the last minute every second shows a new number.
    std::array<std::array<QStaticText, 10>, 2> digits;
    // What drawText() centres by: a laid out text's height is rounded up.
    std::array<qreal, 2> lineHeights{};
};

const QStaticText &laidOutDigit(Canvas &canvas, bool wide, int digit)
{
    QStaticText &laid = canvas.digits[wide][digit];
    if (laid.text().isEmpty()) {
        laid.setText(QString(QChar(u'0' + digit)));
        laid.setTextFormat(Qt::PlainText);
        laid.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.prepare(QTransform(), canvas.fonts[wide]);
    }
    return laid;
}

// Draws a number of digits centred on the icon, each digit at the place the
// shaped number puts it: a digit's advance is the same alone and in a number
// (a UI font does not kern digits against each other).
void drawNumber(QPainter &painter, Canvas &canvas, bool wide, const QString &text, int side)
{
    qreal width = 0;
    for (const QChar c : text)
        width += laidOutDigit(canvas, wide, c.digitValue()).size().width();
    QPointF at((side - width) / 2, (side - canvas.lineHeights[wide]) / 2);
    for (const QChar c : text) {
        const QStaticText &laid = laidOutDigit(canvas, wide, c.digitValue());
        painter.drawStaticText(at, laid);
        at.rx() += laid.size().width();
    }
}

QPainter &prepare(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    return painter;
}

// The disc under the number, drawn once per size and colour: an antialiased
// fill goes through the raster engine's thread pool, which costs more than
// copying the pixels at every tick of the last minute.
QImage disc(int side, const QColor &colour)
{
    static QHash<QPair<int, QRgb>, QImage> discs;
    const auto key = qMakePair(side, colour.rgba());
    auto it = discs.constFind(key);
    if (it == discs.constEnd()) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        prepare(painter).setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(0.5, 0.5, side - 1.0, side - 1.0));
        painter.end();
        it = discs.insert(key, image);
    }
    return *it;
}

// The icon an XEmbed tray paints. It offers the two pictures the item sends
// everywhere (22 and 44 pixels) and picks and scales between them as an icon
// of those two pixmaps would, but draws a picture only once it is asked for:
// a tray of 22-pixel icons never has the 44-pixel one drawn.
class StatusIconEngine : public QIconEngine
{
public:
    struct Pictures {
        QImage image;
        StatusItem::Display display;
        std::array<QPixmap, 2> drawn;
    };

    explicit StatusIconEngine(std::shared_ptr<Pictures> pictures) : m_pictures(std::move(pictures)) {}

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        return fitted(QSize(iconSides[pick(size)], iconSides[pick(size)]), size);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        if (mode != QIcon::Normal) {
            // Greyed or highlighted the way the style does it for any icon;
            // no tray asks for these.
            QIcon both;
            for (std::size_t i = 0; i < iconSides.size(); ++i)
                both.addPixmap(picture(i));
            return both.pixmap(size, mode, state);
        }
        const QPixmap &chosen = picture(pick(size));
        const QSize shown = fitted(chosen.size(), size);
        return shown == chosen.size() ? chosen : chosen.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPaintDevice *device = painter->device();
        const qreal dpr = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(rect.size() * dpr, mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(iconSides[0], iconSides[0]), QSize(iconSides[1], iconSides[1])};
    }

    QIconEngine *clone() const override { return new StatusIconEngine(m_pictures); }
    QString key() const override { return QStringLiteral("StatusIconEngine"); }

private:
    // The smaller picture that covers the size, or else the larger.
    static std::size_t pick(const QSize &size)
    {
        return qint64(size.width()) * size.height() <= iconSides[0] * iconSides[0] ? 0 : 1;
    }

    // Scaled down to fit, never up.
    static QSize fitted(QSize picture, const QSize &size)
    {
        if (picture.width() > size.width() || picture.height() > size.height())
            picture.scale(size, Qt::KeepAspectRatio);
        return picture;
    }

    const QPixmap &picture(std::size_t index)
    {
        QPixmap &drawn = m_pictures->drawn[index];
        if (drawn.isNull())
            drawn =
                QPixmap::fromImage(StatusItem::renderIcon(m_pictures->image, m_pictures->display, iconSides[index]));
        return drawn;
    }

    std::shared_ptr<Pictures> m_pictures;
};

} // namespace

StatusItem::StatusItem(QObject *parent) : StatusItem(QDBusConnection::sessionBus(), parent) {}

StatusItem::StatusItem(const QDBusConnection &sessionBus, QObject *parent) : QObject(parent), m_bus(sessionBus)
{
    if (StatusNotifierItem::watcherPresent(m_bus))
        useStatusNotifierItem();
    else
        useSystemTrayIcon();
    // The watcher comes and goes with the panel: one started after us, one
    // that restarts, one replaced by a panel of the older protocol.
    if (m_bus.isConnected()) {
        auto *watcher = new QDBusServiceWatcher(
            StatusNotifierItem::watcherService, m_bus,
            QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusItem::followWatcher);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &StatusItem::followWatcher);
    }
}

void StatusItem::followWatcher()
{
    // Asked anew: a quick restart may have brought the watcher back already.
    const bool present = StatusNotifierItem::watcherPresent(m_bus);
    if (present == (m_notifierItem != nullptr))
        return;
    if (present) {
        delete m_tray;
        m_tray = nullptr;
        useStatusNotifierItem();
    } else {
        // Off the bus, so that no host finds a stale item.
        delete m_notifierItem;
        m_notifierItem = nullptr;
        useSystemTrayIcon();
    }
    sendAll();
    if (present)
        emit switchedToStatusNotifierItem();
}

StatusItem::~StatusItem()
{
    // The item goes off the bus before the menu it exports.
    delete m_notifierItem;
    delete m_tray;
    delete m_menu.data();
}

void StatusItem::useStatusNotifierItem()
{
    // It registers again by itself whenever the watcher comes back.
    m_notifierItem = new StatusNotifierItem(m_bus, this);
    m_notifierItem->setHostMissingHandler([this] { reportMissingTray(); });
    m_notifierItem->setMenuRequestHandler([this](const QPoint &position) { popUpMenu(position); });
}

void StatusItem::useSystemTrayIcon()
{
    m_tray = new QSystemTrayIcon(this);
    // The tray's icon hands its tool tip event here before it shows the tip.
    m_tray->installEventFilter(this);
    // The right click opens the context menu by itself; the left click is ours.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            popUpMenu(QCursor::pos());
    });
}

// Everything the item shows, to a tray it has just moved to.
void StatusItem::sendAll()
{
    if (!m_icon.isNull())
        showIcon(m_iconDisplay);
    m_sentToolTip.clear();
    refreshToolTip();
    refreshLabel();
    if (m_menu)
        m_notifierItem ? m_notifierItem->setMenu(m_menu) : m_tray->setContextMenu(m_menu);
    if (m_notifierItem) {
        m_notifierItem->setActive(m_visible);
    } else {
        m_tray->setVisible(m_visible && xembedTrayPossible());
        if (m_visible && !QSystemTrayIcon::isSystemTrayAvailable())
            reportMissingTray();
    }
}

QString StatusItem::labelGuide()
{
    return QStringLiteral(" 00:00 paused");
}

QString StatusItem::noTrayMessage()
{
    return QStringLiteral("Quillfen: no system tray is running; the status item will appear when one starts");
}

QString StatusItem::shownLabel() const
{
    return m_notifierItem ? m_notifierItem->XAyatanaLabel() : QString();
}

void StatusItem::reportMissingTray()
{
    if (m_reportedMissingTray)
        return;
    m_reportedMissingTray = true;
    const QString line = noTrayMessage();
    SystemLog::warning(lcTray(), line);
    // The log echoes to a terminal only; the line belongs on standard error in any case.
    if (!isatty(STDERR_FILENO))
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

void StatusItem::showIcon(const Display &display)
{
    m_iconDisplay = display;
    auto pictures = std::make_shared<StatusIconEngine::Pictures>();
    pictures->image = m_image;
    pictures->display = display;
    if (m_notifierItem) {
        // The host picks the size from what is sent, so both are drawn.
        QList<QImage> images;
        for (std::size_t i = 0; i < iconSides.size(); ++i) {
            images.append(renderIcon(m_image, display, iconSides[i]));
            pictures->drawn[i] = QPixmap::fromImage(images.last());
        }
        m_notifierItem->setIconImages(images);
    }
    m_icon = QIcon(new StatusIconEngine(std::move(pictures)));
    if (m_tray)
        m_tray->setIcon(m_icon);
}

void StatusItem::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (visible && m_icon.isNull()) {
        // The plain picture first, so the item is there at once; the number
        // (which needs the fonts) follows from the event loop.
        showIcon({});
        m_iconKey = QString();
        QMetaObject::invokeMethod(this, &StatusItem::refreshIcon, Qt::QueuedConnection);
    } else if (visible) {
        refreshIcon();
    }
    if (m_tray) {
        m_tray->setVisible(visible && xembedTrayPossible());
        // Qt's XEmbed icon docks by itself once a tray starts.
        if (visible && !QSystemTrayIcon::isSystemTrayAvailable())
            reportMissingTray();
    } else {
        m_notifierItem->setActive(visible);
    }
}

void StatusItem::setImage(const QImage &image)
{
    m_image = image;
    m_iconKey = QStringLiteral("\x01"); // drawn anew whatever the title
    if (m_visible)
        refreshIcon();
}

void StatusItem::setDisplay(const Display &display)
{
    if (display == m_display)
        return;
    m_display = display;
    refreshIcon();
    refreshToolTip();
    refreshLabel();
}

void StatusItem::setTitle(const QString &title)
{
    setDisplay({title, std::nullopt, false, false});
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
    const QString title = m_display.title.trimmed();
    if (!title.isEmpty())
        lines << title;
    // The value repeats the time that the title shows already.
    QStringList value = m_accessibilityValue.split(QStringLiteral(", "), Qt::SkipEmptyParts);
    value.removeIf([&title](const QString &part) { return !title.isEmpty() && title.contains(part); });
    if (!value.isEmpty())
        lines << value.join(QStringLiteral(", "));
    return lines.join(QLatin1Char('\n'));
}

void StatusItem::setMenu(QMenu *menu)
{
    if (m_menu != menu)
        delete m_menu.data();
    m_menu = menu;
    if (menu) {
        // Submenus may be added later: the tree is read each time it opens.
        auto watchTree = [this, menu] {
            for (QMenu *each : menuTree(menu)) {
                each->removeEventFilter(this);
                each->installEventFilter(this);
            }
        };
        watchTree();
        connect(menu, &QMenu::aboutToShow, this, watchTree);
    }
    if (m_tray)
        m_tray->setContextMenu(menu);
    else
        m_notifierItem->setMenu(menu);
}

QMenu *StatusItem::menu() const
{
    return m_menu.data();
}

void StatusItem::popUpMenu(const QPoint &position)
{
    if (m_menu && !m_menu->isVisible())
        m_menu->popup(position);
}

bool StatusItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tray && event->type() == QEvent::ToolTip) {
        if (m_toolTipStale)
            sendToolTip();
        return false;
    }
    // A QMenu that is open takes the keyboard and matches its actions'
    // shortcuts against no window, so they are matched here.
    if (event->type() == QEvent::KeyPress && m_menu) {
        auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            const QKeySequence keys(QKeyCombination(modifiers, Qt::Key(key->key())));
            if (menuShortcut(m_menu, keys))
                return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool StatusItem::menuShortcut(QMenu *menu, const QKeySequence &keys)
{
    const QList<QMenu *> menus = menuTree(menu);
    for (QMenu *each : menus) {
        const QList<QAction *> actions = each->actions();
        for (QAction *action : actions) {
            if (action->menu() || !action->isEnabled() || !action->isVisible())
                continue;
            if (action->shortcut().matches(keys) != QKeySequence::ExactMatch)
                continue;
            // Closed first, as a click on the item closes it.
            for (QMenu *open : menus)
                open->close();
            action->trigger();
            return true;
        }
    }
    return false;
}

QString StatusItem::iconText(const Display &display)
{
    if (!showsTime(display))
        return {};
    const int seconds = std::max(*display.remainingSeconds, 0);
    return seconds >= 60 ? QString::number(seconds / 60) : QString::number(seconds);
}

QImage StatusItem::renderIcon(const QImage &image, const Display &display, int side)
{
    const QString text = iconText(display);
    const QRectF frame(0.5, 0.5, side - 1.0, side - 1.0);

    if (text.isEmpty()) {
        QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        prepare(painter);
        if (!image.isNull()) {
            if (display.paused)
                painter.setOpacity(0.5);
            painter.drawImage(frame, image);
        } else {
            painter.setPen(QPen(QColor(0x30, 0xb0, 0xc7), side / 8.0));
            painter.drawEllipse(frame.adjusted(side / 8.0, side / 8.0, -side / 8.0, -side / 8.0));
        }
        return icon;
    }

    // A filled disc with the number: readable on light and dark panels alike.
    const bool lastMinute = *display.remainingSeconds < 60;
    const QColor colour = display.paused ? QColor(0x7a, 0x7f, 0x86)
                          : lastMinute   ? QColor(0xe0, 0x5a, 0x3c)
                                         : QColor(0x1f, 0x8f, 0xa6);
    const QImage under = disc(side, colour);
    // Drawn on a kept canvas: a fresh image makes and frees a paint engine
    // at every tick. The fonts are kept with it, so their engines are looked
    // up once.
    static QHash<int, Canvas> canvases;
    Canvas &canvas = canvases[side];
    const bool wide = text.size() >= 3;
    if (canvas.image.isNull() || canvas.base != QFont()) {
        canvas.image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        canvas.base = QFont();
        for (const bool three : {false, true}) {
            QFont &font = canvas.fonts[three];
            font = QFont();
            font.setBold(true);
            font.setPixelSize(three ? side * 0.42 : side * 0.58);
            font.setLetterSpacing(QFont::PercentageSpacing, three ? 90 : 96);
            canvas.lineHeights[three] = QFontMetricsF(font).height();
        }
        canvas.digits = {};
    }
    std::memcpy(canvas.image.bits(), under.constBits(), size_t(under.sizeInBytes()));
    QPainter painter(&canvas.image);
    prepare(painter);
    painter.setFont(canvas.fonts[wide]);
    painter.setPen(Qt::white);
    // Centred as drawText() centres it.
    drawNumber(painter, canvas, wide, text, side);
    painter.end();
    return canvas.image.copy();
}

void StatusItem::refreshIcon()
{
    // Only a change of the picture is drawn and sent to the tray.
    const QString text = iconText(m_display);
    const QString key = text + (m_display.paused ? QStringLiteral("|p") : QString()) +
                        (!text.isEmpty() && *m_display.remainingSeconds >= 60 ? QStringLiteral("|m") : QString());
    if (key == m_iconKey || !m_visible)
        return;
    m_iconKey = key;
    ++m_iconRenders;
    showIcon(m_display);
}

void StatusItem::refreshToolTip()
{
    // An XEmbed tray shows the tool tip only while the pointer rests on the
    // icon: it gets the text then, or at once while the tip is up, rather
    // than at every second.
    if (m_tray && !(QToolTip::isVisible() && QToolTip::text() == m_sentToolTip)) {
        m_toolTipStale = true;
        return;
    }
    sendToolTip();
}

void StatusItem::sendToolTip()
{
    m_toolTipStale = false;
    const QString tip = shownToolTip();
    if (tip == m_sentToolTip)
        return;
    const QString shown = m_sentToolTip;
    m_sentToolTip = tip;
    if (m_tray) {
        m_tray->setToolTip(tip);
        // A tool tip already up keeps its text unless it is given the new one.
        if (QToolTip::isVisible() && QToolTip::text() == shown)
            QToolTip::showText(QCursor::pos(), tip);
    } else {
        // The host shows the first line as the tool tip's heading.
        const qsizetype newline = tip.indexOf(QLatin1Char('\n'));
        m_notifierItem->setToolTip(tip.left(newline), newline < 0 ? QString() : tip.mid(newline + 1));
    }
}

void StatusItem::refreshLabel()
{
    if (m_notifierItem)
        m_notifierItem->setLabel(m_display.title, labelGuide());
}
