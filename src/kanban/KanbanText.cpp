#include "kanban/KanbanText.h"

namespace KanbanText {

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhitespaceOrLineBreak(text[begin].unicode()))
        ++begin;
    while (end > begin && isWhitespaceOrLineBreak(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QStringView trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin].unicode()))
        ++begin;
    while (end > begin && isBlank(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString normalized(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool pendingBlank = false;
    for (QChar c : text) {
        if (isWhitespaceOrLineBreak(c.unicode())) {
            pendingBlank = !out.isEmpty();
            continue;
        }
        if (pendingBlank) {
            out.append(u' ');
            pendingBlank = false;
        }
        out.append(c);
    }
    return out.toLower();
}

QString cleanedLine(QStringView text)
{
    const QStringView core = trimmed(text);
    QString out = core.toString();
    for (QChar &c : out) {
        if (isLineBreak(c.unicode()))
            c = u' ';
    }
    return out;
}

} // namespace KanbanText
