#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QIcon;
class QMenu;

// One node of the menu tree a host reads: (ia{sv}av), the children being
// variants that hold nodes again.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};

struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};

struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;
using DBusMenuEventList = QList<DBusMenuEvent>;
using DBusMenuShortcut = QList<QStringList>;

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemKeys &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event);

Q_DECLARE_METATYPE(DBusMenuLayoutItem)
Q_DECLARE_METATYPE(DBusMenuItemProperties)
Q_DECLARE_METATYPE(DBusMenuItemKeys)
Q_DECLARE_METATYPE(DBusMenuEvent)

// Puts a QMenu on the bus as com.canonical.dbusmenu, for the tray hosts
// that draw the menu themselves. The menu's actions are read as they are;
// a change of an action or of a menu's list reaches the host once per turn
// of the event loop.
class DBusMenuExporter : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)
public:
    DBusMenuExporter(QMenu *menu, const QDBusConnection &connection, const QString &path, QObject *parent = nullptr);
    ~DBusMenuExporter() override;

    static void registerTypes();

    QString path() const { return m_path; }
    uint revision() const { return m_revision; }
    // The D-Bus properties of an action as the host sees them.
    static QVariantMap actionProperties(const QAction *action);
    // "Save _As" for "Save &As": the host reads "_" as the mnemonic mark.
    static QString dbusLabel(const QString &text);
    // A host draws no widgets: a QWidgetAction is hidden from it, and an
    // action may stand in for it there, hidden in the QMenu and shown to the
    // host. Set before the host first reads the action.
    static void setShownOnHost(QAction *action, bool shown);
    static bool isShownOnHost(const QAction *action);
    // Whether the host may open or click it.
    static bool isEnabledOnHost(const QAction *action);
    // The icon as the host draws it beside the label: PNG of 16 by 16 pixels.
    static QByteArray iconData(const QIcon &icon);

    uint Version() const { return 3; }
    QString TextDirection() const;
    QString Status() const { return QStringLiteral("normal"); }
    QStringList IconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayoutItem &layout);
    DBusMenuItemPropertiesList GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const DBusMenuEventList &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

signals:
    void ItemsPropertiesUpdated(const DBusMenuItemPropertiesList &updatedProps,
                                const DBusMenuItemKeysList &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int idFor(QAction *action);
    QAction *actionFor(int id) const;
    QMenu *menuFor(int id) const;
    void watchMenu(QMenu *menu);
    DBusMenuLayoutItem layoutOf(int id, int depth, const QStringList &names);
    QVariantMap propertiesOf(int id, const QStringList &names);
    bool handleEvent(int id, const QString &eventId);
    void scheduleFlush();
    void flush();

    QPointer<QMenu> m_menu;
    QDBusConnection m_connection;
    QString m_path;
    uint m_revision = 1;
    int m_nextId = 1;
    QHash<QAction *, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    // What the host was last given of each action, to send only changes.
    QHash<int, QVariantMap> m_sent;
    QSet<QMenu *> m_watched;
    QSet<int> m_changedIds;
    QSet<int> m_changedLayouts;
    bool m_flushQueued = false;
};
