/*
 * Checks an Ed25519 signature over a release's bytes with libcrypto, which is loaded at run time
 * rather than linked. libcrypto() loads the library and resolves its functions on the first call,
 * then keeps the outcome, failure text included, for every later call. verify() reaches that table
 * only once the key text is non-empty. The two deleters use the same table to free what it
 * allocated.
 */
#include "system/ReleaseSignature.h"

#include "platform/RuntimeLibrary.h"

#include <QList>

#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/x509.h>

#include <memory>

namespace ReleaseSignature
{

namespace
{

// Since 3.0 the file name carries the major version alone.
static_assert(OPENSSL_VERSION_MAJOR >= 3, "libcrypto.so.<major> needs OpenSSL 3 or later");

// Opened for the first check, which only an update makes.
struct Crypto {
    // Text of the load or resolve failure. verify() returns it as the reason whenever it is not
    // empty, before any pointer below is called.
    QString error;
    decltype(&::d2i_PUBKEY) d2i_PUBKEY = nullptr;
    decltype(&::EVP_PKEY_get_id) EVP_PKEY_get_id = nullptr;
    decltype(&::EVP_PKEY_free) EVP_PKEY_free = nullptr;
    decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
    decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
    decltype(&::EVP_DigestVerifyInit) EVP_DigestVerifyInit = nullptr;
    decltype(&::EVP_DigestVerify) EVP_DigestVerify = nullptr;
};

const Crypto &libcrypto()
{
    // A function-local static, so it is built once even when first calls overlap, and a failed
    // load is kept rather than retried.
    static const Crypto crypto = [] {
        RuntimeLibrary library("crypto", OPENSSL_VERSION_MAJOR);
        Crypto c;
        library.resolve(c.d2i_PUBKEY, "d2i_PUBKEY");
        library.resolve(c.EVP_PKEY_get_id, "EVP_PKEY_get_id");
        library.resolve(c.EVP_PKEY_free, "EVP_PKEY_free");
        library.resolve(c.EVP_MD_CTX_new, "EVP_MD_CTX_new");
        library.resolve(c.EVP_MD_CTX_free, "EVP_MD_CTX_free");
        library.resolve(c.EVP_DigestVerifyInit, "EVP_DigestVerifyInit");
        library.resolve(c.EVP_DigestVerify, "EVP_DigestVerify");
        c.error = library.error();
        return c;
    }();
    return crypto;
}

// unique_ptr calls this only for a non-null pointer, and such a pointer exists only after
// libcrypto() loaded without error.
struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { libcrypto().EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX *context) const { libcrypto().EVP_MD_CTX_free(context); }
};

// Drops each line that begins with five dashes (the PEM armour) and joins the rest, so a bare
// base64 line passes through unchanged. Invalid base64 yields an empty array, which d2i_PUBKEY
// then fails to parse.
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
    const Crypto &crypto = libcrypto();
    if (!crypto.error.isEmpty())
        return crypto.error;
    const QByteArray der = derFromText(publicKey);
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    // d2i_PUBKEY reads DER public-key data and advances the cursor. A null result, as for empty
    // DER, is reported as a key that is not Ed25519.
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(crypto.d2i_PUBKEY(nullptr, &cursor, long(der.size())));
    if (!key || crypto.EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return QStringLiteral("the built-in public key is not an Ed25519 key");
    if (signature.size() != 64)
        return QStringLiteral("the signature is not 64 bytes long");

    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(crypto.EVP_MD_CTX_new());
    // Ed25519 takes no digest, hence the null digest type, and OpenSSL verifies it only in one
    // shot with EVP_DigestVerify.
    if (!context || crypto.EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return QStringLiteral("could not set up the signature check");
    const int verified = crypto.EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
        reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
    // OpenSSL returns 0 for a mismatch and a negative value for other failures. Every result but 1
    // is reported as a mismatch.
    if (verified != 1)
        return QStringLiteral("the signature does not match the release");
    return std::nullopt;
}

} // namespace ReleaseSignature
