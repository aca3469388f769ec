// scripts/screenshots.sh, run for real (Xvfb, xcompmgr, tint2 and the
// application): none of the programs it starts writes into the caller's home.
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

QStringList filesUnder(const QString &path)
{
    QStringList files;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

TEST(ScreenshotsScript, EveryHelperRunsInTheThrowAwayHome)
{
    QTemporaryDir home;
    QTemporaryDir out;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    // libxkbcommon-x11 hands strndup() a keymap name without its NUL, which
    // the sanitizer's strict string checks take for an overflow.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    QProcess script;
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), {QStringLiteral(QUILLFEN_SOURCE_DIR "/scripts/screenshots.sh"), out.path(),
                                          QStringLiteral(QUILLFEN_EXECUTABLE)});
    ASSERT_TRUE(script.waitForStarted());
    // The tray's picture is taken once tint2 and the application run.
    const QString tray = out.filePath(QStringLiteral("01-tray.png"));
    const bool shot = waitUntil([&] { return QFileInfo::exists(tray) || script.state() != QProcess::Running; }, 90000);
    script.terminate();
    ASSERT_TRUE(script.waitForFinished(30000));
    const QByteArray log = script.readAll();
    ASSERT_TRUE(shot && QFileInfo::exists(tray)) << log.constData();
    EXPECT_EQ(filesUnder(home.path()), QStringList()) << log.constData();
}

} // namespace
