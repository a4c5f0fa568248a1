#include "shell/hooks_install.hpp"

#include "apps/movie/movie.hpp"
#include "media/subtitle/xsub.hpp"

void player_hooks_install() {
  // Bitmap subtitles show on the movie screen.
  xsub_set_renderer(subtitle_draw_bitmap);
}
