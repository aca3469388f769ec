// The signature check accepts exactly what the openssl commands of the README
// make, and nothing else.
#include "UpdateTestSupport.h"

#include "system/ReleaseSignature.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Runs openssl in the given folder, and is true only if it ends normally with exit code 0 within
// 30 seconds.
bool openssl(const QStringList &arguments, const QString &folder)
{
    QProcess tool;
    tool.setWorkingDirectory(folder);
    tool.start(QStringLiteral("openssl"), arguments);
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, which later checks then reject.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ReleaseSignature, AcceptsWhatOpensslSigns)
{
    QTemporaryDir dir;
    const QByteArray release = makeTarGz(releaseTree());
    QFile file(dir.filePath(QStringLiteral("release.tar.gz")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(release);
    file.close();
    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "ed25519", "-out", "key.pem"}, dir.path()));
    ASSERT_TRUE(openssl({"pkey", "-in", "key.pem", "-pubout", "-out", "key.pub"}, dir.path()));
    // -rawin signs the file's bytes themselves, as Ed25519 requires, rather than a digest of them.
    ASSERT_TRUE(openssl(
        {"pkeyutl", "-sign", "-inkey", "key.pem", "-rawin", "-in", "release.tar.gz", "-out", "release.tar.gz.sig"},
        dir.path()));
    const QByteArray pem = readAll(dir.filePath(QStringLiteral("key.pub")));
    const QByteArray line = pem.split('\n').value(1);
    const QByteArray signature = readAll(dir.filePath(QStringLiteral("release.tar.gz.sig")));

    EXPECT_EQ(ReleaseSignature::verify(release, signature, pem), std::nullopt);
    EXPECT_EQ(ReleaseSignature::verify(release, signature, line), std::nullopt);

    QByteArray tampered = release;
    // Flips the lowest bit of the middle byte, so a single changed bit must fail the check.
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 1);
    EXPECT_EQ(ReleaseSignature::verify(tampered, signature, line),
              QStringLiteral("the signature does not match the release"));
    // A different key must reject a signature that is otherwise valid.
    EXPECT_EQ(ReleaseSignature::verify(release, signature, SigningKey().publicKeyBase64()),
              QStringLiteral("the signature does not match the release"));
    // Ed25519 signatures are 64 bytes, so one missing byte is caught by the length check before
    // the key is used.
    EXPECT_EQ(ReleaseSignature::verify(release, signature.left(63), line),
              QStringLiteral("the signature is not 64 bytes long"));
    EXPECT_EQ(ReleaseSignature::verify(release, signature, QByteArray()), QStringLiteral("no public key is built in"));
    EXPECT_EQ(ReleaseSignature::verify(release, signature, "bm90IGEga2V5"),
              QStringLiteral("the built-in public key is not an Ed25519 key"));
}
