// Start-up of the real executable to its event loop: QUILLFEN_EXIT_AFTER_LAUNCH
// makes it quit as soon as the loop has run the launch sequence. Once without
// a reporting address (the crash reporter does not start) and once with one on
// 127.0.0.1 where nothing listens, so the reporter's start, its session files
// and its transport's attempt are in the figure.
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace
{

void startupToEventLoop(benchmark::State &state, bool withCrashReporter)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    // The one-copy lock of its own: a Quillfen the user runs must not make
    // every launch here a second copy that exits at once.
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUILLFEN_EXIT_AFTER_LAUNCH", "1");
    env.remove("QUILLFEN_BUG_REPORTING_ADDRESS");
    if (withCrashReporter) {
        // A port that was free a moment ago: the reports are refused at once.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        env.insert("QUILLFEN_BUG_REPORTING_ADDRESS",
                   QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:%1/1").arg(port));
    }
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
BENCHMARK_CAPTURE(startupToEventLoop, withoutCrashReporter, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(startupToEventLoop, withCrashReporter, true)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
