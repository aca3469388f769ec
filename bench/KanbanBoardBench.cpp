/*
 * Times rendering, parsing and merging of the workday board Markdown at 1,000, 10,000 and 100,000
 * cards, each fitted to linear complexity. makeBoard builds a snapshot from a card count, a first
 * identity and a seed. Render and parse run on one board, while merge takes two boards that were
 * rendered and parsed back and whose identities overlap by half. The cold variants wipe the caches
 * before each timed call, with timing paused while they do.
 */
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanWorkdayMarkdown.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

// A fixed instant plus a random millisecond within one day, drawn from the board's seeded
// generator, so the same seed always gives the same dates.
QString dateNote(QStringView name, QRandomGenerator &random)
{
    const QDateTime d =
        QDateTime::fromMSecsSinceEpoch(1'770'000'000'000LL + qint64(random.bounded(86'400'000)), Qt::UTC);
    return KanbanCardMetadata::note(name, KanbanCardMetadata::dateText(d));
}

// The identity is name-based, so the same kind and number give the same identity on every board
// and in every run: kind "t" with number 7 is the same card on both boards.
QUuid uuidFor(const char *kind, int n)
{
    return QUuid::createUuidV5(QUuid(), QStringLiteral("%1-%2").arg(kind).arg(n));
}

// A day as the closeout writes it, scaled up: three task cards for each
// work-log card, with their visible notes and markers. `firstId` shifts the
// identities so that two boards share only part of their cards.
KanbanBoardSnapshot makeBoard(int cards, int firstId, quint32 seed)
{
    QRandomGenerator random(seed);
    KanbanBoardSnapshot board;
    // The column comes from i but the identity from n. For 1,000 cards with firstId 500, remote
    // card i = 0 has n = 500, which is local card i = 500; 500 % 4 = 0, so both are doing cards,
    // as holds for any offset that is a multiple of four.
    for (int i = 0; i < cards; ++i) {
        const int n = firstId + i;
        KanbanCard card;
        // Every fourth card is a work-log card in done, and it skips the task notes below.
        if (i % 4 == 3) {
            card.title = QStringLiteral("Reflection on interval %1 of the workday").arg(n);
            card.notes << QStringLiteral("25m completed at 9:05 AM")
                       << KanbanCardMetadata::note(u"entry-id", KanbanCardMetadata::uuidText(uuidFor("e", n)))
                       << dateNote(u"entry-date", random) << KanbanCardMetadata::entryDurationSecondsNote(1500)
                       << KanbanCardMetadata::entryCompletedNote(true);
            board.done << card;
            continue;
        }
        card.title = QStringLiteral("Task number %1: write the quarterly report").arg(n);
        card.notes << QStringLiteral("Created at 9:00 AM")
                   << KanbanCardMetadata::note(u"id", KanbanCardMetadata::uuidText(uuidFor("t", n)))
                   << dateNote(u"task-created-at", random) << dateNote(u"updated", random);
        switch (i % 4) {
        case 0:
            board.doing << card;
            break;
        case 1:
            card.notes << dateNote(u"task-completed-at", random);
            board.done << card;
            break;
        // Only i % 4 == 2 reaches here, since the i % 4 == 3 cards continued above.
        default:
            card.notes << dateNote(u"task-stopped-at", random);
            board.stopped << card;
            break;
        }
    }
    // The control's identities follow the seed, so two boards built with different seeds carry
    // different controls.
    KanbanControlState control;
    control.id = uuidFor("c", seed);
    control.deviceID = uuidFor("d", seed);
    control.issuedAt = QDateTime::fromMSecsSinceEpoch(1'770'000'000'000LL, Qt::UTC);
    control.workDurationSeconds = 1500;
    board.control = control;
    return board;
}

QString renderBoard(const KanbanBoardSnapshot &b)
{
    return KanbanWorkdayMarkdown::render(QStringLiteral("Quillfen Workday — 2026-03-09"), b.doing, b.done, b.stopped,
                                         b.control);
}

void BM_Render(benchmark::State &state)
{
    const KanbanBoardSnapshot board = makeBoard(int(state.range(0)), 0, 1);
    // The size is measured once, outside the loop, so it counts toward bytes per second without
    // being timed.
    const qint64 bytes = renderBoard(board).toUtf8().size();
    for (auto _ : state)
        benchmark::DoNotOptimize(renderBoard(board));
    state.SetBytesProcessed(state.iterations() * bytes);
    // N is the card count, which the linear complexity fit uses.
    state.SetComplexityN(state.range(0));
}

void BM_Parse(benchmark::State &state)
{
    const QString text = renderBoard(makeBoard(int(state.range(0)), 0, 1));
    const qint64 bytes = text.toUtf8().size();
    for (auto _ : state)
        benchmark::DoNotOptimize(KanbanWorkdayMarkdown::parse(text));
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetComplexityN(state.range(0));
}

// Two boards of N cards each that share half of their cards, read from their
// Markdown as the board client reads them.
void BM_Merge(benchmark::State &state)
{
    const int n = int(state.range(0));
    // Both boards are built outside the timing. remote starts at n / 2, so the two share half of
    // their identities, while their random dates differ because their seeds do.
    const KanbanBoardSnapshot local = KanbanWorkdayMarkdown::parse(renderBoard(makeBoard(n, 0, 1)));
    const KanbanBoardSnapshot remote = KanbanWorkdayMarkdown::parse(renderBoard(makeBoard(n, n / 2, 2)));
    for (auto _ : state)
        benchmark::DoNotOptimize(KanbanWorkdayMarkdown::merge(local, remote));
    state.SetComplexityN(n);
}

// The warm runs above keep a board of 10,000 cards (about 13 MB with its
// Markdown) in the 32 MB last-level cache, which one of 100,000 cards cannot
// be; these start every call from main memory, as a push does, so that the
// sizes compare work for work.
void evictCaches()
{
    // The buffer is static, so its 128 MB is allocated once. Writing one byte in every 64 touches
    // all of it, four times the size of the last-level cache.
    static std::vector<char> buffer(size_t(128) << 20);
    for (size_t i = 0; i < buffer.size(); i += 64)
        buffer[i] = char(buffer[i] + 1);
    benchmark::ClobberMemory();
}

void BM_RenderCold(benchmark::State &state)
{
    const KanbanBoardSnapshot board = makeBoard(int(state.range(0)), 0, 1);
    for (auto _ : state) {
        // Timing stops while the caches are wiped, so only the render from main memory is counted.
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        benchmark::DoNotOptimize(renderBoard(board));
    }
    state.SetComplexityN(state.range(0));
}

void BM_MergeCold(benchmark::State &state)
{
    const int n = int(state.range(0));
    const KanbanBoardSnapshot local = KanbanWorkdayMarkdown::parse(renderBoard(makeBoard(n, 0, 1)));
    const KanbanBoardSnapshot remote = KanbanWorkdayMarkdown::parse(renderBoard(makeBoard(n, n / 2, 2)));
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        benchmark::DoNotOptimize(KanbanWorkdayMarkdown::merge(local, remote));
    }
    state.SetComplexityN(n);
}

} // namespace

BENCHMARK(BM_Render)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_Parse)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_Merge)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK(BM_RenderCold)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_MergeCold)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
