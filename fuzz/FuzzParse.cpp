/*
 * Fuzzes the workday Markdown reader. Arbitrary bytes are decoded as UTF-8 and parsed. The title,
 * given a fallback, must never come out empty, and every card's one-pass marker reading must agree
 * with the single readers. The parsed board must also survive being rendered and parsed again.
 */
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const KanbanBoardSnapshot board = KanbanWorkdayMarkdown::parse(text);
    const QString title = KanbanWorkdayMarkdown::title(text, QStringLiteral("fallback"));
    FUZZ_CHECK(!title.isEmpty());
    for (const QList<KanbanCard> *column : {&board.doing, &board.done, &board.stopped}) {
        for (const KanbanCard &card : *column) {
            checkMarkers(card);
            (void)KanbanCardMetadata::controlState(card.notes);
        }
    }
    checkRoundTrip(board, title);
    return 0;
}
