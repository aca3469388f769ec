/*
 * Renders a board as Markdown and parses it back. Render sizes one buffer from a pass over all
 * cards, then appends the title, the three columns and the optional control column. Parse walks
 * the text line by line: it switches section on "## " headings, adds cards on "- " lines, and
 * attaches "> " notes to the last card of the current section. Control-column cards are collected
 * apart, and their notes are read as a control state. The long loops check the stop token every
 * 1024 items and return early.
 */
#include "kanban/KanbanWorkdayMarkdown.h"

#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanCardPrefetch.h"
#include "kanban/KanbanText.h"

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace
{

// A buffer this big is mostly mapped fresh from the kernel and given back when
// freed, so every one of its small pages would fault on its first write. Huge
// pages take one fault per 2 MB instead.
void adviseHugePages([[maybe_unused]] const QChar *data, [[maybe_unused]] qsizetype size)
{
#ifdef Q_OS_LINUX
    constexpr quintptr hugePage = quintptr(2) << 20;
    constexpr qsizetype minimumBytes = qsizetype(32) << 20;
    const qsizetype bytes = size * qsizetype(sizeof(QChar));
    if (bytes < minimumBytes)
        return;
    // Only whole 2 MB pages inside the buffer are advised. For example, 34 MB starting at 1 MB
    // gives begin 2 MB and end 34 MB, so 32 MB is advised.
    const quintptr begin = (quintptr(data) + hugePage - 1) & ~(hugePage - 1);
    const quintptr end = (quintptr(data) + quintptr(bytes)) & ~(hugePage - 1);
    if (begin < end)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Appends the cleaned text: every line break becomes a blank and both ends
// are trimmed, so a title or note can never start a line of its own.
void appendCleaned(QString &out, QStringView text)
{
    const QStringView core = text.trimmed();
    const qsizetype start = out.size();
    out.append(core);
    // The pointers are taken after the append, which may reallocate, and only the newly appended
    // part is scanned.
    QChar *p = out.data() + start;
    QChar *const end = out.data() + out.size();
    for (; p != end; ++p) {
        if (KanbanText::isLineBreak(p->unicode()))
            *p = u' ';
    }
}

enum class Section { none, doing, done, stopped, control };

Section sectionNamed(QStringView heading)
{
    // The heading is trimmed and lower-cased first, so " DONE " matches. Any unknown heading gives
    // none.
    const QString h = heading.trimmed().toString().toLower();
    if (h == u"doing")
        return Section::doing;
    if (h == u"done")
        return Section::done;
    if (h == u"stopped / abandoned" || h == u"stopped" || h == u"abandoned")
        return Section::stopped;
    if (h == u"quillfen sync" || h == u"sync")
        return Section::control;
    return Section::none;
}

bool isNoItems(QStringView title)
{
    const QStringView t = title.trimmed();
    // Lower-casing never shortens a text to less than half, so longer titles cannot match.
    if (t.size() > 16)
        return false;
    // For pure ASCII the case-insensitive compare avoids allocating a lower-cased copy.
    if (std::all_of(t.begin(), t.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return t.size() == 8 && t.compare(u"no items", Qt::CaseInsensitive) == 0;
    return t.toString().toLower() == u"no items";
}

// Calls f(line) for each line; every line-break character ends a line.
template <typename F> void forEachLine(QStringView text, F &&f)
{
    const QChar *begin = text.data();
    const QChar *const end = begin + text.size();
    const QChar *lineStart = begin;
    for (const QChar *p = begin; p != end; ++p) {
        if (KanbanText::isLineBreak(p->unicode())) {
            // A false return stops the walk. A CR LF pair yields an extra empty line between the
            // two characters, and every caller here ignores that line.
            if (!f(QStringView(lineStart, p)))
                return;
            lineStart = p + 1;
        }
    }
    // The text after the last break is always passed, even when it is empty, and its result is
    // ignored.
    f(QStringView(lineStart, end));
}

} // namespace

void KanbanWorkdayMarkdown::appendColumn(QStringView name, const QList<KanbanCard> &cards, QString &out,
                                         const std::stop_token &stop)
{
    out.append(u"## ").append(name).append(u'\n');
    // The placeholder is skipped by isNoItems on parse, so an empty column reads back as empty. A
    // card actually titled "no items", in any case, is dropped the same way.
    if (cards.isEmpty())
        out.append(u"- No items\n");
    for (qsizetype i = 0; i < cards.size(); ++i) {
        // On a stop the column is left without its remaining cards and without its closing blank
        // line.
        if ((i & 1023) == 1023 && stop.stop_requested())
            return;
        KanbanCardPrefetch::ahead(cards, i);
        const KanbanCard &card = cards[i];
        out.append(u"- ");
        appendCleaned(out, card.title);
        out.append(u'\n');
        for (const QString &n : card.notes) {
            out.append(u"  > ");
            appendCleaned(out, n);
            out.append(u'\n');
        }
    }
    out.append(u'\n');
}

void KanbanWorkdayMarkdown::appendControlColumn(const std::optional<KanbanControlState> &control, QString &out)
{
    if (!control)
        return;
    const auto line = [&out](QStringView name, QStringView value) {
        out.append(u"  > ").append(KanbanCardMetadata::note(name, value)).append(u'\n');
    };
    out.append(u"## Quillfen Sync\n- Cycle control\n");
    line(u"control-id", KanbanCardMetadata::uuidText(control->id));
    line(u"control-action", toText(control->action));
    line(u"control-issued-at", KanbanCardMetadata::dateText(control->issuedAt));
    line(u"control-device-id", KanbanCardMetadata::uuidText(control->deviceID));
    // With no cycle start, the note is written with an empty value.
    line(u"control-cycle-started-at",
         control->cycleStartedAt ? KanbanCardMetadata::dateText(*control->cycleStartedAt) : QString());
    line(u"control-work-duration-seconds", QString::number(control->workDurationSeconds));
    line(u"control-remaining-seconds", QString::number(control->remainingSeconds));
    line(u"control-paused", control->paused ? u"true" : u"false");
    out.append(u'\n');
}

QString KanbanWorkdayMarkdown::render(const QString &title, const QList<KanbanCard> &doing,
                                      const QList<KanbanCard> &done, const QList<KanbanCard> &stopped,
                                      const std::optional<KanbanControlState> &control, std::stop_token stop)
{
    // Each card adds 3 units for "- " and the newline, and each note adds 5 for "  > " and the
    // newline. The 128 units cover the headings, and 512 cover the control column. Cleaning only
    // trims, so the text rarely outgrows this; append grows it if it does.
    qsizetype estimate = title.size() + 128 + (control ? 512 : 0);
    for (const QList<KanbanCard> *cards : {&doing, &done, &stopped}) {
        for (qsizetype i = 0; i < cards->size(); ++i) {
            KanbanCardPrefetch::noteListAhead(*cards, i);
            const KanbanCard &card = (*cards)[i];
            estimate += card.title.size() + 3;
            for (const QString &n : card.notes)
                estimate += n.size() + 5;
        }
    }
    QString out;
    out.reserve(estimate);
    adviseHugePages(out.constData(), out.capacity());
    out.append(u"# ");
    appendCleaned(out, title);
    out.append(u"\n\n");
    appendColumn(u"Doing", doing, out, stop);
    appendColumn(u"Done", done, out, stop);
    appendColumn(u"Stopped / Abandoned", stopped, out, stop);
    appendControlColumn(control, out);
    return out;
}

bool KanbanWorkdayMarkdown::hasBoardLine(QStringView text)
{
    bool found = false;
    forEachLine(text, [&](QStringView line) {
        // Every line sets found afresh and the walk stops at the first true one. An unknown
        // heading, or a "# " line with only blanks after it, does not count.
        if (line.startsWith(u"## "))
            found = sectionNamed(line.sliced(3)) != Section::none;
        else if (line.startsWith(u"# "))
            found = !line.sliced(2).trimmed().isEmpty();
        return !found;
    });
    return found;
}

KanbanBoardSnapshot KanbanWorkdayMarkdown::parse(QStringView text, std::stop_token stop)
{
    KanbanBoardSnapshot board;
    QList<KanbanCard> controlCards;
    Section section = Section::none;

    const auto listFor = [&](Section s) -> QList<KanbanCard> * {
        switch (s) {
        case Section::doing:
            return &board.doing;
        case Section::done:
            return &board.done;
        case Section::stopped:
            return &board.stopped;
        case Section::control:
            return &controlCards;
        case Section::none:
            break;
        }
        return nullptr;
    };
    const auto appendCard = [&](QStringView title) {
        if (isNoItems(title))
            return;
        if (QList<KanbanCard> *list = listFor(section))
            list->append(KanbanCard{title.toString(), {}});
    };
    const auto appendNote = [&](QStringView note) {
        QList<KanbanCard> *list = listFor(section);
        if (list && !list->isEmpty())
            list->last().notes.append(note.toString());
    };

    qsizetype lines = 0;
    forEachLine(text, [&](QStringView line) {
        // On a stop the partial board is returned, and the control state is still read from the
        // control cards collected so far.
        if ((++lines & 1023) == 0 && stop.stop_requested())
            return false;
        if (line.startsWith(u"## ")) {
            // After an unknown heading the section is none, and its cards and notes are dropped
            // until the next known heading. The same holds for lines before any heading.
            section = sectionNamed(line.sliced(3));
        } else if (line.startsWith(u"- ")) {
            appendCard(line.sliced(2));
        } else {
            const QStringView t = KanbanText::trimmedBlanks(line);
            if (t.startsWith(u"> "))
                appendNote(t.sliced(2));
        }
        return true;
    });

    for (const KanbanCard &card : controlCards) {
        // Each readable control card replaces the one before it, so the last one in the text wins.
        if (auto state = KanbanCardMetadata::controlState(card.notes))
            board.control = std::move(state);
    }
    return board;
}

QString KanbanWorkdayMarkdown::title(QStringView text, const QString &fallback)
{
    QString found;
    forEachLine(text, [&](QStringView line) {
        if (!line.startsWith(u"# "))
            return true;
        const QStringView rest = line.sliced(2).trimmed();
        if (rest.isEmpty())
            return true;
        found = rest.toString();
        return false;
    });
    // found is set only from a non-blank title, so it stays null and the fallback is used when
    // there is no such line.
    return found.isNull() ? fallback : found;
}
