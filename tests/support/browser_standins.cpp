// Stand-ins for the services of kvnavi_links.hpp, for tests of the browser
// without the players and viewers. Weak: a linked module's own win. The open entries
// do the least a caller of the browser can see: the music stand-in builds the
// music play queue around the file as the music player would.
#include "apps/browser/kvnavi_links.hpp"

#include "apps/browser/kvnavi_ops.hpp"
#include "core/ftype.hpp"
#include "core/playlist.hpp"

#define KVNAVI_WEAK __attribute__((weak))

KVNAVI_WEAK int movie_open(int, int, int, int, int) { return 1; }
KVNAVI_WEAK int music_open(int mode, int item, int list_flag, int, int, int depth) {
  if (list_flag != 0 || item <= 0) return -1;
  playlist_t* q = mode == 1 ? playq_build_from_folder(unsigned(item), GROUP_AUDIO)
                            : playq_rebuild_for(unsigned(item), depth);
  return q ? 1 : -2;
}
KVNAVI_WEAK int photo_open(int, int, int, int, int, int) { return 1; }
KVNAVI_WEAK int textview_open(int, int, int, int) { return 1; }
KVNAVI_WEAK int docview_open(int, int, int, int, int) { return 1; }
KVNAVI_WEAK void mainmenu_focus_group(int) {}
KVNAVI_WEAK int usb_mode_get() { return 0; }
KVNAVI_WEAK _GdkPixbuf* mainmenu_icon(int, int, int) { return nullptr; }
// Without the movie player the browser deletes video files itself.
KVNAVI_WEAK int movie_file_action(int kind, int node) {
  return kind == 0 ? kvnavi_delete_file(uint16_t(node), GROUP_VIDEO) : kvnavi_delete_list_entry(kind, node, GROUP_VIDEO);
}
KVNAVI_WEAK int recent_remove_matching(int, int, const char*) { return 0; }
// Set by a test: the music stand-in takes a deletion over (result 0), as the
// player does for the song it plays, and the test reports the end itself.
int standin_music_takes_deletions = 0;
// Without the music player the browser deletes audio files itself.
KVNAVI_WEAK int music_file_action(int kind, int node) {
  if (standin_music_takes_deletions) return 0;
  return kind == 0 ? kvnavi_delete_file(uint16_t(node), GROUP_AUDIO) : kvnavi_delete_list_entry(kind, node, GROUP_AUDIO);
}
