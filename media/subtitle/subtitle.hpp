// External subtitle files next to a movie (SAMI, SubRip, MicroDVD) and the
// subtitle state: the file held in memory, its language classes, the selected
// class, the time shift and the two timed line records the movie screen draws.
// One instance; the functions may be called from the engine thread, the GUI
// thread and the main loop: a lock inside the module serialises them.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int SUBTITLE_CLASSES = 8;
constexpr size_t SUBTITLE_TEXT = 1024;
constexpr size_t SUBTITLE_TEXT_BOTH = 512;

enum : int { SUBTITLE_NONE = 0, SUBTITLE_SAMI = 1, SUBTITLE_SRT = 2, SUBTITLE_SUB = 3 };

enum : int {
  SUBTITLE_OK = 1,
  SUBTITLE_ERR_NO_FILE = -1,
  SUBTITLE_ERR_REFUSED = -2,
  SUBTITLE_ERR_ENDED = -3,  // the file ended before an entry / no file open
  SUBTITLE_ERR_NO_SYNC = -4,
};

struct subtitle_line_t {
  int consumed;
  int start;  // ms on the movie's clock; -1 never shown
  int end;    // ms; when positive the next read first yields a blank at that time
  int shown_length;
  int new_length;
  char shown_text[SUBTITLE_TEXT];
  char new_text[SUBTITLE_TEXT];
};

struct subtitle_state_t {
  int handle;  // -1 when none is open
  int kind;
  int both;
  subtitle_line_t line[2];
};

struct subtitle_class_t {
  char tag[4];
  uint32_t start;   // offset of the SYNC tag before the class's first paragraph
  uint32_t cursor;  // next byte to read
  int last_start;
  char name[32];
};

// The one state (also what the movie screen reads).
subtitle_state_t* subtitle_state();

int subfile_load(const char* movie_path);
// Whether the loaded file's text is UTF-8 (it begins with the UTF-8
// byte-order mark) rather than in the code page of the setting.
bool subtitle_text_utf8();
int subtitle_next_line(subtitle_state_t* st);
int subtitle_close();
int subtitle_get_menu_count();
void subtitle_class_name(int entry, char* out);
int subtitle_set_mode(int entry);
int subtitle_get_mode();
int subtitle_set_shift(int ms);
int subtitle_get_shift();
int subtitle_sync_to_time(subtitle_state_t* st, int t);

// The class table and count (tests, tools).
const subtitle_class_t* subtitle_classes();
int subtitle_class_count();
