// Replies of a board server: the first byte picks the status, the rest is the
// body, read both as an export and as a board record.
#include "FuzzSupport.h"

#include "sync/KanbanBoardSync.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static constexpr int statuses[] = {200, 201, 204, 299, 301, 404, 500, 199, 300, 0};
    // The first byte, taken modulo the table's ten entries, picks the status. For example, a first
    // byte of 13 gives index 3 and status 299, which still counts as success. The rest of the
    // input is the body.
    const int status = statuses[data[0] % (sizeof statuses / sizeof *statuses)];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // Success is the inclusive range 200 to 299, so 199 and 300 in the table probe both of its
    // edges.
    const bool success = status >= 200 && status <= 299;

    const auto exported = KanbanBoardSync::exportedMarkdown(status, body);
    // An export may only succeed on a success status, so every failing status must come back as an
    // error.
    FUZZ_CHECK(!exported.ok() || success);
    if (exported.ok()) {
        // Only UTF-8 reaches the board reader, and it reads as a board.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Decoding the body again with a stateless UTF-8 decoder must give the exported text
        // exactly and report no error.
        FUZZ_CHECK(decoder(body) == exported.value() && !decoder.hasError());
        const KanbanBoardSnapshot board = KanbanWorkdayMarkdown::parse(exported.value());
        checkRoundTrip(board, KanbanWorkdayMarkdown::title(exported.value(), QStringLiteral("Quillfen Workday")));
    } else {
        const KanbanSyncError &error = exported.error();
        // On a success status the only allowed error kind is an invalid response, and on any other
        // status the kind must differ from it.
        FUZZ_CHECK(success == (error.kind == KanbanSyncError::Kind::invalidResponse));
        // Error descriptions must be non-empty and fit on one line.
        FUZZ_CHECK(!error.localizedDescription().isEmpty());
        FUZZ_CHECK(!error.localizedDescription().contains(u'\n'));
    }

    const auto record = KanbanBoardSync::boardRecord(status, body);
    FUZZ_CHECK(!record.ok() || success);
    if (record.ok()) {
        const KanbanBoardRecord &r = record.value();
        // An accepted record must carry a valid http or https URL with a host.
        FUZZ_CHECK(r.url.isValid() && (r.url.scheme() == u"http" || r.url.scheme() == u"https"));
        FUZZ_CHECK(!r.url.host().isEmpty());
        // The record must survive its own encode and decode with key, name and URL unchanged.
        const auto again = KanbanBoardRecord::decode(r.encode());
        FUZZ_CHECK(again && again->key == r.key && again->name == r.name && again->url == r.url);
    } else {
        FUZZ_CHECK(!record.error().localizedDescription().contains(u'\n'));
    }
    return 0;
}
