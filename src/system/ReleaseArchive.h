#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

// Unpacks a release archive (a gzip-compressed tar, as the release target
// packs it) into a folder, refusing any entry that could land outside it:
// absolute names, ".." components, links whose target leaves the folder or
// passes through another link, and anything but files, folders and links.
// Returns the reason when it refuses, fails or is cancelled.
namespace ReleaseArchive
{

std::optional<QString> extract(const QByteArray &archive, const QString &folder,
                               const std::atomic<bool> *cancel = nullptr);

} // namespace ReleaseArchive
