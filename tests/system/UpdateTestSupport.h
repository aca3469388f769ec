#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib
{
class Server;
}

// A release site on 127.0.0.1: each path answers with what was set for it,
// anything else with 404.
class ReleaseServer
{
public:
    struct File {
        int status = 200;
        QByteArray body;
        QByteArray lastModified; // no header when empty
        bool hang = false;       // never answers
        bool cutShort = false;   // announces twice the body, sends it, closes
        int dripMs = 0;          // sends 1 KiB, then waits this long, and so on
        // Made as it is sent, as fast as it is taken: this many bytes of a
        // fixed pattern, in place of the body.
        qint64 generated = 0;
        bool chunked = false;  // no Content-Length: chunks until the end
        QByteArray location;   // a Location header (for a redirect)
        QByteArray retryAfter; // a Retry-After header
        // The first this many requests are answered 429 with retryAfter.
        int tooManyFirst = 0;
    };

    // With tls, over https with a certificate of its own for 127.0.0.1.
    explicit ReleaseServer(bool tls = false);
    ~ReleaseServer();
    void set(const QString &path, File file);
    QUrl url(const QString &path) const;
    // The https server's certificate (PEM), for a client to trust.
    QByteArray certificate() const { return m_certificate; }
    // The paths asked for so far.
    QStringList requests() const;

private:
    // Made before the server, which is made with it.
    QByteArray m_certificate;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    QHash<QString, File> m_files;
    QHash<QString, int> m_answered;
    QStringList m_requests;
};

// One entry of a test archive.
struct TarEntry {
    enum Type { File, Folder, Symlink, Hardlink, Fifo };
    QString name;
    QByteArray content;
    Type type = File;
    QString linkTarget;
    int mode = 0644;
    // A file of this many zero bytes in place of content, written as it is
    // packed.
    qint64 zeros = 0;
};

enum class Compression { Gzip, None, Xz };
// A tar archive (gzip-compressed unless asked otherwise) made with
// libarchive, with exactly the given names.
QByteArray makeTarGz(const QList<TarEntry> &entries, Compression compression = Compression::Gzip);

// A well-formed release tree in a "Quillfen" folder (or another top folder):
// an executable that, started, takes the one-copy lock as the application
// does (the file $QUILLFEN_TEST_LOCK_FILE, else the runtime folder's), writes
// "started" beside its bin folder and runs two seconds; the identity file and
// the desktop entry.
QList<TarEntry> releaseTree(const QString &top = QStringLiteral("Quillfen"),
                            const QByteArray &identity = QByteArrayLiteral("com.tallywick.app\n"));
// Programs for bin/quillfen of such a tree. The release tree's: takes the
// lock, writes "started", and, when the swap script asks for it in
// QUILLFEN_UPDATE_MARK, the mark that it came up; then runs two seconds.
QByteArray standInProgram();
// One that takes the lock and writes "started" as that one does, then
// crashes (SIGSEGV) half a second later without ever coming up.
QByteArray crashingProgram();
// One that takes the lock and runs on without ever saying it came up.
QByteArray silentProgram();
// The pattern of a generated reply, to compare what was received.
QByteArray generatedBytes(qint64 size);

// An Ed25519 key pair made for the test.
class SigningKey
{
public:
    SigningKey();
    ~SigningKey();
    // The base64 line of the public key's PEM form.
    QByteArray publicKeyBase64() const;
    QByteArray sign(const QByteArray &message) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

QByteArray sha256Hex(const QByteArray &data);
// Folders of the temporary directory that an update run made.
QStringList updateWorkspaces(const QString &temporaryDirectory);
// Every file under a folder with its content, to compare whole trees.
QHash<QString, QByteArray> treeContents(const QString &folder);
// Writes a tree of entries (files and folders only) under a folder.
void writeTree(const QString &folder, const QList<TarEntry> &entries);
