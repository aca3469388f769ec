/*
 * Recovers index-leaf records from the raw bytes of an SQLite file by scanning every page rather
 * than walking the B-tree. indexLeafRows checks the 100-byte header, works out the page size and
 * the usable bytes per page, collects the free-list pages to skip, and then visits each page whose
 * type byte marks an index leaf. For each cell it reads the payload size, takes the part stored on
 * the page, follows the overflow chain for the rest, and passes the whole payload to decodeRecord,
 * which turns the record's serial types into typed columns. Reader and varint bound every read, so
 * a truncated cell is skipped instead of being read past.
 */
#include "platform/DatabasePages.h"

#include <QSet>

#include <sqlite3.h>

#include <cstring>

namespace
{

// Every read is checked against the bytes there are; a damaged page gives up.
struct Reader {
    const QByteArray &file;

    // True when the range [offset, offset+size) lies wholly inside the file.
    bool has(qint64 offset, qint64 size) const { return offset >= 0 && size >= 0 && offset + size <= file.size(); }
    quint64 big(qint64 offset, int size) const
    {
        // Reads size bytes as one big-endian unsigned number; for example, bytes 0x02 0x00 with
        // size 2 give 512.
        quint64 v = 0;
        for (int i = 0; i < size; ++i)
            v = (v << 8) | quint8(file.at(offset + i));
        return v;
    }
};

// A varint of the file format: up to nine bytes, big-endian groups of seven.
bool varint(const QByteArray &bytes, qint64 &at, qint64 end, quint64 &value)
{
    value = 0;
    // Each of the first eight bytes adds its low seven bits and ends the varint when its high bit
    // is clear, and a ninth byte adds all eight bits; for example, 0x81 0x00 gives (1<<7)|0 = 128.
    for (int i = 0; i < 9; ++i) {
        // A varint cut off by either the given limit or the end of the bytes fails, so it is never
        // taken as complete.
        if (at >= end || at >= bytes.size())
            return false;
        const quint8 b = quint8(bytes.at(at++));
        if (i == 8) {
            value = (value << 8) | b;
            return true;
        }
        value = (value << 7) | (b & 0x7f);
        if (!(b & 0x80))
            return true;
    }
    return true;
}

// The record is a header-size varint, then serial-type varints up to that size, then the column
// bodies in the same order. Columns are appended to row, and false means the record did not parse.
bool decodeRecord(const QByteArray &payload, DatabasePages::Row &row)
{
    qint64 at = 0;
    quint64 headerSize = 0;
    // The header may not claim more bytes than the payload holds.
    if (!varint(payload, at, payload.size(), headerSize) || headerSize > quint64(payload.size()))
        return false;
    QList<quint64> serials;
    while (at < qint64(headerSize)) {
        quint64 serial = 0;
        // A serial-type varint that crosses the header end fails the whole record.
        if (!varint(payload, at, qint64(headerSize), serial))
            return false;
        serials << serial;
    }
    qint64 data = qint64(headerSize);
    for (quint64 serial : serials) {
        qint64 size = 0;
        // Types 0 to 4 take that many bytes, 5 takes six, and 6 and 7 take eight. Types 8 and 9
        // have no body. From 12 up the size is (N-12)/2 for even N and (N-13)/2 for odd N, so 19
        // gives three bytes. Types 10 and 11 reject the record.
        if (serial <= 4)
            size = qint64(serial);
        else if (serial == 5)
            size = 6;
        else if (serial == 6 || serial == 7)
            size = 8;
        else if (serial >= 12)
            size = qint64((serial - (serial % 2 ? 13 : 12)) / 2);
        else if (serial != 8 && serial != 9)
            return false;
        // A body that runs past the end of the payload fails the record.
        if (data + size > payload.size())
            return false;
        const char *p = payload.constData() + data;
        if (serial == 0) {
            row.columns << QVariant();
            row.types << SQLITE_NULL;
        } else if (serial <= 6) {
            quint64 v = 0;
            for (qint64 i = 0; i < size; ++i)
                v = (v << 8) | quint8(p[i]);
            const int bits = int(size * 8);
            // Sign-extends integers narrower than 64 bits: a one-byte 0xFF has its top bit set, so
            // all bits above the low eight become ones and the value is -1.
            qint64 signedValue = bits < 64 && (v >> (bits - 1)) ? qint64(v | (~quint64(0) << bits)) : qint64(v);
            row.columns << QVariant(qlonglong(signedValue));
            row.types << SQLITE_INTEGER;
        } else if (serial == 7) {
            quint64 v = 0;
            for (int i = 0; i < 8; ++i)
                v = (v << 8) | quint8(p[i]);
            double d;
            // The eight big-endian bytes are assembled, then copied bit for bit into a double.
            std::memcpy(&d, &v, sizeof d);
            row.columns << QVariant(d);
            row.types << SQLITE_FLOAT;
        } else if (serial == 8 || serial == 9) {
            // Types 8 and 9 are the constants 0 and 1.
            row.columns << QVariant(qlonglong(serial - 8));
            row.types << SQLITE_INTEGER;
        } else if (serial % 2) {
            row.columns << QVariant(QString::fromUtf8(p, int(size)));
            row.types << SQLITE_TEXT;
        } else {
            row.columns << QVariant(QByteArray(p, int(size)));
            row.types << SQLITE_BLOB;
        }
        data += size;
    }
    return true;
}

} // namespace

QList<DatabasePages::Row> DatabasePages::indexLeafRows(const QByteArray &file)
{
    const Reader r{file};
    // The 16-byte magic string, including its closing NUL, must start a header of at least 100
    // bytes.
    if (!r.has(0, 100) || std::memcmp(file.constData(), "SQLite format 3", 16) != 0)
        return {};
    // A stored value of 1 stands for 65536, which does not fit in two bytes. The page size must
    // then be a power of two of at least 512.
    qint64 pageSize = qint64(r.big(16, 2));
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)))
        return {};
    // Byte 20 gives the space reserved at the end of each page, and the format requires at least
    // 480 usable bytes.
    const qint64 usable = pageSize - qint64(quint8(file.at(20)));
    if (usable < 480)
        return {};
    // Only whole pages count, and pageAt maps 1-based page numbers to byte offsets.
    const qint64 pages = file.size() / pageSize;
    const auto pageAt = [&](quint64 n) { return qint64(n - 1) * pageSize; };

    // Freed pages may still hold old rows: the free list names them.
    QSet<quint64> freePages;
    quint64 trunk = r.big(32, 4);
    // The step count ends a chain that loops, and a trunk number of 0 or one beyond the file stops
    // the walk. Each trunk holds the next trunk number, a leaf count, and then the leaf numbers.
    for (qint64 steps = 0; trunk >= 1 && qint64(trunk) <= pages && steps < pages; ++steps) {
        freePages.insert(trunk);
        const qint64 at = pageAt(trunk);
        const quint64 leaves = r.big(at + 4, 4);
        // Leaf numbers are read only while they fit inside the trunk page's usable area.
        for (quint64 i = 0; i < leaves && qint64(8 + 4 * i + 4) <= usable; ++i)
            freePages.insert(r.big(at + 8 + qint64(4 * i), 4));
        trunk = r.big(at, 4);
    }

    // These are the on-page limits for index cells. With 4096 usable bytes, maxLocal =
    // 4084*64/255-23 = 1002 and minLocal = 4084*32/255-23 = 489.
    const qint64 maxLocal = (usable - 12) * 64 / 255 - 23;
    const qint64 minLocal = (usable - 12) * 32 / 255 - 23;
    QList<Row> rows;
    // Page 1 begins with the file header, so the scan starts at page 2. The type byte 0x0a marks
    // an index leaf page.
    for (quint64 n = 2; qint64(n) <= pages; ++n) {
        const qint64 page = pageAt(n);
        if (freePages.contains(n) || quint8(file.at(page)) != 0x0a)
            continue;
        // The cell count sits at offset 3, and the two-byte cell pointers begin right after the
        // eight-byte leaf header.
        const quint64 cells = r.big(page + 3, 2);
        for (quint64 c = 0; c < cells; ++c) {
            const qint64 pointerAt = page + 8 + qint64(2 * c);
            if (pointerAt + 2 > page + usable)
                break;
            qint64 at = page + qint64(r.big(pointerAt, 2));
            quint64 payloadSize = 0;
            // Cell pointers are relative to the page. A pointer into the header, or a size varint
            // that runs past the usable area, skips only that cell.
            if (at < page + 8 || !varint(file, at, page + usable, payloadSize) || payloadSize > quint64(file.size()))
                continue;
            const qint64 total = qint64(payloadSize);
            qint64 local = total;
            // With 4096 usable bytes and total 5000, k = 489 + (4511 % 4092) = 908. That is no
            // more than 1002, so 908 bytes stay on the page.
            if (total > maxLocal) {
                const qint64 k = minLocal + (total - minLocal) % (usable - 4);
                local = k <= maxLocal ? k : minLocal;
            }
            if (at + local > page + usable)
                continue;
            QByteArray payload = file.mid(at, local);
            if (local < total) {
                if (at + local + 4 > page + usable)
                    continue;
                // The four bytes after the local part name the first overflow page. Each overflow
                // page starts with the number of the next one and adds up to usable-4 bytes.
                quint64 next = r.big(at + local, 4);
                for (qint64 steps = 0; payload.size() < total && steps < pages; ++steps) {
                    // A page number outside 2..pages ends the chain, and a payload still short
                    // after the loop is dropped.
                    if (next < 2 || qint64(next) > pages)
                        break;
                    const qint64 overflow = pageAt(next);
                    payload += file.mid(overflow + 4, std::min<qint64>(usable - 4, total - payload.size()));
                    next = r.big(overflow, 4);
                }
                if (payload.size() < total)
                    continue;
            }
            Row row;
            if (decodeRecord(payload, row))
                rows << row;
        }
    }
    return rows;
}
