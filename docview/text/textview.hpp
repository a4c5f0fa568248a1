// The text viewer (application 6): a plain-text file on ten rows, wrapped at
// the row width, paged and scrolled line by line, with auto scroll, the share
// read, bookmarks into the text play list and a remembered reading position.
//
// Only a window of at most 64 KiB of the file is held; a line is converted to
// UCS-2 when a row shows it. Files of any size (64-bit offsets), lines longer
// than the window (cut at the window's end) and the 2- and 4-byte Unicode
// encodings (lines searched by code unit) are handled.
#pragma once
#include <cstdint>
#include <ctime>

#include "screen/font.hpp"

// Character set of the open text: an index into the code-page names
// (charset_code_page_name).
enum text_encoding_t : int {
  TEXT_CP949 = 0,
  TEXT_CP932 = 1,
  TEXT_CP936 = 2,
  TEXT_CP950 = 3,
  TEXT_CP1252 = 4,
  TEXT_CP1251 = 5,
  TEXT_CP1255 = 6,
  TEXT_CP1256 = 7,
  TEXT_UTF8 = 8,
  TEXT_UTF16LE = 9,
  TEXT_UTF16BE = 10,
  TEXT_UTF32LE = 11,
  TEXT_UTF32BE = 12,
};

constexpr int TEXTVIEW_ROWS = 10;
constexpr int TEXTVIEW_ROW_WIDTH = 461;   // pixels of one row's text
constexpr int TEXTVIEW_ROW_CHARS = 240;   // characters of one row at most
constexpr int TEXTVIEW_WINDOW = 65536;    // bytes of the file held at once

// ---- Entries of the shell, the browser, the play lists and Recent Files.
int textview_open(int id, int from_list, int group, int position);
int textview_show(int mode);
int textview_key_entry(int key);
int textview_remote_key(int key);
int textview_set_colors(int theme);
int textview_set_code_page(int value);
int textview_set_autoscroll(int seconds);
int64_t textview_get_position();
std::time_t textview_get_start_time();
int textview_get_group();
int64_t textview_get_total();
const char* textview_get_path();
int textview_get_from_list();
void textview_set_group(int group);

// ---- Pieces the viewer is made of (tests use them too).

// The encoding a file's first bytes (n of them, up to 4) name by their
// byte-order mark, or fallback.
int textview_detect_encoding(const uint8_t* head, int n, int fallback);
// Bytes of one code unit of an encoding: 1, 2 or 4.
int textview_unit_size(int encoding);
// How many characters of text (stopping at 0x0A or 0) one row draws with the
// advance widths given: while their widths add up to at most the row's width
// and at most TEXTVIEW_ROW_CHARS of them; *ends is 1 when the line ends within
// this row. Where the next row of a line starts is the font's line start at the
// row's width.
int textview_row_take(const ucs2_t* text, const uint8_t* widths, int* ends);

// What one screen row shows: the line's byte offset, the wrapped part (0 for
// an empty row past the end) and the line's byte length.
struct textview_row_t {
  int64_t offset;
  int32_t part;
  int64_t length;
};
// How many times the viewer has opened its file to read it since start-up.
int textview_file_reads();
// The position and the number of positions last handed to the scroll bar.
void textview_scroll_figures(int* position, int* total);
// The rows on the screen now (row 0 first); 0 when the viewer is closed.
int textview_rows(textview_row_t* out);
// The UCS-2 text of a row into out (1025 units): in logical order, or
// (visual 1) in the order it was drawn.
void textview_row_text(int row, ucs2_t* out, int visual = 0);
// The viewer's state as a JSON object for the state dump.
const char* textview_state_json();
int textview_encoding();
int textview_end_of_text();

// The module's entries, for the start-up's registration list.
struct app_module_t;
const app_module_t* textview_app_module();
