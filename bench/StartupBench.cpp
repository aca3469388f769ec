// Start-up of the real executable to its event loop: QUILLFEN_EXIT_AFTER_LAUNCH
// makes it quit as soon as the loop has run the launch sequence.
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace
{

void startupToEventLoop(benchmark::State &state)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    // The one-copy lock of its own: a Quillfen the user runs must not make
    // every launch here a second copy that exits at once.
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUILLFEN_EXIT_AFTER_LAUNCH", "1");
    for (auto _ : state) {
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(QUILLFEN_EXECUTABLE), {});
        if (!app.waitForFinished(30000) || app.exitCode() != 0) {
            state.SkipWithError("quillfen did not start and quit");
            break;
        }
    }
}
BENCHMARK(startupToEventLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
