#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>

#include "core/hdd.hpp"
#include "media/lyrics/lyrics.hpp"
#include "media_test_util.hpp"

namespace {

// The lines of the fixtures' block (see tests/fixtures/media/lyrics_block.py).
struct line_t {
  uint8_t kind;
  uint32_t hundredths;
  std::string text;
};
const std::vector<line_t> kLines = {{8, 100, "First A"},  {7, 100, "First B"},  {8, 300, "Second A"},
                                    {7, 300, "Second B"}, {7, 300, "Second C"}, {8, 500, "Third"}};

std::string line_text(const lyrics_state_t& st, int i, bool utf8) {
  const uint8_t* l = lyrics_line(&st, i);
  if (utf8) return std::string(reinterpret_cast<const char*>(l), strnlen(reinterpret_cast<const char*>(l), 93));
  std::string out;
  for (int k = 0; k + 1 < 93; k += 2) {
    uint16_t u = static_cast<uint16_t>(l[k] | l[k + 1] << 8);
    if (!u) break;
    out += static_cast<char>(u);
  }
  return out;
}

// Looks up a playback second as the music screen does.
int lookup(lyrics_state_t& st, int second) {
  st.timing->scale = 1000;
  st.target = second * 100;
  lyrics_next(&st);
  return st.result;
}

std::vector<uint8_t> header(uint16_t magic, uint16_t packing, const char* model = "[MIRAV R7]") {
  std::vector<uint8_t> h(64, 0);
  std::memcpy(h.data(), model, std::strlen(model));
  bool packed = packing == 0x8080 || packing == 0x8081;
  if (packed)
    for (int i = static_cast<int>(std::strlen(model)); i < 16; ++i) h[i] = 0x80;
  h[16] = static_cast<uint8_t>(magic >> 8 | (packed ? 0x80 : 0));
  h[17] = static_cast<uint8_t>((magic & 0xFF) | (packed ? 0x80 : 0));
  h[29] = static_cast<uint8_t>(packing >> 8);
  h[30] = static_cast<uint8_t>(packing);
  return h;
}

std::vector<uint8_t> variable_records(const std::vector<line_t>& lines) {
  std::vector<uint8_t> v;
  for (const line_t& l : lines) {
    uint32_t raw = l.hundredths + 0x80000;
    v.insert(v.end(), {l.kind, 0, static_cast<uint8_t>((raw >> 14) & 0x7F), static_cast<uint8_t>(raw & 0x7F),
                       static_cast<uint8_t>((raw >> 7) & 0x7F), static_cast<uint8_t>(l.text.size())});
    v.insert(v.end(), l.text.begin(), l.text.end());
  }
  v.push_back(0);
  return v;
}

// An MP3-like file: an ID3v2.3 tag with pad bytes before a USLT frame holding the block.
std::vector<uint8_t> id3_with_block(const std::vector<uint8_t>& block, size_t pad_frame) {
  std::vector<uint8_t> frames;
  if (pad_frame) {
    std::vector<uint8_t> body(pad_frame, 'p');
    body[0] = 0;
    auto f = mt::id3v2_frame(3, "TXXX", body);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  std::vector<uint8_t> uslt = {1, 'e', 'n', 'g', 0, 0};
  uslt.insert(uslt.end(), block.begin(), block.end());
  auto f = mt::id3v2_frame(3, "USLT", uslt);
  frames.insert(frames.end(), f.begin(), f.end());
  auto tag = mt::id3v2_tag(3, frames);
  tag.insert(tag.end(), 2000, 0x55);
  return tag;
}

struct session_t {
  lyrics_state_t st{};
  session_t(const std::string& path, int type) { EXPECT_EQ(lyrics_open(&st, path.c_str(), type), 1); }
  ~session_t() { lyrics_close(&st); }
};

}  // namespace

TEST(Lyrics, BlocksInsideRealFiles) {
  struct row_t {
    const char* name;
    int type;
    bool utf8;
  };
  for (const row_t& r : {row_t{"lyrics_uslt.mp3", 64, false}, row_t{"lyrics_asf.wma", 67, false},
                         row_t{"lyrics_ogg.ogg", 65, true}}) {
    SCOPED_TRACE(r.name);
    session_t s(mt::dev_path(r.name), r.type);
    ASSERT_EQ(s.st.present, 1);
    // At a group's first second its lines appear, four from the group's start.
    EXPECT_EQ(lookup(s.st, 1), 1);
    EXPECT_EQ(line_text(s.st, 0, r.utf8), "First A");
    EXPECT_EQ(line_text(s.st, 1, r.utf8), "First B");
    EXPECT_EQ(line_text(s.st, 2, r.utf8), "Second A");
    EXPECT_EQ(line_text(s.st, 3, r.utf8), "Second B");
    // Between line times: no exact hit, the group stays.
    EXPECT_EQ(lookup(s.st, 2), 0);
    EXPECT_EQ(line_text(s.st, 0, r.utf8), "First A");
    // The next group lies inside the four lines shown: the window is kept.
    EXPECT_EQ(lookup(s.st, 3), 1);
    EXPECT_EQ(line_text(s.st, 0, r.utf8), "First A");
    // A group beyond the window moves it.
    EXPECT_EQ(lookup(s.st, 5), 1);
    EXPECT_EQ(line_text(s.st, 0, r.utf8), "Third");
    EXPECT_EQ(line_text(s.st, 1, r.utf8), "");
    EXPECT_EQ(lookup(s.st, 9), 0);
    EXPECT_EQ(line_text(s.st, 0, r.utf8), "Third");
    // Before the first line.
    EXPECT_EQ(lookup(s.st, 0), 0);
  }
  // Other types have no reader; files without a block have no lyrics.
  session_t wav(mt::dev_path("pcm16_st44.wav"), 66);
  EXPECT_EQ(wav.st.present, 0);
  session_t plain(mt::dev_path("cbr128_info_tags.mp3"), 64);
  EXPECT_EQ(plain.st.present, 0);
  lyrics_state_t none{};
  EXPECT_EQ(lyrics_open(&none, "/mnt/hdd/missing.mp3", 64), -1);
}

TEST(Lyrics, ReaderCodesAndPositionRestored) {
  auto block = header(0x0200, 0);
  auto recs = variable_records(kLines);
  block.insert(block.end(), recs.begin(), recs.end());
  struct row_t {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
  };
  auto unknown_model = header(0x0200, 0, "[OTHER  ]");
  unknown_model.insert(unknown_model.end(), recs.begin(), recs.end());
  auto bad_first = header(0x0200, 0);
  bad_first.push_back(7);
  bad_first.insert(bad_first.end(), 40, 0);
  // The 512 bytes from the frame's size field on are read whole: a file that
  // ends sooner is a short read, even with the whole block inside it.
  auto cut = id3_with_block(block, 0);
  cut.resize(10 + 4 + 500);
  std::vector<uint8_t> no_uslt = mt::id3v2_tag(3, mt::id3v2_frame(3, "TIT2", mt::text_body(0, "x")));
  no_uslt.insert(no_uslt.end(), 3000, 0x55);
  const row_t rows[] = {
      {"ly_ok.mp3", id3_with_block(block, 0), 1},
      {"ly_cut.mp3", cut, LYRICS_ERR_SHORT},
      {"ly_model.mp3", id3_with_block(unknown_model, 0), LYRICS_ERR_ID3_HEADER},
      {"ly_first.mp3", id3_with_block(bad_first, 0), LYRICS_ERR_ID3_HEADER},
      {"ly_none.mp3", no_uslt, LYRICS_ERR_NO_USLT},
      {"ly_notid3.mp3", std::vector<uint8_t>(3000, 0x55), LYRICS_ERR_NOT_ID3},
  };
  for (const row_t& r : rows) {
    std::string path = mt::put_file(r.name, r.bytes);
    int slot = hdd_open(path.c_str(), O_RDONLY, 0);
    ASSERT_GE(slot, 0);
    hdd_lseek(slot, 123, SEEK_SET);
    lyrics_block_t b{};
    EXPECT_EQ(lyrics_read_id3(slot, &b), r.result) << r.name;
    EXPECT_EQ(hdd_lseek(slot, 0, SEEK_CUR), 123) << r.name;
    if (r.result != 1) {
      EXPECT_EQ(b.first_record, 0u) << r.name;
    }
    hdd_close(slot);
  }
}

TEST(Lyrics, FrameIdAcrossABlockEdge) {
  auto block = header(0x0200, 0);
  auto recs = variable_records(kLines);
  block.insert(block.end(), recs.begin(), recs.end());
  // Tag header 10 + TXXX frame header 10 + body: "USLT" starts at 510.
  for (size_t body : {size_t(490), size_t(489), size_t(1000), size_t(1018)}) {
    auto bytes = id3_with_block(block, body);
    size_t at = 20 + body;
    ASSERT_EQ(0, std::memcmp(bytes.data() + at, "USLT", 4));
    std::string path = mt::put_file("ly_edge.mp3", bytes);
    session_t s(path, 64);
    EXPECT_EQ(s.st.present, 1) << body;
    EXPECT_EQ(lookup(s.st, 1), 1) << body;
    EXPECT_EQ(line_text(s.st, 0, true), "First A") << body;
  }
}

TEST(Lyrics, OggMarkerOnlyInTheFirstTenBlocks) {
  auto ogg = mt::read_fixture("lyrics_ogg.ogg");
  size_t at = 0;
  for (size_t i = 0; i + 8 <= ogg.size(); ++i)
    if (std::memcmp(ogg.data() + i, "LDB=USLT", 8) == 0) at = i;
  ASSERT_GT(at, 0u);
  // Move the marker's page region beyond 5120 bytes by putting filler in front of
  // the whole file after the first page.
  std::vector<uint8_t> late(ogg.begin(), ogg.begin() + 58);
  late.insert(late.end(), 5200, 0x20);
  late.insert(late.end(), ogg.begin() + 58, ogg.end());
  session_t s(mt::put_file("ly_late.ogg", late), 65);
  EXPECT_EQ(s.st.present, 0);
}

TEST(Lyrics, FixedLayoutAndPacking) {
  // Fixed 99-byte records in packing 0x8081: check byte 0x80, text every byte but each third.
  auto block = header(0x0100, 0x8081);
  block.push_back(0);  // placeholder replaced below
  block.pop_back();
  auto record = [&](uint8_t kind, uint32_t hundredths, const std::string& text) {
    uint32_t raw = hundredths + 0x80000;
    std::vector<uint8_t> r = {kind, static_cast<uint8_t>((raw >> 14) & 0x7F), 0x80, static_cast<uint8_t>(raw & 0x7F),
                              static_cast<uint8_t>((raw >> 7) & 0x7F), 0};
    std::vector<uint8_t> body(93, 0);
    for (size_t i = 0, j = 0; i < text.size(); ++j)
      if (j % 3 != 2) body[j] = static_cast<uint8_t>(text[i++]);
    r.insert(r.end(), body.begin(), body.end());
    return r;  // 99 bytes
  };
  for (auto& r : {record(8, 200, "Fixed One"), record(8, 400, "Fixed Two")}) block.insert(block.end(), r.begin(), r.end());
  block.insert(block.end(), 120, 0);
  std::string path = mt::put_file("ly_fixed.mp3", id3_with_block(block, 0));
  session_t s(path, 64);
  ASSERT_EQ(s.st.present, 1);
  EXPECT_EQ(s.st.block->layout, 1);
  EXPECT_EQ(lookup(s.st, 2), 1);
  std::string line(reinterpret_cast<const char*>(lyrics_line(&s.st, 0)));
  EXPECT_EQ(line.substr(0, 9), "Fixed One");
  EXPECT_EQ(lookup(s.st, 4), 1);
}

TEST(Lyrics, RecordsNeverPassTheEndOfTheData) {
  // The data buffer filled to its last byte with records of maximal length, the
  // last one cut by the end: every lookup stays inside the buffer.
  lyrics_state_t st{};
  ASSERT_EQ(lyrics_open(&st, mt::dev_path("lyrics_uslt.mp3").c_str(), 64), 1);
  uint8_t* data = st.lines + LYRICS_LINES * LYRICS_LINE_SIZE;
  size_t off = 0;
  uint32_t t = 0;
  while (off < LYRICS_DATA_SIZE) {
    uint32_t raw = t++ + st.block->base;
    uint8_t head[6] = {static_cast<uint8_t>(off == 0 ? 8 : 7), 0, static_cast<uint8_t>((raw >> 14) & 0x7F),
                       static_cast<uint8_t>(raw & 0x7F), static_cast<uint8_t>((raw >> 7) & 0x7F), 255};
    for (size_t i = 0; i < 6 && off + i < LYRICS_DATA_SIZE; ++i) data[off + i] = head[i];
    for (size_t i = 6; i < 261 && off + i < LYRICS_DATA_SIZE; ++i) data[off + i] = 'O';
    off += 261;
  }
  st.present = 1;
  const std::vector<uint8_t> records(data, data + LYRICS_DATA_SIZE);
  for (int sec : {0, 1, 5, 30, 1000}) {
    st.timing->scale = 1000;
    st.target = sec * 100;
    EXPECT_EQ(lyrics_next(&st), 1);
  }
  // Texts of 255 bytes are cut at a line's length: the lines filled from
  // them leave the records after them as they were.
  EXPECT_TRUE(std::equal(records.begin(), records.end(), data));
  // An Ogg page header (44 bytes from "OggS") inside a text is passed over by
  // the walk and by the copy.
  std::memset(data, 0, LYRICS_DATA_SIZE);
  std::vector<uint8_t> rec0 = {8, 0, 0, 0, 0, 4, 'a', 'b', 'O', 'g', 'g', 'S'};
  uint32_t raw = 100 + st.block->base;
  rec0[2] = static_cast<uint8_t>((raw >> 14) & 0x7F);
  rec0[3] = static_cast<uint8_t>(raw & 0x7F);
  rec0[4] = static_cast<uint8_t>((raw >> 7) & 0x7F);
  rec0.insert(rec0.end(), 40, 0x77);
  rec0.insert(rec0.end(), {'c', 'd'});
  auto rec1 = variable_records({{7, 100, "x"}});
  rec0.insert(rec0.end(), rec1.begin(), rec1.end());
  std::memcpy(data, rec0.data(), rec0.size());
  st.last_group = 99999;
  EXPECT_EQ(lookup(st, 1), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(lyrics_line(&st, 0)), "abcd");
  EXPECT_STREQ(reinterpret_cast<const char*>(lyrics_line(&st, 1)), "x");
  lyrics_close(&st);
}

namespace {

// An ASF header whose extended content description holds "WM/Lyrics" after
// `gap` bytes of other descriptors, its value the block.
std::vector<uint8_t> asf_with_block(const std::vector<uint8_t>& block, size_t gap) {
  static const uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static const uint8_t kEcdGuid[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                       0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
  std::vector<uint8_t> body(gap, 0x20);
  for (char c : std::string("WM/Lyrics")) body.insert(body.end(), {static_cast<uint8_t>(c), 0});
  body.insert(body.end(), {0, 0, 1, 0, static_cast<uint8_t>(block.size()), static_cast<uint8_t>(block.size() >> 8)});
  body.insert(body.end(), block.begin(), block.end());
  auto le = [](std::vector<uint8_t>& v, uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  std::vector<uint8_t> ecd(kEcdGuid, kEcdGuid + 16);
  le(ecd, 26 + body.size(), 8);
  le(ecd, 1, 2);
  ecd.insert(ecd.end(), body.begin(), body.end());
  std::vector<uint8_t> out(kHeaderGuid, kHeaderGuid + 16);
  le(out, 30 + ecd.size(), 8);
  le(out, 1, 4);
  out.insert(out.end(), {1, 2});
  out.insert(out.end(), ecd.begin(), ecd.end());
  out.insert(out.end(), 2000, 0);
  return out;
}

}  // namespace

// The descriptor name is found wherever it starts, also at the two places
// just before a 512-byte block's end that a search stepping back only 21
// bytes would never compare.
// A lyrics file opened in disk slot 0 (a valid slot) is closed again: the
// slot is free for the next file.
TEST(Lyrics, ASlotOfZeroIsClosed) {
  const std::string path = mt::dev_path("lyrics_uslt.mp3");
  int probe = hdd_open(path.c_str(), O_RDONLY, 0);
  ASSERT_GE(probe, 0);
  hdd_close(probe);
  if (probe != 0) GTEST_SKIP() << "slot 0 is held elsewhere in this process";
  lyrics_state_t st{};
  ASSERT_EQ(lyrics_open(&st, path.c_str(), 64), 1);
  ASSERT_EQ(st.handle, 0);
  lyrics_close(&st);
  int again = hdd_open(path.c_str(), O_RDONLY, 0);
  EXPECT_EQ(again, 0);
  if (again >= 0) hdd_close(again);
}

TEST(Lyrics, AsfNameAtEveryPlaceAroundABlockEdge) {
  auto block = header(0x0200, 0);
  auto recs = variable_records(kLines);
  block.insert(block.end(), recs.begin(), recs.end());
  for (size_t gap : {size_t(0), size_t(487), size_t(488), size_t(489), size_t(490), size_t(491), size_t(980)}) {
    std::string path = mt::put_file("ly_asf.wma", asf_with_block(block, gap));
    session_t s(path, 67);
    EXPECT_EQ(s.st.present, 1) << gap;
    EXPECT_EQ(lookup(s.st, 1), 1) << gap;
  }
}
