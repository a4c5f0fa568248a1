// The disk journal: a small file beside the database that says the disk may
// differ from the saved database. It lists the work in progress (recordings,
// copies, folder deletes) and exists while the database holds changes not yet
// saved. Start-up after a power loss or a crash finds it, removes what the
// interrupted work left half-done, drops the saved database so that the disk
// is scanned again, and tells the user what it found.
#pragma once
#include <cstdint>

enum journal_kind_t : int {
    JOURNAL_RECORDING = 1,  // a recording being written (its file)
    JOURNAL_COPY = 2,       // files being copied onto the disk (the target folder)
    JOURNAL_DELETE = 3,     // a folder being deleted
};

// Path of the journal file ("/mnt/hdd/.system/R7_ENTRY.JNL").
const char* journal_file_path();

// Work that changes the disk begins: the entry is on the disk (written through)
// before the call returns. For a recording the journal also makes its file
// (empty, when it is not there) and notes which file it made; only that file
// is ever mended or removed after an interruption. Each line carries a seal
// of its contents; a line without the right one is not the player's and is
// neither reported nor acted on. Returns a ticket for journal_end (also when the
// journal could not be written: the work goes on, and the next start cannot
// tell what it was doing, nothing more).
int journal_begin(journal_kind_t kind, const char* device_path);
// The work of the ticket is over: its entry leaves the journal file at once
// (the journal stays, without it, until the database that shows its result is
// saved). A recording ended here never began: the empty file the journal made
// for it goes. in_database false: the database could not take the
// result (a folder it does not list, a full table), so its saves will not show
// it; the journal then stays until the next start, which scans the disk.
void journal_end(int ticket, bool in_database = true);
// A recording into device_path is over: its file goes into the database (with
// `type`, 0 for the type of its name) and the ticket ends, in_database telling
// whether it is listed now. Returns the file's database entry, or <= 0.
int journal_end_recording(int ticket, const char* device_path, int type);
// The database in memory now differs from its file.
void journal_note_unsaved();
// The database was saved: without work in progress the journal file goes.
void journal_note_saved();

// What start-up found after an interruption.
struct journal_report_t {
    int interrupted = 0;      // the journal was there: the disk is scanned again
    int recordings = 0;       // cut recordings kept (files with data)
    int copies = 0;           // copies that did not finish
    int deletes = 0;          // folder deletes that did not finish
    int leftovers = 0;        // removed: unfinished copy files (".part~"), empty or unplayable cut recordings
};

// Start-up, before the database is loaded: when the journal is there,
// removes unfinished copy files under the disk, deletes the saved database
// (so the disk is scanned) and the journal, and fills the report. Each cut
// recording that kept data (a file the journal made, see journal_begin) is
// handed to `mend` (when given) so that its
// headers tell what is on disk; one of which `mend` says nothing can be
// played (JOURNAL_MEND_NOTHING_PLAYABLE), and one cut before its first byte
// (an empty file), is removed and counted with the leftovers, not as kept.
// Returns 1 when it recovered from an interruption, 0 when the journal was
// not there.
constexpr int JOURNAL_MEND_NOTHING_PLAYABLE = 2;
int journal_recover(journal_report_t* report, int (*mend)(const char* device_path) = nullptr);
// The text telling the user what journal_recover did (UCS-2, 0-terminated;
// `units` at least 128); empty when nothing is worth saying. With a measure
// (a text's width in pixels) the text is broken at spaces into at most
// `lines` lines of `width` pixels, with a line feed ending each line but the
// last, and said more briefly when the full wording does not fit.
void journal_report_text(const journal_report_t& report, uint16_t* out, int units,
                         int (*measure)(const uint16_t* text) = nullptr, int width = 0, int lines = 2);
// Steps of journal_begin for a recording at which a test may stop the
// process, as a power loss would.
enum journal_step_t : int {
    JOURNAL_STEP_FILE_MADE = 1,       // the file is made, its number not yet written
    JOURNAL_STEP_NUMBER_WRITTEN = 2,  // its number is in the journal, the file not yet named
};
// Called at each of those steps (tests); nullptr for none.
void journal_set_step_hook_for_tests(void (*hook)(journal_step_t step));
// Forgets the work in progress (tests).
void journal_reset_for_tests();
