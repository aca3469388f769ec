#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;
class StatusNotifierItem;

// The tray item. A tray icon is about 22 pixels square, so the icon carries
// what fits of the title (the minutes left, or the seconds in the last
// minute), and the tool tip carries the whole title and state. Where the
// session has a StatusNotifierWatcher the item is our own StatusNotifierItem,
// whose label beside the icon shows the whole title on the hosts that draw
// one; elsewhere it is a QSystemTrayIcon (the XEmbed trays).
class StatusItem : public QObject {
    Q_OBJECT
public:
    explicit StatusItem(QObject *parent = nullptr);
    // The tray protocol is chosen once, from what is on this bus now.
    explicit StatusItem(const QDBusConnection &sessionBus, QObject *parent = nullptr);
    ~StatusItem() override;

    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }

    // The picture the item is made from; a null image draws a plain ring.
    void setImage(const QImage &image);
    QImage image() const { return m_image; }

    void setTitle(const QString &title);
    QString title() const { return m_title; }

    void setAccessibilityLabel(const QString &label);
    QString accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityValue(const QString &value);
    QString accessibilityValue() const { return m_accessibilityValue; }

    void setToolTip(const QString &toolTip);
    // The tool tip shown: the base tool tip, the title and the state.
    QString shownToolTip() const;

    // The item owns its menu (a QMenu can have no QObject parent of ours).
    void setMenu(QMenu *menu);
    QMenu *menu() const { return m_menu; }

    // What the icon shows of the title: "24" for " 24:59", "45" for " 00:45",
    // empty when the title carries no time.
    static QString iconText(const QString &title);
    static QImage renderIcon(const QImage &image, const QString &title, int side);
    QIcon icon() const { return m_icon; }
    // How often the icon's picture has been drawn anew.
    int iconRenderCount() const { return m_iconRenders; }

    bool usesStatusNotifierItem() const { return m_notifierItem != nullptr; }
    // The text beside the icon (the title); empty on a tray without labels.
    QString shownLabel() const;
    // What the hosts size the label for, so it does not jump as it counts.
    static QString labelGuide();

private:
    void showIcon(const QList<QImage> &images);
    void refreshIcon();
    void refreshToolTip();
    void refreshLabel();

    QSystemTrayIcon *m_tray = nullptr;
    StatusNotifierItem *m_notifierItem = nullptr;
    QIcon m_icon;
    QString m_sentToolTip;
    QMenu *m_menu = nullptr;
    QImage m_image;
    QString m_title;
    QString m_toolTip;
    QString m_accessibilityLabel;
    QString m_accessibilityValue;
    // What the icon shows now; "\x01" until it is first drawn.
    QString m_iconKey = QStringLiteral("\x01");
    int m_iconRenders = 0;
    bool m_visible = false;
};
