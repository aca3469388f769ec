#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Reads an Apple icon file (.icns) whose images are stored as PNG, as ours
// are, without an image-format plugin: the largest image is returned, or a
// null image when the file is not such an icon file.
namespace IcnsImage {

QImage read(const QByteArray &data);
QImage load(const QString &path);

} // namespace IcnsImage
