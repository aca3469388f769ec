/*
 * Picks and decodes one PNG image out of the bytes of an icns file. The data starts with the
 * "icns" tag and a big-endian total length. Entries follow, each with its own big-endian length
 * that includes its 8-byte header. read() walks these entries, keeps the PNG payload whose width
 * best fits minimumSide, and decodes only that one; load() reads a file and passes its bytes to
 * read().
 */
#include "platform/gui/IcnsImage.h"

#include <QFile>
#include <QtEndian>

namespace IcnsImage
{

QImage read(const QByteArray &data, int minimumSide)
{
    if (data.size() < 8 || !data.startsWith("icns"))
        return {};
    const quint32 total = qFromBigEndian<quint32>(data.constData() + 4);
    // A total smaller than the header, or larger than the data, is rejected. A smaller total
    // limits the walk to that many bytes.
    if (total < 8 || total > quint32(data.size()))
        return {};
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    // The width stands in the PNG header (IHDR), so only the chosen image
    // is decoded.
    QByteArrayView chosen;
    quint32 chosenWidth = 0;
    qsizetype offset = 8;
    while (offset + 8 <= qsizetype(total)) {
        const quint32 length = qFromBigEndian<quint32>(data.constData() + offset + 4);
        // An entry shorter than its header, or one running past the total, ends the walk; entries
        // read before it still count.
        if (length < 8 || length > quint32(total - offset))
            break;
        const QByteArrayView payload(data.constData() + offset + 8, length - 8);
        if (payload.size() >= 24 && payload.startsWith(pngSignature)) {
            // The width sits at byte 16 of the payload: after the 8-byte signature, the 4-byte
            // chunk length and the 4-byte "IHDR" tag.
            const quint32 width = qFromBigEndian<quint32>(payload.data() + 16);
            const bool bigEnough = width >= quint32(minimumSide);
            const bool chosenBigEnough = chosenWidth >= quint32(minimumSide);
            // For example, with minimumSide 32 and widths 16, 64 and 32 in that order: 16 is taken
            // first, then 64 replaces it as big enough, then 32 replaces that as the smaller
            // big-enough width. With minimumSide 0 every width counts as big enough, so the
            // smallest wins.
            if (chosen.isEmpty() || (bigEnough && (!chosenBigEnough || width < chosenWidth)) ||
                (!bigEnough && !chosenBigEnough && width > chosenWidth)) {
                chosen = payload;
                chosenWidth = width;
            }
        }
        offset += length;
    }
    if (chosen.isEmpty())
        return {};
    return QImage::fromData(chosen, "PNG");
}

QImage load(const QString &path, int minimumSide)
{
    QFile file(path);
    // An icon file is small; anything far larger is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024)
        return {};
    return read(file.readAll(), minimumSide);
}

} // namespace IcnsImage
