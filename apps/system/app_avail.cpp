// Applications that are not in this build: the marks and the shell's guard.
#include "apps/system/app_avail.hpp"

#include <atomic>

#include "apps/system/app_msgbox.hpp"
#include "core/app_state.hpp"
#include "apps/system/app_switch.hpp"
#include "screen/ui_text.hpp"
#include "apps/common/app_module.hpp"
#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "engine/engine.hpp"
#include "media/info/minfo.hpp"

namespace {

constexpr int kMaxId = 15;
constexpr int kNoReceiverStatus = -620;  // "Cannot detect DMB Receiver."
constexpr int kUnsupportedText = 496;    // "Unsupported device"

std::atomic<bool> g_ignore{false};

std::atomic<bool>* registered() {
  static std::atomic<bool> marks[kMaxId + 1];
  return marks;
}

// Shows the current application again after a refused switch: whatever it
// gave up on its way out (a player's state word, the browser's timers) is
// put back by its own re-entry.
void show_current_again() {
  int cur = app_current_id();
  int bg = app_slot_get(SLOT_BACKGROUND);
  if (cur <= 0 || !app_is_built(cur)) {
    if (app_is_built(APP_MAINMENU)) app_goto(APP_MAINMENU);
    return;
  }
  switch (cur) {
    case APP_MOVIE:
    case APP_MUSIC:
    case APP_RADIO:
    case APP_DMB: app_module_message(cur, PLAYER_REENTER); break;
    case APP_BROWSER: app_module_open(APP_BROWSER, 0); break;
    case APP_MAINMENU: app_module_open(APP_MAINMENU, bg == APP_DMB || bg == APP_MOVIE ? 1 : 0); break;
    case APP_RECENT: app_module_open(APP_RECENT, 1); break;
    case APP_PHOTO: app_module_open(APP_PHOTO, PHOTO_SHOW_AGAIN); break;
    case APP_TEXTVIEW:
    case APP_DOCVIEW: app_module_open(cur, VIEWER_SHOW_AGAIN); break;
    default: break;  // the setup, popup, timer list and recorder keep their screen as it is
  }
}

}  // namespace

int app_mark_unbuilt(int id) {
  if (id < 1 || id > kMaxId) return 0;
  registered()[id] = false;
  return 1;
}

void app_mark_built(int id) {
  if (id >= 1 && id <= kMaxId) registered()[id] = true;
}

int app_is_built(int id) {
  if (id < 1 || id > kMaxId || g_ignore.load()) return 1;
  return registered()[id].load() ? 1 : 0;
}

void app_unbuilt_ignore(int on) { g_ignore = on != 0; }

void app_show_unavailable(int id) {
  if (id == APP_DMB) {
    app_msgbox_show(TITLE_ERROR, kNoReceiverStatus, APP_UNAVAILABLE_SECONDS);
    return;
  }
  ucs2_t text[UI_TEXT_OUT_UNITS] = {};
  ui_text(ui_text_current, kUnsupportedText, 0, text);
  app_msgbox_show_text(TITLE_WARNING, text, APP_UNAVAILABLE_SECONDS);
}

int app_refuse_unbuilt(int id) {
  if (app_is_built(id)) return 0;
  show_current_again();
  app_show_unavailable(id);
  return 1;
}
