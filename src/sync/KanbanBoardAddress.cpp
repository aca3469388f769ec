/*
 * Reads the text of the board inputs into addresses. A base address must be http or https and have
 * a host. A board identity comes either from a full board page address, whose key is the path
 * segment after "board" and whose base is cut back to scheme, host and port, or from a bare key or
 * "/board/KEY" fragment paired with an already parsed base. Bases lose their trailing slashes so
 * that later path appends do not double them.
 */
#include "sync/KanbanBoardAddress.h"

#include <QStringList>

namespace
{

bool isWebScheme(const QString &scheme)
{
    return scheme == u"http" || scheme == u"https";
}

std::optional<QUrl> parsedURL(const QString &text)
{
    // StrictMode makes malformed text invalid rather than tolerated, so any bad input gives an
    // empty result here.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

QUrl KanbanBoardAddress::defaultBoardServer()
{
    // Fixed at build time (the QUILLFEN_DEFAULT_BOARD_SERVER cache variable).
    static const QUrl url(QStringLiteral(QUILLFEN_DEFAULT_BOARD_SERVER), QUrl::StrictMode);
    return url;
}

QUrl KanbanBoardAddress::deletingTrailingSlash(const QUrl &url)
{
    QString text = url.toString(QUrl::FullyEncoded);
    while (text.endsWith(u'/'))
        text.chop(1);
    return parsedURL(text).value_or(url);
}

std::optional<QUrl> KanbanBoardAddress::parsedBaseURL(const std::optional<QString> &inputText, const QUrl &fallback)
{
    // An absent input falls back to the stored or built-in address. An input that is present but
    // blank gives nothing and does not fall back.
    const QString text = inputText ? inputText->trimmed() : fallback.toString(QUrl::FullyEncoded);
    if (text.isEmpty())
        return std::nullopt;
    const auto url = parsedURL(text);
    if (!url || !isWebScheme(url->scheme()) || url->host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<KanbanBoardAddress::BoardIdentity>
KanbanBoardAddress::parsedBoardIdentity(const QString &inputText, const std::optional<QUrl> &base)
{
    const QString text = inputText.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Only text with both a scheme and a host is read as a full address. Text such as "abc" or
    // "/board/abc" has no host and falls through to the branch paired with `base`.
    if (const auto url = parsedURL(text); url && !url->scheme().isEmpty() && !url->host().isEmpty()) {
        if (!isWebScheme(url->scheme()))
            return std::nullopt;
        const QStringList components = url->path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
        const qsizetype board = components.indexOf(QStringLiteral("board"));
        // For example, the path "/app/board/K1/x" splits into [app, board, K1, x], so board is 1
        // and the key is "K1". A path that ends at "board" with nothing after it fails.
        if (board < 0 || board + 1 >= components.size())
            return std::nullopt;
        // Scheme, host and port only, any path before "board" dropped. QUrl
        // puts an IPv6 host back into its brackets.
        QUrl root;
        root.setScheme(url->scheme());
        root.setHost(url->host(QUrl::FullyEncoded), QUrl::StrictMode);
        root.setPort(url->port());
        if (!root.isValid() || root.host().isEmpty())
            return std::nullopt;
        // The key taken from a full address is percent-decoded. The key in the other branch is
        // used as typed.
        return BoardIdentity{deletingTrailingSlash(root), QUrl::fromPercentEncoding(components[board + 1].toUtf8())};
    }
    if (!base)
        return std::nullopt;
    QString key;
    const qsizetype at = text.indexOf(QStringLiteral("/board/"));
    if (at >= 0) {
        // Adding 7 skips the seven characters of "/board/". Only the first non-empty piece after
        // it is the key.
        const QStringList pieces = text.mid(at + 7).split(u'/', Qt::SkipEmptyParts);
        key = pieces.isEmpty() ? QString() : pieces.first();
    } else {
        key = text;
        while (key.startsWith(u'/'))
            key.remove(0, 1);
        while (key.endsWith(u'/'))
            key.chop(1);
    }
    if (key.isEmpty())
        return std::nullopt;
    return BoardIdentity{deletingTrailingSlash(*base), key};
}
