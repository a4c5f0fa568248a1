// The engine's and the broadcast stream reader's calls up to the screens and
// the tuner.
#include "shell/hooks_install.hpp"

#include "apps/movie/movie.hpp"
#include "apps/photo/photo.hpp"
#include "apps/popup/popup.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "broadcast/app/dmbui.hpp"
#include "broadcast/driver/drv_dmb.hpp"
#include "broadcast/ts/ts_reader.hpp"
#include "engine/engine_hooks.hpp"

void player_hooks_install_engine() {
  engine_hooks_t engine;
  engine.popup_set_audio_tracks = popup_set_audio_tracks;
  engine.popup_get_audio_track = popup_get_audio_track;
  engine.popup_set_subtitle = popup_set_subtitle;
  engine.popup_get_subtitle = popup_get_subtitle;
  engine.popup_set_pan_scan = popup_set_pan_scan;
  engine.photo_decode_state = photo_get_decode_state;
  engine.movie_video_rect = movieui_set_video_rect;
  engine.broadcast_status_line = dmbui_status_line;
  engine.tuner_read_ts = drv_dmb_read_ts;
  engine.tuner_tune_current = dmb_tune_current;
  engine.tuner_pump_block = dmbrec_write_block;
  engine.dmb_set_slideshow_mode = [](int mode) { dmb_set_slideshow_mode(mode); };
  engine.broadcast_reader = &dmb_reader;
  engine_hooks_set(engine);

  ts_screen_hooks_t screen;
  screen.signal_bars = dmbui_signal_bars;
  screen.bitrate = dmbui_bitrate;
  screen.show_text = dmbui_show_text;
  screen.show_slide = dmbui_show_slide;
  ts_reader_set_screen_hooks(screen);
}
