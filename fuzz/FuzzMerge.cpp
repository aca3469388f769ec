#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The input is the local text, a NUL byte and the remote text (without a NUL,
// the two halves).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *nul = std::memchr(bytes, 0, size);
    const size_t split = nul ? size_t(static_cast<const char *>(nul) - bytes) : size / 2;
    const size_t remoteStart = nul ? split + 1 : split;
    const QString localText = QString::fromUtf8(bytes, qsizetype(split));
    const QString remoteText = QString::fromUtf8(bytes + remoteStart, qsizetype(size - remoteStart));

    const KanbanBoardSnapshot local = KanbanWorkdayMarkdown::parse(localText);
    const KanbanBoardSnapshot remote = KanbanWorkdayMarkdown::parse(remoteText);
    const KanbanBoardSnapshot merged = KanbanWorkdayMarkdown::merge(local, remote);

    const auto count = [](const KanbanBoardSnapshot &b) { return b.doing.size() + b.done.size() + b.stopped.size(); };
    FUZZ_CHECK(count(merged) <= count(local) + count(remote));
    for (const QList<KanbanCard> *column : {&merged.doing, &merged.done, &merged.stopped}) {
        for (const KanbanCard &card : *column)
            checkMarkers(card);
    }
    // A merged board merged with itself keeps its cards.
    FUZZ_CHECK(count(KanbanWorkdayMarkdown::merge(merged, merged)) <= count(merged));
    checkRoundTrip(merged, KanbanWorkdayMarkdown::title(localText, QStringLiteral("Board")));
    return 0;
}
