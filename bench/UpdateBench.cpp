// How long the application takes to end when it is told to quit (SIGTERM)
// in each phase of an update run, and how much memory a run of a 1 GB
// release takes: the tests' stand-in application (update_runner) against the
// tests' release site on 127.0.0.1. A plain program; it prints its figures.
//
//   bench_update [runs per phase] [phase,phase,...]
//
// The phases: metadata, fast large download, signature, unpacking, alert
// open, 1 GB release.
// UPDATE_RUNNER names another stand-in to measure (another build's).
#include "UpdateTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace
{

// The single release path each Site serves; the checksum and signature are served at this path
// with ".sha256" and ".sig" appended.
const QString path = QStringLiteral("/releases/latest/download/Quillfen-linux-x86_64.tar.gz");

// Peaks in kB, only ever raised by sample, never lowered.
struct Memory {
    qint64 peakRssKb = 0;
    qint64 peakAnonKb = 0;
    qint64 peakFileKb = 0;
};

// Finds the line that starts with name and a colon and returns the first space-separated token
// after it, e.g. "VmHWM:   123456 kB" gives 123456; 0 when the field is absent.
qint64 statusField(const QByteArray &status, const QByteArray &name)
{
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Does nothing once the process and its /proc entry are gone. VmHWM is the kernel's own high-water
// mark, while RssAnon and RssFile are current values, so their peaks are only as high as the
// samples that caught them.
void sample(qint64 pid, Memory &memory)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray status = file.readAll();
    memory.peakRssKb = std::max(memory.peakRssKb, statusField(status, "VmHWM"));
    memory.peakAnonKb = std::max(memory.peakAnonKb, statusField(status, "RssAnon"));
    memory.peakFileKb = std::max(memory.peakFileKb, statusField(status, "RssFile"));
}

class Site
{
public:
    explicit Site(const QByteArray &archive)
    {
        m_server.set(path, {200, archive});
        // The checksum is served as a sha256sum-style line: the hex digest, two spaces, a name.
        m_server.set(path + QStringLiteral(".sha256"), {200, sha256Hex(archive) + "  x\n"});
        m_server.set(path + QStringLiteral(".sig"), {200, m_key.sign(archive)});
    }
    ReleaseServer &server() { return m_server; }
    // Positional arguments in the order the runner takes them: archive, checksum and signature
    // URLs, then the tmp, support and install folders under scratch, then the public key.
    QStringList arguments(const QString &scratch) const
    {
        return {m_server.url(path).toString(),
                m_server.url(path + QStringLiteral(".sha256")).toString(),
                m_server.url(path + QStringLiteral(".sig")).toString(),
                scratch + QStringLiteral("/tmp"),
                scratch + QStringLiteral("/support"),
                scratch + QStringLiteral("/opt/quillfen"),
                QString::fromLatin1(m_key.publicKeyBase64())};
    }

private:
    SigningKey m_key;
    ReleaseServer m_server;
};

// The caller owns the returned process. The install folder gets a release tree before the start;
// UPDATE_RUNNER, when set, replaces the built-in runner path, and the download cap is set to 8000
// MB, above the 4000 MB generated download.
QProcess *startRunner(Site &site, const QTemporaryDir &scratch)
{
    QDir().mkpath(scratch.filePath(QStringLiteral("tmp")));
    writeTree(scratch.filePath(QStringLiteral("opt/quillfen")), releaseTree(QString()));
    auto *runner = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("UPDATE_RUNNER_MAX_DOWNLOAD_MB"), QStringLiteral("8000"));
    runner->setProcessEnvironment(env);
    runner->start(qEnvironmentVariable("UPDATE_RUNNER", QStringLiteral(UPDATE_RUNNER)), site.arguments(scratch.path()));
    runner->waitForStarted();
    return runner;
}

// Polls every 5 ms; false once timeoutMs (two minutes by default) has passed without the condition
// holding.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// The swap scripts that a run under the folder started, so that none of them
// goes on in a folder that is about to go.
void stopSwapScripts(const QString &folder)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // entryList also lists non-numeric names such as "self"; toInt() > 0 keeps only process
        // folders. Only processes whose command line holds both this folder and "swap.sh" are
        // killed.
        if (entry.toInt() > 0 && cmdline.open(QIODevice::ReadOnly)) {
            const QByteArray line = cmdline.readAll();
            if (line.contains(QFile::encodeName(folder)) && line.contains("swap.sh"))
                ::kill(pid_t(entry.toInt()), SIGKILL);
        }
    }
}

// The unpacking phase is taken as begun once the first update workspace under tmp has a "mount"
// entry.
bool unpacking(const QTemporaryDir &scratch)
{
    const QStringList workspaces = updateWorkspaces(scratch.filePath(QStringLiteral("tmp")));
    return !workspaces.isEmpty() &&
           QFile::exists(scratch.filePath(QStringLiteral("tmp/") + workspaces.first() + QStringLiteral("/mount")));
}

// Milliseconds from SIGTERM to the process's end, -1 when it did not start
// the phase.
qint64 quitLatency(const QString &phase, Site &site)
{
    QTemporaryDir scratch;
    std::unique_ptr<QProcess> runner(startRunner(site, scratch));
    bool reached = false;
    if (phase == QLatin1String("alert open")) {
        reached = waitFor([&] {
            runner->waitForReadyRead(5);
            // Also ends the wait when the runner exits, so a run that never shows the alert does
            // not hold the poll for two minutes.
            return runner->readAllStandardOutput().contains("Update Ready") || runner->state() != QProcess::Running;
        });
    } else if (phase == QLatin1String("unpacking")) {
        reached = waitFor([&] { return unpacking(scratch); });
    } else {
        // The other phases are reached at their first request: metadata at the checksum, signature
        // at the signature, and any other name at the archive itself; the 300 ms that follow let
        // the runner get into that phase.
        const QString request = phase == QLatin1String("metadata")    ? path + QStringLiteral(".sha256")
                                : phase == QLatin1String("signature") ? path + QStringLiteral(".sig")
                                                                      : path;
        reached = waitFor([&] { return site.server().requests().count(request) > 0; });
        QThread::msleep(300);
    }
    // -1 when the phase was never reached or the runner had already ended, so it cannot be
    // mistaken for a time.
    if (!reached || runner->state() != QProcess::Running)
        return -1;
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(runner->processId()), SIGTERM);
    // If the runner outlives the 60 s wait, the figure is about 60 000 ms.
    runner->waitForFinished(60000);
    const qint64 elapsed = clock.elapsed();
    // Runs before scratch is removed at the end of this function.
    stopSwapScripts(scratch.path());
    return elapsed;
}

// The phases to measure: all unless named on the command line.
QStringList onlyPhases;

void measurePhase(const QString &phase, Site &site, int runs)
{
    if (!onlyPhases.isEmpty() && !onlyPhases.contains(phase))
        return;
    QList<qint64> times;
    for (int i = 0; i < runs; ++i)
        times << quitLatency(phase, site);
    // Sorted so the lowest and middle times read directly; any -1 runs sort first.
    std::sort(times.begin(), times.end());
    QStringList shown;
    for (qint64 t : times)
        shown << QString::number(t);
    std::printf("quit while %-22s ms: %s\n", qPrintable(phase), qPrintable(shown.join(QStringLiteral(", "))));
    std::fflush(stdout);
}

// A release of about 1 GB that does not compress: tar with gzip's stored
// blocks, made by Python's tarfile.
QByteArray gigabyteRelease(const QTemporaryDir &scratch)
{
    // compresslevel=0 stores the data uncompressed, so 16 random files of 64 MiB make the archive
    // about 1 GiB; the packaged binary only sleeps two seconds.
    const QString script =
        QStringLiteral("import io, os, tarfile, sys\n"
                       "out = sys.argv[1]\n"
                       "with tarfile.open(out, 'w:gz', compresslevel=0) as tar:\n"
                       "    def add(name, data, mode=0o644):\n"
                       "        info = tarfile.TarInfo(name); info.size = len(data); info.mode = mode\n"
                       "        tar.addfile(info, io.BytesIO(data))\n"
                       "    add('Quillfen/bin/quillfen', b'#!/bin/sh\\nexec sleep 2\\n', 0o755)\n"
                       "    add('Quillfen/share/quillfen/bundle-identifier', b'com.tallywick.app\\n')\n"
                       "    for i in range(16):\n"
                       "        add('Quillfen/share/quillfen/data-%d' % i, os.urandom(64 * 1024 * 1024))\n");
    const QString archive = scratch.filePath(QStringLiteral("large.tar.gz"));
    QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), script, archive});
    QFile file(archive);
    // An empty array when python3 failed or wrote nothing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void measureGigabyteRun()
{
    QTemporaryDir scratch;
    const QByteArray archive = gigabyteRelease(scratch);
    Site site(archive);
    QTemporaryDir runScratch;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProcess> runner(startRunner(site, runScratch));
    Memory memory;
    bool ready = false;
    // Samples memory about every 10 ms until "Update Ready" appears, the runner ends, or ten
    // minutes pass; the sample after the loop catches the last state.
    while (runner->state() == QProcess::Running && clock.elapsed() < 600000) {
        sample(runner->processId(), memory);
        runner->waitForReadyRead(10);
        if (runner->readAllStandardOutput().contains("Update Ready")) {
            ready = true;
            break;
        }
    }
    sample(runner->processId(), memory);
    const qint64 elapsed = clock.elapsed();
    stopSwapScripts(runScratch.path());
    // The runner is told to quit on its standard input rather than by signal.
    runner->write("quit\n");
    runner->waitForFinished(60000);
    std::printf("a %.0f MB release to \"Update Ready\"%s in %lld ms: peak RSS %lld MB "
                "(anonymous %lld MB, file-backed %lld MB)\n",
                double(archive.size()) / (1024 * 1024), ready ? "" : " (never ready)", elapsed, memory.peakRssKb / 1024,
                memory.peakAnonKb / 1024, memory.peakFileKb / 1024);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric first argument gives 0 from atoi, raised to 1; with no argument each phase
    // runs five times.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Names must match exactly, spaces included, e.g. "alert open,1 GB release".
    if (argc > 2)
        onlyPhases = QString::fromLocal8Bit(argv[2]).split(QLatin1Char(','));

    const QByteArray small = makeTarGz(releaseTree());
    {
        // Each phase has its own Site in its own block, so one phase's response overrides never
        // reach another.
        Site metadata(small);
        metadata.server().set(path + QStringLiteral(".sha256"), {200, {}, {}, true});
        measurePhase(QStringLiteral("metadata"), metadata, runs);
    }
    {
        Site download(small);
        ReleaseServer::File fast{200};
        // 4000 << 20 is 4 194 304 000 bytes, served in place of the small archive.
        fast.generated = qint64(4000) << 20;
        download.server().set(path, fast);
        measurePhase(QStringLiteral("fast large download"), download, runs);
    }
    {
        Site signature(small);
        signature.server().set(path + QStringLiteral(".sig"), {200, {}, {}, true});
        measurePhase(QStringLiteral("signature"), signature, runs);
    }
    {
        QList<TarEntry> tree = releaseTree();
        // Adds an entry of 2 << 30 = 2 147 483 648 bytes so that unpacking lasts long enough to be
        // caught.
        tree.append({QStringLiteral("Quillfen/share/quillfen/large"), {}, TarEntry::File, {}, 0644, qint64(2) << 30});
        Site unpack(makeTarGz(tree));
        measurePhase(QStringLiteral("unpacking"), unpack, runs);
    }
    {
        Site alert(small);
        measurePhase(QStringLiteral("alert open"), alert, runs);
    }
    // The gigabyte run happens only when no phases were named or it was named itself.
    if (onlyPhases.isEmpty() || onlyPhases.contains(QStringLiteral("1 GB release")))
        measureGigabyteRun();
    return 0;
}
