#include "shell/hooks_core.hpp"

#include <cstring>

#include "apps/browser/kvnavi.hpp"
#include "apps/browser/kvnavi_screen.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "apps/movie/movie.hpp"
#include "apps/photo/photo.hpp"
#include "apps/radio/radio.hpp"
#include "apps/recent/recent.hpp"
#include "apps/recorder/recorder.hpp"
#include "apps/setup/setup.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "apps/system/app_msgbox.hpp"
#include "apps/system/app_power.hpp"
#include "core/app_state.hpp"
#include "core/debug_ini.hpp"
#include "core/fileops.hpp"
#include "core/flash.hpp"
#include "core/ftype.hpp"
#include "core/key.hpp"
#include "apps/system/app_players.hpp"
#include "core/tvout.hpp"
#include "apps/system/usb_mode.hpp"
#include "core/volume.hpp"
#include "docview/text/textui.hpp"
#include "docview/viewer/docview.hpp"
#include "core/hdd.hpp"
#include "engine/engine.hpp"
#include "engine/imgdec.hpp"
#include "media/info/asf_info.hpp"
#include "screen/blit.hpp"
#include "screen/draw.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "screen/osd_bar.hpp"
#include "screen/screen_ext.hpp"
#include "screen/ui_text.hpp"
#include "shell/startup/media_register.hpp"

namespace {

// Each step of a fade-in shows on the status OSD once the toolkit made it.
void show_volume_level(int level) {
  if (!osd_status_layer) return;
  ui_lock();
  osd_volume(level);
  ui_unlock();
}

// The power key stopped a deletion: the player powers off.
void power_off_with(int exit_code) {
  app_set_exit_code(exit_code);
  app_request_power_off();
}

// The boot flash's progress box in place of the main window.
void show_flash_box() {
  main_window_hide();
  app_msgbox_prepare(1);
  ucs2_t text[UI_TEXT_OUT_UNITS] = {};
  ui_text(ui_text_current, FLASH_TEXT_TITLE, 0, text);
  msgbox_draw_title(text);
  ui_text(ui_text_current, FLASH_TEXT_WAIT, 0, text);
  msgbox_show_message(text, MSGBOX_PLAIN);
}

void hide_flash_box() {
  if (msgbox_state() > 0) msgbox_close();
  main_window_show();
}

// A line of the debug overlay.
void draw_debug_text(const char* ascii, int x, int y, int width) {
  ucs2_t wide[DEBUG_INI_READ_BYTES + 1];
  size_t n = strnlen(ascii, DEBUG_INI_READ_BYTES);
  ucs2_from_ascii(ascii, static_cast<int>(n), wide);
  fb_draw_text(wide, DEBUG_TEXT_COLOUR, x, y, width, 0);
}

const key_hooks_t kKeyHooks = {radio_scan_running, radio_scan_stop, kvnavi_draw_title};

const tvout_hooks_t kTvoutHooks = {
    photo_wait_decode,    photo_get_decode_state, photo_schedule_osd, imgdec_output_off, engine_output_tv_480,
    engine_output_tv_576, engine_output_lcd,      rec_encoder_tvout,  screen_set_size,
};

const volume_hooks_t kVolumeHooks = {engine_set_volume, show_volume_level};

const usb_mode_hooks_t kUsbModeHooks = {kvnavi_otg_event, kvnavi_refresh, dmb_report_result};

const fileops_hooks_t kFileopsHooks = {power_off_with, recent_refresh};

const flash_hooks_t kFlashHooks = {show_flash_box, app_sleep_unlocked, hide_flash_box};

// The disk idle rule reads the engine's words.
const disk_idle_hooks_t kDiskIdleHooks = {
    [] { return static_cast<int>(engine_shared.duration_s.load()); },
    [] { return static_cast<int>(engine_shared.position_s.load()); },
    [] { return static_cast<int>(engine_shared.ab_state.load()); },
};

const debug_ini_hooks_t kDebugHooks = {draw_debug_text, engine_set_eq_bypass, ui_text_dump_tables};

const screen_ext_hooks_t kScreenHooks = {
    movieui_tv_timer,
    movieui_place_osd,
    movieui_osd_window,
    photo_redraw_sw,
    docview_set_screen_size,
    docview_is_shown,
    docview_arm_redraw,
    mainmenu_load_images,
    navui_init_list,
    navui_init_hook,
    fmui_init_hook,
    textui_init_hook,
    recui_load_images,
    mainmenu_teardown_hook,
    navui_free_list,
    navui_teardown_hook,
    textui_teardown_hook,
    fmui_teardown_hook,
    +[](int language) { setup_set_language_table(language); },
    media_picture_summary,
};

}  // namespace

void player_hooks_install_core() {
  key_set_hooks(&kKeyHooks);
  tvout_set_hooks(&kTvoutHooks);
  volume_set_hooks(&kVolumeHooks);
  usb_mode_set_hooks(&kUsbModeHooks);
  fileops_set_hooks(&kFileopsHooks);
  flash_set_hooks(&kFlashHooks);
  app_set_disk_idle_hooks(&kDiskIdleHooks);
  debug_ini_set_hooks(&kDebugHooks);
  ftype_set_asf_probe(asf_probe_kind);
  screen_set_ext_hooks(&kScreenHooks);
}
