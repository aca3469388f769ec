#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Unpacks a release archive (tar, compressed or not) into a folder, refusing
// any entry that could land outside it: absolute names, ".." components,
// links that point out of the folder, and anything but files, folders and
// links. Returns the reason when it refuses or fails.
namespace ReleaseArchive
{

std::optional<QString> extract(const QByteArray &archive, const QString &folder);

} // namespace ReleaseArchive
