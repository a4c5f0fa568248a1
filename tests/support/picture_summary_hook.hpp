// The screen's picture summary as the player's start-up hooks it up, for the
// test programs that use the toolkit without the player's start-up: the
// media layer's parsers registered and the summary hook set.
#pragma once
#include "media/info/minfo.hpp"
#include "screen/screen_ext.hpp"
#include "shell/startup/media_register.hpp"

inline void install_picture_summary() {
  static const screen_ext_hooks_t hooks = [] {
    screen_ext_hooks_t h{};
    h.picture_summary = media_picture_summary;
    return h;
  }();
  if (!minfo_find(112)) minfo_register_all();
  screen_set_ext_hooks(&hooks);
}
