// The music player driving the real engine: queues played to the end, failed
// files skipped and marked, navigation, resume positions, boundary, shuffle
// and the browser's delete while a track plays.
#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>

#include "apps/system/app_switch.hpp"
#include "core/key.hpp"
#include "screen/msgbox.hpp"
#include "screen/ui_text.hpp"
#include "tests/app_music/music_harness.hpp"
#include "tests/support/display_check.hpp"
#include "tests/support/toolkit.hpp"

using namespace music_test;

namespace {

double rms(const std::vector<int16_t>& v, size_t from, size_t n) {
  double s = 0;
  for (size_t i = from; i < from + n && i < v.size(); ++i) s += double(v[i]) * v[i];
  return n ? std::sqrt(s / double(n)) : 0;
}

class Player : public MusicRun {};

class PlayerWithBroken : public MusicRun {
  std::vector<std::pair<std::string, std::string>> disk() override {
    return {{"Music/a_broken.mp3", "broken.mp3"}, {"Music/b_wav.wav", "tone_wav.wav"}};
  }
};

class OnlyBroken : public MusicRun {
  std::vector<std::pair<std::string, std::string>> disk() override {
    return {{"Music/x1.mp3", "broken.mp3"}, {"Music/x2.mp3", "broken.mp3"}, {"Music/x3.mp3", "broken.mp3"}};
  }
};

class LongTracks : public MusicRun {
 protected:
  void hold_right_as_the_track_runs_out(const char* track);

 private:
  bool paced() override { return true; }
  std::vector<std::pair<std::string, std::string>> disk() override {
    return {{"Music/l1.wav", "long.wav"}, {"Music/l2.wav", "long.wav"}, {"Music/l3.wav", "long.wav"},
            {"Music/Sub/l4.wav", "long.wav"}, {"Other/o1.wav", "long.wav"}};
  }
};

class ShuffledTracks : public MusicRun {
  bool paced() override { return true; }
  std::vector<std::pair<std::string, std::string>> disk() override {
    return {{"Music/l1.wav", "long.wav"}, {"Music/l2.wav", "long.wav"}, {"Music/l3.wav", "long.wav"}};
  }
  void settings() override {
    MusicRun::settings();
    env_set(ENV_MUSIC_SHUFFLE, 1);
  }
};

}  // namespace

TEST_F(Player, PlaysTheFolderQueueToItsEndAndStops) {
  ASSERT_EQ(music_open(2, node("Music/a_wav.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/a_wav.wav");
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_ENDED) >= 3 && music_get_play_state() == MUSIC_STOPPED; }, 30000))
      << "started " << count(ENG_NOTE_STARTED) << " ended " << count(ENG_NOTE_ENDED);
  EXPECT_EQ(count(ENG_NOTE_STARTED), 3);
  EXPECT_EQ(count(ENG_NOTE_ERROR), 0);
  // Repeat off: back on the first track, stopped.
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/a_wav.wav");
  EXPECT_EQ(music_not_playing(), 1);
  int number = 0, total = 0;
  musicui_counter_get(&number, &total);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(total, 3);
  EXPECT_NE(music_get_start_time(), 0);

  // The capture holds the three seconds, the WAV track first and bit-exact.
  std::vector<int16_t> pcm = captured();
  std::vector<int16_t> ref = read_wav16(fixture("tone_wav.wav"));
  ASSERT_GE(ref.size(), 88200u);
  ASSERT_GE(pcm.size(), 3 * 88200u * 95 / 100) << "captured samples";
  size_t lag = 0;
  while (lag < pcm.size() && pcm[lag] == 0) ++lag;
  ASSERT_LT(lag, 20000u);
  // Compare from the first non-zero sample of each.
  size_t rlag = 0;
  while (rlag < ref.size() && ref[rlag] == 0) ++rlag;
  ASSERT_GE(pcm.size(), lag + 80000);
  size_t same = 0;
  for (size_t i = 0; i < 80000; ++i) same += pcm[lag + i] == ref[rlag + i];
  EXPECT_EQ(same, 80000u);
  // The MP3 (the last second) is audible: a -6 dB sine has an RMS near 16400.
  EXPECT_GT(rms(pcm, pcm.size() - 60000, 40000), 10000.0);
}

TEST_F(Player, TagsAndRatesOfTheMp3AreRead) {
  ASSERT_EQ(music_open(2, node("Music/c_mp3.mp3"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  EXPECT_EQ(ascii(musicui_tag_text(0)), "Tone Artist");
  EXPECT_EQ(ascii(musicui_tag_text(1)), "Tone Title");
  EXPECT_EQ(ascii(musicui_tag_text(2)), "Tone Album");
  EXPECT_EQ(ascii(musicui_title_text()), "c_mp3.mp3");
  EXPECT_EQ(g_music.summary.sample_rate, 44100u);
  EXPECT_EQ(g_music.summary.bit_rate / 1000, 128u);
  EXPECT_EQ(music_has_position(), 1);
}

// The engine's end of a track can wait in the queue while the user stops the
// player (back as the song runs out): handled after the stop, it opens no next
// track and leaves the player stopped.
TEST_F(Player, AnEndHandledAfterTheStopStartsNothing) {
  ASSERT_EQ(music_open(2, node("Music/a_wav.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  music_on_engine_msg(PLAYER_STOP);
  ASSERT_EQ(music_get_play_state(), MUSIC_STOPPED);
  music_on_engine_msg(ENG_NOTE_ENDED);
  EXPECT_EQ(music_get_play_state(), MUSIC_STOPPED);
  EXPECT_EQ(g_music.opening.load(), 0) << "a next track was being opened";
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/a_wav.wav");
}

// The file the user opened fails: it is marked and stays the current one,
// with no notice running to skip it (its box stays until a key); the right
// key then moves on to the next file, which plays.
TEST_F(PlayerWithBroken, AFailedFileIsMarkedAndTheRightKeyMovesOnToTheNext) {
  int bad = node("Music/a_broken.mp3");
  ASSERT_EQ(music_open(2, bad, 0, 61, 0, 1), 1);
  EXPECT_EQ(music_on_engine_msg(PLAYER_START_BACKGROUND) < 0, true);
  EXPECT_LT(filedb_get_file_value(bad), 0) << "the failure is stored as the file's value";
  EXPECT_LT(music_get_play_state(), 0);
  EXPECT_EQ(g_music.notice_timer, 0u) << "no automatic skip";
  EXPECT_EQ(g_music.delay_timer, 0u) << "no track change pending";
  EXPECT_EQ(g_music.current_node.load(), bad);
  music_key_handler(KEY_RIGHT);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }, 8000));
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/b_wav.wav");
  EXPECT_EQ(music_get_play_state(), MUSIC_PLAYING);
  EXPECT_GE(g_music.pending_arg.load(), 0);
}

// A track that fails as it starts shows no length: the one of the track
// before is not left standing beside it.
TEST_F(PlayerWithBroken, AFailedStartLeavesNoLengthOfTheTrackBefore) {
  ASSERT_EQ(music_open(2, node("Music/b_wav.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }, 8000)) << describe();
  int kbps = 0, khz = 0, total = 0;
  musicui_info_get(&kbps, &khz, &total);
  ASSERT_GT(total, 0);
  g_music.queue->current = 0;  // a_broken.mp3
  ASSERT_EQ(music_select_current(), 1);
  EXPECT_LT(music_start_track(ENG_CMD_OPEN), 0);
  musicui_info_get(&kbps, &khz, &total);
  EXPECT_EQ(total, -1);
  EXPECT_EQ(kbps, 0) << "the failed track's rates are drawn";
  music_on_engine_msg(PLAYER_STOP);
}

// The failure stored as the file's value stays a failure: a packed result
// code too wide for the database's 16 bits is stored as the playback fallback,
// not cut to its low bits (here 5, which would read as playable).
TEST_F(PlayerWithBroken, AWideFailureCodeIsStoredAsAFailure) {
  const int n = node("Music/b_wav.wav");
  g_music.current_node = n;
  g_music.play_state = MUSIC_PLAYING;
  struct {
    int code, stored;
  } cases[] = {{-30, -30}, {INT32_MIN + 5, -10}, {-70000, -10}};
  for (const auto& c : cases) {
    music_set_engine_arg(c.code);
    music_report(1);
    EXPECT_EQ(filedb_get_file_value(static_cast<unsigned>(n)), c.stored) << c.code;
  }
  EXPECT_EQ(music_get_play_state(), MUSIC_FAILED_PLAYING);
  g_music.current_node = 0;
}

TEST_F(OnlyBroken, AQueueOfUnreadableFilesStopsAfterTryingEachOnce) {
  ASSERT_EQ(music_open(2, node("Music/x1.mp3"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  EXPECT_EQ(g_music.notice_timer, 0u) << "the opened file waits for a key";
  music_key_handler(KEY_RIGHT);
  ASSERT_TRUE(run_until([&] { return music_get_play_state() == MUSIC_STOPPED; }, 8000));
  pump(1500);
  EXPECT_EQ(music_get_play_state(), MUSIC_STOPPED);
  EXPECT_EQ(count(ENG_NOTE_STARTED), 0);
  for (const char* f : {"Music/x1.mp3", "Music/x2.mp3", "Music/x3.mp3"}) EXPECT_LT(filedb_get_file_value(node(f)), 0) << f;
}

TEST_F(LongTracks, RapidNextPressesOpenOnlyTheLastTrack) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  notes.clear();
  // Folder boundary: l1, l2, l3 (the sub-folder is outside). Five steps from l1 land on l3.
  for (int i = 0; i < 5; ++i) {
    music_key_handler(4);
    pump(100);
  }
  int number = 0, total = 0;
  musicui_counter_get(&number, &total);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(count(ENG_NOTE_STARTED), 0) << "nothing opens while the keys come";
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }, 5000));
  pump(300);
  EXPECT_EQ(count(ENG_NOTE_STARTED), 1) << describe();
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/l3.wav") << describe();
}

TEST_F(LongTracks, PreviousGoesBackEarlyAndRestartsLater) {
  ASSERT_EQ(music_open(2, node("Music/l2.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  // Later than 4 seconds in: the same track restarts from its start.
  ASSERT_TRUE(run_until([&] { return engine_shared.position_s.load() >= 4; }, 8000));
  music_key_handler(3);
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/l2.wav");
  EXPECT_TRUE(run_until([&] { return engine_shared.position_s.load() <= 1; }, 3000));
  EXPECT_EQ(g_music.current_node.load(), node("Music/l2.wav"));
  // Within the first seconds: the previous track.
  pump(200);
  notes.clear();
  engine_shared.position_s = 1;
  music_key_handler(3);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }, 5000));
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/l1.wav");
}

TEST_F(LongTracks, BookmarkedPlayListItemResumesAtItsPosition) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  engine_shared.position_s = 3;
  EXPECT_EQ(music_bookmark(), 1);
  playlist_t* pl = dpl_list_for_kind(61);
  ASSERT_EQ(pl->items.count, 1);
  EXPECT_EQ(pl->values[0], 3);
  music_on_engine_msg(PLAYER_STOP);
  notes.clear();

  ASSERT_EQ(music_open(2, 0, 1, 61, 0, 1), 1);
  EXPECT_EQ(env_get(ENV_MUSIC_BOUNDARY), 3);
  EXPECT_EQ(env_get(ENV_MUSIC_PLAYLIST_ACTIVE), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  EXPECT_GE(engine_shared.position_s.load(), 3) << "opened with 1309 at the bookmark";
}

TEST_F(LongTracks, OpeningAFolderPlaysItsSubFoldersToo) {
  // The harness starts with boundary 1 (the folder alone) as the last one.
  ASSERT_EQ(music_open(1, node("Music"), 0, 61, 0, 1), 1);
  ASSERT_NE(g_music.queue, nullptr);
  EXPECT_EQ(g_music.queue->items.count, 4) << "l1, l2, l3 and Sub/l4";
  EXPECT_EQ(g_music.queue_root, node("Music"));
  // The folder's boundary is the one in force: the setting the badge and the
  // track's stored boundary are drawn from, and the last folder boundary.
  EXPECT_EQ(env_get(ENV_MUSIC_BOUNDARY), 2);
  EXPECT_EQ(env_get(ENV_MUSIC_LAST_FOLDER_BOUNDARY), 2);
  EXPECT_EQ(env_get(ENV_MUSIC_PLAYLIST_ACTIVE), 0);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  EXPECT_EQ(music_get_boundary(), 2);
  app_resume_t r{};
  ASSERT_EQ(music_get_resume(&r), 1);
  EXPECT_EQ(r.boundary, 2) << "a Recent Files entry rebuilds the folder with its sub-folders";
  music_on_engine_msg(PLAYER_STOP);
  // A single file afterwards restores the last folder boundary, now 2.
  ASSERT_EQ(music_open(2, node("Music/l2.wav"), 0, 61, 0, 1), 1);
  EXPECT_EQ(g_music.queue->items.count, 4);
  EXPECT_EQ(env_get(ENV_MUSIC_BOUNDARY), 2);
}

TEST_F(LongTracks, AnEmptyPlayListRefusesTheListBoundary) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  playlist_t* before = g_music.queue;
  music_apply_boundary(3, 0);
  EXPECT_LT(music_boundary_result(), 0);
  EXPECT_EQ(g_music.queue, before);
  EXPECT_EQ(env_get(ENV_MUSIC_PLAYLIST_ACTIVE), 0);
  // All music: the queue grows to every music file on the disk.
  music_apply_boundary(0, 0);
  EXPECT_EQ(music_boundary_result(), 1);
  EXPECT_EQ(g_music.queue->items.count, 5);
  EXPECT_EQ(g_music.current_node.load(), node("Music/l1.wav"));
}

// Switching to the play list while a folder track plays starts the list's
// current item, even when the playing track is in the list too; a current
// item left past the end of a list that shrank starts its first item.
TEST_F(LongTracks, ThePlayListBoundaryStartsTheListsCurrentItem) {
  playlist_t* pl = dpl_list_for_kind(61);
  ASSERT_NE(pl, nullptr);
  for (const char* f : {"Music/l3.wav", "Music/l1.wav"})
    ASSERT_GE(dpl_append(pl, static_cast<uint16_t>(node(f)), 0), 1) << f;
  const struct {
    int current;
    const char* starts;
  } cases[] = {{0, "Music/l3.wav"}, {7, "Music/l3.wav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    pl->current = c.current;
    ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
    music_on_engine_msg(PLAYER_START_BACKGROUND);
    ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
    notes.clear();
    EXPECT_EQ(music_apply_boundary(3, 0), 1);
    EXPECT_EQ(g_music.queue, pl);
    EXPECT_EQ(g_music.current_node.load(), node(c.starts));
    ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
    EXPECT_EQ(engine_path(), std::string("/mnt/hdd/") + c.starts);
    EXPECT_EQ(env_get(ENV_MUSIC_PLAYLIST_ACTIVE), 1);
    music_on_engine_msg(PLAYER_STOP);
    notes.clear();
  }
}

// A track whose path cannot be built (its node is gone from the database)
// leaves the engine without a path, never with the previous track's: the
// engine would open that one instead.
TEST_F(LongTracks, ATrackWithoutAPathLeavesTheEngineNoPath) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  const struct {
    const char* what;
    void (*read)();
  } readers[] = {{"album search", [] { music_album_search(0); }}, {"track info", [] { music_read_info(0, 0); }}};
  for (const auto& r : readers) {
    g_music.current_node = node("Music/l1.wav");
    music_read_info(0, 0);
    ASSERT_EQ(engine_path(), "/mnt/hdd/Music/l1.wav") << r.what;
    g_music.current_node = 60000;  // no such node
    r.read();
    EXPECT_EQ(engine_path(), "") << r.what;
  }
  g_music.current_node = node("Music/l1.wav");
}

// A long select right after next: the track change still pending is dropped,
// so the track the long select starts is not opened a second time.
TEST_F(LongTracks, ALongSelectDropsThePendingTrackChange) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  notes.clear();
  music_key_handler(KEY_RIGHT);
  ASSERT_NE(g_music.delay_timer, 0u);
  music_key_handler(key_word(KEY_STATE_LONG, KEY_SELECT));
  EXPECT_EQ(g_music.delay_timer, 0u);
  EXPECT_EQ(g_music.hold_timer, 0u);
  const int started = g_music.current_node.load();
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  EXPECT_EQ(g_music.current_node.load(), started);
  music_on_engine_msg(PLAYER_STOP);
}

TEST_F(LongTracks, ShuffleOffContinuesInFolderOrderAfterTheCurrentTrack) {
  env_set(ENV_MUSIC_SHUFFLE, 1);
  ASSERT_EQ(music_open(2, node("Music/l2.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  EXPECT_EQ(g_music.queue->current, 0) << "shuffled with the chosen track first";
  music_set_shuffle(0);
  EXPECT_EQ(env_get(ENV_MUSIC_SHUFFLE), 0);
  EXPECT_EQ(g_music.current_node.load(), node("Music/l2.wav"));
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/l2.wav");
  music_advance(0);
  EXPECT_EQ(g_music.current_node.load(), node("Music/l3.wav"));
}

TEST_F(LongTracks, DeletingThePlayingFilePlaysTheNextAndTheLastOneStops) {
  ASSERT_EQ(music_open(2, node("Music/Sub/l4.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  ASSERT_EQ(g_music.queue->items.count, 1);
  int n = node("Music/Sub/l4.wav");
  EXPECT_EQ(music_file_action(0, n), 0) << "waits for the engine's 5026";
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STOPPED_5025) >= 1; }));
  pump(100);
  EXPECT_FALSE(std::ifstream(dir + "/hdd/Music/Sub/l4.wav").good());
  EXPECT_EQ(music_get_play_state(), MUSIC_STOPPED);
  EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), -1);
  EXPECT_EQ(g_music.current_node.load(), 0) << "the track is forgotten";

  g_player_slots.slot[SLOT_BACKGROUND] = APP_MUSIC;
  notes.clear();
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  notes.clear();
  EXPECT_EQ(music_file_action(0, node("Music/l1.wav")), 0);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/l2.wav");
  EXPECT_EQ(g_music.queue->items.count, 2);
}

// A player whose track failed gives up slot 0 and its track after any
// deletion in the browser, one of another file too; so does one that the
// deletion stopped (the last file of its queue).
TEST_F(LongTracks, AFailedPlayerLeavesItsSlotAfterADeletion) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  music_on_engine_msg(PLAYER_STOP);
  ASSERT_EQ(music_open(2, node("Music/l2.wav"), 0, 61, 0, 1), 1);
  g_player_slots.slot[SLOT_BACKGROUND] = APP_MUSIC;
  g_music.pending_arg = -10;  // its information could not be read
  ASSERT_EQ(music_file_action(0, node("Other/o1.wav")), 1);
  EXPECT_EQ(app_slot_get(SLOT_BACKGROUND), -1);
  EXPECT_EQ(g_music.current_node.load(), 0);
  g_music.pending_arg = 0;
}

// The current play-list item removed while the player is paused on it: the
// engine is stopped first (5025), then the player stands stopped on the item
// that took its place.
TEST_F(LongTracks, RemovingThePausedPlayListItemStopsOnTheNextOne) {
  playlist_t* pl = dpl_list_for_kind(61);
  ASSERT_NE(pl, nullptr);
  for (const char* f : {"Music/l1.wav", "Music/l2.wav", "Music/l3.wav"})
    ASSERT_GE(dpl_append(pl, static_cast<uint16_t>(node(f)), 0), 1) << f;
  ASSERT_EQ(music_open(2, 0, 1, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  music_key_handler(KEY_SELECT);
  ASSERT_EQ(music_get_play_state(), MUSIC_PAUSED);
  EXPECT_EQ(music_file_action(1, 0), 0) << "waits for the engine's 5026";
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STOPPED_5025) >= 1; })) << describe();
  pump(100);
  EXPECT_EQ(pl->items.count, 2);
  EXPECT_EQ(g_music.current_node.load(), node("Music/l2.wav"));
  EXPECT_EQ(music_get_play_state(), MUSIC_STOPPED);
  EXPECT_EQ(engine_shared.position_s.load(), 0);
}

// A track change still pending when the player is stopped (next, then the
// stop within the change's delay) does not start the next track afterwards.
TEST_F(LongTracks, AStopDropsAPendingTrackChange) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  notes.clear();
  music_key_handler(KEY_RIGHT);
  ASSERT_NE(g_music.delay_timer, 0u) << "the change waits for its delay";
  music_on_engine_msg(PLAYER_STOP);
  EXPECT_EQ(g_music.delay_timer, 0u);
  EXPECT_FALSE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }, 3000)) << describe();
  EXPECT_EQ(engine_is_busy(), 0);
}

TEST_F(LongTracks, StopPostsStopAndForgetsTheTrack) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  EXPECT_EQ(engine_is_busy(), 1);
  EXPECT_EQ(music_not_playing(), 0);
  music_on_engine_msg(PLAYER_STOP);
  EXPECT_EQ(engine_is_busy(), 0);
  EXPECT_EQ(g_music.current_node.load(), 0);
  EXPECT_EQ(music_get_play_state(), MUSIC_STOPPED);
  EXPECT_EQ(music_not_playing(), 1);
}

TEST_F(LongTracks, SelectPausesAndResumesAfterTheHoldSettles) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  music_key_handler(1);
  EXPECT_EQ(music_get_play_state(), MUSIC_PAUSED);
  ASSERT_TRUE(run_until([&] { return engine_is_busy() == 0; }, 2000));
  pump(1200);
  EXPECT_EQ(engine_is_busy(), 0) << "one press stays paused";
  // Two quick presses: the first resumes at once, the second is settled a second later.
  music_key_handler(1);
  EXPECT_EQ(music_get_play_state(), MUSIC_PLAYING);
  music_key_handler(1);
  pump(1300);
  EXPECT_EQ(engine_is_busy(), 0) << "settled on the last press: paused";
}

TEST_F(LongTracks, SpectrumBarsFallOneLevelPerTickAfterTheSoundStops) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  int peak = 0;
  for (int t = 0; t < 40 && peak < 4; ++t) {
    pump(50);
    musicui_spectrum_tick();
    for (int b = 0; b < 20; ++b) peak = std::max(peak, musicui_bar_height(b));
  }
  ASSERT_GE(peak, 4) << "a tone lights the bars";
  music_on_engine_msg(PLAYER_STOP);
  int before[20];
  for (int b = 0; b < 20; ++b) before[b] = musicui_bar_height(b);
  for (int t = 0; t < 30; ++t) {
    musicui_spectrum_tick();
    for (int b = 0; b < 20; ++b) {
      int h = musicui_bar_height(b);
      EXPECT_GE(h, before[b] - 1) << "bar " << b << " tick " << t;
      EXPECT_LE(h, before[b]) << "bar " << b << " tick " << t;
      before[b] = h;
    }
  }
  for (int b = 0; b < 20; ++b) EXPECT_EQ(musicui_bar_height(b), 0) << b;
}

TEST_F(LongTracks, AnEngineErrorMarksTheFileUnplayableAndSkipsOn) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  struct {
    int arg;
    int stored;
  } cases[] = {{-40, -40}, {static_cast<int>(0xA00B001Eu), -10}};
  for (auto& c : cases) {
    notes.clear();
    int before = g_music.current_node.load();
    g_music.last_nav = MUSIC_NAV_NEXT;
    music_set_engine_arg(c.arg);
    music_on_engine_msg(ENG_NOTE_ERROR);
    EXPECT_EQ(filedb_get_file_value(static_cast<unsigned>(before)), c.stored) << c.arg;
    EXPECT_LT(music_get_play_state(), 0);
    // 500 ms later the notice skips to the next track, which opens.
    ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }, 5000)) << describe();
    EXPECT_NE(g_music.current_node.load(), before);
    EXPECT_EQ(music_get_play_state(), MUSIC_PLAYING);
  }
}

TEST_F(LongTracks, HoldingRightPastTheEndMovesToTheNextTrackAtItsStart) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  notes.clear();
  int first = g_music.current_node.load();
  int steps = 0;
  while (g_music.current_node.load() == first && steps < 20) {
    music_key_handler(772);
    ++steps;
  }
  EXPECT_LE(steps, 4) << "2-second steps through a 6-second track";
  EXPECT_EQ(g_music.current_node.load(), node("Music/l2.wav"));
  EXPECT_EQ(engine_shared.position_s.load(), 0);
  music_key_handler(1028);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }, 5000)) << describe();
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/l2.wav");
  EXPECT_EQ(music_get_play_state(), MUSIC_PLAYING);
  EXPECT_EQ(g_music.seek_active, 0);
}

// Right held just as a track runs out: the key's first repeat reaches the
// player before the engine's end of the track does.
void LongTracks::hold_right_as_the_track_runs_out(const char* track) {
  ASSERT_EQ(music_open(2, node(track), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  notes.clear();
  // The engine plays the track out; its end waits in the queue, unread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (engine_state_word() != ENG_CMD_STOP && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(engine_state_word(), ENG_CMD_STOP) << describe();
  music_key_handler(772);
  ASSERT_EQ(g_music.seek_active, 1);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_ENDED) >= 1; }, 10000)) << describe();
}

// The next track starts; letting the key go must leave it playing, not stop
// it while the player shows it as playing at 0:00:00.
TEST_F(LongTracks, ASeekBegunAsTheTrackRunsOutLeavesTheNextTrackPlaying) {
  hold_right_as_the_track_runs_out("Music/l2.wav");
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }, 10000)) << describe();
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/l3.wav");
  music_key_handler(1028);
  EXPECT_TRUE(run_until([&] { return engine_shared.position_s.load() >= 2 || engine_state_word() == ENG_CMD_STOP; },
                        10000))
      << describe();
  EXPECT_EQ(engine_state_word(), ENG_CMD_PLAY) << "the engine stopped the track the player shows as playing; " << describe();
  EXPECT_GE(engine_shared.position_s.load(), 2) << describe();
  EXPECT_EQ(music_get_play_state(), MUSIC_PLAYING);
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/l3.wav");
}

// At the end of the queue the player stops on its first track; the release
// changes nothing, and select then plays that track.
TEST_F(LongTracks, ASeekBegunAsTheQueueRunsOutLeavesItStoppedAndSelectPlays) {
  hold_right_as_the_track_runs_out("Music/l3.wav");
  EXPECT_EQ(music_get_play_state(), MUSIC_STOPPED);
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/l1.wav");
  music_key_handler(1028);
  EXPECT_EQ(g_music.seek_active, 0);
  EXPECT_EQ(music_get_play_state(), MUSIC_STOPPED);
  notes.clear();
  music_key_handler(1);
  EXPECT_TRUE(run_until([&] { return engine_shared.position_s.load() >= 2; }, 10000)) << describe();
  EXPECT_EQ(engine_state_word(), ENG_CMD_PLAY) << describe();
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/l1.wav");
  EXPECT_EQ(music_get_play_state(), MUSIC_PLAYING);
}

TEST_F(LongTracks, TheRemoteSeeksLikeTheFrontKeysAndItsReleaseEndsTheSeek) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  ASSERT_EQ(g_music.seek_active, 0);
  int before = engine_shared.position_s.load();
  music_remote_key(0x2304);  // right held on the remote
  EXPECT_EQ(g_music.seek_active, 1);
  EXPECT_GT(engine_shared.position_s.load(), before);
  music_remote_key(0x2404);  // and let go
  EXPECT_EQ(g_music.seek_active, 0) << "the remote's release must end the seek";
  notes.clear();
  music_remote_key(0x2303);  // left held
  EXPECT_EQ(g_music.seek_active, 1);
  music_remote_key(0x2403);
  EXPECT_EQ(g_music.seek_active, 0);
}

TEST_F(LongTracks, ABRepeatGoesFromOffToAToABAndBack) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1 && engine_shared.duration_s.load() == 6; }));
  // Paused, so that the position words stay where the test puts them.
  music_key_handler(1);
  ASSERT_TRUE(run_until([&] { return engine_is_busy() == 0; }, 2000));
  pump(1100);
  engine_shared.position_s = 0;
  music_key_handler(9);
  EXPECT_EQ(g_music.ab_state, 0) << "no A point at the very start";
  engine_shared.position_s = 2;
  music_key_handler(9);
  EXPECT_EQ(g_music.ab_state, 1);
  EXPECT_EQ(engine_shared.ab_a_s.load(), 2);
  EXPECT_EQ(engine_shared.ab_b_s.load(), 6);
  engine_shared.position_s = 2;
  music_key_handler(9);
  EXPECT_EQ(g_music.ab_state, 1) << "B must lie after A";
  engine_shared.position_s = 4;
  music_key_handler(9);
  EXPECT_EQ(g_music.ab_state, 2);
  EXPECT_EQ(engine_shared.ab_state.load(), 2);
  EXPECT_EQ(engine_shared.ab_b_s.load(), 4);
  music_key_handler(9);
  EXPECT_EQ(g_music.ab_state, 0);
  EXPECT_EQ(engine_shared.ab_state.load(), 0);
  EXPECT_EQ(engine_shared.ab_a_s.load(), 0);
  EXPECT_EQ(engine_shared.ab_b_s.load(), 6);
}

TEST_F(LongTracks, ReenteringDoesNotRestartTheTrack) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  g_music.state_word = 1;  // left for the popup menu
  notes.clear();
  music_on_engine_msg(PLAYER_REENTER);
  pump(300);
  EXPECT_EQ(music_get_state(), 0);
  EXPECT_EQ(count(ENG_NOTE_STARTED), 0);
  EXPECT_EQ(engine_is_busy(), 1) << "still playing on";
  EXPECT_EQ(engine_path(), "/mnt/hdd/Music/l1.wav");
  music_on_engine_msg(PLAYER_RETURN_FROM_VIEWER);
  EXPECT_EQ(musicui_is_shown(), 0);
}

TEST_F(LongTracks, RemoteFunctionKeyStepsTheEqualiserPreset) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  struct {
    int before, after;
  } cases[] = {{0, 1}, {5, 6}, {6, 0}, {-3, 1}, {42, 1}};
  for (auto& c : cases) {
    env_set(ENV_EQ_PRESET, c.before);
    music_remote_key(7);
    EXPECT_EQ(env_get(ENV_EQ_PRESET), c.after) << c.before;
  }
  env_set(ENV_EQ_PRESET, 0);
}

namespace {
class LyricsTrack : public MusicRun {
  bool paced() override { return true; }
  std::vector<std::pair<std::string, std::string>> disk() override { return {{"Music/lyr.mp3", "lyrics.mp3"}}; }
};
}  // namespace

TEST_F(LyricsTrack, TheProgressTickShowsTheLinesOfThePosition) {
  env_set(ENV_LYRICS, 1);
  ASSERT_EQ(music_open(2, node("Music/lyr.mp3"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  ASSERT_EQ(music_has_lyrics(), 1);
  music_key_handler(1);
  ASSERT_TRUE(run_until([&] { return engine_is_busy() == 0; }, 2000));
  pump(1100);
  if (engine_shared.duration_s.load() < 6) engine_shared.duration_s = 6;
  engine_shared.position_s = 1;
  musicui_progress_tick();
  EXPECT_EQ(ascii(musicui_lyrics_text()), "First A\nFirst B\nSecond A\nSecond B");
  engine_shared.position_s = 5;
  musicui_progress_tick();
  EXPECT_EQ(ascii(musicui_lyrics_text()), "Third\n\n\n");
  env_set(ENV_LYRICS, 0);
}

// Between a next or previous key and the delayed track change only the new
// name is known: the rates and the length are blank then, never a zero rate
// beside the length of the track before; the change fills them in.
TEST_F(ShuffledTracks, ATrackChangeLeavesRatesAndLengthBlankUntilTheTrackIsRead) {
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  int kbps = 0, khz = 0, total = 0;
  musicui_info_get(&kbps, &khz, &total);
  // 8 kHz 16-bit mono PCM, as soxi reads the fixture.
  EXPECT_EQ(kbps, 128);
  EXPECT_EQ(khz, 8);
  const int length = total;
  EXPECT_GT(length, 0);
  for (int key : {4, 3}) {  // next, then previous (still in the first seconds)
    notes.clear();
    const int before = g_music.current_node.load();
    music_key_handler(key);
    EXPECT_NE(g_music.current_node.load(), before) << "key " << key;
    musicui_info_get(&kbps, &khz, &total);
    EXPECT_EQ(kbps, -1) << "key " << key;
    EXPECT_EQ(khz, -1) << "key " << key;
    EXPECT_EQ(total, -1) << "key " << key;
    ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }, 8000)) << describe();
    musicui_info_get(&kbps, &khz, &total);
    EXPECT_EQ(kbps, 128) << "key " << key;
    EXPECT_EQ(khz, 8) << "key " << key;
    EXPECT_EQ(total, length) << "key " << key;
  }
}

// A bookmark the play list cannot take (its position no longer in the list)
// is not reported as added.
TEST_F(LongTracks, ABookmarkTheListRefusesIsNotReportedAsAdded) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ASSERT_EQ(music_open(2, node("Music/l1.wav"), 0, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  env_set(ENV_MUSIC_PLAYLIST_ACTIVE, 1);
  g_music.list_position = 40;
  musicui_set_active();
  ui_lock();
  EXPECT_EQ(music_bookmark(), -1);
  ucs2_t added[UI_TEXT_OUT_UNITS] = {}, failed[UI_TEXT_OUT_UNITS] = {};
  ui_text(ui_text_current, 487, 0, added);
  ui_text(ui_text_current, 475, 0, failed);
  const ucs2_t* shown = msgbox_shown_text();
  ASSERT_NE(shown, nullptr);
  auto same = [](const ucs2_t* a, const ucs2_t* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
  };
  EXPECT_FALSE(same(shown, added));
  EXPECT_TRUE(same(shown, failed));
  musicui_leave();
  ui_unlock();
  env_set(ENV_MUSIC_PLAYLIST_ACTIVE, 0);
}

// Taking the play list's last entries away goes back to the last folder
// boundary, kept while the play list played (here since before the start). A
// stored one that is none of the three folder boundaries, from a settings
// file whose guards hold, loads as "All [A]": the boundary setting, which the
// screens name from a list of texts, never takes it.
TEST_F(LongTracks, ClearingThePlayListGoesBackToAFolderBoundary) {
  env_reset_part2();
  env_reset_sched();
  env_set(ENV_MUSIC_BOUNDARY, 3);
  env_set(ENV_MUSIC_PLAYLIST_ACTIVE, 1);
  env_set(ENV_MUSIC_LAST_FOLDER_BOUNDARY, 1 << 30);
  ASSERT_EQ(env_save(), 1);
  ASSERT_EQ(env_load(), 1);
  playlist_t* pl = dpl_list_for_kind(61);
  ASSERT_NE(pl, nullptr);
  for (const char* f : {"Music/l1.wav", "Music/l2.wav"})
    ASSERT_GE(dpl_append(pl, static_cast<uint16_t>(node(f)), 0), 1) << f;
  ASSERT_EQ(music_open(2, 0, 1, 61, 0, 1), 1);
  music_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }));
  EXPECT_EQ(music_file_action(2, 0), 0) << "waits for the engine's 5026";
  ASSERT_TRUE(run_until([&] { return env_get(ENV_MUSIC_PLAYLIST_ACTIVE) == 0; })) << describe();
  EXPECT_EQ(pl->items.count, 0);
  EXPECT_EQ(env_get(ENV_MUSIC_BOUNDARY), 0);
}
