/*
 * Builds the update download addresses from the release-base setting, plus the per-user install
 * paths. Each public accessor computes its value once, into a function-local static, so a release
 * base changed after first use takes effect only in the next process. The checksum and signature
 * addresses are built from remoteDMGURL(), so all three are empty together when no usable base is
 * set.
 */
#include "settings/AppConfig.h"

#include "platform/StandardLocations.h"
#include "platform/UserDefaults.h"

#ifndef QUILLFEN_RELEASE_ARCHIVE
// Used when the build defines no archive name of its own.
#define QUILLFEN_RELEASE_ARCHIVE "Quillfen-linux-x86_64.tar.gz"
#endif

namespace AppConfig
{

QString releaseFileName()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Tallywick.dmg");
#else
    return QStringLiteral(QUILLFEN_RELEASE_ARCHIVE);
#endif
}

QUrl dmgURLForBase(const QString &base)
{
    QString text = base.trimmed();
    if (text.isEmpty())
        return {};
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    const QUrl url(text + QStringLiteral("releases/latest/download/") + releaseFileName(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return url;
}

// An empty input stays empty, so no checksum address exists without a release address.
QUrl shaURLForDMG(const QUrl &dmg)
{
    if (dmg.isEmpty())
        return {};
    return QUrl(dmg.toString() + QStringLiteral(".sha256"));
}

QUrl signatureURLForDMG(const QUrl &dmg)
{
    if (dmg.isEmpty())
        return {};
    return QUrl(dmg.toString() + QStringLiteral(".sig"));
}

const QUrl &remoteDMGURL()
{
    // An unset key reads as the empty string, which dmgURLForBase turns into an empty URL.
    static const QUrl url = dmgURLForBase(UserDefaults::standard().string(releaseBaseURLKey).value_or(QString()));
    return url;
}

const QUrl &remoteSHAURL()
{
    static const QUrl url = shaURLForDMG(remoteDMGURL());
    return url;
}

const QUrl &remoteSignatureURL()
{
    static const QUrl url = signatureURLForDMG(remoteDMGURL());
    return url;
}

const QString &applicationSupportDirectory()
{
    static const QString dir = StandardLocations::applicationSupport();
    return dir;
}

const QString &installDirectory()
{
#ifdef Q_OS_MACOS
    static const QString dir = QStringLiteral("/Applications/Quillfen.app");
#else
    static const QString dir = StandardLocations::home() + QStringLiteral("/.local/opt/quillfen");
#endif
    return dir;
}

const QString &installedExecutablePath()
{
#ifdef Q_OS_MACOS
    static const QString path = installDirectory() + QStringLiteral("/Contents/MacOS/Quillfen");
#else
    static const QString path = installDirectory() + QStringLiteral("/bin/quillfen");
#endif
    return path;
}

} // namespace AppConfig
