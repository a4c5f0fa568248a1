// UI text lookup, small text helpers and the toolkit lock.
#pragma once
#include <glib.h>

#include <cstdint>

#include "screen/font.hpp"

using text_id_t = int;
using ui_text_table_t = const char* const*;  // 520 UTF-8 texts, entry 0 the encoding name

enum ui_language_t : int {
  UI_LANG_ENGLISH = 0,
  UI_LANG_KOREAN = 1,
  UI_LANG_CHINESE_SIMPLIFIED = 2,
  UI_LANG_CHINESE_TRADITIONAL = 3,
  UI_LANG_JAPANESE = 4,
  UI_LANG_FRENCH = 5,
  UI_LANG_GERMAN = 6,
  UI_LANG_RUSSIAN = 7,
  UI_LANG_SPANISH = 8,
  UI_LANG_DUTCH = 9,
  UI_LANG_HEBREW = 10,
};

// Text ids the toolkit itself uses.
enum : int {
  TEXT_YES = 453,
  TEXT_NO = 454,
  TEXT_OK = 455,
  TEXT_NEXT = 457,
  TEXT_ERROR = 445,
  TEXT_WARNING = 446,
};

constexpr int UI_TEXT_OUT_UNITS = 256;  // 512 bytes

extern ui_text_table_t ui_text_current;

// Writes text id + entry as 0-terminated UCS-2 into out (256 units); 0 on success.
int ui_text(ui_text_table_t table, int id, int entry, ucs2_t* out);
// Selects the table of a language value (slot 34); a value outside 0..10
// selects English and writes 0 back to the slot.
void ui_text_select(int language);
const char* ucs2_from_ascii(const char* src, int n, ucs2_t* dst);
// The display path of a file database node into out (FILEDB_PATH_UNITS units); returns 0.
int filedb_display_path(int node_id, ucs2_t* out);
int text_centre_x(const ucs2_t* text, int x, int width);
void format_thousands(char* buffer, long long value);

int ui_lock();
int ui_unlock();
// The calling thread's hold mark (0 or 1).
int ui_lock_held();
// 1 when a thread that reads or changes screen records must take the lock
// first: it holds none and is not the thread that runs the toolkit's loop
// (whose callbacks may hold the lock already; it is not recursive).
int ui_lock_needed();

// The toolkit lock for a scope, taken only when this thread does not hold it
// already (code reached both from key handlers, which hold it, and from the
// engine's notifications or timeouts, which do not).
struct ui_lock_section {
  bool took;
  ui_lock_section() : took(!ui_lock_held()) {
    if (took) ui_lock();
  }
  ~ui_lock_section() {
    if (took) ui_unlock();
  }
  ui_lock_section(const ui_lock_section&) = delete;
  ui_lock_section& operator=(const ui_lock_section&) = delete;
};

// A timeout on the toolkit's loop whose callback runs holding the toolkit lock
// (marked as held, so that what it calls does not take it again), as the key
// handlers do: timers that read or draw what key handlers change use it.
guint ui_timeout_add(guint ms, GSourceFunc fn, gpointer data, gint priority = G_PRIORITY_DEFAULT);

// Prints the sizes of the text tables and, for a language 1..8, every entry
// of the English table beside that language's, in CP949 (the debug file's
// "LangDebug").
void ui_text_dump_tables(long which);
