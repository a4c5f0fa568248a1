// The file browser's hooks as the player's start-up installs them, for the
// test programs that link the browser without the other applications: its
// list in the toolkit's start and tear-down, its title on a new key profile,
// its reports of the USB modes; the media layer probes ASF files.
#pragma once
#include "apps/browser/kvnavi.hpp"
#include "apps/browser/kvnavi_screen.hpp"
#include "core/ftype.hpp"
#include "core/key.hpp"
#include "apps/system/usb_mode.hpp"
#include "media/info/asf_info.hpp"
#include "screen/screen_ext.hpp"
#include "shell/startup/media_register.hpp"

inline void browser_screen_hooks(screen_ext_hooks_t& h) {
  h.navui_init_list = navui_init_list;
  h.navui_init_hook = navui_init_hook;
  h.navui_free_list = navui_free_list;
  h.navui_teardown = navui_teardown_hook;
  h.picture_summary = media_picture_summary;
}

// Installs all but the screen's table, which the caller fills and sets.
inline void browser_install_hooks() {
  static const key_hooks_t key_hooks = {nullptr, nullptr, kvnavi_draw_title};
  static const usb_mode_hooks_t usb_hooks = {kvnavi_otg_event, kvnavi_refresh, nullptr};
  key_set_hooks(&key_hooks);
  usb_mode_set_hooks(&usb_hooks);
  ftype_set_asf_probe(asf_probe_kind);
}
