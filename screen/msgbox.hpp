// The message box: a 254x84 window of its own with a message and a button, a
// Yes/No question, or a progress box (percentage bar or busy bar).
#pragma once
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>

#include "screen/font.hpp"

enum msgbox_style_t : int { MSGBOX_INFO = 0, MSGBOX_WARNING = 1, MSGBOX_ERROR = 2, MSGBOX_NEXT = 3, MSGBOX_PLAIN = 4 };
enum : int { MSGBOX_CLOSED = 0, MSGBOX_OPEN = 1, MSGBOX_PROGRESS = 2 };

constexpr uint32_t MSGBOX_TITLE_COLOUR = 0xc4d3e9ff;
constexpr uint32_t MSGBOX_TEXT_COLOUR = 0xffffffff;
constexpr uint32_t MSGBOX_PERCENT_COLOUR = 0xf7bf07ff;
// A message or question takes at most two lines of 250 pixels.
constexpr int MSGBOX_TEXT_WIDTH = 250;
constexpr int MSGBOX_TEXT_LINES = 2;

using msgbox_hook_t = int (*)(void*);

extern std::atomic<int> msgbox_state_word;
extern int msgbox_progress_level;
extern int msgbox_button_offset;

void msgbox_create();
void msgbox_center();
void msgbox_clear();
// msgbox_clear under the name the other subsystems use: the title bar's
// background (and the interior under it) drawn anew and queued.
void msgbox_draw_titlebar();
void msgbox_draw_title(const ucs2_t* text);
void msgbox_draw_icon(int style);
void msgbox_draw_message(const ucs2_t* text);
void msgbox_show_message(const ucs2_t* text, int style);
void msgbox_show_question(const ucs2_t* text, int focus);
// percent: the caller's percentage, read atomically at every tick; null for a busy box.
void msgbox_show_progress(int period_ms, const ucs2_t* text, std::atomic<int32_t>* percent);
gboolean msgbox_progress_cb(gpointer percent);
void msgbox_cancel_timer();
void msgbox_start_timer(int period_ms, msgbox_hook_t hook);
void msgbox_cancel_autoclose();
void msgbox_close();
int msgbox_state();
// The text of the open message or question box (empty while none is open).
const ucs2_t* msgbox_shown_text();
