/*
 * Holds shared checks for the fuzz targets: a failing-check macro, a round-trip check and a marker
 * check. The round-trip check renders a board to Markdown, parses it back and compares the result
 * with cleanedBoard. Titles and notes are therefore expected back in their cleanedLine form rather
 * than byte for byte. The marker check compares the one-pass metadata reading with each single
 * reader and also round-trips every date it found.
 */
#pragma once

#include "kanban/KanbanBoardSnapshot.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanText.h"
#include "kanban/KanbanWorkdayMarkdown.h"

#include <cstdio>
#include <cstdlib>

// Prints the failed expression with its file and line to stderr, then aborts so the fuzzer records
// the input as a crash. The do/while wrapper lets the macro stand as a single statement after an
// unbraced if.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                        \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// The board as the writer would clean it.
inline KanbanBoardSnapshot cleanedBoard(const KanbanBoardSnapshot &board)
{
    // Works on a copy. Only card titles and notes pass through cleanedLine; the columns, their
    // order and the control state stay as they were parsed.
    KanbanBoardSnapshot out = board;
    for (QList<KanbanCard> *column : {&out.doing, &out.done, &out.stopped}) {
        for (KanbanCard &card : *column) {
            card.title = KanbanText::cleanedLine(card.title);
            for (QString &note : card.notes)
                note = KanbanText::cleanedLine(note);
        }
    }
    return out;
}

// Writing a parsed board and reading it back gives the same board, cleaned.
inline void checkRoundTrip(const KanbanBoardSnapshot &board, const QString &title)
{
    const QString text = KanbanWorkdayMarkdown::render(title, board.doing, board.done, board.stopped, board.control);
    // Compares against the cleaned copy, since the text that the writer produces comes back
    // through cleanedLine.
    FUZZ_CHECK(KanbanWorkdayMarkdown::parse(text) == cleanedBoard(board));
}

// The one-pass marker reading agrees with the single readers.
inline void checkMarkers(const KanbanCard &card)
{
    // Each field of the one-pass result is compared with the reader for that marker, down to the
    // visible notes and the work-log test on the whole card.
    const KanbanCardMetadata::Markers m = KanbanCardMetadata::markers(card.notes);
    FUZZ_CHECK(m.id == KanbanCardMetadata::taskID(card.notes));
    FUZZ_CHECK(m.updated == KanbanCardMetadata::updatedAt(card.notes));
    FUZZ_CHECK(m.taskCreatedAt == KanbanCardMetadata::taskCreatedAt(card.notes));
    FUZZ_CHECK(m.taskCompletedAt == KanbanCardMetadata::taskCompletedAt(card.notes));
    FUZZ_CHECK(m.taskStoppedAt == KanbanCardMetadata::taskStoppedAt(card.notes));
    FUZZ_CHECK(m.entryID == KanbanCardMetadata::workLogEntryID(card.notes));
    FUZZ_CHECK(m.entryDate == KanbanCardMetadata::workLogEntryDate(card.notes));
    FUZZ_CHECK(m.entryDurationSeconds == KanbanCardMetadata::workLogEntryDurationSeconds(card.notes));
    FUZZ_CHECK(m.entryCompleted == KanbanCardMetadata::workLogEntryCompleted(card.notes));
    FUZZ_CHECK(m.visible == KanbanCardMetadata::visibleNotes(card.notes));
    FUZZ_CHECK(m.isWorkLogEntry() == KanbanCardMetadata::isWorkLogEntry(card));
    // Dates that were read are written back in a form that reads the same.
    for (const auto &date : {m.updated, m.taskCreatedAt, m.entryDate}) {
        // Only dates that were present are checked. Formatting one with dateText and reading it
        // back with dateFromText must give the same optional value.
        if (date)
            FUZZ_CHECK(KanbanCardMetadata::dateFromText(KanbanCardMetadata::dateText(*date)) == date);
    }
}
