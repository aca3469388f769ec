/*
 * Serves a QMenu tree over D-Bus in the com.canonical.dbusmenu shape and keeps the host up to
 * date. Hosts pull the tree with GetLayout, GetGroupProperties and GetProperty. These hand each
 * action an id the first time it is seen (0 is the root menu), record in m_sent what the host was
 * given, and put every menu a layout walks under the event filter. The filter marks changed
 * actions and changed action lists. One queued flush per event-loop turn diffs the marked actions
 * against m_sent and emits ItemsPropertiesUpdated and LayoutUpdated. Clicks come back through
 * Event or EventGroup and trigger the action on a later turn.
 */
#include "platform/gui/DBusMenuExporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QWidgetAction>

namespace
{

const QString errorUnknownItem = QStringLiteral("Unknown menu item");
// Name of a dynamic property on the QAction; when it is set, it overrides the visibility the host
// is given.
const char *const shownOnHostProperty = "dbusmenuShownOnHost";

// Each key combination in the sequence becomes one list of names: modifiers first in Control, Alt,
// Shift, Super order, then the key. For example, Ctrl+Shift+S gives [["Control","Shift","S"]], and
// a two-chord sequence gives two such lists.
DBusMenuShortcut dbusShortcut(const QKeySequence &sequence)
{
    DBusMenuShortcut shortcut;
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination combination = sequence[i];
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        QStringList keys;
        if (modifiers & Qt::ControlModifier)
            keys << QStringLiteral("Control");
        if (modifiers & Qt::AltModifier)
            keys << QStringLiteral("Alt");
        if (modifiers & Qt::ShiftModifier)
            keys << QStringLiteral("Shift");
        if (modifiers & Qt::MetaModifier)
            keys << QStringLiteral("Super");
        keys << QKeySequence(combination.key()).toString(QKeySequence::PortableText);
        shortcut << keys;
    }
    return shortcut;
}

// An empty name list returns every property. Otherwise only the named properties that exist are
// kept, so unknown names drop out instead of failing.
QVariantMap filtered(const QVariantMap &properties, const QStringList &names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap result;
    for (const QString &name : names) {
        if (const auto it = properties.constFind(name); it != properties.constEnd())
            result.insert(name, *it);
    }
    return result;
}

} // namespace

// Each child is wrapped in a QDBusVariant holding a DBusMenuLayoutItem, so marshalling recurses
// through this same operator; that depends on the registration in registerTypes.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutItem &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

// A child may arrive as a raw QDBusArgument, as when read off the bus, or as a variant already
// holding a DBusMenuLayoutItem. Both cases are handled.
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // Clearing first keeps a reused item from appending to children it held before.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant variant;
        argument >> variant;
        DBusMenuLayoutItem child;
        const QVariant value = variant.variant();
        if (value.canConvert<QDBusArgument>())
            value.value<QDBusArgument>() >> child;
        else
            child = value.value<DBusMenuLayoutItem>();
        item.children << child;
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemKeys &item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

// Types are registered before the object is exported so the slots' custom argument types can be
// marshalled. A null menu is accepted, and then the root has properties but no children.
DBusMenuExporter::DBusMenuExporter(QMenu *menu, const QDBusConnection &connection, const QString &path, QObject *parent)
    : QObject(parent), m_menu(menu), m_connection(connection), m_path(path)
{
    registerTypes();
    if (menu)
        watchMenu(menu);
    m_connection.registerObject(m_path, this, QDBusConnection::ExportAllContents);
}

// Menus destroyed earlier have already left m_watched through watchMenu's destroyed handler, so
// only live menus lose the filter here.
DBusMenuExporter::~DBusMenuExporter()
{
    m_connection.unregisterObject(m_path);
    for (QMenu *menu : std::as_const(m_watched))
        menu->removeEventFilter(this);
}

void DBusMenuExporter::registerTypes()
{
    // A function-local static runs the registrations once per process, however many exporters are
    // built.
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<DBusMenuItemKeysList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        qDBusRegisterMetaType<DBusMenuShortcut>();
        // Signal and slot signatures name the lists by these aliases.
        qRegisterMetaType<DBusMenuItemPropertiesList>("DBusMenuItemPropertiesList");
        qRegisterMetaType<DBusMenuItemKeysList>("DBusMenuItemKeysList");
        qRegisterMetaType<DBusMenuEventList>("DBusMenuEventList");
        qRegisterMetaType<DBusMenuShortcut>("DBusMenuShortcut");
        return true;
    }();
    Q_UNUSED(registered);
}

// Examples: "Save &As" becomes "Save _As", "A && B" becomes "A & B", "snake_case" becomes
// "snake__case", and a lone "&" at the very end is dropped.
QString DBusMenuExporter::dbusLabel(const QString &text)
{
    QString label;
    label.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Literal underscores are doubled so the host does not read them as mnemonic marks.
        if (c == u'_') {
            label += QStringLiteral("__");
        } else if (c == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                label += u'&';
                ++i;
            } else if (i + 1 < text.size()) {
                label += u'_';
            }
        } else {
            label += c;
        }
    }
    return label;
}

void DBusMenuExporter::setShownOnHost(QAction *action, bool shown)
{
    action->setProperty(shownOnHostProperty, shown);
}

bool DBusMenuExporter::isShownOnHost(const QAction *action)
{
    const QVariant shown = action->property(shownOnHostProperty);
    if (shown.isValid())
        return shown.toBool();
    // Without the property, the host sees only visible actions that are not widget actions.
    return action->isVisible() && !qobject_cast<const QWidgetAction *>(action);
}

bool DBusMenuExporter::isEnabledOnHost(const QAction *action)
{
    // Only a hidden action that is still shown on the host needs the menu check; every other
    // action reports its own enabled state.
    if (action->isVisible() || !isShownOnHost(action))
        return action->isEnabled();
    // Qt disables every hidden action, the stand-ins too: a submenu's stands
    // as its menu is.
    const QMenu *menu = QMenu::menuInAction(action);
    return !menu || menu->isEnabled();
}

QByteArray DBusMenuExporter::iconData(const QIcon &icon)
{
    // An empty result makes actionProperties leave out icon-data altogether.
    if (icon.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(QSize(16, 16)).toImage().save(&buffer, "PNG");
    return png;
}

QVariantMap DBusMenuExporter::actionProperties(const QAction *action)
{
    QVariantMap properties;
    // Separators carry only their type and visibility.
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        properties.insert(QStringLiteral("visible"), isShownOnHost(action));
        return properties;
    }
    properties.insert(QStringLiteral("label"), dbusLabel(action->text()));
    properties.insert(QStringLiteral("enabled"), isEnabledOnHost(action));
    properties.insert(QStringLiteral("visible"), isShownOnHost(action));
    if (const QByteArray icon = iconData(action->icon()); !icon.isEmpty())
        properties.insert(QStringLiteral("icon-data"), icon);
    if (action->isCheckable()) {
        const QActionGroup *group = action->actionGroup();
        // A checkable action in a group with the Exclusive or ExclusiveOptional policy is drawn as
        // a radio item; an ungrouped action, or one in a None-policy group, gets a checkmark.
        const bool radio = group && group->exclusionPolicy() != QActionGroup::ExclusionPolicy::None;
        properties.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    // flush compares this key to tell when an action gains or loses its submenu.
    if (QMenu::menuInAction(action))
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    if (!action->shortcut().isEmpty())
        properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(dbusShortcut(action->shortcut())));
    return properties;
}

QString DBusMenuExporter::TextDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

// Ids start at 1 and only grow, because 0 is the root. An action keeps its id for its lifetime.
// When it is destroyed, all its bookkeeping is dropped, so its old id then reads as unknown and is
// never handed out again.
int DBusMenuExporter::idFor(QAction *action)
{
    if (const auto it = m_ids.constFind(action); it != m_ids.constEnd())
        return *it;
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    connect(action, &QObject::destroyed, this, [this, action, id] {
        m_ids.remove(action);
        m_actions.remove(id);
        m_sent.remove(id);
        m_changedIds.remove(id);
    });
    return id;
}

QAction *DBusMenuExporter::actionFor(int id) const
{
    return m_actions.value(id);
}

// Id 0 gives the root menu. Any other id gives that action's submenu, or null for a plain action
// or an unknown id.
QMenu *DBusMenuExporter::menuFor(int id) const
{
    if (id == 0)
        return m_menu;
    const QAction *action = actionFor(id);
    return action ? QMenu::menuInAction(action) : nullptr;
}

// The filter is installed once per menu, and the destroyed connection removes the menu from
// m_watched so the set keeps no pointer to a dead menu.
void DBusMenuExporter::watchMenu(QMenu *menu)
{
    if (m_watched.contains(menu))
        return;
    m_watched.insert(menu);
    menu->installEventFilter(this);
    connect(menu, &QObject::destroyed, this, [this, menu] { m_watched.remove(menu); });
}

// The root has only children-display, and an unknown id gives an empty map. For an action, the
// full unfiltered set is stored in m_sent, and flush diffs against that set later.
QVariantMap DBusMenuExporter::propertiesOf(int id, const QStringList &names)
{
    QVariantMap all;
    if (id == 0) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (const QAction *action = actionFor(id)) {
        all = actionProperties(action);
        m_sent.insert(id, all);
    }
    return filtered(all, names);
}

// A depth of -1 means unlimited, 0 means no children, and n means n levels. For example, depth 1
// from the root lists the root's actions with their properties, but each child is walked with
// depth 0 and so has no children of its own. Ids are assigned in walk order.
DBusMenuLayoutItem DBusMenuExporter::layoutOf(int id, int depth, const QStringList &names)
{
    DBusMenuLayoutItem item;
    item.id = id;
    item.properties = propertiesOf(id, names);
    QMenu *menu = menuFor(id);
    if (!menu || depth == 0)
        return item;
    watchMenu(menu);
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions)
        item.children << layoutOf(idFor(action), depth < 0 ? -1 : depth - 1, names);
    return item;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                 DBusMenuLayoutItem &layout)
{
    // For an unknown parent, a bus caller gets InvalidArgs; a local caller gets the revision with
    // layout left untouched.
    if (parentId != 0 && !actionFor(parentId)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, errorUnknownItem);
        return m_revision;
    }
    layout = layoutOf(parentId, recursionDepth, propertyNames);
    return m_revision;
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    DBusMenuItemPropertiesList result;
    // No ids asks for every item the host has been given.
    const QList<int> wanted = ids.isEmpty() ? m_actions.keys() : ids;
    for (int id : wanted) {
        // Ids that name no live action are skipped without an error.
        if (id != 0 && !actionFor(id))
            continue;
        result << DBusMenuItemProperties{id, propertiesOf(id, propertyNames)};
    }
    return result;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    // An unknown id or an unknown property name gives a bus caller InvalidArgs and a local caller
    // a 0 variant.
    if (id != 0 && !actionFor(id)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, errorUnknownItem);
        return QDBusVariant(QVariant(0));
    }
    const QVariantMap properties = propertiesOf(id, {name});
    if (!properties.contains(name)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Unknown property"));
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(properties.value(name));
}

// Returns false only for an id that names no live action. Event ids other than clicked and closed
// are accepted and ignored.
bool DBusMenuExporter::handleEvent(int id, const QString &eventId)
{
    if (id != 0 && !actionFor(id))
        return false;
    if (eventId == QLatin1String("clicked")) {
        // A QPointer, so the queued call sees null if the action is destroyed before it runs.
        QPointer<QAction> action = actionFor(id);
        // After the reply: what the action does may take a while or quit.
        if (action && isEnabledOnHost(action) && !QMenu::menuInAction(action))
            QMetaObject::invokeMethod(
                this,
                [action] {
                    // Checked again because the action's state may change between the reply and
                    // the queued call.
                    if (action && isEnabledOnHost(action))
                        action->trigger();
                },
                Qt::QueuedConnection);
    } else if (eventId == QLatin1String("closed")) {
        // Emitting the menu's own aboutToHide runs the code connected to it, as if the menu had
        // closed locally.
        if (QMenu *menu = menuFor(id))
            emit menu->aboutToHide();
    }
    return true;
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp)
{
    Q_UNUSED(data);
    Q_UNUSED(timestamp);
    if (!handleEvent(id, eventId) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, errorUnknownItem);
}

// The failed ids are returned, and an error is sent only when every event failed. For example,
// with 3 events of which 2 have unknown ids, those 2 come back with no error.
QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList &events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent &event : events) {
        if (!handleEvent(event.id, event.eventId))
            idErrors << event.id;
    }
    if (!events.isEmpty() && idErrors.size() == events.size() && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, errorUnknownItem);
    return idErrors;
}

bool DBusMenuExporter::AboutToShow(int id)
{
    // Emitting aboutToShow lets connected code rebuild the menu before the host reads it.
    QMenu *menu = menuFor(id);
    if (!menu) {
        if (id != 0 && !actionFor(id) && calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, errorUnknownItem);
        return false;
    }
    emit menu->aboutToShow();
    // What the menu changed on showing goes out before the reply.
    if (m_flushQueued)
        flush();
    return false;
}

// Unknown ids go into idErrors, while a plain action's id is skipped silently. A single flush
// follows after all the menus have been signalled.
QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    for (int id : ids) {
        QMenu *menu = menuFor(id);
        if (!menu) {
            if (id != 0 && !actionFor(id))
                idErrors << id;
            continue;
        }
        emit menu->aboutToShow();
    }
    if (m_flushQueued)
        flush();
    return {};
}

// Always returns false, so each menu still handles every event itself. ActionAdded and
// ActionRemoved mark the menu's list for resending, and ActionChanged marks the one action.
bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ActionAdded && type != QEvent::ActionRemoved && type != QEvent::ActionChanged &&
        type != QEvent::EnabledChange)
        return false;
    auto *menu = qobject_cast<QMenu *>(watched);
    if (!menu || !m_watched.contains(menu))
        return false;
    if (type == QEvent::EnabledChange) {
        // A hidden stand-in is as enabled as its menu, and Qt tells nothing
        // of a hidden action's change.
        if (const auto it = m_ids.constFind(menu->menuAction()); it != m_ids.constEnd()) {
            m_changedIds.insert(*it);
            scheduleFlush();
        }
        return false;
    }
    if (type == QEvent::ActionChanged) {
        QAction *action = static_cast<QActionEvent *>(event)->action();
        if (const auto it = m_ids.constFind(action); it != m_ids.constEnd()) {
            m_changedIds.insert(*it);
            scheduleFlush();
        }
        return false;
    }
    if (menu == m_menu) {
        m_changedLayouts.insert(0);
    } else if (const auto it = m_ids.constFind(menu->menuAction()); it != m_ids.constEnd()) {
        m_changedLayouts.insert(*it);
    } else {
        return false; // a menu the host has not been shown
    }
    scheduleFlush();
    return false;
}

// Only the first mark in a turn queues a flush; later marks join the same pending flush.
void DBusMenuExporter::scheduleFlush()
{
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, &DBusMenuExporter::flush, Qt::QueuedConnection);
}

void DBusMenuExporter::flush()
{
    // After AboutToShow has already flushed, the call still queued finds the flag cleared and does
    // nothing.
    if (!m_flushQueued)
        return;
    m_flushQueued = false;
    DBusMenuItemPropertiesList updated;
    DBusMenuItemKeysList removed;
    for (int id : std::as_const(m_changedIds)) {
        const QAction *action = actionFor(id);
        const auto sent = m_sent.find(id);
        if (!action || sent == m_sent.end())
            continue; // the host has not read it yet, so it reads it as it is
        const QVariantMap now = actionProperties(action);
        QVariantMap changed;
        for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
            // A key counts as changed when it is new or its value differs. A key that was sent but
            // is now absent, such as icon-data after the icon is cleared, goes into the removed
            // list.
            if (!sent->contains(it.key()) || sent->value(it.key()) != it.value())
                changed.insert(it.key(), it.value());
        }
        QStringList gone;
        for (auto it = sent->constBegin(); it != sent->constEnd(); ++it) {
            if (!now.contains(it.key()))
                gone << it.key();
        }
        // An action that gained or lost its submenu needs its layout sent again, not just its
        // properties.
        if (now.value(QStringLiteral("children-display")) != sent->value(QStringLiteral("children-display")))
            m_changedLayouts.insert(id);
        *sent = now;
        if (!changed.isEmpty())
            updated << DBusMenuItemProperties{id, changed};
        if (!gone.isEmpty())
            removed << DBusMenuItemKeys{id, gone};
    }
    m_changedIds.clear();
    if (!updated.isEmpty() || !removed.isEmpty())
        emit ItemsPropertiesUpdated(updated, removed);
    if (!m_changedLayouts.isEmpty()) {
        // A single changed layout is announced with its own id. Two or more collapse to 0, so the
        // host rereads from the root; for example, {0, 5} together give parent 0. Each
        // announcement raises the revision by one.
        const int parent = m_changedLayouts.size() == 1 ? *m_changedLayouts.constBegin() : 0;
        m_changedLayouts.clear();
        ++m_revision;
        emit LayoutUpdated(m_revision, parent);
    }
}
