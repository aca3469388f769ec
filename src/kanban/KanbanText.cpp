/*
 * Trims and normalizes board text with the character classes from its header, working on single
 * UTF-16 code units.
 */
#include "kanban/KanbanText.h"

namespace KanbanText
{

QStringView trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // If the text is all blanks, begin reaches the end and the second loop does nothing, which
    // yields an empty view.
    while (begin < end && isBlank(text[begin].unicode()))
        ++begin;
    while (end > begin && isBlank(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString normalized(QStringView text)
{
    // Runs of white space collapse to at most one blank, so the output never outgrows the input
    // before lower-casing.
    QString out(text.size(), Qt::Uninitialized);
    QChar *const begin = out.data();
    QChar *p = begin;
    bool pendingBlank = false;
    bool ascii = true;
    for (QChar c : text) {
        char16_t u = c.unicode();
        if (isWhitespaceOrLineBreak(u)) {
            // A blank is pending only after a character has been written, and it is emitted only
            // before the next one, so "  A\tB \n" gives "a b".
            pendingBlank = p != begin;
            continue;
        }
        if (pendingBlank) {
            *p++ = u' ';
            pendingBlank = false;
        }
        if (u >= u'A' && u <= u'Z')
            u = char16_t(u + 32);
        else if (u >= 0x80)
            ascii = false;
        *p++ = u;
    }
    out.truncate(p - begin);
    // Lower-casing outside ASCII can change the length ("İ" becomes two units).
    return ascii ? out : std::move(out).toLower();
}

QString cleanedLine(QStringView text)
{
    // Trimming already strips the breaks at both ends, so only inner breaks become blanks.
    const QStringView core = text.trimmed();
    QString out = core.toString();
    for (QChar &c : out) {
        if (isLineBreak(c.unicode()))
            c = u' ';
    }
    return out;
}

} // namespace KanbanText
