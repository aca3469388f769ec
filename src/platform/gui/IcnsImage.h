#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Reads an Apple icon file (.icns) whose images are stored as PNG, as ours
// are, without an image-format plugin. Of its images the smallest that is at
// least minimumSide wide is decoded (the largest when none is), and only that
// one; a null image when the file is not such an icon file.
namespace IcnsImage
{

QImage read(const QByteArray &data, int minimumSide = 0);
QImage load(const QString &path, int minimumSide = 0);

} // namespace IcnsImage
