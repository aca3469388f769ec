// Reading the closeout screen's two board inputs.
#include "sync/KanbanBoardAddress.h"

#include <gtest/gtest.h>

using KanbanBoardAddress::BoardIdentity;

// Input is trimmed of surrounding whitespace, and an upper-case scheme comes back lower-case. No
// input at all gives the stored address. An empty or blank string, a string without a scheme, a
// scheme other than http or https, and a scheme without a host all give nothing. A bracketed IPv6
// host keeps its brackets and port.
TEST(BoardAddress, BaseAddressIsAnHttpOrHttpsAddressWithAHostPathIncluded)
{
    // Only a missing input (std::nullopt) falls back to this address. An empty string is still
    // input, and it fails.
    const QUrl stored("https://stored.example/");
    struct Case {
        std::optional<QString> input;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {std::nullopt, "https://stored.example/"},
        {QString("  http://boards.example:8080/team/ \n"), "http://boards.example:8080/team/"},
        {QString(""), std::nullopt},
        {QString(" \t "), std::nullopt},
        {QString("boards.example"), std::nullopt},
        {QString("ftp://boards.example"), std::nullopt},
        {QString("HTTPS://boards.example"), "https://boards.example"},
        {QString("https://"), std::nullopt},
        {QString("https://[::1]:8443"), "https://[::1]:8443"},
    };
    for (const Case &c : cases) {
        const auto url = KanbanBoardAddress::parsedBaseURL(c.input, stored);
        SCOPED_TRACE(c.input.value_or("(no input)").toStdString());
        // Presence is compared first, so a mismatch stops the case before *c.expected could be
        // read while empty.
        ASSERT_EQ(bool(url), bool(c.expected));
        if (url) {
            EXPECT_EQ(url->toString(), *c.expected);
        }
    }
    // The default server uses https and has no path of its own.
    EXPECT_EQ(KanbanBoardAddress::defaultBoardServer().scheme(), "https");
    EXPECT_TRUE(KanbanBoardAddress::defaultBoardServer().path().isEmpty());
}

// A page address gives its scheme, host and port as the base, and the segment after /board/ as the
// key, percent-decoded ("a%20b" becomes "a b"). An /api/boards/ address is not a page and is
// refused. Text without a scheme is a bare key or a relative path. Its key is the segment after
// board/, or else its only non-empty segment, and its base is the typed base.
TEST(BoardAddress, BoardIdentityFromAPageAddressOrABareKey)
{
    // The doubled trailing slash shows that the base in each expected identity loses every
    // trailing slash.
    const QUrl base("http://typed.example:9000/base//");
    struct Case {
        QString input;
        std::optional<BoardIdentity> expected;
    };
    const Case cases[] = {
        {"https://boards.example:8443/team/board/abc123/export",
         BoardIdentity{QUrl("https://boards.example:8443"), "abc123"}},
        {"http://boards.example/board/abc123", BoardIdentity{QUrl("http://boards.example"), "abc123"}},
        {"https://boards.example/api/boards/abc123", std::nullopt},
        {"ftp://boards.example/board/abc123", std::nullopt},
        {"https://boards.example/board/", std::nullopt},
        // An IPv6 host keeps its brackets, so the board can be joined.
        {"https://[::1]:8443/board/abc", BoardIdentity{QUrl("https://[::1]:8443"), "abc"}},
        {"https://boards.example/board/a%20b", BoardIdentity{QUrl("https://boards.example"), "a b"}},
        {"abc123", BoardIdentity{QUrl("http://typed.example:9000/base"), "abc123"}},
        {" /abc123/ ", BoardIdentity{QUrl("http://typed.example:9000/base"), "abc123"}},
        {"whatever/board/abc123/more", BoardIdentity{QUrl("http://typed.example:9000/base"), "abc123"}},
        {"whatever/board//", std::nullopt},
        {"", std::nullopt},
        {"  \n ", std::nullopt},
        {"///", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(KanbanBoardAddress::parsedBoardIdentity(c.input, base), c.expected);
    }
    // With no base, a bare key has no server and gives nothing. A full page address carries its
    // own server.
    EXPECT_FALSE(KanbanBoardAddress::parsedBoardIdentity("abc123", std::nullopt));
    EXPECT_TRUE(KanbanBoardAddress::parsedBoardIdentity("https://b.example/board/k", std::nullopt));
}

// Every trailing slash goes, even one that is the whole path, which leaves the bare origin. A path
// that has none is unchanged.
TEST(BoardAddress, DeletingTrailingSlash)
{
    EXPECT_EQ(KanbanBoardAddress::deletingTrailingSlash(QUrl("https://b.example/x///")), QUrl("https://b.example/x"));
    EXPECT_EQ(KanbanBoardAddress::deletingTrailingSlash(QUrl("https://b.example/")), QUrl("https://b.example"));
    EXPECT_EQ(KanbanBoardAddress::deletingTrailingSlash(QUrl("https://b.example/x")), QUrl("https://b.example/x"));
}
