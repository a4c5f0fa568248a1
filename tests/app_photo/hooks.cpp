// The photo viewer's and the browser's hooks as the player's start-up
// installs them: besides the browser's, the software view's redraw on a new
// output size and the picture decode that a TV switch waits for; the engine's
// video output follows a switch.
#include "apps/photo/photo.hpp"
#include "core/tvout.hpp"
#include "engine/engine.hpp"
#include "engine/imgdec.hpp"
#include "screen/draw.hpp"
#include "tests/support/browser_hooks.hpp"

namespace {

screen_ext_hooks_t screen_hooks() {
  screen_ext_hooks_t h{};
  browser_screen_hooks(h);
  h.photo_redraw = photo_redraw_sw;
  return h;
}

const screen_ext_hooks_t kScreenHooks = screen_hooks();
const tvout_hooks_t kTvoutHooks = {photo_wait_decode,    photo_get_decode_state, photo_schedule_osd,
                                   imgdec_output_off,    engine_output_tv_480,   engine_output_tv_576,
                                   engine_output_lcd,    rec_encoder_tvout,      screen_set_size};

bool install() {
  screen_set_ext_hooks(&kScreenHooks);
  browser_install_hooks();
  tvout_set_hooks(&kTvoutHooks);
  return true;
}

[[maybe_unused]] const bool g_installed = install();

}  // namespace
