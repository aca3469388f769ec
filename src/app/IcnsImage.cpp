/*
 * Reads an Apple icon container: an 8-byte header of "icns" and a big-endian total length,
 * followed by entries that each hold a 4-byte type and a big-endian length counting their own
 * 8-byte header. Only entries whose data begins with the PNG signature are decoded, and the widest
 * decoded image is kept. load reads a file, up to a size limit, and passes its bytes to read.
 */
#include "app/IcnsImage.h"

#include <QFile>
#include <QtEndian>

namespace IcnsImage {

QImage read(const QByteArray &data)
{
    if (data.size() < 8 || !data.startsWith("icns"))
        return {};
    const quint32 total = qFromBigEndian<quint32>(data.constData() + 4);
    // The total must cover at least the header and cannot exceed the bytes at hand, so a truncated
    // file gives a null image.
    if (total < 8 || total > quint32(data.size()))
        return {};
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    QImage best;
    qsizetype offset = 8;
    while (offset + 8 <= qsizetype(total)) {
        const quint32 length = qFromBigEndian<quint32>(data.constData() + offset + 4);
        // A length below the 8-byte entry header or running past the total ends the walk, and the
        // images already found are kept.
        if (length < 8 || length > quint32(total - offset))
            break;
        const QByteArray payload = data.mid(offset + 8, length - 8);
        if (payload.startsWith(pngSignature)) {
            QImage image = QImage::fromData(payload, "PNG");
            // Only a strictly wider image replaces the best one, so among equal widths the first
            // found stays.
            if (!image.isNull() && image.width() > best.width())
                best = std::move(image);
        }
        offset += length;
    }
    return best;
}

QImage load(const QString &path)
{
    QFile file(path);
    // An icon file is small; anything far larger is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024)
        return {};
    return read(file.readAll());
}

} // namespace IcnsImage
