#include "UpdateTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <stdexcept>
#include <sys/stat.h>

namespace
{

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in the
// folder; the certificate's PEM text.
QByteArray writeCertificate(const QString &folder)
{
    // The issuer is set to the subject, so the certificate is self-signed. Version 2 is zero-based
    // and means X.509 v3, which extensions need. Validity runs from an hour ago to a day ahead.
    // The IP subjectAltName is what TLS clients match against 127.0.0.1. CA:TRUE lets a client add
    // this certificate as its own trust root.
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509 *cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    for (const auto &[nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(cert, key, EVP_sha256());
    BIO *certOut = BIO_new_file(QFile::encodeName(folder + QStringLiteral("/cert.pem")).constData(), "w");
    PEM_write_bio_X509(certOut, cert);
    BIO_free(certOut);
    BIO *keyOut = BIO_new_file(QFile::encodeName(folder + QStringLiteral("/key.pem")).constData(), "w");
    PEM_write_bio_PrivateKey(keyOut, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(keyOut);
    X509_free(cert);
    EVP_PKEY_free(key);
    QFile pem(folder + QStringLiteral("/cert.pem"));
    return pem.open(QIODevice::ReadOnly) ? pem.readAll() : QByteArray();
}

// In plain mode the certificate is left empty, and url() uses that emptiness to choose http. The
// temporary folder and its key files are removed when this returns.
std::unique_ptr<httplib::Server> makeServer(bool tls, QByteArray &certificate)
{
    if (!tls)
        return std::make_unique<httplib::Server>();
    QTemporaryDir folder;
    certificate = writeCertificate(folder.path());
    // The server has read both files by the time it is made.
    return std::make_unique<httplib::SSLServer>(
        QFile::encodeName(folder.filePath(QStringLiteral("cert.pem"))).constData(),
        QFile::encodeName(folder.filePath(QStringLiteral("key.pem"))).constData());
}

} // namespace

// The handler runs on the server's worker threads, so m_files, m_answered and m_requests are only
// touched under m_mutex.
ReleaseServer::ReleaseServer(bool tls) : m_server(makeServer(tls, m_certificate))
{
    m_server->Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
        File file;
        bool known = false;
        {
            std::lock_guard lock(m_mutex);
            const QString path = QString::fromStdString(request.path);
            m_requests << path;
            known = m_files.contains(path);
            if (known)
                file = m_files.value(path);
            // The post-increment counts every answer to a known path. With tooManyFirst 2, counts
            // 0 and 1 get 429 and the third request gets the real file. The aggregate assignment
            // resets every other field, so retryAfter is copied back from the stored entry.
            if (known && m_answered[path]++ < file.tooManyFirst) {
                file = {429, "slow down"};
                file.retryAfter = m_files.value(path).retryAfter;
            }
        }
        if (!known) {
            response.status = 404;
            response.set_content("not found", "text/plain");
            return;
        }
        // Holds the worker thread, checking every 20 ms, until the destructor sets m_stopping. No
        // status or body is set.
        if (file.hang) {
            while (!m_stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
        }
        response.status = file.status;
        if (!file.lastModified.isEmpty())
            response.set_header("Last-Modified", file.lastModified.toStdString());
        if (!file.location.isEmpty())
            response.set_header("Location", file.location.toStdString());
        if (!file.retryAfter.isEmpty())
            response.set_header("Retry-After", file.retryAfter.toStdString());
        // The 64 KiB block is built once for the process. Each call writes at most one block, so
        // offsets advance in whole blocks. For a total of 100000, the writes are 65536 bytes and
        // then 34464 bytes, and an offset of 100000 ends with done().
        if (file.generated > 0) {
            const auto total = size_t(file.generated);
            auto provide = [this, total](size_t offset, httplib::DataSink &sink) {
                static const std::string block = generatedBytes(64 * 1024).toStdString();
                if (m_stopping)
                    return false;
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                // The pattern repeats every 64 KiB, so any offset starts a block.
                return sink.write(block.data(), std::min(block.size(), total - offset));
            };
            // The lambda is not mutable, so the count lives behind a shared pointer. It grows by
            // 64 KiB per call, whatever was written. For a total of 100000, the calls see 0, 65536
            // and then 131072, which reaches done().
            if (file.chunked) {
                auto sent = std::make_shared<size_t>(0);
                response.set_chunked_content_provider("application/octet-stream",
                                                      [provide, sent](size_t, httplib::DataSink &sink) {
                                                          const size_t before = *sent;
                                                          const bool more = provide(before, sink);
                                                          *sent += 64 * 1024;
                                                          return more;
                                                      });
            } else {
                response.set_content_provider(
                    total, "application/octet-stream",
                    [provide](size_t offset, size_t, httplib::DataSink &sink) { return provide(offset, sink); });
            }
            return;
        }
        // The body is copied into the provider so it outlives this handler. Each call waits first
        // and then sends up to 1 KiB. A 3000-byte body with dripMs 100 goes out as 1024, 1024 and
        // 952 bytes over about 300 ms.
        if (file.dripMs > 0) {
            const std::string body = file.body.toStdString();
            const int pause = file.dripMs;
            response.set_content_provider(body.size(), "application/octet-stream",
                                          [this, body, pause](size_t offset, size_t, httplib::DataSink &sink) {
                                              if (m_stopping)
                                                  return false;
                                              const size_t n = std::min<size_t>(1024, body.size() - offset);
                                              std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                                              return sink.write(body.data() + offset, n);
                                          });
            return;
        }
        // A 500-byte body is announced as 1000 bytes. The first call sends all 500 bytes and
        // returns true. The next call returns false, which ends the reply with half of it missing.
        if (file.cutShort) {
            const std::string body = file.body.toStdString();
            response.set_content_provider(body.size() * 2, "application/octet-stream",
                                          [body](size_t offset, size_t, httplib::DataSink &sink) {
                                              if (offset == 0)
                                                  sink.write(body.data(), body.size());
                                              return offset == 0;
                                          });
            return;
        }
        response.set_content(file.body.constData(), size_t(file.body.size()), "application/octet-stream");
    });
    // The server binds only to loopback on a port the system picks. Binding happens here rather
    // than on the thread, so m_port is known before the constructor returns. Listening then
    // continues on m_thread.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("no port for the release server");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

// m_stopping must be set before stop() so that hanging, dripping and generated replies let go of
// their threads. The join must finish before members are destroyed, because the thread uses this.
ReleaseServer::~ReleaseServer()
{
    m_stopping = true;
    m_server->stop();
    m_thread.join();
}

// Replaces any earlier entry for the path. m_answered is kept, so a later tooManyFirst counts on
// from the requests already answered.
void ReleaseServer::set(const QString &path, File file)
{
    std::lock_guard lock(m_mutex);
    m_files.insert(path, std::move(file));
}

QUrl ReleaseServer::url(const QString &path) const
{
    const QString scheme = m_certificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_port).arg(path));
}

// Returns a copy in arrival order, including paths answered 404 or 429.
QStringList ReleaseServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// The whole archive has to fit in the fixed 16 MiB buffer. The writer reports the final size
// through used, and the buffer is cut to that size at the end. Compression::None adds no filter,
// so the result is a bare tar. A hardlink entry is a regular-file header that names its target and
// carries no data.
QByteArray makeTarGz(const QList<TarEntry> &entries, Compression compression)
{
    QByteArray buffer(16 * 1024 * 1024, Qt::Uninitialized);
    size_t used = 0;
    archive *writer = archive_write_new();
    if (compression == Compression::Gzip) {
        archive_write_add_filter_gzip(writer);
        // Fast: the tests' archives are about what they hold, not their size.
        archive_write_set_filter_option(writer, "gzip", "compression-level", "1");
    } else if (compression == Compression::Xz)
        archive_write_add_filter_xz(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, buffer.data(), size_t(buffer.size()), &used);
    for (const TarEntry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.toUtf8().constData());
        archive_entry_set_perm(entry, mode_t(e.mode));
        switch (e.type) {
        case TarEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.zeros > 0 ? e.zeros : e.content.size());
            break;
        case TarEntry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.linkTarget.toUtf8().constData());
            break;
        case TarEntry::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.linkTarget.toUtf8().constData());
            break;
        case TarEntry::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(writer, entry);
        if (e.type == TarEntry::File && !e.content.isEmpty())
            archive_write_data(writer, e.content.constData(), size_t(e.content.size()));
        // Zeros are written in 1 MiB pieces, so 2.5 MiB goes out as 1 MiB, 1 MiB and then 0.5 MiB.
        static const QByteArray zeroBlock(1024 * 1024, '\0');
        for (qint64 left = e.zeros; left > 0; left -= zeroBlock.size())
            archive_write_data(writer, zeroBlock.constData(), size_t(std::min<qint64>(left, zeroBlock.size())));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    buffer.truncate(qsizetype(used));
    return buffer;
}

// An empty top puts the entries at the archive root. Only a null identity leaves out the identity
// file; an empty but non-null one still writes an empty file. Entries without a given mode get
// 0644.
QList<TarEntry> releaseTree(const QString &top, const QByteArray &identity)
{
    const QString p = top.isEmpty() ? QString() : top + QLatin1Char('/');
    QList<TarEntry> tree;
    if (!top.isEmpty())
        tree.append({top, {}, TarEntry::Folder, {}, 0755});
    tree.append({p + QStringLiteral("bin"), {}, TarEntry::Folder, {}, 0755});
    tree.append({p + QStringLiteral("bin/quillfen"), standInProgram(), TarEntry::File, {}, 0755});
    tree.append({p + QStringLiteral("share"), {}, TarEntry::Folder, {}, 0755});
    tree.append({p + QStringLiteral("share/applications"), {}, TarEntry::Folder, {}, 0755});
    tree.append({p + QStringLiteral("share/applications/quillfen.desktop"),
                 QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Quillfen\nExec=quillfen\n")});
    tree.append({p + QStringLiteral("share/quillfen"), {}, TarEntry::Folder, {}, 0755});
    if (!identity.isNull())
        tree.append({p + QStringLiteral("share/quillfen/bundle-identifier"), identity});
    return tree;
}

namespace
{

// Takes the one-copy lock as the application does and notes that it started.
const QByteArray programStart =
    QByteArrayLiteral("#!/bin/bash\n"
                      "lock=\"${QUILLFEN_TEST_LOCK_FILE:-$XDG_RUNTIME_DIR/quillfen.lock}\"\n"
                      "exec 9>>\"$lock\"\n"
                      "flock -n 9 || exit 0\n"
                      "echo \"$$\" > \"$lock\"\n"
                      "echo \"$$\" > \"$(dirname \"$0\")/../started\"\n");

} // namespace

// programStart takes a non-blocking flock on descriptor 9 and exits 0 if another process holds it.
// It writes its pid to the lock file and to "started" beside bin. The final exec keeps the same
// pid and inherits descriptor 9, so the recorded pid stays the lock holder for the two seconds.
QByteArray standInProgram()
{
    return programStart + "if [ -n \"${QUILLFEN_UPDATE_MARK:-}\" ]; then\n"
                          "  sleep 0.2; echo \"$$\" > \"$QUILLFEN_UPDATE_MARK\"\n"
                          "fi\n"
                          "exec sleep 2\n";
}

// $$ is the shell itself, so the script ends by the signal rather than with an exit code.
QByteArray crashingProgram()
{
    return programStart + "sleep 0.5\nkill -SEGV $$\n";
}

// Holds the lock for 120 seconds under the pid it wrote.
QByteArray silentProgram()
{
    return programStart + "exec sleep 120\n";
}

// Each byte depends only on i modulo 65536. Index 0 gives 'a' and index 1 gives 'h'. Index 4096
// gives (28672 + 1) % 26 = 21, which is 'v'. Index 65536 gives 'a' again.
QByteArray generatedBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Repeats every 64 KiB, and is not all one letter within a page.
    for (qint64 i = 0; i < size; ++i) {
        const qint64 at = i % (64 * 1024);
        bytes[i] = char('a' + (at * 7 + at / 4096) % 26);
    }
    return bytes;
}

// Keeps the OpenSSL type out of the header.
struct SigningKey::Key {
    EVP_PKEY *pkey = nullptr;
};

SigningKey::SigningKey() : m_key(std::make_unique<Key>())
{
    // Throws instead of leaving a key object that holds no key.
    m_key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!m_key->pkey)
        throw std::runtime_error("no Ed25519 key");
}

SigningKey::~SigningKey()
{
    EVP_PKEY_free(m_key->pkey);
}

// i2d_PUBKEY writes the DER SubjectPublicKeyInfo, which is 44 bytes for Ed25519. In base64 that is
// the single 60-character body line of the PEM form.
QByteArray SigningKey::publicKeyBase64() const
{
    unsigned char *der = nullptr;
    const int size = i2d_PUBKEY(m_key->pkey, &der);
    const QByteArray bytes(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    return bytes.toBase64();
}

// Ed25519 signs in one shot with no digest, so there is no update step. size goes in as the
// buffer's 64 bytes and comes out as the signature length.
QByteArray SigningKey::sign(const QByteArray &message) const
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    size_t size = 64;
    QByteArray signature(64, '\0');
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key->pkey);
    EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &size,
                   reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
    EVP_MD_CTX_free(context);
    signature.truncate(qsizetype(size));
    return signature;
}

QByteArray sha256Hex(const QByteArray &data)
{
    // The result is 64 lowercase hex characters.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QStringList updateWorkspaces(const QString &temporaryDirectory)
{
    // Returns bare folder names, not paths. Hidden ones are included.
    return QDir(temporaryDirectory).entryList({QStringLiteral("Tallywick-update-*")}, QDir::Dirs | QDir::Hidden);
}

QHash<QString, QByteArray> treeContents(const QString &folder)
{
    QHash<QString, QByteArray> contents;
    // Only files are listed, keyed by paths relative to the folder. A file that cannot be read
    // maps to empty content.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        contents.insert(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return contents;
}

void writeTree(const QString &folder, const QList<TarEntry> &entries)
{
    for (const TarEntry &e : entries) {
        const QString path = folder + QLatin1Char('/') + e.name;
        // Folders are only created, and their mode is not applied. Every other entry is written as
        // a regular file with its content.
        if (e.type == TarEntry::Folder) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(e.content);
        file.close();
        ::chmod(path.toLocal8Bit().constData(), mode_t(e.mode));
    }
}
