#include "system/ReleaseArchive.h"

#include <QDir>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace ReleaseArchive
{

namespace
{

struct ReaderDeleter {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive *a) const { archive_write_free(a); }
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

QString entryName(archive_entry *entry)
{
    const char *name = archive_entry_pathname(entry);
    return name ? QString::fromUtf8(name) : QString();
}

} // namespace

std::optional<QString> extract(const QByteArray &data, const QString &folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return QStringLiteral("no folder to unpack into");

    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), data.constData(), size_t(data.size())) != ARCHIVE_OK)
        return QString::fromUtf8(archive_error_string(reader.get()));

    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    // Beside our own checks: never write through a link, never over a ".."
    // name, and keep the modes (the executable bit) but not the owners.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);

    archive_entry *entry = nullptr;
    for (;;) {
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return QString::fromUtf8(archive_error_string(reader.get()));
        const QString name = entryName(entry);
        const std::optional<QString> relative = safeRelativePath(name);
        if (!relative)
            return QStringLiteral("refused archive entry \"%1\": it points outside the release").arg(name);
        if (relative->isEmpty())
            continue;

        const mode_t type = archive_entry_filetype(entry);
        if (const char *hardlink = archive_entry_hardlink(entry)) {
            const std::optional<QString> target = safeRelativePath(QString::fromUtf8(hardlink));
            if (!target || target->isEmpty())
                return QStringLiteral("refused archive entry \"%1\": its link points outside the release").arg(name);
            archive_entry_set_hardlink(entry, (root + QLatin1Char('/') + *target).toUtf8().constData());
        } else if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(*relative, QString::fromUtf8(target)))
                return QStringLiteral("refused archive entry \"%1\": its link points outside the release").arg(name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return QStringLiteral("refused archive entry \"%1\": not a file, folder or link").arg(name);
        }

        archive_entry_set_pathname(entry, (root + QLatin1Char('/') + *relative).toUtf8().constData());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return QString::fromUtf8(archive_error_string(writer.get()));
        if (archive_entry_size(entry) > 0) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int read = ARCHIVE_OK;
            while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return QString::fromUtf8(archive_error_string(writer.get()));
            }
            if (read != ARCHIVE_EOF)
                return QString::fromUtf8(archive_error_string(reader.get()));
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return QString::fromUtf8(archive_error_string(writer.get()));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return QString::fromUtf8(archive_error_string(writer.get()));
    return std::nullopt;
}

} // namespace ReleaseArchive
