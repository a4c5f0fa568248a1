// The file browser's and Recent Files' entries listed in music_links.hpp, for
// tests of the music player without them. Weak: their own win when linked.
#include "apps/music/music_links.hpp"
#include "engine/imgdec.hpp"

#define MUSIC_FALLBACK __attribute__((weak))

MUSIC_FALLBACK int kvnavi_get_group() { return 61; }
MUSIC_FALLBACK void kvnavi_set_position(int, int) {}
MUSIC_FALLBACK int kvnavi_set_group_position(int, int) { return 1; }
// The preview mode's part that the music screen relies on: the image decoder
// in still-picture decoding while it is on, stopped when it ends.
MUSIC_FALLBACK void kvnavi_preview_begin() {
  engine_decode_still(0);
  picture_layer_set(2);
}
MUSIC_FALLBACK void kvnavi_preview_end() { imgdec_stop(); }
MUSIC_FALLBACK int kvnavi_delete_done(int, int, int) { return 1; }
MUSIC_FALLBACK int recent_remove_matching(int, int, const char*) { return 0; }
