// Module descriptors whose entries are the application entries by name: in a
// test program those are the recording stand-ins (tests/support/
// app_standins.cpp), or the real module's functions when the program links
// that module. Registered, they let the shell's routing through the module
// table reach the stand-ins as it reaches the real modules in the player.
#include "tests/support/standin_modules.hpp"

#include "apps/browser/kvnavi.hpp"
#include "apps/common/app_module.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "apps/photo/photo.hpp"
#include "apps/popup/popup.hpp"
#include "apps/radio/radio.hpp"
#include "apps/recent/recent.hpp"
#include "apps/recorder/recorder.hpp"
#include "apps/setup/setup.hpp"
#include "apps/timer/timerrec.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "docview/text/textview.hpp"
#include "docview/viewer/docview.hpp"

namespace {

// The handlers that return nothing, as module entries.
template <void (*F)(int)>
int returns_ok(int code) {
  F(code);
  return APP_OK;
}

app_module_t screen(int id, const char* name, int (*open)(int), int (*key)(int), int (*remote)(int) = nullptr) {
  app_module_t m{};
  m.id = id;
  m.name = name;
  m.open = open;
  m.key_entry = key;
  m.remote_key = remote;
  return m;
}

// A player opens with a shell code, as its message handler takes it.
app_module_t player(int id, const char* name, int (*key)(int), int (*msg)(int), void (*arg)(int),
                    int (*remote)(int)) {
  app_module_t m = screen(id, name, msg, key, remote);
  m.on_msg = msg;
  m.set_engine_arg = arg;
  return m;
}

struct standin_table {
  app_module_t modules[14];
  standin_table() {
    app_module_t movie = player(APP_MOVIE, "movie", movie_key_entry, movie_on_engine_msg,
                                movie_set_engine_arg, movie_remote_key);
    movie.close_notice = movie_close;
    movie.get_state = movie_get_state;
    app_module_t music =
        player(APP_MUSIC, "music", music_key_entry, music_on_engine_msg, music_set_engine_arg, music_remote_key);
    music.close_notice = music_close;
    music.get_state = music_get_state;
    app_module_t dmb = player(APP_DMB, "dmb", dmb_key_entry, dmb_on_engine_msg, dmb_set_engine_arg,
                              dmb_remote_key);
    dmb.open = nullptr;
    dmb.get_state = dmb_get_play_state;
    const app_module_t all[] = {
        movie,
        music,
        player(APP_RADIO, "radio", radio_key_entry, radio_on_engine_msg, radio_set_engine_arg,
               radio_remote_key),
        player(APP_RECORDER, "recorder", recorder_key_handler, returns_ok<recorder_on_engine_msg>,
               recorder_set_engine_arg, nullptr),
        dmb,
        screen(APP_PHOTO, "photo", photo_command, photo_key_handler),
        screen(APP_BROWSER, "browser", kvnavi_open, kvnavi_key_entry),
        screen(APP_MAINMENU, "mainmenu", mainmenu_open, mainmenu_key_entry),
        screen(APP_TEXTVIEW, "textview", textview_show, textview_key_entry, textview_remote_key),
        screen(APP_DOCVIEW, "docview", docview_show, docview_key_entry, docview_remote_key),
        screen(APP_RECENT, "recent", recent_open, recent_key_handler),
        screen(APP_SETUP, "setup", setup_open, setup_key_handler),
        screen(APP_POPUP, "popup", popup_open, popup_key_handler),
        screen(APP_TIMERREC, "timer", timerrec_open, timerrec_key_entry),
    };
    for (int i = 0; i < 14; ++i) modules[i] = all[i];
  }
};

}  // namespace

void standin_modules_register() {
  static const standin_table table;
  for (const app_module_t& m : table.modules) app_module_register(&m);
}
