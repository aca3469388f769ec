/*
 * Checks how AppConfig builds release download addresses and per-user folders. The release file
 * name must match a Linux tar.gz pattern. A base URL gains a releases/latest/download path plus
 * that name, and the checksum and signature addresses add .sha256 and .sig to the same file name.
 * Only an https base with a host yields a URL; blank, plain http, other schemes and malformed text
 * give an empty one.
 */
#include "settings/AppConfig.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(AppConfig, ReleaseAddressesFollowTheConfiguredSite)
{
    const QString file = AppConfig::releaseFileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Quillfen-linux-[A-Za-z0-9_]+\\.tar\\.gz$")).match(file).hasMatch())
        << file.toStdString();
    const QUrl dmg = AppConfig::dmgURLForBase(QStringLiteral("https://releases.example.org/team/quillfen"));
    EXPECT_EQ(dmg.toString(),
              QStringLiteral("https://releases.example.org/team/quillfen/releases/latest/download/") + file);
    EXPECT_EQ(AppConfig::shaURLForDMG(dmg).fileName(), file + QStringLiteral(".sha256"));
    EXPECT_EQ(AppConfig::signatureURLForDMG(dmg).fileName(), file + QStringLiteral(".sig"));
    // A trailing slash on the base does not double the path separator.
    EXPECT_EQ(AppConfig::dmgURLForBase(QStringLiteral("https://h.example/")).path(),
              QStringLiteral("/releases/latest/download/") + file);
    for (const char *bad : {"", "   ", "http://plain.example/", "ftp://x.example/", "not a url", "https:///nohost"})
        EXPECT_TRUE(AppConfig::dmgURLForBase(QString::fromLatin1(bad)).isEmpty()) << bad;
    // No site is built in.
    EXPECT_TRUE(AppConfig::remoteDMGURL().isEmpty());
    // With no built-in site, the checksum and signature addresses are empty as well.
    EXPECT_TRUE(AppConfig::remoteSHAURL().isEmpty());
    EXPECT_TRUE(AppConfig::remoteSignatureURL().isEmpty());
}

TEST(AppConfig, Folders)
{
    // Both folders resolve under HOME, which the test main points at a temporary folder, so
    // nothing here touches a real home.
    EXPECT_EQ(AppConfig::applicationSupportDirectory(),
              qEnvironmentVariable("HOME") + QStringLiteral("/.local/share/Tallywick"));
    // One per-user folder that needs no root; the login entry starts the copy in it.
    EXPECT_EQ(AppConfig::installDirectory(), qEnvironmentVariable("HOME") + QStringLiteral("/.local/opt/quillfen"));
    EXPECT_EQ(AppConfig::installedExecutablePath(), AppConfig::installDirectory() + QStringLiteral("/bin/quillfen"));
}
