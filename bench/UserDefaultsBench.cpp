/*
 * Times the SQLite-backed defaults store: reading an integer and a 64 KiB blob, single writes with
 * and without flush, a three-key apply, blob writes of 1 KiB and 1 MiB, and opening a store to
 * read one key. Each benchmark seeds a fresh store with 200 integer keys and a blob, so reads hit
 * a populated table.
 */
#include "platform/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

namespace
{

// dir is declared first so its path exists when defaults is built from it.
struct Store {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("bench.sqlite3"))};
    Store()
    {
        for (int i = 0; i < 200; ++i)
            defaults.setInteger(QStringLiteral("key.%1").arg(i), i);
        defaults.setData(QStringLiteral("blob"), QByteArray(64 * 1024, 'x'));
    }
};

void getInteger(benchmark::State &state)
{
    Store s;
    const QString key = QStringLiteral("key.100");
    for (auto _ : state)
        benchmark::DoNotOptimize(s.defaults.integer(key));
}
BENCHMARK(getInteger);

void getData64KiB(benchmark::State &state)
{
    Store s;
    const QString key = QStringLiteral("blob");
    for (auto _ : state)
        benchmark::DoNotOptimize(s.defaults.data(key));
}
BENCHMARK(getData64KiB);

void setInteger(benchmark::State &state)
{
    Store s;
    const QString key = QStringLiteral("key.100");
    // A rising value makes every write differ from the stored one.
    qint64 i = 0;
    for (auto _ : state)
        s.defaults.setInteger(key, ++i);
}
BENCHMARK(setInteger);

// The caller's cost above; this one is a write all the way to the database.
void setIntegerFlushed(benchmark::State &state)
{
    Store s;
    const QString key = QStringLiteral("key.100");
    qint64 i = 0;
    for (auto _ : state) {
        s.defaults.setInteger(key, ++i);
        s.defaults.flush();
    }
}
BENCHMARK(setIntegerFlushed);

// The stored interval: three keys in one transaction.
void applyThreeKeysFlushed(benchmark::State &state)
{
    Store s;
    qint64 i = 0;
    for (auto _ : state) {
        ++i;
        // The three changes go in one apply; i % 2 alternates the bool between iterations.
        s.defaults.apply(UserDefaults::Changes()
                             .setInteger(QStringLiteral("key.1"), i)
                             .setBool(QStringLiteral("key.2"), i % 2)
                             .setDouble(QStringLiteral("key.3"), double(i)));
        s.defaults.flush();
    }
}
BENCHMARK(applyThreeKeysFlushed);

void setData(benchmark::State &state)
{
    Store s;
    const QString key = QStringLiteral("blob");
    const QByteArray value(int(state.range(0)), 'y');
    for (auto _ : state)
        s.defaults.setData(key, value);
    // Reports bytes written as iterations times size, so the two sizes compare as throughput.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(setData)->Arg(1024)->Arg(1024 * 1024);

} // namespace

// A start reads the whole store before the tray item shows: once with the
// file to itself, once while another process's exclusive transaction keeps
// even readers out (the writer thread waits that out later).
void openAndRead(benchmark::State &state, bool locked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.sqlite3"));
    {
        // The seeding store is destroyed when this block ends, before the second connection opens
        // the file.
        UserDefaults defaults(path);
        for (int i = 0; i < 200; ++i)
            defaults.setInteger(QStringLiteral("key.%1").arg(i), i);
        defaults.setData(QStringLiteral("blob"), QByteArray(64 * 1024, 'x'));
    }
    sqlite3 *other = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &other);
    if (locked)
        sqlite3_exec(other, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        UserDefaults defaults(path);
        benchmark::DoNotOptimize(defaults.integer(QStringLiteral("key.100")));
    }
    // Closing the other connection ends its open transaction and releases the lock.
    sqlite3_close(other);
}
BENCHMARK_CAPTURE(openAndRead, alone, false)->Unit(benchmark::kMillisecond);
// Real time, because waiting out the lock costs wall-clock time rather than CPU.
BENCHMARK_CAPTURE(openAndRead, underExclusiveLock, true)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
