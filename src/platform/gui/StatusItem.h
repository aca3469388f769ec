#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <optional>

class QMenu;
class QSystemTrayIcon;
class StatusNotifierItem;

// The tray item. A tray icon is about 22 pixels square, so the icon carries
// what fits of the time (the minutes left, or the seconds in the last
// minute), and the tool tip carries the whole title and state. Where the
// session has a StatusNotifierWatcher the item is our own StatusNotifierItem,
// whose label beside the icon shows the whole title on the hosts that draw
// one; elsewhere it is a QSystemTrayIcon (the XEmbed trays). The item follows
// the watcher both ways: one that appears later (a panel started after us)
// takes the item over from the XEmbed icon, and while none is there (the
// panel restarts or is replaced) the item is the XEmbed icon again.
class StatusItem : public QObject
{
    Q_OBJECT
public:
    // What the item shows, as values: the title is the text, the rest decides
    // the icon's picture.
    struct Display {
        QString title;
        // The time left; none where the title carries no time (the break).
        std::optional<int> remainingSeconds;
        bool paused = false;
        // Flow mode hides the time: the icon shows the plain picture.
        bool flow = false;
        bool operator==(const Display &) const = default;
    };

    explicit StatusItem(QObject *parent = nullptr);
    explicit StatusItem(const QDBusConnection &sessionBus, QObject *parent = nullptr);
    ~StatusItem() override;

    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }

    // The picture the item is made from; a null image draws a plain ring.
    void setImage(const QImage &image);
    QImage image() const { return m_image; }

    void setDisplay(const Display &display);
    const Display &display() const { return m_display; }
    // A title that carries no time, such as the break's.
    void setTitle(const QString &title);
    QString title() const { return m_display.title; }

    void setAccessibilityLabel(const QString &label);
    QString accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityValue(const QString &value);
    QString accessibilityValue() const { return m_accessibilityValue; }

    void setToolTip(const QString &toolTip);
    // The tool tip shown: the base tool tip, the title and the state.
    QString shownToolTip() const;

    // The item owns its menu (a QMenu can have no QObject parent of ours).
    // While the menu is open, the shortcuts of its actions work.
    void setMenu(QMenu *menu);
    QMenu *menu() const;
    // Opens the menu at a point of the screen, as a click on the item does.
    void popUpMenu(const QPoint &position);

    // What the icon shows of the time: "24" for 24:59 left, "45" for 0:45,
    // empty in flow mode or without a time.
    static QString iconText(const Display &display);
    static QImage renderIcon(const QImage &image, const Display &display, int side);
    QIcon icon() const { return m_icon; }
    // How often the icon's picture has been drawn anew.
    int iconRenderCount() const { return m_iconRenders; }

    bool usesStatusNotifierItem() const { return m_notifierItem != nullptr; }
    // The text beside the icon (the title); empty on a tray without labels.
    QString shownLabel() const;
    // What the hosts size the label for, so it does not jump as it counts.
    static QString labelGuide();
    // The line written when no tray shows the item yet.
    static QString noTrayMessage();

signals:
    // A StatusNotifierWatcher came and the item moved from the XEmbed icon to it.
    void switchedToStatusNotifierItem();

private:
    void followWatcher();
    void useStatusNotifierItem();
    void useSystemTrayIcon();
    void sendAll();
    void showIcon(const Display &display);
    void refreshIcon();
    void refreshToolTip();
    void sendToolTip();
    void refreshLabel();
    void reportMissingTray();
    bool menuShortcut(QMenu *menu, const QKeySequence &keys);
    bool eventFilter(QObject *watched, QEvent *event) override;

    QDBusConnection m_bus;
    QSystemTrayIcon *m_tray = nullptr;
    StatusNotifierItem *m_notifierItem = nullptr;
    QIcon m_icon;
    // What m_icon was drawn for.
    Display m_iconDisplay;
    QString m_sentToolTip;
    // The tray has not been given the tool tip as it is now.
    bool m_toolTipStale = false;
    QPointer<QMenu> m_menu;
    QImage m_image;
    Display m_display;
    QString m_toolTip;
    QString m_accessibilityLabel;
    QString m_accessibilityValue;
    // What the icon shows now; "\x01" until it is first drawn.
    QString m_iconKey = QStringLiteral("\x01");
    int m_iconRenders = 0;
    bool m_visible = false;
    bool m_reportedMissingTray = false;
};
