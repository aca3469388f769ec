#include "system/ReleaseSignature.h"

#include <QList>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace ReleaseSignature
{

namespace
{

struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

QByteArray derFromText(const QByteArray &text)
{
    QByteArray base64;
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("-----"))
            base64 += trimmed;
    }
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

std::optional<QString> verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    if (publicKey.trimmed().isEmpty())
        return QStringLiteral("no public key is built in");
    const QByteArray der = derFromText(publicKey);
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(d2i_PUBKEY(nullptr, &cursor, long(der.size())));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return QStringLiteral("the built-in public key is not an Ed25519 key");
    if (signature.size() != 64)
        return QStringLiteral("the signature is not 64 bytes long");

    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return QStringLiteral("could not set up the signature check");
    const int verified = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
        reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
    if (verified != 1)
        return QStringLiteral("the signature does not match the release");
    return std::nullopt;
}

} // namespace ReleaseSignature
