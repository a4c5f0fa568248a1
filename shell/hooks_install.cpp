#include "shell/hooks_install.hpp"

#include "shell/hooks_core.hpp"

#include "apps/movie/movie.hpp"
#include "media/subtitle/xsub.hpp"

void player_hooks_install() {
  // Bitmap subtitles show on the movie screen.
  xsub_set_renderer(subtitle_draw_bitmap);
  player_hooks_install_core();
  player_hooks_install_engine();
}
