// The movie player driving the real engine: a folder played in order to its
// end, a list of broken files that repeats, the deferred popup settings, the
// resume position, a file refused by its stored status, jumps, the fast seek
// and the switch to the second audio track of an AVI (the sound compared with
// ffmpeg's decode of that track).
#include <algorithm>
#include <cmath>

#include "apps/common/app_module.hpp"
#include "core/key.hpp"
#include "engine/engine_subtitle.hpp"
#include "engine/imgosd.hpp"
#include "tests/support/display_check.hpp"
#include "tests/support/toolkit.hpp"
#include "tests/app_movie/movie_harness.hpp"
#include "tests/support/audio_level.hpp"

using namespace movie_test;

namespace {

class Folder : public MovieRun {
  std::vector<std::string> disk() override {
    return {make_movie("{hdd}/Movies/a.avi", "160x120", 1.5, 440), make_movie("{hdd}/Movies/b.avi", "160x120", 1.5, 550),
            make_movie("{hdd}/Movies/c.avi", "160x120", 1.5, 660)};
  }
};

class Broken : public MovieRun {
  std::vector<std::string> disk() override {
    return {"head -c 3000 /dev/urandom > '{hdd}/Movies/x1.avi'", "head -c 3000 /dev/urandom > '{hdd}/Movies/x2.avi'",
            "printf 'RIFF' > '{hdd}/Movies/x3.avi'"};
  }
};

class Long : public MovieRun {
  bool paced() override { return true; }
  std::vector<std::string> disk() override { return {make_movie("{hdd}/Movies/long.avi", "160x120", 40, 440)}; }
};

const char* kChord = "aevalsrc='0.3*sin(2*PI*660*t)*sin(2*PI*0.7*t)+0.2*sin(2*PI*1500*t)|"
                     "0.3*sin(2*PI*660*t)*sin(2*PI*0.7*t)+0.2*sin(2*PI*1500*t)':s=22050";

class TwoTracks : public MovieRun {
  bool paced() override { return true; }
  std::vector<std::string> disk() override {
    return {std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i "
                        "sine=frequency=440:sample_rate=22050 -f lavfi -i \"") +
            kChord +
            "\" -t 7 -map 0:v -map 1:a -map 2:a -c:v mpeg4 -q:v 5 -c:a libmp3lame -b:a 128k -ac 2 "
            "'{hdd}/Movies/two.avi'"};
  }
};

}  // namespace

TEST_F(Folder, PlaysTheFolderInOrderAndStopsAfterTheLast) {
  ASSERT_EQ(movie_open(1, node("Movies"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  EXPECT_EQ(engine_path(), "/mnt/hdd/Movies/a.avi");
  std::vector<std::string> started;
  ASSERT_TRUE(run_until(
      [&] {
        if (count(ENG_NOTE_STARTED) > int(started.size())) started.push_back(engine_path());
        return count(ENG_NOTE_ENDED) >= 3 && movie_get_play_state() == MOVIE_STOPPED;
      },
      30000))
      << describe();
  EXPECT_EQ(count(ENG_NOTE_ERROR), 0) << describe();
  ASSERT_EQ(started.size(), 3u) << describe();
  EXPECT_EQ(started[0], "/mnt/hdd/Movies/a.avi");
  EXPECT_EQ(started[1], "/mnt/hdd/Movies/b.avi");
  EXPECT_EQ(started[2], "/mnt/hdd/Movies/c.avi");
  // stopped with the first item loaded again
  EXPECT_EQ(movie_get_node(), node("Movies/a.avi"));
  EXPECT_EQ(movie_not_playing(), 1);
  EXPECT_NE(movie_get_start_time(), 0);
}

TEST_F(Folder, AFileThatFailedBeforeIsRefusedWithoutTheEngine) {
  ASSERT_GE(filedb_set_file_value(unsigned(node("Movies/a.avi")), -10), 0);
  ASSERT_EQ(movie_open(2, node("Movies/a.avi"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  EXPECT_EQ(g_movie.status.load(), -10);
  EXPECT_EQ(movie_get_play_state(), MOVIE_ERROR);
  // The error stays: a start refused this way does not skip to the next film.
  pump(1000);
  EXPECT_EQ(count(ENG_NOTE_STARTED) + count(ENG_NOTE_ERROR), 0) << describe();
  EXPECT_EQ(g_movie.skip_timer, 0u);
  EXPECT_EQ(movie_get_node(), node("Movies/a.avi"));
}

TEST_F(Folder, TwoSettingsChangedWithinTheDelayBothTakeEffect) {
  // not playing: speed and pitch go straight to the engine when the delay ends
  movie_defer_setting(MOVIE_SET_SPEED, 120);
  movie_defer_setting(MOVIE_SET_PITCH, 1);
  EXPECT_EQ(E.movie_speed.load(), 100);
  pump(800);
  EXPECT_EQ(E.movie_speed.load(), 120);
  EXPECT_EQ(engine_pitch_correction(), 1);
  // the same value again does nothing new
  engine_set_movie_speed(100);
  movie_defer_setting(MOVIE_SET_SPEED, 120);
  pump(800);
  EXPECT_EQ(E.movie_speed.load(), 100);
}

// A speed chosen just before the film stops still reaches the engine when
// its delay ends; a play/pause pending at the stop does not restart it.
TEST_F(Folder, ASettingChangedJustBeforeTheStopStillTakesEffect) {
  ASSERT_EQ(movie_open(2, node("Movies/a.avi"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; }, 10000)) << describe();
  ASSERT_EQ(E.movie_speed.load(), 100);
  // Select twice within the debounce: paused at once, then the icon says
  // play again and the toggle waits for the debounce to end.
  movie_key_handler(KEY_SELECT);
  movie_key_handler(KEY_SELECT);
  ASSERT_NE(g_movie.pause_timer, 0u);
  movie_defer_setting(MOVIE_SET_SPEED, 130);
  movie_on_engine_msg(PLAYER_STOP);
  EXPECT_EQ(g_movie.pause_timer, 0u) << "the debounce would start the stopped film again";
  EXPECT_TRUE(run_until([&] { return E.movie_speed.load() == 130; }, 5000)) << describe();
  EXPECT_EQ(movie_get_play_state(), MOVIE_STOPPED);
  EXPECT_EQ(count(ENG_NOTE_STARTED), 1) << describe();
  engine_set_movie_speed(100);
}

// A skip pending after a failed start goes with the stop: the stopped and
// left player does not open the next film by itself.
TEST_F(Broken, AStopDropsTheSkipAfterAnError) {
  ASSERT_EQ(movie_open(1, node("Movies"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  movie_on_engine_msg(ENG_NOTE_ENDED);
  ASSERT_NE(g_movie.skip_timer, 0u) << describe();
  const int stopped_at = movie_get_node();
  movie_on_engine_msg(PLAYER_STOP);
  EXPECT_EQ(g_movie.skip_timer, 0u);
  EXPECT_EQ(movie_get_node(), 0);
  EXPECT_EQ(movie_get_play_state(), MOVIE_STOPPED);
  EXPECT_NE(stopped_at, 0);
}

TEST_F(Broken, ARepeatingListOfBrokenFilesStopsAfterOnePass) {
  env_set(ENV_MOVIE_REPEAT, 1);
  ASSERT_EQ(movie_open(1, node("Movies"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  // The first film's error stays; the end of an item goes on through the
  // list, where every start fails and skips to the next.
  EXPECT_EQ(g_movie.skip_timer, 0u);
  movie_on_engine_msg(ENG_NOTE_ENDED);
  ASSERT_TRUE(run_until([&] { return movie_get_play_state() == MOVIE_STOPPED && !g_movie.skip_timer; }, 8000))
      << describe();
  pump(1500);  // and it stays stopped
  EXPECT_EQ(movie_get_play_state(), MOVIE_STOPPED) << describe();
  EXPECT_EQ(g_movie.skip_timer, 0u);
}

// Starting a film takes a shown picture overlay down; pausing it with the
// bar hidden leaves the bar hidden (it stays up only when it was up).
TEST_F(Long, StartingHidesThePictureOverlayAndPausingKeepsAHiddenBarHidden) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ui_lock();
  ASSERT_EQ(imgosd_show(), 1);
  ASSERT_EQ(movie_open(2, node("Movies/long.avi"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START);
  EXPECT_EQ(imgosd_is_shown(), 0);
  ui_unlock();
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  ui_lock();
  movieui_osd(0);
  ASSERT_EQ(movieui_osd_shown(), 0);
  movie_key_handler(KEY_SELECT);
  EXPECT_EQ(movie_get_play_state(), MOVIE_PAUSED);
  EXPECT_EQ(movieui_osd_shown(), 0);
  movie_on_engine_msg(PLAYER_STOP);
  ui_unlock();
}

// Back from the popup menu only the volume is redrawn while the screen is
// still up; a screen left meanwhile (the popup went on to a viewer) is shown
// again, so the film never plays on behind a screen nobody brings back.
TEST_F(Long, BackFromThePopupShowsTheScreenAgainWhenItWasLeft) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ui_lock();
  ASSERT_EQ(movie_open(2, node("Movies/long.avi"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START);
  ui_unlock();
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  ui_lock();
  // The popup over a shown screen: the screen stays as it is.
  g_movie.state_word = MOVIE_STATE_POPUP;
  movie_on_engine_msg(PLAYER_REENTER);
  EXPECT_EQ(movieui_is_shown(), 1);
  EXPECT_EQ(movie_get_state(), MOVIE_STATE_NORMAL);
  // The popup went on to a viewer, which left the movie screen.
  g_movie.state_word = MOVIE_STATE_POPUP;
  movie_on_engine_msg(PLAYER_RETURN_FROM_VIEWER);
  ASSERT_EQ(movieui_is_shown(), 0);
  movie_on_engine_msg(PLAYER_REENTER);
  EXPECT_EQ(movieui_is_shown(), 1);
  EXPECT_EQ(g_movie.shown, 1);
  EXPECT_EQ(movie_get_state(), MOVIE_STATE_NORMAL);
  movie_on_engine_msg(PLAYER_STOP);
  ui_unlock();
}

TEST_F(Long, ResumesJumpsAndSeeksFast) {
  ASSERT_EQ(movie_open(2, node("Movies/long.avi"), 0, 0, 12), 1);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  // from the key frame at or before 12 s (one every 1.2 s)
  EXPECT_GE(engine_shared.position_s.load(), 10) << "resumed at its position: " << describe();
  EXPECT_LE(engine_shared.position_s.load(), 13) << describe();
  pump(300);
  int before = engine_shared.position_s.load();
  movie_key_handler(4);  // 10 s forward
  ASSERT_TRUE(run_until([&] { return engine_shared.position_s.load() >= before + 9; }, 5000)) << describe();
  pump(600);  // the jump settles
  before = engine_shared.position_s.load();
  movie_key_handler(3);  // 10 s back
  ASSERT_TRUE(run_until([&] { return engine_shared.position_s.load() <= before - 8; }, 5000)) << describe();
  pump(300);
  // a held key: repeats accelerate the step
  before = engine_shared.position_s.load();
  for (int i = 0; i < 40; ++i) {
    movie_key_handler(772);
    pump(25);
  }
  movie_key_handler(1028);
  ASSERT_TRUE(run_until([&] { return engine_shared.position_s.load() >= before + 3; }, 5000)) << describe();
  EXPECT_EQ(g_movie.seeking, 0);
  // a second fast seek within 3 s of the end of the last one does nothing
  int held = engine_shared.position_s.load();
  movie_key_handler(771);
  EXPECT_EQ(g_movie.seeking, 0);
  movie_key_handler(1027);
  pump(500);
  EXPECT_GE(engine_shared.position_s.load(), held);
  EXPECT_EQ(movie_get_play_state(), MOVIE_PLAYING);
}

// While right is held the counter follows the pictures the scan shows, and
// the release resumes where it stood: at most a key-frame interval (1.2 s)
// and one step back, where the restart lands on the key frame at or before
// the place reached. A decoder that paced the scan's pictures by the clock
// showed them at normal speed: the counter crawled behind the scan, and the
// release jumped ahead to the place the scan had reached meanwhile.
TEST_F(Long, AHeldKeysCounterFollowsTheScanAndTheReleaseResumesThere) {
  ASSERT_EQ(movie_open(2, node("Movies/long.avi"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  ASSERT_TRUE(run_until([&] { return engine_shared.position_s.load() >= 1; }, 5000)) << describe();
  const int before = engine_shared.position_s.load();
  // 30 repeats, fewer than 35: the step stays one second.
  for (int i = 0; i < 30; ++i) {
    movie_key_handler(772);
    pump(50);
  }
  ASSERT_NE(engine_play_state(), PLAY_PLAYING) << "no scan ran; " << describe();
  // Still held: the scan goes on in one-second steps.
  ASSERT_TRUE(run_until([&] { return engine_shared.position_s.load() >= before + 8; }, 20000)) << describe();
  const int shown = engine_shared.position_s.load();
  movie_key_handler(1028);
  ASSERT_TRUE(run_until([&] { return g_movie.seeking == 0 && engine_play_state() == PLAY_PLAYING; }, 10000)) << describe();
  ASSERT_TRUE(run_until([&] { return engine_shared.position_s.load() != shown; }, 5000)) << describe();
  const int resumed = engine_shared.position_s.load();
  EXPECT_GE(resumed, shown - 3) << "the release jumped back; " << describe();
  EXPECT_LE(resumed, shown + 2) << "the release jumped ahead of the counter; " << describe();
}

TEST_F(TwoTracks, TheSecondTrackSoundsLikeFfmpegsDecodeOfIt) {
  ASSERT_EQ(movie_open(2, node("Movies/two.avi"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  char label[ENGINE_LABEL_BYTES];
  EXPECT_EQ(engine_audio_track_name(2, label), 1);  // MP3: playable
  EXPECT_STREQ(label, "Track #2");
  EXPECT_EQ(engine_media.audio_track_count, 2);
  ASSERT_TRUE(run_until([&] { return engine_shared.position_s.load() >= 1; })) << describe();
  movie_defer_setting(MOVIE_SET_AUDIO, 2);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_ENDED) >= 1; }, 20000)) << describe();
  EXPECT_EQ(engine_media.audio_track, 1);
  int rate = 0, channels = 0;
  audio_out_close();
  std::vector<int16_t> cap = test_wav::read_wav16(capture, &rate, &channels);
  ASSERT_EQ(channels, 2);
  ASSERT_GT(rate, 0);
  std::string r = std::to_string(rate);
  ASSERT_EQ(sh("ffmpeg -v error -y -i '" + dir + "/hdd/Movies/two.avi' -map 0:a:1 -ar " + r +
               " -ac 2 -f s16le '" + dir + "/t2.raw'"),
            0);
  ASSERT_EQ(sh("ffmpeg -v error -y -i '" + dir + "/hdd/Movies/two.avi' -map 0:a:0 -ar " + r +
               " -ac 2 -f s16le '" + dir + "/t1.raw'"),
            0);
  using test_audio::aligned_residual;
  std::vector<double> x = test_audio::left_channel(cap), t2 = test_audio::left_channel(test_wav::read_s16le(dir + "/t2.raw")),
                      t1 = test_audio::left_channel(test_wav::read_s16le(dir + "/t1.raw"));
  // a window late in the film, well after the switch
  size_t n = size_t(rate), from = x.size() > 3 * n ? x.size() - 3 * n : 0;
  double e2 = aligned_residual(x, from, n, t2), e1 = aligned_residual(x, from, n, t1);
  EXPECT_LT(e2, 0.1) << "residual against track 2: " << e2;
  EXPECT_GT(e1, 0.5) << "residual against track 1: " << e1;
}

TEST_F(Long, ABookmarkKeepsThePositionAndPlaysFromIt) {
  playlist_t* marks = dpl_list_for_kind(MOVIE_GROUP);
  ASSERT_NE(marks, nullptr);
  dpl_clear(marks);
  ASSERT_EQ(movie_open(2, node("Movies/long.avi"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return engine_shared.position_s.load() >= 3; })) << describe();
  movie_key_handler(4);  // 10 s on, then the bookmark
  ASSERT_TRUE(run_until([&] { return engine_shared.position_s.load() >= 12; }, 5000)) << describe();
  int at = engine_shared.position_s.load();
  movie_key_handler(7);
  ASSERT_EQ(marks->items.count, 1);
  EXPECT_EQ(marks->items.ids[0], node("Movies/long.avi"));
  ASSERT_NE(marks->values, nullptr);
  EXPECT_NEAR(marks->values[0], at, 1);
  // from the bookmark list: the stored position is where it starts
  movie_on_engine_msg(PLAYER_STOP);
  notes.clear();
  ASSERT_EQ(movie_open(2, 0, 1, MOVIE_GROUP, 0), 1);
  EXPECT_EQ(movie_get_list_kind(), 3);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  EXPECT_GE(engine_shared.position_s.load(), at - 2) << describe();
}

class Sami : public MovieRun {
  bool paced() override { return true; }
  std::vector<std::string> disk() override {
    std::string fixture = std::string(TEST_FIXTURES) + "/media/seed_sub.smi";
    return {make_movie("{hdd}/Movies/a.avi", "160x120", 6, 440), "cp '" + fixture + "' '{hdd}/Movies/a.smi'",
            make_movie("{hdd}/Movies/b.avi", "160x120", 6, 550), "cp '" + fixture + "' '{hdd}/Movies/b.smi'"};
  }
};

std::string ascii(const uint16_t* u) {
  std::string s;
  for (; u && *u; ++u) s += static_cast<char>(*u < 128 ? *u : '?');
  return s;
}

TEST_F(Sami, TwoClassesTogetherAndTheChoiceCarriesToTheNextFilm) {
  ASSERT_EQ(movie_open(2, node("Movies/a.avi"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  // the both-classes entry and the two classes; the first class alone by default
  EXPECT_EQ(engine_subtitle_count(), 3);
  EXPECT_EQ(engine_subtitle_current(), 2);
  EXPECT_EQ(engine_subtitle_is_external(), 1);
  char label[ENGINE_LABEL_BYTES];
  engine_subtitle_name(1, label);
  EXPECT_STREQ(label, "Smi 1&2");
  // both classes: the two lines due at 1 s are shown together
  movie_defer_setting(MOVIE_SET_SUBTITLE, 1);
  ASSERT_TRUE(run_until([&] { return ascii(movieui_subtitle_shown()).find('\n') != std::string::npos; }, 6000))
      << "shown: " << ascii(movieui_subtitle_shown()) << " " << describe();
  std::string both = ascii(movieui_subtitle_shown());
  EXPECT_NE(both.find("Annyeong"), std::string::npos) << both;
  EXPECT_NE(both.find("Hello"), std::string::npos) << both;
  EXPECT_EQ(engine_subtitle_current(), 1);
  // the next film opens with the same choice
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 2; }, 20000)) << describe();
  EXPECT_EQ(engine_path(), "/mnt/hdd/Movies/b.avi");
  EXPECT_EQ(engine_subtitle_current(), 1);
}

// Both classes follow the film past their first lines: the file's entries
// alternate between the classes, and each class's lines come in their turn.
TEST_F(Sami, TwoClassesShowEveryLineInTurn) {
  ASSERT_EQ(movie_open(2, node("Movies/a.avi"), 0, 0, 0), 1);
  movie_on_engine_msg(PLAYER_START_BACKGROUND);
  ASSERT_TRUE(run_until([&] { return count(ENG_NOTE_STARTED) >= 1; })) << describe();
  movie_defer_setting(MOVIE_SET_SUBTITLE, 1);
  // (however late the choice takes effect on a busy machine, the last lines
  // of both classes come in their turn)
  ASSERT_TRUE(run_until(
      [&] {
        const std::string s = ascii(movieui_subtitle_shown());
        return s.find("Kkeut") != std::string::npos && s.find("The end") != std::string::npos;
      },
      8000))
      << "shown: " << ascii(movieui_subtitle_shown()) << " " << describe();
}

namespace {

// A DMB recording stopped before its first block: an empty file, listed as a
// television recording.
class EmptyRecording : public MovieRun {
  std::vector<std::string> disk() override {
    return {"mkdir -p '{hdd}/RECORD/DMB' && : > '{hdd}/RECORD/DMB/DMB_001.dmb'",
            "head -c 3000 /dev/urandom > '{hdd}/RECORD/DMB/noise.dmb'"};
  }
};

}  // namespace

// A status that does not fit the database's 16-bit per-file value (a packed
// result word) is kept for the file as the playback default -10, not cut to
// its low half (here 20, which would read as a file that plays); a status
// that fits is kept as it is.
TEST_F(EmptyRecording, AStatusWiderThanSixteenBitsIsKeptAsThePlaybackDefault) {
  const int rec = node("RECORD/DMB/noise.dmb");
  ASSERT_GT(rec, 0);
  const struct {
    int status;
    int kept;
  } cases[] = {{-330, -330}, {static_cast<int>(0x80030014u), -10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    g_movie.node = rec;
    g_movie.status = c.status;
    movie_on_engine_msg(ENG_NOTE_INFO);
    EXPECT_EQ(filedb_get_file_value(unsigned(rec)), c.kept);
  }
  g_movie.status = 0;
  g_movie.node = 0;
  ASSERT_GE(filedb_set_file_value(unsigned(rec), 0), 0);
}

// Playing the empty recording fails the way a recording that cannot be
// played does: the same status (and so the same message) as a recording of
// noise, the error state, and the status kept for the file.
TEST_F(EmptyRecording, PlayingItFailsLikeAFileThatCannotBePlayed) {
  const int rec = node("RECORD/DMB/DMB_001.dmb");
  ASSERT_GT(rec, 0) << "listed";
  EXPECT_EQ(int(filedb_node(unsigned(rec))->type), 17);
  int status[2] = {0, 0};
  const int nodes[2] = {node("RECORD/DMB/noise.dmb"), rec};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(movie_open(2, nodes[k], 0, 0, 0), 1);
    movie_on_engine_msg(PLAYER_START_BACKGROUND);
    ASSERT_TRUE(run_until([&] { return movie_get_play_state() == MOVIE_ERROR; }, 15000)) << describe();
    status[k] = g_movie.status.load();
    EXPECT_LT(status[k], 0) << describe();
    EXPECT_EQ(filedb_get_file_value(unsigned(nodes[k])), status[k] >= INT16_MIN ? status[k] : -10);
    movie_on_engine_msg(PLAYER_STOP);
    ASSERT_TRUE(run_until([&] { return engine_state_word() != ENG_CMD_PLAY && !engine_is_busy(); }, 15000))
        << describe();
  }
  EXPECT_EQ(status[1], status[0]);
}
