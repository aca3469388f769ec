// The login agent: an XDG autostart entry in the test's own config folder.
#include "system/LaunchAgent.h"
#include "settings/AppConfig.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{

QString autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString entryPath()
{
    return autostartFolder() + QStringLiteral("/com.quillfen.app.desktop");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// desktop-file-validate's verdict: empty when the file is valid.
QString validationErrors(const QString &path)
{
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    if (!validate.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not run");
    const QString output = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
    return validate.exitCode() == 0 && !output.contains(QLatin1String("error")) ? QString() : output;
}

} // namespace

TEST(LaunchAgent, InstallMakesTheFolderAndAValidEntryForTheInstalledExecutable)
{
    ASSERT_FALSE(QFileInfo::exists(autostartFolder()));
    EXPECT_EQ(LaunchAgent::plistURL().toLocalFile(), entryPath());
    EXPECT_FALSE(LaunchAgent::isInstalled());

    LogCapture log;
    ASSERT_TRUE(LaunchAgent::install());
    EXPECT_TRUE(LaunchAgent::isInstalled());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Quillfen: LaunchAgent installed at ") + entryPath()});

    const QString entry = QString::fromUtf8(readAll(entryPath()));
    // The installed copy, not this test's executable.
    EXPECT_NE(AppConfig::installedExecutablePath(), QCoreApplication::applicationFilePath());
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=") + AppConfig::installedExecutablePath() + u'\n'))
        << entry.toStdString();
    for (const char *line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Quillfen\n", "\nIcon=quillfen\n",
                             "\nX-GNOME-Autostart-enabled=true\n"})
        EXPECT_TRUE(entry.contains(QLatin1String(line))) << line;
    EXPECT_EQ(validationErrors(entryPath()), QString());
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(autostartFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{LaunchAgent::plistName()});

    // Installing again rewrites the entry in place.
    ASSERT_TRUE(LaunchAgent::install());
    EXPECT_EQ(readAll(entryPath()), entry.toUtf8());
}

TEST(LaunchAgent, ExecQuotesPathsWithReservedCharacters)
{
    struct Case {
        QString path;
        QString exec;
    };
    for (const Case &c :
         {Case{QStringLiteral("/opt/quillfen/bin/quillfen"), QStringLiteral("/opt/quillfen/bin/quillfen")},
          Case{QStringLiteral("/opt/My Apps/quillfen"), QStringLiteral("\"/opt/My Apps/quillfen\"")},
          Case{QStringLiteral("/opt/100%/a$b"), QStringLiteral("\"/opt/100%%/a\\\\$b\"")}}) {
        SCOPED_TRACE(c.path.toStdString());
        const QByteArray entry = LaunchAgent::desktopEntry(c.path);
        EXPECT_TRUE(entry.contains(("\nExec=" + c.exec + "\n").toUtf8())) << entry.constData();
        const QString file = QDir::temp().filePath(QStringLiteral("quillfen-exec-%1.desktop").arg(qHash(c.path)));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(entry);
        out.close();
        EXPECT_EQ(validationErrors(file), QString());
        QFile::remove(file);
    }
}

TEST(LaunchAgent, UninstallWithoutAnEntryReturnsTrueAndLogsNothing)
{
    LogCapture log;
    EXPECT_TRUE(LaunchAgent::uninstall());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(LaunchAgent, AnEntryWrittenByHandCountsAsInstalledAndIsRemoved)
{
    ASSERT_TRUE(QDir().mkpath(autostartFolder()));
    QFile file(entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Something else\nExec=true\n");
    file.close();
    EXPECT_TRUE(LaunchAgent::isInstalled());

    LogCapture log;
    EXPECT_TRUE(LaunchAgent::uninstall());
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
    EXPECT_FALSE(LaunchAgent::isInstalled());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Quillfen: LaunchAgent removed")});
}

TEST(LaunchAgent, FailuresReturnFalseLogTheReasonAndLeaveNoEntry)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    ASSERT_TRUE(QDir().mkpath(config));
    {
        // A file where the folder should be: the folder cannot be made.
        QFile blocker(autostartFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LogCapture log;
        EXPECT_FALSE(LaunchAgent::install());
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(
            log.lines().first().startsWith(QStringLiteral("Quillfen: failed to create LaunchAgents directory: ")));
        EXPECT_TRUE(log.lines().first().contains(autostartFolder()));
        EXPECT_FALSE(QFileInfo(entryPath()).isFile());
        ASSERT_TRUE(QFile::remove(autostartFolder()));
    }
    {
        // A folder in the entry's place: the write cannot replace it, nor the
        // removal take it away.
        ASSERT_TRUE(QDir().mkpath(entryPath() + QStringLiteral("/inside")));
        LogCapture log;
        EXPECT_FALSE(LaunchAgent::install());
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Quillfen: failed to install LaunchAgent: ")));
        EXPECT_FALSE(QFileInfo(entryPath()).isFile());
        EXPECT_EQ(QDir(autostartFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());

        EXPECT_FALSE(LaunchAgent::uninstall());
        EXPECT_TRUE(log.lines().last().startsWith(QStringLiteral("Quillfen: failed to remove LaunchAgent: ")));
        EXPECT_TRUE(QFileInfo::exists(entryPath()));
    }
}

TEST(LaunchAgent, AReadOnlyFolderGivesFalseTheLogLineAndNoEntry)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    ASSERT_TRUE(QDir().mkpath(autostartFolder()));
    ASSERT_TRUE(QFile::setPermissions(autostartFolder(), QFile::ReadOwner | QFile::ExeOwner));
    LogCapture log;
    EXPECT_FALSE(LaunchAgent::install());
    EXPECT_TRUE(log.contains(QStringLiteral("Quillfen: failed to install LaunchAgent: ")));
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
    QFile::setPermissions(autostartFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
