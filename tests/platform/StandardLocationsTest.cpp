/*
 * Checks that home, the application support folder and documents follow HOME. It also checks that
 * runsFromInstalledLayout holds only for an existing executable in a bin folder whose prefix also
 * has share/applications/quillfen.desktop.
 */
#include "platform/StandardLocations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(StandardLocations, FoldersFollowTheUsersHome)
{
    const QString home = qEnvironmentVariable("HOME");
    EXPECT_EQ(StandardLocations::home(), home);
    EXPECT_EQ(StandardLocations::applicationSupport(), home + QStringLiteral("/.local/share/Tallywick"));
    EXPECT_TRUE(StandardLocations::documents().startsWith(home));
}

TEST(StandardLocations, InstalledLayoutIsRecognisedAndTheBuildTreeIsNot)
{
    EXPECT_FALSE(StandardLocations::runsFromInstalledLayout());
    // The build tree's own binary does not count as installed.
    EXPECT_FALSE(StandardLocations::runsFromInstalledLayout(QStringLiteral(QUILLFEN_BINARY_DIR "/quillfen")));

    QTemporaryDir prefix;
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    const QString exe = prefix.filePath(QStringLiteral("bin/quillfen"));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), exe));
    EXPECT_FALSE(StandardLocations::runsFromInstalledLayout(exe));

    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("share/applications")));
    QFile desktop(prefix.filePath(QStringLiteral("share/applications/quillfen.desktop")));
    ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
    desktop.close();
    // The desktop file beside bin is what makes the same copy count as installed.
    EXPECT_TRUE(StandardLocations::runsFromInstalledLayout(exe));
    // A path with no file behind it does not count, even with the desktop file present.
    EXPECT_FALSE(StandardLocations::runsFromInstalledLayout(prefix.filePath(QStringLiteral("bin/missing"))));
}
