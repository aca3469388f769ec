// The real executable in the last minute of an interval, without a reporting
// address and without an update: the libraries of the crash transport and the
// updater stay out of its memory.
#include "platform/UserDefaults.h"
#include "settings/TimerPersistence.h"
#include "system/BugReporting.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file names of the shared objects mapped into the process.
QStringList mappedLibraries(qint64 pid)
{
    QStringList names;
    for (const QByteArray &line : readAll(QStringLiteral("/proc/%1/maps").arg(pid)).split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString name = QFileInfo(QString::fromUtf8(line.mid(slash))).fileName();
        if (name.contains(QLatin1String(".so")) && !names.contains(name))
            names << name;
    }
    return names;
}

} // namespace

TEST(LazyLibrariesProcess, AFreshStartMapsNeitherTheCrashTransportNorTheUpdater)
{
    QTemporaryDir home;
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    {
        // 58 seconds left: the last minute, with its overlays, runs from the start.
        UserDefaults defaults(home.filePath(QStringLiteral(".config/Quillfen/defaults.sqlite3")));
        TimerPersistence::save(defaults, 58, false, QDateTime::currentDateTimeUtc().addSecs(-(25 * 60 - 58)));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove(QString::fromLatin1(BugReporting::addressEnvironmentVariable));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(QUILLFEN_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted());
    // Up: its application object has loaded the platform plugin, and the
    // crash transport, had it an address, would have started.
    QElapsedTimer waited;
    waited.start();
    while (!mappedLibraries(app.processId()).contains(QStringLiteral("libqoffscreen.so")) && waited.elapsed() < 30000 &&
           !app.waitForFinished(50)) {
    }
    ASSERT_EQ(app.state(), QProcess::Running);
    ASSERT_TRUE(mappedLibraries(app.processId()).contains(QStringLiteral("libqoffscreen.so")));
    // Past the launch sequence, well into the last minute.
    EXPECT_FALSE(app.waitForFinished(2000));

    const QStringList mapped = mappedLibraries(app.processId());
    EXPECT_TRUE(mapped.contains(QStringLiteral("libc.so.6"))) << mapped.join(u' ').toStdString();
    // The files' own names: libdw.so.1 is libdw-0.188.so on disk.
    static const QRegularExpression lazy(QStringLiteral("^lib(curl|dw|elf|archive|crypto)[-.]"));
    EXPECT_EQ(mapped.filter(lazy).join(u' ').toStdString(), "") << mapped.join(u' ').toStdString();

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0);
}
