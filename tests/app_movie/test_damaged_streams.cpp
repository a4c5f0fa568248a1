// Damaged DMB TV recordings and MPEG program streams opened from the
// browser: the player plays what it can of each and goes on to the next, or
// says it cannot play one, within a few seconds of its real length. It never
// stands on a picture that will not come, and the length it shows while one
// plays is the file's own, not one a damaged time stamp claims.
//
// Every film of a folder is played in turn from the first; the run waits
// until the player has stopped at the end of the list. A player stuck on one
// of them never gets there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"

namespace {

using player_run::json_field;
using player_run::sh;
using player_run::slurp;

constexpr int kStopped = 1306, kPlaying = 1302, kMovieStopped = 3;

int movie_field(const std::string& json, const std::string& name) {
  const auto at = json.find("\"movie\": ");
  return at == std::string::npos ? INT32_MIN : json_field(json.substr(at), name);
}

// A copy of the file with one bit flipped in the given share of its bytes
// after the first `skip`, at positions drawn from the seed (Python's
// generator: the same on every run).
void damage(const std::string& from, const std::string& to, double share, int seed, int skip = 0) {
  ASSERT_EQ(sh("python3 -c \"import random,sys\n"
               "d=bytearray(open(sys.argv[1],'rb').read()); r=random.Random(int(sys.argv[4])); k=int(sys.argv[5])\n"
               "for _ in range(int((len(d)-k)*float(sys.argv[3]))):\n"
               "    i=r.randrange(k,len(d)); d[i]^=1<<r.randrange(8)\n"
               "open(sys.argv[2],'wb').write(d)\" '" +
               from + "' '" + to + "' " + std::to_string(share) + " " + std::to_string(seed) + " " +
               std::to_string(skip)),
            0);
}

// The films are made with one encoding thread: the encoders cut their
// pictures into as many slices as they have threads, so a film made on
// another number of cores had other bytes, and its damage other effects.

// The sample program stream: ffmpeg's MPEG-1 video and Layer II sound, 6 s.
void make_program_stream(const std::string& path) {
  ASSERT_EQ(sh("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
               "sine=frequency=330:sample_rate=44100 -t 6 -threads 1 -c:v mpeg1video -b:v 1500k -c:a mp2 -b:a 192k -f mpeg '" +
               path + "'"),
            0);
}

struct damaged_t {
  double share;
  int seed;
};

// Damaged copies of a file on the disk, named by their place in the list.
std::vector<std::string> damaged_copies(const player_run::device_dir& dev, const std::string& from,
                                        const std::vector<damaged_t>& cases, const std::string& ext) {
  std::vector<std::string> names;
  for (const damaged_t& c : cases) {
    names.push_back("f" + std::to_string(names.size()) + ext);
    damage(from, dev.hdd(names.back()), c.share, c.seed);
  }
  return names;
}

// Runs the player with the key script on a private X server, to its end.
void run_on_private_x(const std::string& root, const std::string& script) {
  test_x::private_x x;
  ASSERT_FALSE(x.name.empty());
  player_run::options opt;
  opt.env = {{"DISPLAY", x.name}};
  opt.timeout_s = 600;
  ASSERT_EQ(player_run::run(root, script, opt), 0);
}

// Plays the folder's films from the first (the names sort in the list's
// order); a state of each while it plays, and one once the list has ended
// (into *end).
void play_all(const player_run::device_dir& dev, const std::vector<std::string>& names, int length_s,
              std::string* end = nullptr) {
  const std::string& root = dev.root;
  std::string script = "until app 5 30000\ntap select\nuntil app 4 20000\nuntil browser.length " +
                       std::to_string(names.size()) + " 20000\nsync\ntap select\nuntil app 1 20000\n";
  for (size_t i = 0; i < names.size(); ++i)
    script += "until path /mnt/hdd/" + names[i] + " 30000\nstate " + root + "/" + std::to_string(i) + ".json\n";
  // Each film gets its length and a few seconds more.
  script += "until movie.play_state 3 " + std::to_string(names.size() * (length_s + 5) * 1000) + "\nuntil engine_state " +
            std::to_string(kStopped) + " 10000\nstate " + root + "/end.json\nquit\n";
  run_on_private_x(root, script);

  for (size_t i = 0; i < names.size(); ++i) {
    const std::string s = slurp(root + "/" + std::to_string(i) + ".json");
    if (s.find("\"path\": \"/mnt/hdd/" + names[i] + "\"") == std::string::npos) continue;  // already past it
    // While the engine still opens the film (a busy machine may catch it
    // there) the length is the file information's rough reading of the
    // group time codes; the stream reader's own comes with the playing.
    if (json_field(s, "engine_state") != kPlaying) continue;
    EXPECT_LE(json_field(s, "duration_s"), length_s) << names[i] << ": the length is the film's own: " << s;
  }
  const std::string last = slurp(root + "/end.json");
  EXPECT_EQ(movie_field(last, "play_state"), kMovieStopped) << "every film was played or refused: " << last;
  EXPECT_EQ(json_field(last, "engine_state"), kStopped) << last;
  if (end) *end = last;
}

// A DMB TV recording as the recorder keeps it: the stream of the TV channel
// the tuner sends (ffmpeg's transport stream of MPEG-4 video and Layer II
// sound), from a block boundary inside it, about four seconds long. Copies
// with 1 % of their bytes flipped (some with stamps that claim hours) and one
// with 10 %.
TEST(MovieDamagedStreams, DamagedDmbRecordingsEndOrPlayOnWithinSeconds) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  player_run::device_dir dev("movie_damaged_dmb");
  const std::string tv = dev.root + "/tv.ts", rec = dev.root + "/rec.dmb";
  ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=660 -t 8 "
               "-threads 1 -c:v mpeg4 -b:v 160k -c:a mp2 -b:a 64k -f mpegts -muxrate 300000 '" + tv +
               "' && tail -c +51201 '" + tv + "' | head -c 150016 > '" + rec + "'"),
            0);
  play_all(dev, damaged_copies(dev, rec, {{0.01, 61}, {0.01, 143}, {0.01, 1}, {0.01, 2}, {0.10, 1}}, ".dmb"), 4);
}

// The sample program stream with one bit flipped in 10 % of its bytes, and
// in 1 %.
TEST(MovieDamagedStreams, DamagedProgramStreamsEndOrPlayOnWithinSeconds) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  player_run::device_dir dev("movie_damaged_ps");
  const std::string film = dev.root + "/program.mpg";
  make_program_stream(film);
  play_all(dev, damaged_copies(dev, film, {{0.10, 20}, {0.10, 25}, {0.10, 1}, {0.01, 1}, {0.01, 2}}, ".mpg"), 6);
}

// A program stream so damaged that none of its pictures decodes: after its
// length the player says so, as for an AVI whose damage leaves nothing to
// decode, instead of having shown a black screen and stopped without a word.
TEST(MovieDamagedStreams, AProgramStreamOfWhichNoPictureDecodesSaysSo) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  player_run::device_dir dev("movie_undecodable_ps");
  const std::string film = dev.root + "/program.mpg";
  make_program_stream(film);
  std::string end;
  play_all(dev, damaged_copies(dev, film, {{0.10, 25}}, ".mpg"), 6, &end);
  EXPECT_EQ(json_field(end, "video_frames"), 0) << "no picture was shown: " << end;
  EXPECT_EQ(json_field(end, "box_state"), 1) << end;
  EXPECT_NE(end.find("\"box_text\": \"Unsupported codec.\""), std::string::npos) << end;
}

// Films with one bit in a hundred (or twenty) flipped after their first 4 KB, as a copy
// damaged on its way, opened from the browser. Their sound loses packets
// and stamps to the damage: the clock that paces the pictures leapt over
// the holes, so the film ran at up to twice its speed and ended early
// without a word. Each now plays what is whole at its own pace: from the
// start of playing to its end takes at least the film's length less a
// second and what the first state already showed (a busy machine only makes
// it longer); a film whose sound is lost seconds before its length (a
// recording with one bit in ten flipped in its last 38 %) ends with "Can't
// play this file.", one played to its end with no message. An AVI (MPEG-4
// video, MP3 sound) whose damage reaches its sound header's byte rate (0
// made 8 bytes a second) timed its sound 1,000 times too late and ended at
// once without a word; timed by its frames' own rate, its reader meets the
// damage in its first second and refuses it with the box.
TEST(MovieDamagedStreams, FlippedFilmsKeepTheirPaceAndEndInAMessageWhenCutShort) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  // A DMB TV recording of 450,000 bytes, about ten seconds.
  static const char kRecording[] =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=660 -t 14 "
      "-threads 1 -c:v mpeg4 -b:v 160k -c:a mp2 -b:a 64k -f mpegts -muxrate 300000 \"$F.ts\" && "
      "tail -c +51201 \"$F.ts\" | head -c 450000 > \"$F\" && rm \"$F.ts\"";
  struct Case {
    const char* name;
    const char* make;  // writes the whole film to $F
    int length_s;
    double share;  // of the bytes after the first 4 KB, one bit flipped
    int seed;
    const char* box;  // the message at the end, or nullptr for none
    bool refused = false;  // the box comes as it opens, nothing plays
    double late_share = 0;  // and of the bytes from late_from on, one bit more
    int late_from = 0;
  } cases[] = {
      {"program.mpg",
       "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
       "sine=frequency=330:sample_rate=44100 -t 8 -threads 1 -c:v mpeg1video -c:a mp2 -f mpeg \"$F\"",
       8, 0.01, 1, nullptr},
      {"program5.mpg",
       "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
       "sine=frequency=330:sample_rate=44100 -t 8 -threads 1 -c:v mpeg1video -c:a mp2 -f mpeg \"$F\"",
       8, 0.05, 2, nullptr},
      {"record.dmb", kRecording, 10, 0.01, 1, nullptr},
      {"cut.dmb", kRecording, 10, 0.01, 1, "Can't play this file.", false, 0.1, 279000},
      {"film.avi",
       "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
       "sine=frequency=330:sample_rate=44100 -t 10 -threads 1 -c:v mpeg4 -vtag XVID -c:a libmp3lame \"$F\"",
       10, 0.01, 1, "Can't play this file.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player_run::device_dir dev("movie_flipped");
    const std::string whole = dev.root + "/" + c.name;
    ASSERT_EQ(sh(std::string("F='") + whole + "'; " + c.make), 0);
    damage(whole, dev.hdd(c.name), c.share, c.seed, 4096);
    if (c.late_share > 0) damage(dev.hdd(c.name), dev.hdd(c.name), c.late_share, c.seed, c.late_from);
    const std::string& root = dev.root;
    if (c.refused) {
      run_on_private_x(root, "until app 5 30000\ntap select\nuntil app 4 20000\nuntil browser.length 1 20000\n"
                             "sync\ntap select\nuntil box_state 1 30000\nsync\nstate " + root + "/end.json\nquit\n");
      const std::string end = slurp(root + "/end.json");
      EXPECT_EQ(json_field(end, "box_state"), 1) << end;
      EXPECT_NE(end.find(std::string("\"box_text\": \"") + c.box + "\""), std::string::npos) << end;
      EXPECT_EQ(json_field(end, "engine_state"), kStopped) << end;
      continue;
    }
    const std::string script = "until app 5 30000\ntap select\nuntil app 4 20000\nuntil browser.length 1 20000\n"
                               "sync\ntap select\nuntil engine_state " + std::to_string(kPlaying) +
                               " 30000 state " + root + "/start.json\n"
                               "until movie.play_state " + std::to_string(kMovieStopped) + " " +
                               std::to_string((c.length_s + 30) * 1000) + "\nsync\nstate " + root + "/end.json\nquit\n";
    run_on_private_x(root, script);
    const std::string start = slurp(root + "/start.json"), end = slurp(root + "/end.json");
    ASSERT_EQ(json_field(start, "engine_state"), kPlaying) << start;
    EXPECT_EQ(movie_field(end, "play_state"), kMovieStopped) << end;
    const auto took = std::filesystem::last_write_time(root + "/end.json") -
                      std::filesystem::last_write_time(root + "/start.json");
    const double took_s = std::chrono::duration<double>(took).count();
    EXPECT_GE(took_s, c.length_s - 1 - json_field(start, "position_s") - (c.box ? 4 : 0))
        << "played at its own pace (a film cut short may end up to its last seconds early): " << end;
    if (c.box) {
      EXPECT_EQ(json_field(end, "box_state"), 1) << end;
      EXPECT_NE(end.find(std::string("\"box_text\": \"") + c.box + "\""), std::string::npos) << end;
    } else {
      EXPECT_NE(json_field(end, "box_state"), 1) << "played to its end: " << end;
    }
  }
}

}  // namespace

// A program stream whose damage leaves no picture to decode and stamps that
// claim a length far beyond its own (38 s for 6 s): once its sound has run
// out with the whole file read, the player says it cannot play it, instead of
// standing "playing" on a black panel for minutes.
TEST(MovieDamagedStreams, AProgramStreamWithNoPictureAndALongClaimedLengthEndsWithItsSound) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  player_run::device_dir dev("movie_ps_no_picture_long");
  const std::string film = dev.root + "/program.mpg";
  make_program_stream(film);
  // The damage is placed, not drawn at random, so that it does the same to
  // any encoder's film: every byte of the pictures' data is inverted (the
  // sequence header stays readable) and the last time stamp claims 38 s.
  const std::string script = dev.root + "/damage.py";
  std::ofstream(script) << R"(import sys
d = bytearray(open(sys.argv[1], 'rb').read())
claim = int(sys.argv[3]) * 90000
i = 0
last_pts_at = None
kept_header = False
while i + 6 <= len(d):
    if d[i:i+3] != b'\x00\x00\x01':
        i += 1
        continue
    sid = d[i+3]
    if sid == 0xBA:
        i += 12
        continue
    if sid < 0xBB:
        i += 4
        continue
    n = (d[i+4] << 8) | d[i+5]
    end = i + 6 + n
    if sid in (0xC0, 0xE0):
        j = i + 6
        while d[j] == 0xFF:
            j += 1
        if d[j] & 0xC0 == 0x40:
            j += 2
        if d[j] & 0xE0 == 0x20:
            last_pts_at = j
            j += 10 if d[j] & 0x10 else 5
        else:
            j += 1
        if sid == 0xE0:
            start = j if kept_header else j + 12
            kept_header = True
            for k in range(start, min(end, len(d))):
                d[k] ^= 0xFF
    i = end
p = last_pts_at
d[p] = (d[p] & 0xF0) | ((claim >> 29) & 0x0E) | 1
d[p+1] = (claim >> 22) & 0xFF
d[p+2] = ((claim >> 14) & 0xFE) | 1
d[p+3] = (claim >> 7) & 0xFF
d[p+4] = ((claim << 1) & 0xFE) | 1
open(sys.argv[2], 'wb').write(d)
)";
  ASSERT_EQ(sh("python3 '" + script + "' '" + film + "' '" + dev.hdd("f0.mpg") + "' 38"), 0);
  const std::string& root = dev.root;
  run_on_private_x(root,
                   "until app 5 30000\ntap select\nuntil app 4 20000\nuntil browser.length 1 20000\nsync\n"
                   "tap select\nuntil engine_state " + std::to_string(kPlaying) + " 30000\n"
                   "until box_state 1 20000\nuntil engine_state " + std::to_string(kStopped) + " 10000\n"
                   "state " + root + "/end.json\nquit\n");
  const std::string end = slurp(root + "/end.json");
  EXPECT_EQ(json_field(end, "engine_state"), kStopped) << end;
  EXPECT_EQ(json_field(end, "video_frames"), 0) << end;
  EXPECT_NE(end.find("\"box_text\": \"Unsupported codec.\""), std::string::npos) << end;
}
