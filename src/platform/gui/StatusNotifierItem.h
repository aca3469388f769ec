#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class DBusMenuExporter;
class QMenu;

// One picture of an icon: width, height and ARGB32 pixels in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;

    static SniPixmap fromImage(const QImage &image);
};
using SniPixmapList = QList<SniPixmap>;

struct SniToolTip {
    QString iconName;
    SniPixmapList icon;
    QString title;
    QString text;
};

QDBusArgument &operator<<(QDBusArgument &argument, const SniPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, SniPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &toolTip);

Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)

// The tray item as org.kde.StatusNotifierItem on the session bus, with the
// text label beside the icon that the Ayatana hosts show. Everything a host
// reads is sent only when it changes; nothing runs between changes.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconThemePath READ IconThemePath)
    Q_PROPERTY(QString IconName READ IconName)
    Q_PROPERTY(SniPixmapList IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ OverlayIconName)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ OverlayIconPixmap)
    Q_PROPERTY(QString AttentionIconName READ AttentionIconName)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ AttentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ AttentionMovieName)
    Q_PROPERTY(SniToolTip ToolTip READ ToolTip)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)
    Q_PROPERTY(QString XAyatanaLabel READ XAyatanaLabel)
    Q_PROPERTY(QString XAyatanaLabelGuide READ XAyatanaLabelGuide)
public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
    static inline const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString itemPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString menuPath = QStringLiteral("/MenuBar");

    // Takes "org.kde.StatusNotifierItem-<pid>-<n>" on the bus and registers
    // with the watcher once one is there with a host.
    explicit StatusNotifierItem(const QDBusConnection &connection, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    static void registerTypes();
    // A watcher is on the bus: the tray speaks this protocol.
    static bool watcherPresent(const QDBusConnection &connection);

    QString serviceName() const { return m_service; }
    // The watcher has taken the item (the reply to the registration came back).
    bool isRegistered() const { return m_registered; }

    void setActive(bool active);
    void setIconImages(const QList<QImage> &images);
    void setToolTip(const QString &title, const QString &text);
    void setLabel(const QString &label, const QString &guide);
    void setMenu(QMenu *menu);
    // Plain callbacks, not signals: every signal of this object is on the bus.
    // The host asks for the menu at a point of the screen (a click on the item).
    void setMenuRequestHandler(std::function<void(const QPoint &)> handler) { m_menuRequested = std::move(handler); }
    // The watcher answered that no tray host is running.
    void setHostMissingHandler(std::function<void()> handler) { m_hostMissing = std::move(handler); }

    QString Category() const { return QStringLiteral("ApplicationStatus"); }
    QString Id() const { return QStringLiteral("quillfen"); }
    QString Title() const { return QStringLiteral("Quillfen"); }
    QString Status() const { return m_active ? QStringLiteral("Active") : QStringLiteral("Passive"); }
    int WindowId() const { return 0; }
    QString IconThemePath() const { return {}; }
    QString IconName() const { return {}; }
    SniPixmapList IconPixmap() const { return m_icon; }
    QString OverlayIconName() const { return {}; }
    SniPixmapList OverlayIconPixmap() const { return {}; }
    QString AttentionIconName() const { return {}; }
    SniPixmapList AttentionIconPixmap() const { return {}; }
    QString AttentionMovieName() const { return {}; }
    SniToolTip ToolTip() const { return m_toolTip; }
    // The menu is the whole of the item: a click opens it.
    bool ItemIsMenu() const { return true; }
    QDBusObjectPath Menu() const;
    QString XAyatanaLabel() const { return m_label; }
    QString XAyatanaLabelGuide() const { return m_labelGuide; }

public slots:
    void ContextMenu(int x, int y);
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString &orientation);

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);
    void XAyatanaNewLabel(const QString &label, const QString &guide);

private slots:
    void registerWithWatcher();

private:
    void askWatcherForHost();

    QDBusConnection m_connection;
    QString m_service;
    QPointer<QMenu> m_menu;
    DBusMenuExporter *m_menuExporter = nullptr;
    SniPixmapList m_icon;
    SniToolTip m_toolTip;
    QString m_label;
    QString m_labelGuide;
    bool m_active = false;
    bool m_registered = false;
    std::function<void(const QPoint &)> m_menuRequested;
    std::function<void()> m_hostMissing;
};
