/*
 * Keeps the board server address, the board key and the board page address as strings in a
 * user-defaults store and reads each one afresh on every call. A link generation counter, guarded
 * by a mutex, orders the user's own join and drop against replies from the server. Join and drop
 * raise the counter, and storeServerBoard writes only while the caller's generation still matches.
 * A caller should therefore read linkGeneration() before starting a request and pass that value
 * back with the reply.
 */
#include "kanban/KanbanSyncSettings.h"

#include "platform/UserDefaults.h"

KanbanSyncSettings &KanbanSyncSettings::shared()
{
    static KanbanSyncSettings instance(UserDefaults::standard());
    return instance;
}

KanbanSyncSettings::KanbanSyncSettings(UserDefaults &defaults) : m_defaults(defaults)
{
    m_defaults.expectKinds({{baseURLKey, UserDefaults::Kind::String},
                            {boardKeyKey, UserDefaults::Kind::String},
                            {boardURLKey, UserDefaults::Kind::String}});
}

std::optional<QUrl> KanbanSyncSettings::url(const QString &key) const
{
    const std::optional<QString> text = m_defaults.string(key);
    // A missing or empty value reads as no address. StrictMode makes text with disallowed
    // characters invalid, so a malformed stored value also reads as none.
    if (!text || text->isEmpty())
        return std::nullopt;
    QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> KanbanSyncSettings::baseURL() const
{
    return url(baseURLKey);
}

void KanbanSyncSettings::setBaseURL(const std::optional<QUrl> &url)
{
    if (url) {
        m_defaults.setString(baseURLKey, url->toString(QUrl::FullyEncoded));
        return;
    }
    m_defaults.remove(baseURLKey);
    m_defaults.remove(boardKeyKey);
    m_defaults.remove(boardURLKey);
}

QString KanbanSyncSettings::boardKey() const
{
    return m_defaults.string(boardKeyKey).value_or(QString());
}

std::optional<QUrl> KanbanSyncSettings::boardURL() const
{
    return url(boardURLKey);
}

void KanbanSyncSettings::setBoardURL(const std::optional<QUrl> &url)
{
    if (url)
        m_defaults.setString(boardURLKey, url->toString(QUrl::FullyEncoded));
    else
        m_defaults.remove(boardURLKey);
}

void KanbanSyncSettings::joinBoard(const QUrl &base, const QString &key, const QUrl &page)
{
    std::lock_guard lock(m_linkMutex);
    // The counter is raised under the same lock as the writes, so storeServerBoard never pairs an
    // old generation with half-written link values.
    ++m_linkGeneration;
    setBaseURL(base);
    m_defaults.setString(boardKeyKey, key);
    setBoardURL(page);
}

void KanbanSyncSettings::dropBoard()
{
    std::lock_guard lock(m_linkMutex);
    ++m_linkGeneration;
    m_defaults.remove(boardKeyKey);
    setBoardURL(std::nullopt);
}

quint64 KanbanSyncSettings::linkGeneration() const
{
    std::lock_guard lock(m_linkMutex);
    return m_linkGeneration;
}

bool KanbanSyncSettings::storeServerBoard(const QString &key, const QUrl &page, quint64 generation)
{
    std::lock_guard lock(m_linkMutex);
    // A mismatch means join or drop ran after the request began. For example, a reply carrying
    // generation 3 stores nothing once a join has raised the counter to 4.
    if (generation != m_linkGeneration)
        return false;
    m_defaults.setString(boardKeyKey, key);
    setBoardURL(page);
    return true;
}
