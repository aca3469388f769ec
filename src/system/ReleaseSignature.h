#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Checks a detached Ed25519 signature (the 64 bytes that
// "openssl pkeyutl -sign -rawin" writes) of a release.
namespace ReleaseSignature
{

// publicKey: the key's PEM text ("openssl pkey -pubout") or only the base64
// line of it. Returns why the check failed, nothing when the signature holds.
std::optional<QString> verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);

} // namespace ReleaseSignature
