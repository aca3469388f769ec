#pragma once

#include <QString>
#include <QStringView>

// The two character classes of the board format. Blanks: space, tab and the
// other Unicode space separators. White space and line breaks: the blanks plus
// LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
namespace KanbanText
{

constexpr bool isLineBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

constexpr bool isBlank(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || c == u'\t';
    // General category Zs.
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

constexpr bool isWhitespaceOrLineBreak(char16_t c)
{
    return isBlank(c) || isLineBreak(c);
}

// QStringView::trimmed() takes exactly the white space and line breaks off
// both ends; blanks only:
QStringView trimmedBlanks(QStringView text);
// Trimmed, split at white space and line breaks, joined with one blank, lower-cased.
QString normalized(QStringView text);
// Every line break becomes a blank, then both ends are trimmed.
QString cleanedLine(QStringView text);

} // namespace KanbanText
