/*
 * Unpacks a gzip-compressed tar release held in memory into a folder, refusing any entry that
 * could write or point outside it. libarchive is loaded at run time on first use, and its
 * functions sit in one static table that every call shares. extract() reads headers one by one,
 * checks each name, hard link and symbolic link, rewrites the path under the folder's canonical
 * path with fixed permissions, and streams the data to a disk writer. Symbolic links are checked
 * twice: alone as they arrive, and again at the end against every link in the release.
 */
#include "system/ReleaseArchive.h"

#include "platform/RuntimeLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace ReleaseArchive
{

namespace
{

// libarchive 3 is libarchive.so.13.
static_assert(ARCHIVE_VERSION_NUMBER / 1000000 == 3, "the file name below is that of libarchive 3");

// Opened for the first release unpacked, which only an update asks for.
struct Archive {
    // Holds the loader's error text; extract treats any non-empty value as failure and then calls
    // nothing in the table.
    QString error;
    decltype(&::archive_read_new) archive_read_new = nullptr;
    decltype(&::archive_read_support_filter_gzip) archive_read_support_filter_gzip = nullptr;
    decltype(&::archive_read_support_format_tar) archive_read_support_format_tar = nullptr;
    decltype(&::archive_read_open_memory) archive_read_open_memory = nullptr;
    decltype(&::archive_read_next_header) archive_read_next_header = nullptr;
    decltype(&::archive_read_data_block) archive_read_data_block = nullptr;
    decltype(&::archive_read_free) archive_read_free = nullptr;
    decltype(&::archive_write_disk_new) archive_write_disk_new = nullptr;
    decltype(&::archive_write_disk_set_options) archive_write_disk_set_options = nullptr;
    decltype(&::archive_write_header) archive_write_header = nullptr;
    decltype(&::archive_write_data_block) archive_write_data_block = nullptr;
    decltype(&::archive_write_finish_entry) archive_write_finish_entry = nullptr;
    decltype(&::archive_write_close) archive_write_close = nullptr;
    decltype(&::archive_write_free) archive_write_free = nullptr;
    decltype(&::archive_error_string) archive_error_string = nullptr;
    decltype(&::archive_entry_pathname) archive_entry_pathname = nullptr;
    decltype(&::archive_entry_set_pathname) archive_entry_set_pathname = nullptr;
    decltype(&::archive_entry_filetype) archive_entry_filetype = nullptr;
    decltype(&::archive_entry_size) archive_entry_size = nullptr;
    decltype(&::archive_entry_perm) archive_entry_perm = nullptr;
    decltype(&::archive_entry_set_perm) archive_entry_set_perm = nullptr;
    decltype(&::archive_entry_hardlink) archive_entry_hardlink = nullptr;
    decltype(&::archive_entry_set_hardlink) archive_entry_set_hardlink = nullptr;
    decltype(&::archive_entry_symlink) archive_entry_symlink = nullptr;
};

const Archive &libarchive()
{
    // Initialised once, thread-safely as any function static is; a failed load is kept too, so
    // later calls report the same error without retrying.
    static const Archive archive = [] {
        RuntimeLibrary library("archive", 13);
        Archive a;
        library.resolve(a.archive_read_new, "archive_read_new");
        library.resolve(a.archive_read_support_filter_gzip, "archive_read_support_filter_gzip");
        library.resolve(a.archive_read_support_format_tar, "archive_read_support_format_tar");
        library.resolve(a.archive_read_open_memory, "archive_read_open_memory");
        library.resolve(a.archive_read_next_header, "archive_read_next_header");
        library.resolve(a.archive_read_data_block, "archive_read_data_block");
        library.resolve(a.archive_read_free, "archive_read_free");
        library.resolve(a.archive_write_disk_new, "archive_write_disk_new");
        library.resolve(a.archive_write_disk_set_options, "archive_write_disk_set_options");
        library.resolve(a.archive_write_header, "archive_write_header");
        library.resolve(a.archive_write_data_block, "archive_write_data_block");
        library.resolve(a.archive_write_finish_entry, "archive_write_finish_entry");
        library.resolve(a.archive_write_close, "archive_write_close");
        library.resolve(a.archive_write_free, "archive_write_free");
        library.resolve(a.archive_error_string, "archive_error_string");
        library.resolve(a.archive_entry_pathname, "archive_entry_pathname");
        library.resolve(a.archive_entry_set_pathname, "archive_entry_set_pathname");
        library.resolve(a.archive_entry_filetype, "archive_entry_filetype");
        library.resolve(a.archive_entry_size, "archive_entry_size");
        library.resolve(a.archive_entry_perm, "archive_entry_perm");
        library.resolve(a.archive_entry_set_perm, "archive_entry_set_perm");
        library.resolve(a.archive_entry_hardlink, "archive_entry_hardlink");
        library.resolve(a.archive_entry_set_hardlink, "archive_entry_set_hardlink");
        library.resolve(a.archive_entry_symlink, "archive_entry_symlink");
        a.error = library.error();
        return a;
    }();
    return archive;
}

struct ReaderDeleter {
    void operator()(archive *a) const { libarchive().archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive *a) const { libarchive().archive_write_free(a); }
};

// The entry's name as a clean relative path, or nothing when it is absolute
// or climbs out with "..".
std::optional<QString> safeRelativePath(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Any ".." component is refused even where it would stay inside, as in a/../b; single dots and
    // doubled slashes are only cleaned away.
    if (parts.contains(QStringLiteral("..")))
        return std::nullopt;
    const QString clean = QDir::cleanPath(name);
    // "." or "./" cleans to "." and comes back empty, which extract skips.
    if (clean == QLatin1String("."))
        return QString();
    return clean;
}

// Walks a link's target from the folder that holds the link, component by
// component as the system would: it must stay inside the release (never
// above its first `floor` components), and no component on its way may be a
// link itself (a link to "." makes a lexically harmless "x/x/../.." climb
// out).
bool pathStaysInside(QStringList at, const QString &target, const QSet<QString> &links, qsizetype floor = 0)
{
    // A link whose own folder is already above the floor fails at once: an entry named "link" at
    // the archive's top level starts from an empty folder, below floor 1.
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || at.size() < floor)
        return false;
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // Climbing is allowed down to the floor: from [R, bin] with floor 1, "../share" reaches
        // [R, share], while "../../x" fails at its second "..".
        if (part == QLatin1String("..")) {
            if (at.size() <= floor)
                return false;
            at.removeLast();
            continue;
        }
        // Each prefix reached is checked against the link names, so a walk through any link, even
        // one inside the release, is refused.
        at.append(part);
        if (links.contains(at.join(QLatin1Char('/'))))
            return false;
    }
    return true;
}

bool linkStaysInside(const QString &entryPath, const QString &target, const QSet<QString> &links)
{
    // The link's own name is dropped so the walk starts in its folder: R/bin/tool starts from [R,
    // bin].
    QStringList folder = entryPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    folder.removeLast();
    // Inside the release's top folder: that folder alone is installed.
    return pathStaysInside(folder, target, links, 1);
}

// Whatever the archive says: folders and programs 0755, other files 0644;
// never setuid, setgid, sticky or writable by others.
mode_t installedMode(mode_t type, mode_t archived)
{
    // Only the archive's execute bits matter: an archived 0777 file becomes 0755 and an archived
    // 0600 file 0644.
    return type == AE_IFDIR || (archived & 0111) ? 0755 : 0644;
}

QString entryName(const Archive &la, archive_entry *entry)
{
    const char *name = la.archive_entry_pathname(entry);
    return name ? QString::fromUtf8(name) : QString();
}

} // namespace

std::optional<QString> extract(const QByteArray &data, const QString &folder, const std::atomic<bool> *cancel)
{
    // The release target packs with gzip; nothing else is handed to a
    // decompressor.
    if (!data.startsWith("\x1f\x8b"))
        return QStringLiteral("not a gzip-compressed archive");
    // Canonical so every rewritten entry path below is absolute with no links in its root part; a
    // missing folder gives an empty path and is refused.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return QStringLiteral("no folder to unpack into");
    // Loaded only after the cheap input checks pass.
    const Archive &la = libarchive();
    if (!la.error.isEmpty())
        return la.error;

    // Only the gzip filter and tar format are enabled, so libarchive rejects other inputs.
    std::unique_ptr<archive, ReaderDeleter> reader(la.archive_read_new());
    la.archive_read_support_filter_gzip(reader.get());
    la.archive_read_support_format_tar(reader.get());
    if (la.archive_read_open_memory(reader.get(), data.constData(), size_t(data.size())) != ARCHIVE_OK)
        return QString::fromUtf8(la.archive_error_string(reader.get()));

    std::unique_ptr<archive, WriterDeleter> writer(la.archive_write_disk_new());
    // Beside our own checks: never write through a link, never over a ".."
    // name, and set the modes as given below (not as the umask leaves them)
    // but not the owners.
    la.archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                        ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

    // Every link of the release with its target, checked once all are known,
    // since a link may name one that comes later.
    QHash<QString, QString> symlinks;
    // Link names seen so far; a hard link is checked against them at once, and the symbolic links
    // again at the end against all of them.
    QSet<QString> linkNames;
    // cancel may be null, in which case the unpack cannot be stopped.
    auto stopped = [cancel] { return cancel && cancel->load(); };
    archive_entry *entry = nullptr;
    for (;;) {
        // Checked before each header and each data block, so a quit stops within one block; files
        // already written stay on disk.
        if (stopped())
            return QStringLiteral("stopped: the application is quitting");
        const int next = la.archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        // ARCHIVE_WARN still lets the entry be used; anything worse ends the unpack.
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return QString::fromUtf8(la.archive_error_string(reader.get()));
        const QString name = entryName(la, entry);
        const std::optional<QString> relative = safeRelativePath(name);
        if (!relative)
            return QStringLiteral("refused archive entry \"%1\": it points outside the release").arg(name);
        if (relative->isEmpty())
            continue;

        const mode_t type = la.archive_entry_filetype(entry);
        // Its target is relative to the release root and already free of "..", so the walk only
        // refuses a path through a symbolic link seen so far; the root itself is refused too.
        if (const char *hardlink = la.archive_entry_hardlink(entry)) {
            const std::optional<QString> target = safeRelativePath(QString::fromUtf8(hardlink));
            if (!target || target->isEmpty() || !pathStaysInside({}, *target, linkNames))
                return QStringLiteral("refused archive entry \"%1\": its link points outside the release").arg(name);
            la.archive_entry_set_hardlink(entry, (root + QLatin1Char('/') + *target).toUtf8().constData());
        } else if (type == AE_IFLNK) {
            const char *target = la.archive_entry_symlink(entry);
            // First check with no known links: lexical only, from the link's folder and never
            // above the top folder.
            if (!target || !linkStaysInside(*relative, QString::fromUtf8(target), {}))
                return QStringLiteral("refused archive entry \"%1\": its link points outside the release").arg(name);
            // Kept with its raw target for the final pass, once every link name is known.
            symlinks.insert(*relative, QString::fromUtf8(target));
            linkNames.insert(*relative);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return QStringLiteral("refused archive entry \"%1\": not a file, folder or link").arg(name);
        }

        // Symbolic links keep their mode; every other entry's mode is replaced by installedMode.
        if (type != AE_IFLNK)
            la.archive_entry_set_perm(entry, installedMode(type, la.archive_entry_perm(entry)));
        la.archive_entry_set_pathname(entry, (root + QLatin1Char('/') + *relative).toUtf8().constData());
        if (la.archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return QString::fromUtf8(la.archive_error_string(writer.get()));
        // Only entries with a size have data to copy; folders, symbolic links and empty files go
        // straight to finish.
        if (la.archive_entry_size(entry) > 0) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int read = ARCHIVE_OK;
            while ((read = la.archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (stopped())
                    return QStringLiteral("stopped: the application is quitting");
                if (la.archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return QString::fromUtf8(la.archive_error_string(writer.get()));
            }
            // A complete entry ends the loop with EOF; any other code is a read error.
            if (read != ARCHIVE_EOF)
                return QString::fromUtf8(la.archive_error_string(reader.get()));
        }
        if (la.archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return QString::fromUtf8(la.archive_error_string(writer.get()));
    }
    // Closing also applies settings libarchive defers, such as folder times and modes, so its
    // failure fails the unpack.
    if (la.archive_write_close(writer.get()) != ARCHIVE_OK)
        return QString::fromUtf8(la.archive_error_string(writer.get()));
    // Final pass: with all link names known, each symbolic link's target is walked again and
    // refused if it passes through any link, including ones that came later in the archive; the
    // files are already on disk by now.
    for (auto it = symlinks.cbegin(); it != symlinks.cend(); ++it)
        if (!linkStaysInside(it.key(), it.value(), linkNames))
            return QStringLiteral("refused archive entry \"%1\": its link points outside the release or at another "
                                  "link")
                .arg(it.key());
    return std::nullopt;
}

} // namespace ReleaseArchive
