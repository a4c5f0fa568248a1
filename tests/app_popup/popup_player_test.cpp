// The popup bar over the music player in the player binary: F2 opens it on
// the music context, right changes the equaliser preset at once, back
// discards the change and returns to the player; a change stored by moving on
// and confirmed with select is in the settings after power-off. Over the movie
// player, closing the bar gives the soft-key bar its labels back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/player_run.hpp"
#include "tests/support/screenshot_colour.hpp"
#include "tools/testwriter/avi_writer.hpp"

namespace {

using player_run::json_field;
using player_run::slurp;

std::string popup_of(const std::string& json) {
  auto at = json.find("\"popup\": {");
  if (at == std::string::npos) return "";
  return json.substr(at + 9, json.find('}', at) - at - 8);
}

// The "text" string of a popup record (no escapes in the texts used here).
std::string text_of(const std::string& popup) {
  const std::string key = "\"text\": \"";
  auto at = popup.find(key);
  if (at == std::string::npos) return "<none>";
  at += key.size();
  return popup.substr(at, popup.find('"', at) - at);
}

int32_t setting(const std::string& root, int slot) {
  const std::string b = slurp(root + "/hdd/.system/__vars_env1.dump");
  const size_t off = size_t(slot) * 4;
  if (b.size() < off + 4) return INT32_MIN;
  return int32_t(uint32_t(uint8_t(b[off])) | uint32_t(uint8_t(b[off + 1])) << 8 | uint32_t(uint8_t(b[off + 2])) << 16 |
                 uint32_t(uint8_t(b[off + 3])) << 24);
}

TEST(PopupInThePlayer, MusicContextChangesRevertsAndStores) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !std::filesystem::exists(std::string(TEST_BINARY_DIR) + "/player"))
    GTEST_SKIP() << "needs the private X server and the player";
  char t[] = "/tmp/popup-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  const std::string r = t;
  std::filesystem::create_directories(r + "/hdd/Music");
  std::filesystem::copy_file(std::string(TEST_FIXTURES) + "/engine/sweep_14s.wav", r + "/hdd/Music/a.wav");

  // Menu -> Music -> the Music folder -> the track; then the bar.
  const std::string script = "until app 5 30000\ntap right\ntap select\nuntil app 4\nuntil-not browser.length 0\n"
                             "tap select\nuntil browser.folder_path /Music\nuntil browser.length 1\n"
                             "tap select\nuntil app 2\nuntil music.opening 0\n"
                             "state " + r + "/p0.json\n"
                             "tap f2\nuntil app 12\n"
                             "state " + r + "/p1.json\n"
                             "tap right\nsync\n"
                             "state " + r + "/p2.json\n"
                             "tap back\nuntil app 2\n"
                             "state " + r + "/p3.json\n"
                             "tap f2\nuntil app 12\ntap right\ntap right\ntap down\nsync\n"
                             "state " + r + "/p4.json\n"
                             "tap right\ntap select\nuntil app 2\n"
                             "state " + r + "/p5.json\n"
                             "quit\n";
  ASSERT_EQ(player_run::run(r, script), 0);
  const std::string p0 = slurp(r + "/p0.json"), p1 = slurp(r + "/p1.json"), p2 = slurp(r + "/p2.json"),
                    p3 = slurp(r + "/p3.json"), p4 = slurp(r + "/p4.json"), p5 = slurp(r + "/p5.json");
  EXPECT_EQ(json_field(p0, "app"), 2) << p0;
  EXPECT_EQ(json_field(p1, "app"), 12) << p1;
  EXPECT_EQ(json_field(popup_of(p1), "context"), 1) << p1;
  EXPECT_EQ(json_field(popup_of(p1), "item"), 12) << p1;
  EXPECT_EQ(json_field(popup_of(p2), "value"), 1) << p2;
  EXPECT_EQ(json_field(p3, "app"), 2) << "back returns to the player: " << p3;
  EXPECT_EQ(json_field(popup_of(p4), "item"), 13) << "opening again starts on the first item: " << p4;
  EXPECT_EQ(json_field(p5, "app"), 2) << p5;
  EXPECT_EQ(setting(r, 42), 2) << "the preset stored when the focus moved on";
  EXPECT_EQ(setting(r, 78), 1) << "the BBE level stored by select";
  std::error_code ec;
  std::filesystem::remove_all(r, ec);
}

// The track items over a film with a subtitle file of one class (named in
// Korean, in CP949), one bitmap subtitle stream of its own and two audio
// tracks: the bar shows the names the engine gives them, and right steps on.
TEST(PopupInThePlayer, TrackItemsShowTheEngineNames) {
  if (!player_run::ready()) GTEST_SKIP() << "needs the private X server and the player";
  char t[] = "/tmp/popup-tracks-XXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  const std::string r = t, hdd = r + "/hdd";
  std::filesystem::create_directories(hdd);
  std::vector<uint8_t> bm(64 * 10, 1);
  const uint8_t colours[9] = {255, 255, 255, 0, 0, 0, 0, 0, 255};
  testwriter::avi_spec_t spec;
  spec.audio = false;
  spec.subtitles.push_back(testwriter::xsub_packet(bm, 64, 10, 500, 1200, colours));
  const std::vector<uint8_t> subs = testwriter::build_avi(spec);
  FILE* f = std::fopen((r + "/subs.avi").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(subs.data(), 1, subs.size(), f);
  std::fclose(f);
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440 -f lavfi -i "
      "sine=frequency=660 -t 30 -map 0:v -map 1:a -map 2:a -c:v mpeg4 -q:v 8 -c:a libmp3lame -b:a 64k '" + r +
      "/two.avi' && ffmpeg -loglevel error -y -i '" + r + "/two.avi' -i '" + r +
      "/subs.avi' -map 0:v -map 0:a -map 1:s -c copy '" + hdd + "/film.avi'"
      " && printf '<SAMI><HEAD><STYLE>.KRCC { Name:\\355\\225\\234\\352\\265\\255\\354\\226\\264; lang: ko-KR; }"
      "</STYLE></HEAD><BODY>\\n<SYNC Start=1000><P Class=KRCC>Annyeong\\n</BODY></SAMI>\\n'"
      " | iconv -f UTF-8 -t CP949 > '" + hdd + "/film.smi'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(std::system(("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + hdd +
                         "/film.avi' | tr '\\n' ' ' | grep -q 'mpeg4 mp3 mp3 xsub'").c_str()),
            0)
      << "the film lacks its streams";
  // Menu -> Movie -> the film; the bar, down to "Subtitle Tracks".
  std::string script = "until app 5 30000\nsync\ntap select\nuntil app 4\nsync\ntap select\nuntil app 1 15000\n"
                       "until engine_state 1302 15000\nuntil movie.osd 1 15000\nsync\ntap f2\nuntil app 12\n";
  for (int i = 0; i < 6; ++i) script += "tap down\n";
  // A step goes to the film (the engine answers a subtitle step with its own
  // choice for the bar): the script waits until the bar shows the new one.
  script += "sync\nstate " + r + "/s1.json\nscreenshot " + r + "/s1.png\n"
            "tap right\nuntil popup.value 2 15000\nsync\nstate " + r + "/s2.json\nscreenshot " + r + "/s2.png\n"
            "tap down\nsync\nstate " + r + "/a1.json\n"
            "tap right\nuntil popup.value 2 15000\nsync\nstate " + r + "/a2.json\n"
            "tap back\nuntil app 1\nquit\n";
  ASSERT_EQ(player_run::run(r, script), 0);
  struct step_t {
    const char* file;
    int item, value;
    const char* text;
  };
  const step_t steps[] = {
      {"s1", 6, 1, "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4"},  // the class's own name
      {"s2", 6, 2, "Divx #1"},
      {"a1", 7, 1, "Track #1"},
      {"a2", 7, 2, "Track #2"},
  };
  for (const step_t& st : steps) {
    const std::string p = popup_of(slurp(r + "/" + st.file + ".json"));
    EXPECT_EQ(json_field(p, "item"), st.item) << st.file << ": " << p;
    EXPECT_EQ(json_field(p, "value"), st.value) << st.file << ": " << p;
    EXPECT_EQ(text_of(p), st.text) << st.file << ": " << p;
  }
  // The value field on the panel changed with the name.
  using namespace screenshot;
  EXPECT_GT(count_changed(r + "/s1.png", r + "/s2.png", 240, kSoftKeyLabelsY, 240, kSoftKeyLabelsH), 20)
      << "the bar's value field did not change on the panel";
  std::error_code ec;
  std::filesystem::remove_all(r, ec);
}

// A screen the bar opens over: the main menu item that leads to it (steps to
// the right), a file made for it in the disk's root, and its application.
struct Owner {
  const char* name;
  int steps;
  const char* make;  // run with the file's path appended
  const char* file;
  int app;
  const char* ready;  // the script's lines that wait until the screen shows the file
};
void PrintTo(const Owner& o, std::ostream* os) { *os << o.name; }

class PopupOverScreen : public ::testing::TestWithParam<Owner> {};

// The bar uses the soft-key bar for its setting's name and value; back gives
// the screen it opened over its own labels again (they stayed blank).
TEST_P(PopupOverScreen, SoftKeysComeBackAfterTheBar) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !std::filesystem::exists(std::string(TEST_BINARY_DIR) + "/player"))
    GTEST_SKIP() << "needs the private X server and the player";
  const Owner& o = GetParam();
  char t[] = "/tmp/popup-softkeys-XXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  const std::string r = t;
  std::filesystem::create_directories(r + "/hdd");
  ASSERT_EQ(std::system((std::string(o.make) + " " + r + "/hdd/" + o.file).c_str()), 0);
  // Menu -> the item -> the file; the bar (F2) and back.
  std::string script = "until app 5 30000\nsync\n";
  for (int i = 0; i < o.steps; ++i) script += "tap right\n";
  script += "tap select\nuntil app 4\nsync\ntap select\nuntil app " + std::to_string(o.app) + " 15000\n" + o.ready +
            "\nsync\nscreenshot " + r + "/before.png\nstate " + r + "/m0.json\n"
            "tap f2\nuntil app 12\nstate " + r + "/m1.json\ntap back\nuntil app " + std::to_string(o.app) +
            "\nsync\nscreenshot " + r +
            "/after.png\nstate " + r + "/m2.json\nquit\n";
  ASSERT_EQ(player_run::run(r, script), 0);
  EXPECT_EQ(json_field(slurp(r + "/m0.json"), "app"), o.app);
  EXPECT_EQ(json_field(slurp(r + "/m1.json"), "app"), 12) << "F2 did not open the bar";
  EXPECT_EQ(json_field(slurp(r + "/m2.json"), "app"), o.app);
  // The label text (grey) is there before, and the same after.
  using namespace screenshot;
  EXPECT_GT(count_colour(r + "/before.png", 0x808080, 0, kSoftKeyLabelsY, 480, kSoftKeyLabelsH), 100)
      << "no label text in the soft-key bar before the bar opened";
  const int changed = count_changed(r + "/before.png", r + "/after.png", 0, kSoftKeyLabelsY, 480, kSoftKeyLabelsH);
  EXPECT_GE(changed, 0);
  EXPECT_LT(changed, 20) << "the soft-key bar after the popup bar is not the screen's own";
  std::error_code ec;
  std::filesystem::remove_all(r, ec);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, PopupOverScreen,
    ::testing::Values(Owner{"Movie", 0,
                            "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                            "sine=frequency=440 -t 30 -c:v mpeg4 -q:v 8 -c:a libmp3lame -b:a 64k",
                            "film.avi", 1, "until engine_state 1302 15000\nuntil movie.osd 1 15000"},
                      Owner{"TextViewer", 3, "printf 'Some lines\\nof text\\n' >", "notes.txt", 6,
                            "until textview.open 1 15000"}),
    [](const ::testing::TestParamInfo<Owner>& info) { return std::string(info.param.name); });

}  // namespace
