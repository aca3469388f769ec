#pragma once

#include <QString>
#include <QUrl>

// Fixed configuration, each value computed once on first use.
namespace AppConfig
{

// The release site is a setting with no built-in host: the address in front
// of "releases/latest/download/", such as "https://example.org/owner/repo/".
inline const QString releaseBaseURLKey = QStringLiteral("quillfen.update.releaseBaseURL");

// The file name of the published release: "Tallywick.dmg" on macOS, the
// installed tree as "Quillfen-linux-<arch>.tar.gz" elsewhere.
QString releaseFileName();

// Empty when no release site is configured.
const QUrl &remoteDMGURL();
const QUrl &remoteSHAURL();
// The release's detached Ed25519 signature, published beside it (".sig").
const QUrl &remoteSignatureURL();
// Not created here; its writers create it.
const QString &applicationSupportDirectory();
// Where the updater installs: one fixed per-user folder that needs no root,
// ~/.local/opt/quillfen (the application bundle's folder on macOS).
const QString &installDirectory();
// The executable inside installDirectory(), which the login entry starts.
const QString &installedExecutablePath();

// For tests: the values as they follow from a given release base address.
QUrl dmgURLForBase(const QString &base);
QUrl shaURLForDMG(const QUrl &dmg);
QUrl signatureURLForDMG(const QUrl &dmg);

} // namespace AppConfig
