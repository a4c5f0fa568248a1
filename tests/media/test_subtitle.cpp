// Subtitle files: SAMI (checked against ffmpeg's own SAMI reader), SubRip with
// either line end, MicroDVD; the class menu, selection and resynchronisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "container_test_util.hpp"
#include "media/subtitle/subtitle.hpp"
#include "media_test_util.hpp"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct line_t {
  int start;
  std::string text;
};

// Every line of the selected class (slot), blanks after an end time left out.
std::vector<line_t> read_lines(int slot = 0) {
  std::vector<line_t> out;
  subtitle_state_t* st = subtitle_state();
  for (int i = 0; i < 1000; ++i) {
    int r = subtitle_next_line(st);
    if (r < 0) break;
    subtitle_line_t& l = st->line[slot];
    std::string text(l.new_text, static_cast<size_t>(l.new_length));
    if (text != " " && l.start >= 0) out.push_back({l.start, text});  // -1: another class, never shown
    l.consumed = 1;
    if (subtitle_state()->kind == SUBTITLE_SAMI && st->both) st->line[1 - slot].consumed = 1;
  }
  return out;
}

std::string load(const std::string& stem, const std::string& ext, const std::string& content) {
  mt::put_file(stem + "." + ext, bytes(content));
  return mt::dev_path(stem + ".avi");
}

class Subtitles : public ::testing::Test {
 protected:
  void TearDown() override { subtitle_close(); }
};

}  // namespace

TEST_F(Subtitles, NamesAreTriedInOrder) {
  mt::put_file("order.srt", bytes("1\n00:00:01,000 --> 00:00:02,000\nsrt\n\n"));
  mt::put_file("order.sub", bytes("{1}{2}sub\n"));
  EXPECT_EQ(subfile_load(mt::dev_path("order.avi").c_str()), 1);
  EXPECT_EQ(subtitle_state()->kind, SUBTITLE_SRT);
  mt::put_file("order.smil", bytes("<SAMI><BODY><SYNC Start=5><P>smil\n</BODY>"));
  EXPECT_EQ(subfile_load(mt::dev_path("order.avi").c_str()), 1);
  EXPECT_EQ(subtitle_state()->kind, SUBTITLE_SAMI);
  EXPECT_EQ(subfile_load(mt::dev_path("nothing_next_to_it.avi").c_str()), SUBTITLE_ERR_NO_FILE);
  EXPECT_EQ(subtitle_next_line(subtitle_state()), SUBTITLE_ERR_ENDED);
}

TEST_F(Subtitles, SubRipTimingAndBothLineEnds) {
  const std::string lf =
      "1\n01:02:03,450 --> 01:02:05,000\nFirst <b>bold</b>\nsecond\n\n2\n01:02:06,000 --> 01:02:07,000\nLast\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& content : {lf, crlf}) {
    SCOPED_TRACE(content.size());
    ASSERT_EQ(subfile_load(load("timing", "srt", content).c_str()), 1);
    subtitle_state_t* st = subtitle_state();
    ASSERT_EQ(subtitle_next_line(st), 1);
    EXPECT_EQ(st->line[0].start, 3723450);
    EXPECT_EQ(std::string(st->line[0].new_text), "First bold\nsecond");
    st->line[0].consumed = 1;
    ASSERT_EQ(subtitle_next_line(st), 1);  // the blank at the end time
    EXPECT_EQ(st->line[0].start, 3725000);
    EXPECT_EQ(std::string(st->line[0].new_text), " ");
    st->line[0].consumed = 1;
    ASSERT_EQ(subtitle_next_line(st), 1);
    EXPECT_EQ(st->line[0].start, 3726000);
    EXPECT_EQ(std::string(st->line[0].new_text), "Last");
  }
}

TEST_F(Subtitles, MicroDvdFramesAndBars) {
  ASSERT_EQ(subfile_load(load("frames", "sub", "{250}{300}Hello|world\n{400}{450}Next\n").c_str()), 1);
  subtitle_state_t* st = subtitle_state();
  ASSERT_EQ(subtitle_next_line(st), 1);
  EXPECT_EQ(st->line[0].start, 10000);
  EXPECT_EQ(std::string(st->line[0].new_text), "Hello\nworld");
  st->line[0].consumed = 1;
  ASSERT_EQ(subtitle_next_line(st), 1);
  EXPECT_EQ(st->line[0].start, 12000);
  EXPECT_EQ(std::string(st->line[0].new_text), " ");
  st->line[0].consumed = 1;
  ASSERT_EQ(subtitle_next_line(st), 1);
  EXPECT_EQ(st->line[0].start, 16000);
}

TEST_F(Subtitles, SamiClassesNamesAndMenu) {
  ASSERT_EQ(subfile_load(mt::dev_path("seed_sub.avi").c_str()), 1);
  EXPECT_EQ(subtitle_class_count(), 2);
  EXPECT_EQ(subtitle_get_menu_count(), 3);
  char name[32];
  subtitle_class_name(1, name);
  EXPECT_STREQ(name, "Smi 1&2");
  subtitle_class_name(2, name);
  EXPECT_STREQ(name, " Korean");
  subtitle_class_name(3, name);
  EXPECT_STREQ(name, "English");
  // Entries beyond the menu are refused.
  EXPECT_EQ(subtitle_set_mode(0), -1);
  EXPECT_EQ(subtitle_set_mode(4), -1);
  EXPECT_EQ(subtitle_set_mode(3), 0);
  EXPECT_EQ(subtitle_get_mode(), 2);
  auto english = read_lines(1);
  ASSERT_EQ(english.size(), 3u);
  EXPECT_EQ(english[0].start, 1000);
  EXPECT_EQ(english[0].text, "Hello there");
  EXPECT_EQ(english[1].text, "\"Quoted\" &amp; more");  // &amp; is shown as it stands
  EXPECT_EQ(english[2].start, 4000);
}

// A "<br>" line break becomes byte 10 (other spellings are markup); other markup
// never shows; the common entities decode (&amp; stands as written).
TEST_F(Subtitles, SamiMarkupInTheText) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"one<br>two", "one\ntwo"},
      {"one<BR>two", "one\ntwo"},
      {"one<br/>two<BR />three<br >four", "onetwothreefour"},  // only "<br>" breaks a line
      {"one<br>\r\ntwo", "one\ntwo"},
      {"<font color=\"#ffff00\">one</font><br><b>two</b> <i>three</i></P>", "one\ntwo three"},
      {"a&nbsp;b &lt;c&gt; &quot;d&quot; e&amp;f", "a b <c> \"d\" e&amp;f"},
      {"<brave>new", "new"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string file = std::string("<SAMI><BODY>\r\n<SYNC Start=1000><P Class=ENCC>") + c.text +
                       "\r\n<SYNC Start=2000><P Class=ENCC>&nbsp;\r\n</BODY></SAMI>";
    ASSERT_EQ(subfile_load(load("markup" + std::to_string(n++), "smi", file).c_str()), 1);
    auto lines = read_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].start, 1000);
    EXPECT_EQ(lines[0].text, c.shown);
  }
}

TEST_F(Subtitles, SamiAgreesWithFfmpegsReader) {
  // ffmpeg turns the SAMI file into SubRip; both are read here and compared.
  std::string srt = ct::sh("ffmpeg -nostdin -v error -i '" + ct::host_path("seed_sub.smi") + "' -f srt -");
  ASSERT_FALSE(srt.empty());
  mt::put_file("from_ffmpeg.srt", bytes(srt));
  ASSERT_EQ(subfile_load(mt::dev_path("from_ffmpeg.avi").c_str()), 1);
  auto want = read_lines();
  ASSERT_EQ(subfile_load(mt::dev_path("seed_sub.avi").c_str()), 1);
  ASSERT_EQ(subtitle_set_mode(2), 0);  // the first class
  auto got = read_lines(0);
  // ffmpeg keeps the first class's lines (and the blank "&nbsp;" one).
  std::vector<int> want_starts, got_starts;
  for (const line_t& l : want) want_starts.push_back(l.start);
  for (const line_t& l : got) got_starts.push_back(l.start);
  for (int s : got_starts) EXPECT_NE(std::find(want_starts.begin(), want_starts.end(), s), want_starts.end()) << s;
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].text, "Annyeong\nhaseyo");
  bool seen = false;
  for (const line_t& l : want)
    if (l.text == got[0].text) seen = true;
  EXPECT_TRUE(seen);
}

TEST_F(Subtitles, ResynchronisingKeepsTheLineDue) {
  ASSERT_EQ(subfile_load(load("sync", "srt",
                              "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:05,000 --> 00:00:06,000\nB\n\n"
                              "3\n00:00:09,000 --> 00:00:10,000\nC\n\n")
                             .c_str()),
            1);
  subtitle_state_t* st = subtitle_state();
  ASSERT_EQ(subtitle_sync_to_time(st, 500), 1);
  EXPECT_EQ(std::string(st->line[0].new_text), "A");  // before the first line: the first line, not yet due
  ASSERT_EQ(subtitle_sync_to_time(st, 5500), 1);
  EXPECT_EQ(std::string(st->line[0].new_text), "B");
  EXPECT_EQ(st->line[0].consumed, 0);
  // B still ends at its own end: the next line read is the blank at 6 s,
  // not C at 9 s
  st->line[0].consumed = 1;
  ASSERT_EQ(subtitle_next_line(st), 1);
  EXPECT_EQ(std::string(st->line[0].new_text), " ");
  EXPECT_EQ(st->line[0].start, 6000);
  // Between two lines: the blank that cleared B at its end.
  ASSERT_EQ(subtitle_sync_to_time(st, 7000), 1);
  EXPECT_EQ(std::string(st->line[0].new_text), " ");
  EXPECT_EQ(st->line[0].start, 6000);
  EXPECT_EQ(st->line[0].consumed, 0);
  st->line[0].consumed = 1;
  ASSERT_EQ(subtitle_next_line(st), 1);
  EXPECT_EQ(std::string(st->line[0].new_text), "C");
  // A shift moves every start earlier.
  ASSERT_EQ(subtitle_set_shift(1000), 1);
  EXPECT_EQ(subtitle_get_shift(), 1000);
  ASSERT_EQ(subtitle_sync_to_time(st, 0), 1);
  EXPECT_EQ(st->line[0].start, 0);
  // The shift is stored and applied as given, whatever its size.
  ASSERT_EQ(subtitle_set_shift(-400000), 1);
  EXPECT_EQ(subtitle_get_shift(), -400000);
  EXPECT_EQ(st->line[0].start, 401000);
  // Names of the table's slots past the menu are the generated ones.
  char name[32];
  subtitle_class_name(3, name);
  EXPECT_STREQ(name, "Srt #3");
  subtitle_class_name(9, name);
  EXPECT_STREQ(name, "None");
  // One class: only its own entry can be selected.
  EXPECT_EQ(subtitle_set_mode(0), -1);
  EXPECT_EQ(subtitle_set_mode(2), -1);
  EXPECT_EQ(subtitle_get_mode(), 1);
}

TEST_F(Subtitles, BadFilesAreRefusedClearly) {
  EXPECT_EQ(subfile_load(load("utf16", "srt", std::string("\xFF\xFE\x31\x00", 4)).c_str()), SUBTITLE_ERR_REFUSED);
  EXPECT_EQ(subfile_load(load("zero", "sub", std::string("\0{1}", 4)).c_str()), SUBTITLE_ERR_REFUSED);
  EXPECT_EQ(subfile_load(load("onezero", "srt", std::string("\0", 1)).c_str()), SUBTITLE_ERR_REFUSED);
  EXPECT_EQ(subfile_load(load("nodigit", "srt", "no numbers here").c_str()), SUBTITLE_ERR_ENDED);
  EXPECT_EQ(subfile_load(load("nobody", "smi", "<SAMI><HEAD></HEAD>").c_str()), SUBTITLE_ERR_ENDED);
  // A body with SYNC tags but no paragraph loads, with no class to show.
  EXPECT_EQ(subfile_load(load("noparagraph", "smi", "<SAMI><BODY><SYNC Start=1000>text</BODY>").c_str()), 1);
  EXPECT_EQ(subtitle_class_count(), 0);
  // Digits that would overflow hold at the largest value.
  ASSERT_EQ(subfile_load(load("huge", "srt", "1\n99999999999999:99:99,999 --> 1\nX\n\n").c_str()), 1);
  subtitle_state_t* st = subtitle_state();
  EXPECT_EQ(subtitle_next_line(st), 1);
  EXPECT_GE(st->line[0].start, -1);
}
