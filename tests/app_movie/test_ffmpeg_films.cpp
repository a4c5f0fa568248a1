// Films as ffmpeg writes them when told little more than the codecs: each is
// opened from the browser and played to its end, and what a user sees and
// hears is checked: the counter never runs past the film's length, the
// pictures keep coming (a 3-second film at 25 pictures a second shows about
// 75), and the sound is heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/audio_level.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"
#include "tests/support/wav_read.hpp"

namespace {

using player_run::json_field;
using player_run::sh;
using player_run::slurp;

struct Film {
  const char* name;
  const char* encode;  // ffmpeg's arguments between the sources and the file
  // What the film is made to show, checked on ffmpeg's file before it plays:
  // the sound's wave header (its tag, rate and average bytes per second;
  // 0 and -1 where not looked at) and whether packed pictures are followed
  // by placeholder frames.
  uint16_t tag;
  int rate;
  long bytes_per_sec;
  bool placeholders;
};

// The wave header of a film's first sound stream, and its count of picture
// chunks of a few bytes (the placeholders after packed pictures).
struct film_shape_t {
  uint16_t tag = 0;
  int rate = 0;
  long bytes_per_sec = -1;
  int tiny_pictures = 0;
};

film_shape_t shape_of(const std::string& bytes) {
  auto le = [&](size_t at, int n) {
    unsigned long v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + size_t(i)]);
    return v;
  };
  film_shape_t s;
  // "strh" of type "auds", then its "strf".
  for (size_t at = bytes.find("strh"); at != std::string::npos; at = bytes.find("strh", at + 4)) {
    if (bytes.compare(at + 8, 4, "auds") != 0) continue;
    const size_t f = bytes.find("strf", at);
    if (f == std::string::npos || f + 20 > bytes.size()) break;
    s.tag = static_cast<uint16_t>(le(f + 8, 2));
    s.rate = static_cast<int>(le(f + 12, 4));
    s.bytes_per_sec = static_cast<long>(le(f + 16, 4));
    break;
  }
  const size_t movi = bytes.find("movi");
  for (size_t at = movi; at != std::string::npos && at + 8 <= bytes.size(); at = bytes.find("00dc", at + 4)) {
    if (bytes.compare(at, 4, "00dc") != 0) continue;
    const unsigned long size = le(at + 4, 4);
    s.tiny_pictures += size > 0 && size < 16;
  }
  return s;
}

// Three seconds of a moving test picture at 25 pictures a second and a tone.
const char* const kSources =
    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3";

const Film kFilms[] = {
    // Six-channel AC-3: ffmpeg writes the wave header in its extensible form
    // (tag 0xFFFE, the real tag in the sub-format).
    {"ac3_six.avi", "-c:v mpeg4 -c:a ac3 -ac 6 -b:a 384k", 0xFFFE, 48000, -1, false},
    // MP3 without a bit rate: the header's average bytes per second is 0 (and
    // ffmpeg writes one empty sound chunk among the first).
    {"bframes_mp3.avi", "-c:v mpeg4 -bf 2 -c:a libmp3lame -ac 2", 0x55, 48000, 0, false},
    // MPEG-2 Layer III (576-sample frames), again with 0 bytes per second.
    {"mp3_22k.avi", "-c:v mpeg4 -c:a libmp3lame -ar 22050", 0x55, 22050, 0, false},
    // Packed B-pictures: a frame holds a P- and a B-picture, followed by a
    // placeholder frame of a few bytes.
    {"xvid_packed.avi", "-c:v libxvid -bf 2 -vtag XVID -c:a libmp3lame -b:a 128k", 0x55, 48000, 16000, true},
};

void PrintTo(const Film& f, std::ostream* os) { *os << f.name; }

class FfmpegFilm : public ::testing::TestWithParam<Film> {};

TEST_P(FfmpegFilm, PlaysWholeWithItsPicturesAndSound) {
  if (!player_run::player_built()) GTEST_SKIP() << "no player";
  const Film& f = GetParam();
  player_run::device_dir dev("ffmpeg_film");
  const std::string& root = dev.root;
  ASSERT_EQ(sh(std::string("ffmpeg -v error -y ") + kSources + " " + f.encode + " '" + dev.hdd(f.name) + "'"), 0);
  const film_shape_t shape = shape_of(slurp(dev.hdd(f.name)));
  ASSERT_EQ(shape.tag, f.tag) << "ffmpeg's sound tag";
  ASSERT_EQ(shape.rate, f.rate) << "ffmpeg's sound rate";
  if (f.bytes_per_sec >= 0) {
    ASSERT_EQ(shape.bytes_per_sec, f.bytes_per_sec) << "ffmpeg's average bytes per second";
  }
  if (f.placeholders) {
    ASSERT_GE(shape.tiny_pictures, 10) << "placeholder frames after packed pictures";
  } else {
    ASSERT_EQ(shape.tiny_pictures, 0) << "no placeholder frames";
  }

  // From the Movie item through the browser; a state every 250 ms while the
  // film plays, then one once it has ended.
  std::string script =
      "until app 5 30000\ntap select\nuntil app 4 20000\nuntil browser.length 1 20000\nsync\n"
      "tap select\nuntil engine_state 1302 30000\n";
  std::vector<std::string> dumps;
  for (int i = 0; i < 12; ++i) {
    dumps.push_back(root + "/d" + std::to_string(i) + ".json");
    script += "state " + dumps.back() + "\nwait 250\n";
  }
  script += "until-not engine_state 1302 60000\nsync\nstate " + root + "/end.json\nquit\n";

  test_x::private_x x;
  ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
  player_run::options opt;
  const std::string wav = root + "/capture.wav";
  opt.env = {{"DISPLAY", x.name}, {"DEVICE_AUDIO", wav}};
  opt.timeout_s = 180;
  ASSERT_EQ(player_run::run(root, script, opt), 0);

  int most = 0;
  for (const auto& d : dumps) {
    const std::string j = slurp(d);
    if (j.empty()) continue;
    EXPECT_EQ(j.find("Unsupported codec."), std::string::npos) << j;
    if (json_field(j, "engine_state") == 1302) most = std::max(most, json_field(j, "position_s"));
  }
  EXPECT_LE(most, 3) << "the counter ran past the film's length";
  const std::string end = slurp(root + "/end.json");
  EXPECT_EQ(json_field(end, "engine_state"), 1306) << "played to its end: " << end;
  EXPECT_EQ(json_field(end, "box_state"), 0) << end;
  EXPECT_EQ(json_field(end, "duration_s"), 3) << end;
  EXPECT_GE(json_field(end, "video_frames"), 66) << "most of the 75 pictures are shown: " << end;

  int rate = 0, channels = 0;
  std::vector<int16_t> cap = test_wav::read_wav16(wav, &rate, &channels);
  ASSERT_EQ(channels, 2);
  ASSERT_GT(rate, 0);
  // The second half of the film, after the volume's fade-in, is heard.
  const size_t frames = cap.size() / 2;
  ASSERT_GT(frames, size_t(rate) * 2) << "at least 2 s of sound";
  EXPECT_GT(test_audio::level_db(cap, 0, frames / 2, size_t(rate) / 2), -80.0) << "the sound is heard";
}

INSTANTIATE_TEST_SUITE_P(Films, FfmpegFilm, ::testing::ValuesIn(kFilms),
                         [](const ::testing::TestParamInfo<Film>& i) {
                           std::string n = i.param.name;
                           n = n.substr(0, n.find('.'));
                           n.erase(std::remove(n.begin(), n.end(), '_'), n.end());
                           return n;
                         });

}  // namespace
