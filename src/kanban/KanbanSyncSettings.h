#pragma once

#include <QString>
#include <QUrl>

#include <mutex>
#include <optional>

class UserDefaults;

// Where the board server is, which board on it is this workday's board, and
// that board's web page. Every read goes to the user defaults afresh; safe
// from any thread.
class KanbanSyncSettings
{
public:
    static inline const QString baseURLKey = QStringLiteral("quillfen.kanban.baseURL");
    static inline const QString boardKeyKey = QStringLiteral("quillfen.kanban.boardKey");
    static inline const QString boardURLKey = QStringLiteral("quillfen.kanban.boardURL");

    static KanbanSyncSettings &shared();
    explicit KanbanSyncSettings(UserDefaults &defaults);

    UserDefaults &defaults() const { return m_defaults; }

    std::optional<QUrl> baseURL() const;
    // No address also forgets the board key and the board page address.
    void setBaseURL(const std::optional<QUrl> &url);
    // The joined or created board's key; empty when there is none.
    QString boardKey() const;
    std::optional<QUrl> boardURL() const;
    void setBoardURL(const std::optional<QUrl> &url);

    // The user's own links to a board: joining stores base, key and page,
    // dropping removes key and page. Each starts a new link generation, so
    // that the replies of requests started before it store nothing.
    void joinBoard(const QUrl &base, const QString &key, const QUrl &page);
    void dropBoard();
    quint64 linkGeneration() const;
    // A create's or replace's answer: stored only while the link is still of
    // `generation`; false, storing nothing, once the user has linked anew.
    bool storeServerBoard(const QString &key, const QUrl &page, quint64 generation);

private:
    std::optional<QUrl> url(const QString &key) const;

    UserDefaults &m_defaults;
    mutable std::mutex m_linkMutex;
    quint64 m_linkGeneration = 0;
};
