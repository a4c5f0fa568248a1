// AVI bitmap subtitles: packets made by the test-side writer, carried in an
// AVI subtitle stream that ffprobe recognises, decoded, timed and checked
// against ffmpeg's own XSUB decoder (which re-encodes them here).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "container_test_util.hpp"
#include "media/readers/avi_reader.hpp"
#include "media/readers/readers.hpp"
#include "media/subtitle/xsub.hpp"
#include "media_test_util.hpp"
#include "tools/testwriter/avi_writer.hpp"

namespace {

// What the last renderer call passed in, plus a call count. show starts at -1, which no test
// expects from a call, so a check for 0 or 1 also proves that the renderer was called.
struct drawn_t {
  int calls = 0;
  int show = -1;
  int width = 0, height = 0;
  std::vector<uint8_t> bitmap;
  uint32_t palette[4] = {};
};
drawn_t g_drawn;

// Red, green and blue for colours 1 to 3. Colour 0 has no entry here, and its palette word is
// expected to be 0.
const uint8_t kColours[9] = {250, 10, 10, 0, 0, 0, 20, 30, 240};  // colour 2 is black

// The first 70 columns are runs of nine pixels whose colour moves on by one per row; the rest of
// the row is one long run of colour 1. In row 0, x = 9 gives 9 / 9 % 4 = 1; in row 1 the same x
// gives 2. Widths of 70 or less have no long run.
std::vector<uint8_t> pattern(int w, int h) {
  std::vector<uint8_t> bm(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bm[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x < 70 ? (x / 9 + y) % 4 : 1);
  return bm;
}

// The renderer the movie screen installs, as this test sees it.
int record_drawn(const uint8_t* bitmap, int width, int height, const uint32_t* palette, int show) {
  ++g_drawn.calls;
  g_drawn.show = show;
  g_drawn.width = width;
  g_drawn.height = height;
  // The pixels are copied, so later checks do not depend on the caller's buffer. This happens on a
  // clearing call (show 0) too, so the bitmap and palette must be readable then as well.
  g_drawn.bitmap.assign(bitmap, bitmap + static_cast<size_t>(width) * height);
  std::memcpy(g_drawn.palette, palette, sizeof(g_drawn.palette));
  return 1;
}

class Xsub : public ::testing::Test {
 protected:
  void SetUp() override {
    g_drawn = drawn_t{};
    xsub_set_renderer(record_drawn);
    // If this fails, gtest skips the test body but still runs TearDown.
    ASSERT_EQ(xsub_alloc(720, 720, 480), 0);
    xsub_set_visible(1);
  }
  void TearDown() override {
    xsub_free();
    xsub_set_renderer(nullptr);
  }
};

}  // namespace

TEST_F(Xsub, ShownAndClearedAtItsTimes) {
  auto bm = pattern(150, 21);
  auto packet = testwriter::xsub_packet(bm, 150, 21, 62500, 65000, kColours);
  ASSERT_EQ(xsub_ring_has_room(static_cast<uint32_t>(packet.size())), 1);
  ASSERT_EQ(xsub_push_chunk(packet.data(), static_cast<uint32_t>(packet.size())), 0);
  // 0 means a packet is still waiting or on show, even if this call drew nothing; -1 comes once
  // none is left.
  EXPECT_EQ(xsub_update(62000), 0);
  EXPECT_EQ(g_drawn.calls, 0);
  EXPECT_EQ(xsub_update(62500), 0);
  ASSERT_EQ(g_drawn.calls, 1);
  EXPECT_EQ(g_drawn.show, 1);
  EXPECT_EQ(g_drawn.width, 150);
  EXPECT_EQ(g_drawn.height, 21);
  EXPECT_EQ(g_drawn.bitmap, bm);
  EXPECT_EQ(g_drawn.palette[0], 0u);
  EXPECT_EQ(g_drawn.palette[1], 0xFA0A0AFFu);
  EXPECT_EQ(g_drawn.palette[2], 0x060606FFu);  // black is drawn as 6, 6, 6
  EXPECT_EQ(g_drawn.palette[3], 0x141EF0FFu);
  // One millisecond before the end nothing is redrawn: the count stays at 1 until 65000 itself.
  EXPECT_EQ(xsub_update(64999), 0);
  EXPECT_EQ(g_drawn.calls, 1);
  EXPECT_EQ(xsub_update(65000), 0);
  EXPECT_EQ(g_drawn.calls, 2);
  EXPECT_EQ(g_drawn.show, 0);
  EXPECT_EQ(xsub_update(70000), -1);  // nothing left
}

TEST_F(Xsub, SwitchedOffPacketsAreConsumedUnseen) {
  xsub_set_visible(0);
  auto bm = pattern(20, 4);
  auto packet = testwriter::xsub_packet(bm, 20, 4, 1000, 2000, kColours);
  xsub_push_chunk(packet.data(), static_cast<uint32_t>(packet.size()));
  xsub_update(1000);
  // The start time still reaches the renderer, but with show 0; without that call the value would
  // still be -1.
  EXPECT_EQ(g_drawn.show, 0);
  EXPECT_EQ(xsub_view().shown, 0);
  xsub_update(2000);
  EXPECT_EQ(xsub_update(3000), -1);
}

TEST_F(Xsub, ChunksCrossingTheRingEndComeBackWhole) {
  auto bm = pattern(300, 40);
  int n = 0;
  // Fill and drain repeatedly so that lengths and data wrap at the end of the ring.
  for (int round = 0; round < 40; ++round) {
    std::vector<std::vector<uint8_t>> sent;
    // Seven packets are queued before any is read. n runs on over all rounds, so the times keep
    // rising and no two packets share a start.
    for (int i = 0; i < 7; ++i, ++n) {
      sent.push_back(testwriter::xsub_packet(bm, 300, 40, n * 1000, n * 1000 + 500, kColours));
      ASSERT_EQ(xsub_ring_has_room(static_cast<uint32_t>(sent.back().size())), 1);
      xsub_push_chunk(sent.back().data(), static_cast<uint32_t>(sent.back().size()));
    }
    for (size_t i = 0; i < sent.size(); ++i) {
      // n already counts this round's seven: in the second round n is 14, so the first packet
      // starts at (14 - 7 + 0) * 1000 = 7000.
      int start = (n - 7 + static_cast<int>(i)) * 1000;
      ASSERT_EQ(xsub_update(start), 0);
      ASSERT_EQ(g_drawn.show, 1);
      ASSERT_EQ(g_drawn.bitmap, bm);
      ASSERT_EQ(xsub_update(start + 500), 0);
    }
  }
}

TEST_F(Xsub, AFullRingRefusesAndKeepsWhatItHolds) {
  auto bm = pattern(300, 40);
  int queued = 0;
  // The break skips ++queued, so queued counts accepted packets only, and the refused one would
  // have started at queued * 1000.
  for (; xsub_ring_has_room(0) == 1; ++queued) {
    auto packet = testwriter::xsub_packet(bm, 300, 40, queued * 1000, queued * 1000 + 500, kColours);
    if (xsub_ring_has_room(static_cast<uint32_t>(packet.size())) != 1) {
      EXPECT_EQ(xsub_push_chunk(packet.data(), static_cast<uint32_t>(packet.size())), -1);
      break;
    }
    ASSERT_EQ(xsub_push_chunk(packet.data(), static_cast<uint32_t>(packet.size())), 0);
  }
  ASSERT_GT(queued, 1);
  for (int i = 0; i < queued; ++i) {
    ASSERT_EQ(xsub_update(i * 1000), 0);
    ASSERT_EQ(g_drawn.show, 1);
    ASSERT_EQ(g_drawn.bitmap, bm);
    ASSERT_EQ(xsub_update(i * 1000 + 500), 0);
  }
  // The refused packet must have left nothing behind, so its own start time finds an empty ring.
  EXPECT_EQ(xsub_update(queued * 1000), -1);
}

// The times are read from their fixed places; the separators around them
// are not looked at.
TEST_F(Xsub, TimesAreReadWhateverTheSeparators) {
  auto packet = testwriter::xsub_packet(pattern(16, 2), 16, 2, 5000, 6000, kColours);
  // Bytes 0, 13 and 26 surround the two times, which fill bytes 1 to 12 and 14 to 25.
  packet[0] = '(';
  packet[13] = ' ';
  packet[26] = ')';
  ASSERT_EQ(xsub_ring_has_room(static_cast<uint32_t>(packet.size())), 1);
  xsub_push_chunk(packet.data(), static_cast<uint32_t>(packet.size()));
  ASSERT_EQ(xsub_update(5000), 0);
  EXPECT_EQ(g_drawn.show, 1);
  EXPECT_EQ(g_drawn.width, 16);
  EXPECT_EQ(xsub_reset(), 1);
}

TEST_F(Xsub, BadChunksAreDropped) {
  auto good = testwriter::xsub_packet(pattern(16, 2), 16, 2, 5000, 6000, kColours);
  std::vector<uint8_t> small(40, '0');
  std::vector<uint8_t> big(XSUB_PACKET + 1, 0);
  auto bad_digit = good;
  bad_digit[2] = 'x';
  auto bad_field = good;
  bad_field[39] = 0xFF;
  bad_field[40] = 0xFF;  // a first field longer than the packet
  auto too_wide = testwriter::xsub_packet(pattern(16, 2), 16, 2, 5000, 6000, kColours);
  // The width is stored low byte first at 27 and 28: 0x07D0 is 2000, against the 720 given to
  // xsub_alloc.
  too_wide[27] = 0xD0;
  too_wide[28] = 0x07;  // 2000 pixels
  // Push results are ignored, since the test does not fix where a bad chunk is dropped. What
  // counts is that the single update below gets past them all to the good packet.
  for (auto* c : {&small, &big, &bad_digit, &bad_field, &too_wide})
    if (xsub_ring_has_room(static_cast<uint32_t>(c->size())) == 1)
      xsub_push_chunk(c->data(), static_cast<uint32_t>(c->size()));
  xsub_push_chunk(good.data(), static_cast<uint32_t>(good.size()));
  ASSERT_EQ(xsub_update(5000), 0);
  EXPECT_EQ(g_drawn.show, 1);
  EXPECT_EQ(g_drawn.width, 16);
  EXPECT_EQ(xsub_reset(), 1);  // the shown one is cleared
  EXPECT_EQ(g_drawn.show, 0);
  // With the shown packet cleared there is nothing left to reset, so no bad chunk is still queued
  // either.
  EXPECT_EQ(xsub_reset(), -1);
}

TEST(XsubAvi, ReaderDeliversThePacketsFfmpegDecodes) {
  xsub_set_renderer(record_drawn);
  struct renderer_reset_t {
    // The destructor takes the renderer out even when an ASSERT returns early; this test has no
    // fixture to do it.
    ~renderer_reset_t() { xsub_set_renderer(nullptr); }
  } renderer_reset;
  auto bm = pattern(96, 12);
  testwriter::avi_spec_t spec;
  spec.subtitles.push_back(testwriter::xsub_packet(bm, 96, 12, 100, 300, kColours));
  spec.subtitles.push_back(testwriter::xsub_packet(bm, 96, 12, 1500, 2700, kColours));
  mt::put_file("xsub.avi", testwriter::build_avi(spec));
  EXPECT_EQ(ct::probe_stream("xsub.avi", 2, "codec_name"), "xsub");
  // ffmpeg decodes the packets and encodes them again.
  ct::sh("ffmpeg -nostdin -v error -y -i '" + ct::host_path("xsub.avi") + "' -map 0:s -c:s xsub '" +
         ct::host_path("xsub_ffmpeg.avi") + "' 2>/dev/null");
  for (const char* name : {"xsub.avi", "xsub_ffmpeg.avi"}) {
    SCOPED_TRACE(name);
    media_object_t mo{};
    snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path(name).c_str());
    mo.type = 11;
    ASSERT_EQ(avi_reader_open(&mo, 512, nullptr), 0);
    ASSERT_EQ(mo.subtitle_streams, 1);
    avi_prepare_playback(&mo);
    ASSERT_EQ(xsub_alloc(720, 720, 480), 0);
    xsub_set_visible(1);
    mt::buffer_t b(AVI_READER_CAPACITY);
    std::vector<std::vector<uint8_t>> chunks;
    // The bound ends the loop even if the reader never reports its end.
    for (int i = 0; i < 100; ++i) {
      b.reset();
      int kind = 0;
      int r = avi_reader_read(&mo, &b.d, &kind);
      if (r == READER_END) break;
      if (kind == READER_KIND_SUBTITLE) chunks.emplace_back(b.mem, b.mem + b.d.length);
    }
    ASSERT_EQ(chunks.size(), 2u);
    // Each packet decodes to the picture that was written.
    for (const auto& c : chunks) {
      // The reset comes before g_drawn is emptied, because clearing a shown picture calls the
      // renderer and would otherwise leave its values in the new record.
      xsub_reset();
      g_drawn = drawn_t{};
      ASSERT_EQ(xsub_push_chunk(c.data(), static_cast<uint32_t>(c.size())), 0);
      // The largest int makes any start time due, so the check does not depend on the times in
      // ffmpeg's copy. The end has passed as well, yet the first update still draws the picture.
      ASSERT_EQ(xsub_update(0x7FFFFFFF), 0);
      ASSERT_EQ(g_drawn.show, 1);
      ASSERT_EQ(g_drawn.width, 96);
      EXPECT_EQ(g_drawn.bitmap, bm);
    }
    if (std::string(name) == "xsub.avi") {
      // Their own times: shown at 100 ms, cleared at 300, the next at 1500.
      xsub_reset();
      // Both packets are queued together, so the second has to wait behind the first until 1500.
      for (const auto& c : chunks) xsub_push_chunk(c.data(), static_cast<uint32_t>(c.size()));
      g_drawn = drawn_t{};
      xsub_update(99);
      EXPECT_EQ(g_drawn.calls, 0);
      xsub_update(100);
      EXPECT_EQ(g_drawn.show, 1);
      xsub_update(300);
      EXPECT_EQ(g_drawn.show, 0);
      xsub_update(1499);
      xsub_update(1499);
      EXPECT_EQ(g_drawn.show, 0);
      xsub_update(1500);
      EXPECT_EQ(g_drawn.show, 1);
    }
    // Freed on each pass, as the next file allocates again.
    xsub_free();
    avi_reader_close(&mo);
  }
}
