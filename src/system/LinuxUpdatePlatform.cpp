// The update's platform layer for Linux: the release is a tar archive of the
// installed tree (a "Quillfen" folder holding bin/quillfen and share/...),
// checked by a detached Ed25519 signature, unpacked with libarchive, checked
// by its identity file and its executable, and swapped into one per-user folder by the bash script.
#include "system/UpdatePlatform.h"

#include "platform/SystemLog.h"
#include "settings/AppConfig.h"
#include "system/LogCategories.h"
#include "system/ReleaseArchive.h"
#include "system/ReleaseSignature.h"
#include "system/UpdateHttp.h"
#include "system/UpdateSwapScript.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>

namespace
{

// Compared with the staged tree's identity file after at most one trailing newline is dropped.
const QString applicationIdentifier = QStringLiteral("com.tallywick.app");
// Joined to the staged path by plain concatenation, hence the leading slash.
const QString identifierFile = QStringLiteral("/share/quillfen/bundle-identifier");

void warn(const QString &text)
{
    SystemLog::warning(lcUpdate(), QStringLiteral("Tallywick: ") + text);
}

// Runs the update steps over one downloaded release: verify maps the file and checks its
// signature, stage unpacks those same mapped bytes and moves the tree into place, and validate
// inspects the result. stage relies on a successful verify; without it m_image is empty and
// extraction refuses it.
class LinuxUpdatePlatform final : public UpdatePlatform
{
public:
    explicit LinuxUpdatePlatform(UpdatePlatformOptions options) : m_options(std::move(options)) {}

    QString imageFileName() const override { return AppConfig::releaseFileName(); }
    QString stagedAppName() const override { return QStringLiteral("Quillfen-staged"); }
    bool verify(const UpdateWorkspace &workspace) override;
    bool stage(const UpdateWorkspace &workspace) override;
    bool validate(const QString &stagedApp) override;
    QString swapScriptText() const override { return UpdateSwapScript::text(); }

private:
    UpdatePlatformOptions m_options;
    // The release as downloaded and verified, mapped rather than read: these
    // bytes, not the file, are what is unpacked, and they are the kernel's
    // to page in and out, never a copy on our heap.
    QFile m_file;
    // A view over the mapping, not a copy; valid only while m_file is open, which is why release()
    // clears it first.
    QByteArray m_image;

    void release();

    bool unpackAndCopy(const UpdateWorkspace &workspace);
    std::optional<QString> checkSignature();
};

// Cleanup runs whatever the unpack returned: the unpack folder goes, the mapping is released and
// the download deleted, so a retry needs a new download and verify.
bool LinuxUpdatePlatform::stage(const UpdateWorkspace &workspace)
{
    const bool staged = unpackAndCopy(workspace);
    std::error_code error;
    // This overload does not throw; a failure is only logged.
    std::filesystem::remove_all(workspace.mountPoint.toStdString(), error);
    if (error)
        warn(QStringLiteral("could not remove unpacked update: ") + QString::fromStdString(error.message()));
    release();
    QFile::remove(workspace.downloadedDMG);
    return staged;
}

void LinuxUpdatePlatform::release()
{
    m_image.clear();
    m_file.close();
}

bool LinuxUpdatePlatform::unpackAndCopy(const UpdateWorkspace &workspace)
{
    std::error_code error;
    std::filesystem::create_directories(workspace.mountPoint.toStdString(), error);
    if (error) {
        warn(QStringLiteral("could not create mountpoint: ") + QString::fromStdString(error.message()));
        return false;
    }
    if (const std::optional<QString> refused =
            ReleaseArchive::extract(m_image, workspace.mountPoint, m_options.cancel)) {
        warn(QStringLiteral("could not unpack update: ") + *refused);
        return false;
    }

    // The archive's top folder under either of two names, the first preferred; neither, or a file
    // by that name, fails without a log line.
    QString source = workspace.mountPoint + QStringLiteral("/Quillfen");
    if (!QFileInfo::exists(source))
        source = workspace.mountPoint + QStringLiteral("/Tallywick");
    if (!QFileInfo(source).isDir())
        return false;
    // A rename, not a copy: it fails when the staged path is a non-empty folder or lies on another
    // file system.
    std::filesystem::rename(source.toStdString(), workspace.stagedApp.toStdString(), error);
    if (error) {
        warn(QStringLiteral("could not stage update: ") + QString::fromStdString(error.message()));
        return false;
    }
    return true;
}

bool LinuxUpdatePlatform::verify(const UpdateWorkspace &workspace)
{
    m_file.setFileName(workspace.downloadedDMG);
    const bool opened = m_file.open(QIODevice::ReadOnly);
    // An empty file cannot be mapped, so it is excluded first and reported with its own message.
    const uchar *mapped = opened && m_file.size() > 0 ? m_file.map(0, m_file.size()) : nullptr;
    if (!mapped) {
        warn(QStringLiteral("staged app signature verification failed: ") +
             (opened && m_file.size() == 0 ? QStringLiteral("the release is empty") : m_file.errorString()));
        release();
        return false;
    }
    // fromRawData wraps the mapped bytes without copying them.
    m_image = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), qsizetype(m_file.size()));
    if (const std::optional<QString> failure = checkSignature()) {
        release();
        // A check stopped by cancelling is not logged as a failure; the mapping is released either
        // way.
        if (!(m_options.cancel && m_options.cancel->load()))
            warn(QStringLiteral("staged app signature verification failed: ") + *failure);
        return false;
    }
    return true;
}

bool LinuxUpdatePlatform::validate(const QString &stagedApp)
{
    QFile identity(stagedApp + identifierFile);
    if (!identity.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = identity.readAll();
    // One trailing newline is tolerated, so an identity ending in \n matches while one ending in
    // \r\n does not.
    if (text.endsWith('\n'))
        text.chop(1);
    if (QString::fromUtf8(text) != applicationIdentifier)
        return false;
    // A tree without its program would be swapped in and start nothing.
    const QFileInfo program(stagedApp + QStringLiteral("/bin/quillfen"));
    // isFile and isExecutable follow links, so the isSymLink test is what refuses a link, even one
    // to an executable file.
    if (!program.isFile() || program.isSymLink() || !program.isExecutable()) {
        warn(QStringLiteral("staged app has no executable bin/quillfen"));
        return false;
    }
    return true;
}

std::optional<QString> LinuxUpdatePlatform::checkSignature()
{
    // Without a key nothing is fetched: no update installs unsigned.
    if (m_options.publicKey.trimmed().isEmpty())
        return QStringLiteral("no public key is built in");
    const UpdateHttp::Reply reply =
        UpdateHttp::get(m_options.signatureURL, m_options.requestTimeoutMs, m_options.cancel);
    // Cancel and timeout are tested before the status so they are reported as such; status 0 means
    // no HTTP answer came at all.
    if (reply.cancelled)
        return QStringLiteral("stopped: the application is quitting");
    if (reply.timedOut)
        return QStringLiteral("the signature request timed out");
    if (reply.status == 0)
        return QStringLiteral("the signature request failed: ") + reply.error;
    if (reply.status != 200)
        return QStringLiteral("no signature (HTTP %1)").arg(reply.status);
    // Checked against the mapped bytes that stage will unpack, not against the file on disk; no
    // value means the signature matched.
    return ReleaseSignature::verify(m_image, reply.body, m_options.publicKey);
}

} // namespace

std::unique_ptr<UpdatePlatform> makeUpdatePlatform(const UpdatePlatformOptions &options)
{
    return std::make_unique<LinuxUpdatePlatform>(options);
}
