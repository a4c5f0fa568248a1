// Controllable application entries for the switching tests. They replace the
// weak stand-ins; each records its call in the stand-in call list so one list
// shows the order of everything the switching did.
#include "tests/core_switch/fakes.hpp"

#include <cstring>
#include <string>

#include "tests/support/call_recorder.hpp"
#include "apps/mainmenu/mainmenu.hpp"
#include "apps/movie/movie.hpp"
#include "apps/music/music.hpp"
#include "apps/photo/photo.hpp"
#include "apps/radio/radio.hpp"
#include "apps/recent/recent.hpp"
#include "apps/recorder/recorder.hpp"
#include "broadcast/app/dmb_app.hpp"
#include "apps/system/app_switch.hpp"
#include "core/filedb.hpp"
#include "core/playlist.hpp"
#include "docview/text/textview.hpp"
#include "engine/engine.hpp"
#include "engine/rec.hpp"
#include "media/info/minfo.hpp"

// The single state behind all the fakes: a test fills in the answers and the Recent Files table
// beforehand, then reads the recorded adds and finds back from it.
fake_apps_t g_fake;

namespace {
// Tests compare these strings exactly, as in "movie_set_group(11)", so the layout without spaces
// is part of the contract. The second overload writes empty brackets for calls without an
// argument.
void rec(const char* name, int a) { standin_record(std::string(name) + "(" + std::to_string(a) + ")"); }
void rec(const char* name) { standin_record(std::string(name) + "()"); }

int copy_resume(const fake_resume_t& f, app_resume_t* r) {
  // An item that is not open, or a null target, gives 0 and leaves the target untouched; otherwise
  // the whole record is copied.
  if (!f.open || !r) return 0;
  *r = f.info;
  return 1;
}
}  // namespace

void fake_apps_reset() {
  // Assigning a fresh object also empties the recents, adds and finds. The values set below equal
  // the defaults in the header, so a change has to be made in both places.
  g_fake = fake_apps_t{};
  g_fake.movie_state = 1001;
  g_fake.dmb_play_state = 4001;
  g_fake.movie_not_playing = 1;
  g_fake.music_not_playing = 1;
}

void fake_resume_set(fake_resume_t& f, int64_t start, const char* path) {
  f.open = true;
  // Clears the record first, so that nothing from an earlier setup survives in the fields not set
  // below.
  f.info = app_resume_t{};
  f.info.start_time = start;
  f.info.has_position = 1;
  f.info.playing = 1;
  f.info.position = 95;
  f.info.duration = 300;
  f.info.group = 61;
  f.info.source = 0;
  // A path too long for the field is cut short but still terminated.
  std::snprintf(f.info.path, sizeof f.info.path, "%s", path);
}

// The plain getters do not record themselves, so however often the switching asks for a state, the
// call list holds only actions.
int movie_get_state() { return g_fake.movie_state; }
int music_get_state() { return g_fake.music_state; }
int radio_get_mode() { return g_fake.radio_mode; }
int dmb_get_play_state() { return g_fake.dmb_play_state; }
int dmb_get_mode() { return g_fake.dmb_mode; }
int dmb_signal_lost() { return g_fake.dmb_signal_lost; }
int movie_not_playing() { return g_fake.movie_not_playing; }
int music_not_playing() { return g_fake.music_not_playing; }
int recorder_get_kind() { return g_fake.recorder_kind; }
// The encoders are the engine's: the switching only has to call them.
int fake_encoder_stop() {
  // Recorded under the engine's name, not this function's, so tests have to look for
  // "rec_encoder_stop()".
  rec("rec_encoder_stop");
  return 1;
}
int rec_encoder_tvout(int, int) { return 1; }
int movie_get_resume(app_resume_t* r) { return copy_resume(g_fake.movie, r); }
int music_get_resume(app_resume_t* r) { return copy_resume(g_fake.music, r); }
int music_folder_depth() { return g_fake.music_depth; }
int textview_get_resume(app_resume_t* r) { return copy_resume(g_fake.text, r); }
int docview_get_resume(app_resume_t* r) { return copy_resume(g_fake.doc, r); }
int64_t radio_get_start_time() { return g_fake.radio_start; }

int photo_command(int code) {
  rec("photo_command", code);
  return 1;
}
int mainmenu_open(int flag) {
  rec("mainmenu_open", flag);
  return 1;
}
int movie_open(int mode, int item, int list_flag, int list_group, int position) {
  // The values are written in parameter order. A movie resumed at 33 from its folder reads
  // "movie_open(2,<item>,0,0,33)".
  standin_record("movie_open(" + std::to_string(mode) + "," + std::to_string(item) + "," + std::to_string(list_flag) +
                 "," + std::to_string(list_group) + "," + std::to_string(position) + ")");
  return 1;
}
int music_open(int mode, int item, int list_flag, int list_group, int position, int boundary_value) {
  // For example, "music_open(2,1,1,61,50,1)" is mode 2, item 1 of a list, list group 61, position
  // 50 and boundary value 1.
  standin_record("music_open(" + std::to_string(mode) + "," + std::to_string(item) + "," + std::to_string(list_flag) +
                 "," + std::to_string(list_group) + "," + std::to_string(position) + "," +
                 std::to_string(boundary_value) + ")");
  return 1;
}
int textview_open(int item, int list_flag, int group, int position) {
  standin_record("textview_open(" + std::to_string(item) + "," + std::to_string(list_flag) + "," +
                 std::to_string(group) + "," + std::to_string(position) + ")");
  return 1;
}
// Recorded apart from the open calls, so a test can check that the group is set after the player
// was opened.
void movie_set_group(int group) { rec("movie_set_group", group); }
void music_set_group(int group) { rec("music_set_group", group); }
void textview_set_group(int group) { rec("textview_set_group", group); }

// Recent Files: a small table of entries, and the adds and finds made.
int recent_get_field(int index, int field) {
  if (index < 0 || index >= static_cast<int>(g_fake.recents.size())) return -1;
  const fake_recent_t& e = g_fake.recents[static_cast<size_t>(index)];
  switch (field) {
    case 150: return e.kind;
    case 160: return e.position;
    case 190: return e.source;
    case 200: return e.group;
    case 220: return e.queue;
    // A field the fake does not know reads as 0, while a bad index gives -1.
    default: return 0;
  }
}
const char* recent_get_path(int index) {
  if (index < 0 || index >= static_cast<int>(g_fake.recents.size())) return nullptr;
  // The pointer belongs to the string in the table and becomes invalid once a test replaces the
  // entries.
  return g_fake.recents[static_cast<size_t>(index)].path.c_str();
}
int recent_find_kind(int kind) {
  // Searches from the back, so the last entry of a kind counts as the newest: with kinds 2, 1, 2 a
  // search for 2 gives index 2. The cast to int lets an empty table start at -1 and skip the loop.
  for (int i = static_cast<int>(g_fake.recents.size()) - 1; i >= 0; --i)
    if (g_fake.recents[static_cast<size_t>(i)].kind == kind) return i;
  return -1;
}
int recent_find(int kind, int position, int, int source, int, const char* path) {
  // The unnamed arguments are not kept; zeros stand in their places. A null path is stored as
  // "(null)", because a std::string must not be built from a null pointer.
  g_fake.finds.push_back({kind, position, source, 0, 0, path ? path : "(null)"});
  return 1;
}
int recent_add(int kind, int position, int total, int extra, int source, int group, int stamp, const char* path,
               int queue_pos) {
  // The values fill fake_added_t by position, so they have to follow its field order, with
  // queue_pos last, after the path.
  g_fake.adds.push_back({kind, position, total, extra, source, group, stamp, path ? path : "(null)", queue_pos});
  return 1;
}
