#include "system/ReleaseArchive.h"

#include "platform/RuntimeLibrary.h"

#include <QDir>
#include <QFileInfo>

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
    QString error;
    decltype(&::archive_read_new) archive_read_new = nullptr;
    decltype(&::archive_read_support_filter_all) archive_read_support_filter_all = nullptr;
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
    decltype(&::archive_entry_hardlink) archive_entry_hardlink = nullptr;
    decltype(&::archive_entry_set_hardlink) archive_entry_set_hardlink = nullptr;
    decltype(&::archive_entry_symlink) archive_entry_symlink = nullptr;
};

const Archive &libarchive()
{
    static const Archive archive = [] {
        RuntimeLibrary library("archive", 13);
        Archive a;
        library.resolve(a.archive_read_new, "archive_read_new");
        library.resolve(a.archive_read_support_filter_all, "archive_read_support_filter_all");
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
    if (parts.contains(QStringLiteral("..")))
        return std::nullopt;
    const QString clean = QDir::cleanPath(name);
    if (clean == QLatin1String("."))
        return QString();
    return clean;
}

// A symbolic link may only point at something inside the folder.
bool linkStaysInside(const QString &entryPath, const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    const QString parent = QFileInfo(entryPath).path();
    const QString resolved =
        QDir::cleanPath((parent == QLatin1String(".") ? QString() : parent + QLatin1Char('/')) + target);
    return resolved != QLatin1String("..") && !resolved.startsWith(QLatin1String("../"));
}

QString entryName(const Archive &la, archive_entry *entry)
{
    const char *name = la.archive_entry_pathname(entry);
    return name ? QString::fromUtf8(name) : QString();
}

} // namespace

std::optional<QString> extract(const QByteArray &data, const QString &folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return QStringLiteral("no folder to unpack into");
    const Archive &la = libarchive();
    if (!la.error.isEmpty())
        return la.error;

    std::unique_ptr<archive, ReaderDeleter> reader(la.archive_read_new());
    la.archive_read_support_filter_all(reader.get());
    la.archive_read_support_format_tar(reader.get());
    if (la.archive_read_open_memory(reader.get(), data.constData(), size_t(data.size())) != ARCHIVE_OK)
        return QString::fromUtf8(la.archive_error_string(reader.get()));

    std::unique_ptr<archive, WriterDeleter> writer(la.archive_write_disk_new());
    // Beside our own checks: never write through a link, never over a ".."
    // name, and keep the modes (the executable bit) but not the owners.
    la.archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                        ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

    archive_entry *entry = nullptr;
    for (;;) {
        const int next = la.archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return QString::fromUtf8(la.archive_error_string(reader.get()));
        const QString name = entryName(la, entry);
        const std::optional<QString> relative = safeRelativePath(name);
        if (!relative)
            return QStringLiteral("refused archive entry \"%1\": it points outside the release").arg(name);
        if (relative->isEmpty())
            continue;

        const mode_t type = la.archive_entry_filetype(entry);
        if (const char *hardlink = la.archive_entry_hardlink(entry)) {
            const std::optional<QString> target = safeRelativePath(QString::fromUtf8(hardlink));
            if (!target || target->isEmpty())
                return QStringLiteral("refused archive entry \"%1\": its link points outside the release").arg(name);
            la.archive_entry_set_hardlink(entry, (root + QLatin1Char('/') + *target).toUtf8().constData());
        } else if (type == AE_IFLNK) {
            const char *target = la.archive_entry_symlink(entry);
            if (!target || !linkStaysInside(*relative, QString::fromUtf8(target)))
                return QStringLiteral("refused archive entry \"%1\": its link points outside the release").arg(name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return QStringLiteral("refused archive entry \"%1\": not a file, folder or link").arg(name);
        }

        la.archive_entry_set_pathname(entry, (root + QLatin1Char('/') + *relative).toUtf8().constData());
        if (la.archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return QString::fromUtf8(la.archive_error_string(writer.get()));
        if (la.archive_entry_size(entry) > 0) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int read = ARCHIVE_OK;
            while ((read = la.archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (la.archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return QString::fromUtf8(la.archive_error_string(writer.get()));
            }
            if (read != ARCHIVE_EOF)
                return QString::fromUtf8(la.archive_error_string(reader.get()));
        }
        if (la.archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return QString::fromUtf8(la.archive_error_string(writer.get()));
    }
    if (la.archive_write_close(writer.get()) != ARCHIVE_OK)
        return QString::fromUtf8(la.archive_error_string(writer.get()));
    return std::nullopt;
}

} // namespace ReleaseArchive
