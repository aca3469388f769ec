#include "settings/AppConfig.h"

#include <gtest/gtest.h>

TEST(AppConfig, ReleaseAddressesFollowTheConfiguredSite)
{
    const QUrl dmg = AppConfig::dmgURLForBase(QStringLiteral("https://releases.example.org/team/quillfen"));
    EXPECT_EQ(dmg.toString(), QStringLiteral("https://releases.example.org/team/quillfen/releases/latest/download/Tallywick.dmg"));
    EXPECT_EQ(AppConfig::shaURLForDMG(dmg).fileName(), QStringLiteral("Tallywick.dmg.sha256"));
    EXPECT_EQ(AppConfig::dmgURLForBase(QStringLiteral("https://h.example/")).path(),
              QStringLiteral("/releases/latest/download/Tallywick.dmg"));
    for (const char *bad : {"", "   ", "http://plain.example/", "ftp://x.example/", "not a url", "https:///nohost"})
        EXPECT_TRUE(AppConfig::dmgURLForBase(QString::fromLatin1(bad)).isEmpty()) << bad;
    // No site is built in.
    EXPECT_TRUE(AppConfig::remoteDMGURL().isEmpty());
    EXPECT_TRUE(AppConfig::remoteSHAURL().isEmpty());
}

TEST(AppConfig, Folders)
{
    EXPECT_EQ(AppConfig::applicationSupportDirectory(),
              qEnvironmentVariable("HOME") + QStringLiteral("/.local/share/Tallywick"));
    EXPECT_TRUE(AppConfig::installedExecutablePath().endsWith(QStringLiteral("/bin/quillfen")));
}
