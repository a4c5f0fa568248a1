// The debug settings file and its overlay.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <functional>

#include "boot_test_util.hpp"
#include "core/debug_ini.hpp"
#include "core/env_store.hpp"
#include "screen/blit.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text_data.hpp"

namespace {

// Checks how lines of a debug.ini on a scratch disk turn into settings, device requests and
// overlay drawing. A test writes the text, has it read, then looks at the getters, the device log,
// standard output or the pixels. Settings live outside the fixture, so they are reset around each
// test and again between cases within one. Drawing goes through the global fb_pixels, which tests
// aim at their own 480x272 buffers and compare with a reference picture drawn by the same text
// routine.
class DebugIniTest : public BootFolder {
 protected:
  void SetUp() override {
    BootFolder::SetUp();
    debug_reset();
    saved_fb_ = fb_pixels;
  }
  void TearDown() override {
    // The tests leave fb_pixels aimed at vectors that are gone by now, so the saved pointer goes
    // back before anything else can draw.
    fb_pixels = saved_fb_;
    debug_reset();
    BootFolder::TearDown();
  }
  void read(const std::string& text) {
    put_file(hdd(".system/debug.ini"), text);
    debug_read_ini();
  }
  // What the framebuffer holds after drawing these texts on a cleared one.
  std::vector<uint16_t> expected(const std::vector<std::tuple<std::string, int, int, int>>& texts) {
    // Leaves fb_pixels aimed at the returned picture, so a caller must set it to its own buffer
    // again before drawing anything under test.
    std::vector<uint16_t> fb(480 * 272, 0);
    fb_pixels = fb.data();
    for (const auto& [s, x, y, w] : texts) fb_draw_text(u(s.c_str()).data(), 0xFFFF, x, y, w, 0);
    return fb;
  }
  uint16_t* saved_fb_ = nullptr;
};

// One whole ini file, the getter to ask after reading it, and the value wanted. All getters are
// widened to long so that one table can hold them.
struct ini_row {
  const char* text;
  std::function<long()> get;
  long want;
};

TEST_F(DebugIniTest, LinesAndValues) {
  auto refresh = [] { return long(debug_refresh_period()); };
  auto mode = [] { return long(debug_overlay_mode()); };
  auto eq = [] { return long(debug_eq_bypass()); };
  // The index is captured by value, since the inner lambda outlives the call that makes it.
  auto clock = [](int i) { return [i] { return long(debug_clock_block()[i]); }; };
  // The two parameters come back in reverse order of their keys: with MPE_C1=7 and MPE_C2=9, index
  // 0 holds 9 and index 1 holds 7.
  auto mpe = [](int i) {
    return [i] {
      long v[2];
      debug_mpe_params(v);
      return v[i];
    };
  };
  // Each line has 23 bytes, so the loop stops after 44 of them, at 1012 bytes. That leaves 12
  // bytes below the limit of 1024, just enough for "RefreshTime=" without its value.
  const std::string comments = [] {
    std::string s;
    while (s.size() < 1010) s += "# padding comment line\n";
    return s;
  }();
  // Rows also pin defaults and narrowing: 300 is kept in a clock byte as 44, -1 as 255, and a
  // RefreshTime of 5000 gives 0 where 1000 is still taken.
  const ini_row rows[] = {
      {"RefreshTime=10\n", refresh, 10},
      {"RefreshTime=1000\n", refresh, 1000},
      {"RefreshTime=0\n", refresh, 0},
      {"RefreshTime=5000\n", refresh, 0},
      {"RefreshTime=-5\n", refresh, 0},
      {"#RefreshTime=10\n", refresh, 0},
      {"RefreshTime=10", refresh, 0},                    // last line without a line feed
      {"RefreshTime=10\r\n", refresh, 10},               // the carriage return stays in the line
      {"RefreshTime=12abc\n", refresh, 12},              // text after the digits
      {"RefreshTime=abc\n", refresh, 0},
      {"RefreshTime 10\n", refresh, 0},                  // no value
      {"RefreshTimeout=7\n", refresh, 7},                // the key is a prefix of the line
      {"refreshtime=7\n", refresh, 0},                   // keys are case-sensitive
      {"RefreshTime=99999999999999999999999\n", refresh, 0},
      {"EQBypass=1\nEQBypass=0\n", eq, 0},
      {"EQBypass=0\nEQBypass=1\n", eq, 1},
      {"EQBypass=2\n", eq, 0},
      {"PreReadDataMin=1048576\n", [] { return debug_preread_min(); }, 1048576},
      {"RefreshTime=3\n", [] { return debug_preread_min(); }, 524288},
      {"MPE_C1=7\nMPE_C2=9\n", mpe(0), 9},
      {"MPE_C1=7\nMPE_C2=9\n", mpe(1), 7},
      {"YUVScreenshot=257\n", [] { return long(debug_yuv_screenshot()); }, 1},
      {"FreeMemory=1\n", mode, 1},
      {"FreeMemory=0\n", mode, 0},
      {"", mode, 0},
      {"MovieDebug=1\n", [] { return long(debug_device_lines()); }, 1},
      {"MovieDebug=1\nMovieDebug=3\n", [] { return long(debug_device_lines()); }, 0},
      {"VarsDebug=1\n", [] { return long(debug_vars_check()); }, 1},
      {"PLLANumerator=20\n", clock(0), 20},
      {"PLLBNumerator=300\n", clock(2), 300 & 0xFF},
      {"USBDivisor=7\n", clock(17), 7},
      {"VENCDivisor=9\n", clock(14), 9},
      {"ARMDivisor=-1\n", clock(9), 0xFF},
      {"RefreshTime=3\n", clock(13), 15},  // defaults without clock keys
      {"DSPClockWriteMode=5\nPLLANumerator=1\n", clock(0), 15},  // too late for the written block
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // Without this a value left by the row before could pass for the result of this one, above all
    // where the row expects a default.
    debug_reset();
    read(r.text);
    // Holds for the empty file too: loaded means the file was there, not that a key was found.
    EXPECT_EQ(debug_ini_loaded(), 1);
    EXPECT_EQ(r.get(), r.want);
  }
  // Only the first 1024 bytes count.
  debug_reset();
  read(comments + "RefreshTime=4\n");
  EXPECT_EQ(debug_refresh_period(), 0);
  debug_reset();
  // Cuts the padding after the last line feed at or before index 900, which keeps 39 whole lines
  // or 897 bytes. The 14 bytes of the key line then end at 911, well inside the limit.
  read(comments.substr(0, comments.rfind('\n', 900) + 1) + "RefreshTime=4\n");
  EXPECT_EQ(debug_refresh_period(), 4);
  // The line feed of the last line read is byte 1024.
  const std::string tail = "RefreshTime=5\n";
  // The 2 stands for the leading # and the line feed: 1 + 1008 + 1 gives 1010 bytes, and the 14 of
  // the tail make exactly 1024.
  const std::string pad = "#" + std::string(1024 - tail.size() - 2, '-') + "\n";
  debug_reset();
  read(pad + tail);
  EXPECT_EQ(debug_refresh_period(), 5);
  debug_reset();
  // One more byte pushes the final line feed to byte 1025, and a line without its line feed is not
  // applied.
  read("#" + pad + tail);
  EXPECT_EQ(debug_refresh_period(), 0);
}

TEST_F(DebugIniTest, LongLinesAndGarbageAreSkipped) {
  // A line too long for the line buffer is dropped whole, the next still counts.
  read("RefreshTime=9" + std::string(300, '9') + "\nVarsDebug=1\n" + std::string(600, 'x') + "\nMovieDebug=1\n");
  EXPECT_EQ(debug_ini_loaded(), 1);
  EXPECT_EQ(debug_refresh_period(), 0);
  EXPECT_EQ(debug_vars_check(), 1);
  EXPECT_EQ(debug_device_lines(), 1);
  // A line of exactly 255 characters still fits.
  debug_reset();
  // "RefreshTime=8#" is 14 characters, so 241 more make 255; the # ends the number and leaves 8.
  read("RefreshTime=8#" + std::string(255 - 14, 'z') + "\n");
  EXPECT_EQ(debug_refresh_period(), 8);
  debug_reset();
  read("RefreshTime=8#" + std::string(256 - 14, 'z') + "\n");
  EXPECT_EQ(debug_refresh_period(), 0);
  // Binary garbage: the flash image's data, with and without line feeds.
  auto bin = file_bytes(fixture("image_2blocks.bin"));
  debug_reset();
  read(std::string(bin.begin(), bin.begin() + 4000));
  EXPECT_EQ(debug_ini_loaded(), 1);
  EXPECT_EQ(debug_refresh_period(), 0);
  EXPECT_EQ(debug_overlay_mode(), 0);
  // NUL bytes inside a line end its value.
  debug_reset();
  // The length is given because a plain C string would stop at the NUL: 14 bytes up to and
  // including it, 2 for "5" and its line feed, 13 for the second line. The literal is split so
  // that the 5 does not become part of the octal escape.
  read(std::string("RefreshTime=2\0" "5\nFreeMemory=1\n", 29));
  EXPECT_EQ(debug_refresh_period(), 2);
  EXPECT_EQ(debug_overlay_mode(), 1);
  EXPECT_EQ(debug_apply_line(nullptr), 0);
}

TEST_F(DebugIniTest, MissingFileSwitchesOff) {
  read("RefreshTime=10\n");
  ASSERT_EQ(debug_ini_loaded(), 1);
  std::filesystem::remove(hdd(".system/debug.ini"));
  // No reset comes before this read, so the loaded flag has to fall from 1 to 0 through the
  // missing file itself.
  debug_read_ini();
  EXPECT_EQ(debug_ini_loaded(), 0);
}

TEST_F(DebugIniTest, DeviceRequestsOfTheKeys) {
  // Counts log entries of one kind and number. The argument is compared for 'q' entries only, so
  // the 0 passed with 'w' has no effect.
  auto count = [](char kind, int number, long arg) {
    int n = 0;
    for (const auto& e : plat_sysdev_log()) n += e.kind == kind && e.number == number && (kind != 'q' || e.arg == arg);
    return n;
  };
  plat_sysdev_clear_log();
  read("DSPClockWriteMode=5\n");
  EXPECT_EQ(count('w', 5, 0), 1);
  EXPECT_EQ(std::memcmp(debug_clock_block(), debug_clock_defaults, DEBUG_CLOCK_BYTES), 0);
  plat_sysdev_clear_log();
  // Mode 6 writes, while 7 and 4 send nothing. The sum below can be 0 only if both counts are.
  read("DSPClockWriteMode=6\nDSPClockWriteMode=7\nDSPClockWriteMode=4\n");
  EXPECT_EQ(count('w', 6, 0), 1);
  EXPECT_EQ(count('w', 7, 0) + count('w', 4, 0), 0);
  // Each write line writes the block as it stands; a clock key between them
  // changes nothing.
  plat_sysdev_clear_log();
  read("DSPClockWriteMode=5\nPLLANumerator=1\nDSPClockWriteMode=6\n");
  EXPECT_EQ(count('w', 5, 0), 1);
  EXPECT_EQ(count('w', 6, 0), 1);
  EXPECT_EQ(std::memcmp(debug_clock_block(), debug_clock_defaults, DEBUG_CLOCK_BYTES), 0);
  plat_sysdev_clear_log();
  read("RemoteControllerADCRead=1\n");
  EXPECT_EQ(count('q', 18, 30), 1);
  EXPECT_EQ(debug_overlay_mode(), 2);
  // Without the device the file is still read.
  plat_sysdev_set_missing(true);
  read("RemoteControllerADCRead=1\nDSPClockWriteMode=5\nVarsDebug=1\n");
  // Put back before the checks, so the device is present again whatever they find.
  plat_sysdev_set_missing(false);
  EXPECT_EQ(debug_overlay_mode(), 2);
  EXPECT_EQ(debug_vars_check(), 1);
}

TEST_F(DebugIniTest, FreeMemoryLineEveryElevenTurns) {
  ASSERT_NE(test_font_image(), nullptr);
  put_file(root() + "/root/proc/meminfo", "MemTotal:         123456 kB\nMemFree:           34567 kB\nBuffers: 1 kB\n");
  read("RefreshTime=10\nFreeMemory=1\n");
  // The drawn text is the MemFree line cut just before "kB", with its trailing space kept.
  auto want = expected({{"MemFree:           34567 ", 10, 2, 240}});
  std::vector<uint16_t> fb(480 * 272);
  fb_pixels = fb.data();
  std::vector<int> drawn;
  // A period of 10 skips ten calls and draws on the next, so 33 turns cover three full rounds.
  for (int turn = 1; turn <= 33; ++turn) {
    std::fill(fb.begin(), fb.end(), 0);
    debug_draw_overlay();
    if (std::any_of(fb.begin(), fb.end(), [](uint16_t p) { return p != 0; })) {
      drawn.push_back(turn);
      EXPECT_EQ(fb, want) << "turn " << turn;
    }
  }
  EXPECT_EQ(drawn, (std::vector<int>{11, 22, 33}));
  // No meminfo, or one without the field: nothing is drawn.
  for (const char* info : {"", "MemTotal: 1 kB\nMemFree: 12345 \n"}) {
    put_file(root() + "/root/proc/meminfo", info);
    // A fill other than 0 also shows a strip that was merely cleared. The 33 turns ended on a
    // drawing one, so the eleven calls below contain exactly one turn that is due.
    std::fill(fb.begin(), fb.end(), 0x1234);
    for (int i = 0; i < 11; ++i) debug_draw_overlay();
    EXPECT_TRUE(std::all_of(fb.begin(), fb.end(), [](uint16_t p) { return p == 0x1234; })) << info;
  }
}

TEST_F(DebugIniTest, RemoteAdcGuardAndDeviceLines) {
  ASSERT_NE(test_font_image(), nullptr);
  plat_sysdev_set_status_byte(14, 3);
  // Stored as a signed byte this is -56, yet it must count as 200: the reading is 3 * 256 + 200 =
  // 968.
  plat_sysdev_set_status_byte(15, static_cast<int8_t>(200));
  ASSERT_NE(sysdev_status_record(), nullptr);
  read("RefreshTime=1\nRemoteControllerADCRead=1\nVarsDebug=1\nMovieDebug=1\n");
  // The device lines come from a record the device may not answer: two blank lines.
  auto want = expected({{"Remocon ADC: 968 (h:3, l:200)", 10, 2, 240},
                        {"VAR:" + std::to_string(env_check_all()), 255, 2, 80},
                        {"", 0, 22, 480},
                        {"", 0, 42, 480}});
  // The fill is not 0, so blank text drawn on the first turn would show as well. With a period of
  // 1, drawing is due on the second.
  std::vector<uint16_t> fb(480 * 272, 0x0841);
  fb_pixels = fb.data();
  debug_draw_overlay();
  EXPECT_EQ(fb, std::vector<uint16_t>(480 * 272, 0x0841)) << "drawn on the first turn";
  debug_draw_overlay();
  // Pixels still holding the fill were not drawn on; they become 0 to match the cleared buffer
  // that expected() starts from.
  for (size_t i = 0; i < fb.size(); ++i)
    if (fb[i] == 0x0841) fb[i] = 0;
  EXPECT_EQ(fb, want);
}

TEST_F(DebugIniTest, DecoderEventLine) {
  ASSERT_NE(test_font_image(), nullptr);
  std::vector<uint16_t> fb(480 * 272, 0);
  fb_pixels = fb.data();
  debug_draw_av(0, 0, 5);
  EXPECT_TRUE(std::all_of(fb.begin(), fb.end(), [](uint16_t p) { return p == 0; })) << "drawn without the file";
  read("MovieDebug=1\n");
  fb_pixels = fb.data();
  // A first argument of 1 starts the line afresh: it blanks the strip at y 62 and lets each event
  // show again.
  debug_draw_av(1, 0, 0);
  debug_draw_av(0, 0, 5);
  debug_draw_av(0, 0, 6);  // once until the next reset
  // The dash after the letter is a separator, so -40 appears as "V--40".
  debug_draw_av(0, 1, -40);
  // Kind 2 gathers digits instead of showing once: 0, 1 and 2 build "d-012", and 12 adds nothing.
  debug_draw_av(0, 2, 0);
  debug_draw_av(0, 2, 1);
  debug_draw_av(0, 2, 2);
  debug_draw_av(0, 2, 12);  // past the digit string
  debug_draw_av(0, 7, 1);   // no such kind
  auto got = fb;
  auto want = expected({{"A-5", 0, 62, 120}, {"V--40", 120, 62, 120}, {"d-012", 240, 62, 120}});
  EXPECT_EQ(got, want);
  // expected() moved fb_pixels to its own picture, so it must be aimed back here.
  fb_pixels = fb.data();
  // A value below the digits must do no harm; the reset that follows blanks the strip, leaving
  // only the new "A-9".
  debug_draw_av(0, 2, -1);
  debug_draw_av(1, 0, 0);
  debug_draw_av(0, 0, 9);
  got = fb;
  want = expected({{"", 0, 62, 480}, {"A-9", 0, 62, 120}});
  EXPECT_EQ(got, want);
}

TEST_F(DebugIniTest, LanguageDump) {
  testing::internal::CaptureStdout();
  read("LangDebug=1\n");
  std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the start, so the dump has to open with these lines.
  EXPECT_EQ(out.rfind("size of cpgui_text_english: 4 \nsize of cpgui_text_korean: 4 \n", 0), 0u);
  EXPECT_NE(out.find("size of cpgui_text_russian: 4 \n\neng[i]: ["), std::string::npos);
  size_t eng = 0, oth = 0;
  // Stepping p past each match keeps find from returning the same one forever.
  for (size_t p = 0; (p = out.find("\neng[i]: [", p)) != std::string::npos; ++p) ++eng;
  for (size_t p = 0; (p = out.find("oth[i]: [", p)) != std::string::npos; ++p) ++oth;
  EXPECT_EQ(eng, 381u);
  EXPECT_EQ(oth, 381u);
  // Entry 1 of the Korean table, converted to CP949 by the iconv command.
  std::string tmp = root() + "/entry.txt";
  put_file(tmp, kvgui_text_korean[1]);
  // An outside converter gives a reference that does not depend on the conversion under test.
  std::string cmd = "iconv -f UTF-8 -t CP949 '" + tmp + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string cp949;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) cp949.append(buf, n);
  pclose(p);
  // An empty result, as from a failed conversion, would make the search below look for an empty
  // entry instead.
  ASSERT_FALSE(cp949.empty());
  EXPECT_NE(out.find("oth[i]: [" + cp949 + "] \n"), std::string::npos);
  // Values outside 1..8 print the size lines only.
  testing::internal::CaptureStdout();
  read("LangDebug=9\n");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("eng[i]"), std::string::npos);
  EXPECT_NE(out.find("size of cpgui_text_spanish: 4 \n"), std::string::npos);
}

}  // namespace
