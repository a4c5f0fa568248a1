/*
 * Turns status codes into text of the current language and drives the message box. A show call
 * picks the text and style, clears or creates the box through app_msgbox_prepare, draws, and sets
 * box_state to 1, where 2 stands for the question of app_event. The box then ends by
 * app_msgbox_close or by a one-shot timer. Callers hold the toolkit lock, because the box and the
 * text buffer are shared.
 */
#include "apps/system/app_msgbox.hpp"

#include <glib.h>

#include "core/app_state.hpp"
#include "core/result.hpp"
#include "screen/msgbox.hpp"
#include "screen/ui_text.hpp"
#include "apps/system/app_event.hpp"
#include "apps/system/app_power.hpp"
#include "apps/system/app_status.hpp"
#include "core/key.hpp"

namespace {

struct status_row_t {
  int code;
  int text_id;
};

// The codes -11, 12 and 15 count as known below but have no row here, so they show text 475.
constexpr status_row_t kStatusTable[] = {
    {1, 476},    {2, 473},    {3, 471},    {4, 472},    {5, 482},    {6, 483},    {7, 458},    {8, 487},
    {9, 474},    {10, 488},   {11, 499},   {16, 501},   {17, 502},   {20, 513},   {21, 510},   {22, 511},
    {23, 512},   {24, 514},   {25, 514},   {26, 518},   {-10, 463},  {-20, 464},  {-30, 465},  {-40, 466},
    {-50, 481},  {-100, 478}, {-110, 479}, {-120, 480}, {-300, 486}, {-310, 484}, {-320, 484}, {-330, 485},
    {-400, 500}, {-600, 506}, {-610, 506}, {-630, 506}, {-620, 505},
};
constexpr int kSystemErrorText = 475;

constexpr int kKnownCodes[] = {-10,  -11,  -20,  -30,  -40,  -50,  -100, -110, -120, -300, -310, -320, -330,
                               -400, -600, -610, -620, -630, 1,    2,    3,    4,    5,    6,    7,    8,
                               9,    10,   11,   12,   15,   16,   17,   20};

// The shared text buffer, used under the toolkit lock only.
ucs2_t g_status_text[STATUS_TEXT_UNITS];

}  // namespace

int app_status_text_id(status_code_t code) {
  for (const auto& row : kStatusTable)
    if (row.code == code) return row.text_id;
  return kSystemErrorText;
}

const uint16_t* app_status_text(status_code_t code) {
  static_assert(UI_TEXT_OUT_UNITS <= STATUS_TEXT_UNITS);
  // Leaves an empty text if ui_text writes nothing. The next call overwrites the buffer, so use or
  // copy the result before that.
  g_status_text[0] = 0;
  ui_text(ui_text_current, app_status_text_id(code), 0, g_status_text);
  return g_status_text;
}

// Code 0 is not in the known list either: 0 with context 0 gives -10, and 99 with context 2 gives
// -300.
status_code_t app_status_or_default(status_code_t code, int context) {
  for (int k : kKnownCodes)
    if (k == code) return 0;
  switch (context) {
    case 0: return -10;
    case 1: return -610;
    case 2: return -300;
    case 3: return -11;
    default: return 0;
  }
}

void app_msgbox_prepare(int create) {
  // An open question is cancelled first, since it uses the same box.
  if (g_app_state.box_state.load() == 2) app_event_question(-2);
  int shown = msgbox_state();
  if (shown <= 0) {
    if (create > 0) msgbox_create();
    return;
  }
  if (shown == 2) msgbox_cancel_timer();
  msgbox_clear();
}

int app_msgbox_show(int title_id, status_code_t status, int seconds) {
  return app_msgbox_show_text(title_id, app_status_text(status), seconds);
}

int app_msgbox_show_text(int title_id, const uint16_t* text, int seconds) {
  int style = title_id == TITLE_ERROR ? 2 : title_id == TITLE_WARNING ? 1 : 0;
  app_msgbox_prepare(1);
  if (title_id > 0) {
    ucs2_t title[UI_TEXT_OUT_UNITS] = {};
    ui_text(ui_text_current, title_id, 0, title);
    msgbox_draw_title(title);
  }
  msgbox_show_message(reinterpret_cast<const ucs2_t*>(text), style);
  g_app_state.box_state = 1;
  if (seconds > 0) {
    // Drops the timer of an earlier message, which would otherwise close this one too soon.
    app_msgbox_cancel_timer();
    // The automatic close runs in the GUI thread holding the toolkit lock,
    // as every other caller of the box does.
    g_app_state.msgbox_timer = static_cast<int>(
        ui_timeout_add(static_cast<guint>(seconds) * 1000u, app_msgbox_timeout, nullptr, MSGBOX_CLOSE_PRIORITY));
  }
  return 1;
}

void app_msgbox_close(long microseconds) {
  // A question stays open; it is ended through app_event_question instead.
  if (g_app_state.box_state.load() == 2) return;
  // 1500000 splits into 1 s and 500000 us. The lock is not released during this pause.
  if (microseconds > 0) sleep_sec_usec(microseconds / 1000000, microseconds % 1000000);
  if (msgbox_state() > 0) msgbox_close();
  g_app_state.box_state = 0;
}

void app_msgbox_cancel_timer() {
  // Taking the id and clearing the word in one step keeps a second cancel from removing the same
  // source again.
  int id = g_app_state.msgbox_timer.exchange(0);
  if (id > 0) g_source_remove(static_cast<guint>(id));
}

int app_msgbox_timeout(void*) {
  if (msgbox_state() > 0) msgbox_close();
  g_app_state.box_state = 0;
  g_app_state.msgbox_timer = 0;
  g_app_state.popup_shown = 0;
  return G_SOURCE_REMOVE;
}
