#pragma once

#include <QString>
#include <QUrl>

// Fixed configuration, each value computed once on first use.
namespace AppConfig {

// The release site is a setting with no built-in host: the address in front
// of "releases/latest/download/", such as "https://example.org/owner/repo/".
inline const QString releaseBaseURLKey = QStringLiteral("quillfen.update.releaseBaseURL");

// Empty when no release site is configured.
const QUrl &remoteDMGURL();
const QUrl &remoteSHAURL();
// Not created here; its writers create it.
const QString &applicationSupportDirectory();
const QString &installedExecutablePath();
// The board server used while no board address is stored: an https address
// of a host without a path, fixed at build time (QUILLFEN_DEFAULT_BOARD_SERVER).
const QUrl &defaultBoardServerURL();

// For tests: the values as they follow from a given release base address.
QUrl dmgURLForBase(const QString &base);
QUrl shaURLForDMG(const QUrl &dmg);

} // namespace AppConfig
