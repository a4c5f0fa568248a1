// The summary of a broadcast recording (.dmb, raw transport stream) and the
// parsers' registration order. Recordings are made by ffmpeg at test time: a
// summary is only the duration from the time stamps, whatever the streams are,
// so that the players take a recording of MPEG-2 video or of sound alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/startup/media_register.hpp"
#include "container_test_util.hpp"
#include "media/info/minfo.hpp"
#include "media_test_util.hpp"

namespace {

class DmbSummary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ct::first_setup()) return;
    const std::string video = "-f lavfi -i testsrc=size=320x240:rate=25:duration=6 ";
    const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 ";
    ASSERT_TRUE(ct::make("mpeg2_tv.dmb", video + sound + "-c:v mpeg2video -c:a mp2 -f mpegts"));
    ASSERT_TRUE(ct::make("radio.dmb", sound + "-c:a mp2 -f mpegts"));
    ASSERT_TRUE(ct::make("h264_tv.dmb", video + sound + "-c:v libx264 -c:a mp2 -f mpegts"));
    // as the simulated tuner's television channel sends it
    ASSERT_TRUE(ct::make("mpeg4_tv.dmb", "-f lavfi -i testsrc=size=176x144:rate=15:duration=6 " + sound +
                                             "-c:v mpeg4 -b:v 160k -c:a mp2 -b:a 64k -f mpegts"));
  }
};

TEST_F(DmbSummary, RecordingsGiveTheirDurationWhateverTheyHold) {
  for (const char* name : {"mpeg2_tv.dmb", "radio.dmb", "h264_tv.dmb"}) {
    media_summary_t s;
    ASSERT_EQ(media_info_get(&s, mt::dev_path(name).c_str()), 1) << name;
    EXPECT_EQ(s.type, 17) << name;
    const double probed = std::atof(ct::probe_format(name, "duration").c_str());
    ASSERT_GT(probed, 4.0) << name;
    EXPECT_NEAR(static_cast<double>(s.duration), probed, 1.5) << name << ": whole seconds between the first and the last time stamp";
    EXPECT_EQ(s.width, 0u) << name << ": nothing but the duration is filled";
    EXPECT_EQ(s.bit_rate, 0u) << name;
  }
}

// The browser's lines for a recording: its codecs, the stock picture size
// 320x240 and rate 30 whatever the pictures are, and the duration against
// ffprobe.
TEST_F(DmbSummary, TheBriefGivesTheCodecsAndTheStockPictureSizeAndRate) {
  struct row_t {
    const char* name;
    const char* codec;
    int result;  // MPEG-2 pictures in a recording are not played
  };
  for (const row_t& row : {row_t{"mpeg4_tv.dmb", "DivX V4", 0}, row_t{"mpeg2_tv.dmb", "MPEG2", -40},
                           row_t{"h264_tv.dmb", "H.264", 0}}) {
    media_brief_video_t b{};
    ASSERT_EQ(media_info_brief(&b, mt::dev_path(row.name).c_str(), 0, 0), row.result) << row.name;
    EXPECT_EQ(b.width, 320) << row.name;
    EXPECT_EQ(b.height, 240) << row.name;
    EXPECT_EQ(b.frame_rate, 30.0) << row.name;
    EXPECT_STREQ(b.video_codec, row.codec) << row.name;
    EXPECT_STREQ(b.audio_codec, "MP3") << row.name;
    const double probed = std::atof(ct::probe_format(row.name, "duration").c_str());
    EXPECT_NEAR(static_cast<double>(b.duration), probed, 1.5) << row.name;
  }
}

// A recording of sound alone (a radio service) has no program with both
// pictures and sound: its brief fails, the summary still gives its length.
TEST_F(DmbSummary, ARecordingWithoutPicturesHasNoBrief) {
  media_brief_video_t b{};
  EXPECT_EQ(media_info_brief(&b, mt::dev_path("radio.dmb").c_str(), 0, 0), MINFO_ERR_FORMAT);
  media_summary_t s;
  EXPECT_EQ(media_info_get(&s, mt::dev_path("radio.dmb").c_str()), 1);
}

// A stamp with a flipped bit at either end of a recording (the first or the
// last that carries one): the duration is still the recording's, the stamp
// next to the damaged one standing for that end.
TEST_F(DmbSummary, AFlippedBitInAStampAtEitherEndKeepsTheDuration) {
  std::ifstream in(ct::host_path("mpeg4_tv.dmb"), std::ios::binary);
  const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 188u * 100);
  // The offset of the PTS of each packet that starts a PES packet with one.
  std::vector<size_t> stamps;
  for (size_t at = 0; at + 188 <= whole.size(); at += 188) {
    const uint8_t* p = &whole[at];
    if (p[0] != 0x47 || !(p[1] & 0x40) || !(p[3] & 0x10)) continue;
    const size_t pes = 4 + ((p[3] & 0x20) ? 1u + p[4] : 0u);
    if (pes + 14 > 188 || p[pes] || p[pes + 1] || p[pes + 2] != 1 || !(p[pes + 7] & 0x80)) continue;
    stamps.push_back(at + pes + 9);
  }
  ASSERT_GE(stamps.size(), 4u);
  const double probed = std::atof(ct::probe_format("mpeg4_tv.dmb", "duration").c_str());
  // bit 6 of the stamp's second byte is its bit 28: about 50 minutes
  for (size_t at : {stamps.front(), stamps.back()}) {
    std::vector<uint8_t> damaged = whole;
    damaged[at + 1] ^= 0x40;
    const std::string name = "flipped_" + std::to_string(at) + ".dmb";
    mt::put_file(name, damaged);
    media_summary_t s;
    ASSERT_EQ(media_info_get(&s, mt::dev_path(name).c_str()), 1) << name;
    EXPECT_NEAR(static_cast<double>(s.duration), probed, 1.5) << name;
  }
}

// A recording whose last 40 MiB (over 220,000 packets) carry no time stamp:
// the scan backwards goes on to the last stamped packet, and the duration is
// the stamped stretch's.
TEST_F(DmbSummary, ALongUnstampedTailKeepsTheDuration) {
  std::ifstream in(ct::host_path("mpeg4_tv.dmb"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 188u * 100);
  std::vector<uint8_t> null_packet(188, 0xFF);
  null_packet[0] = 0x47;
  null_packet[1] = 0x1F;
  null_packet[2] = 0xFF;
  null_packet[3] = 0x10;
  const size_t tail = (40u << 20) / 188;
  bytes.reserve(bytes.size() + tail * 188);
  for (size_t i = 0; i < tail; ++i) bytes.insert(bytes.end(), null_packet.begin(), null_packet.end());
  mt::put_file("long_tail.dmb", bytes);
  const double probed = std::atof(ct::probe_format("mpeg4_tv.dmb", "duration").c_str());
  media_summary_t s;
  ASSERT_EQ(media_info_get(&s, mt::dev_path("long_tail.dmb").c_str()), 1);
  EXPECT_NEAR(static_cast<double>(s.duration), probed, 1.5);
  media_brief_video_t b{};
  ASSERT_EQ(media_info_brief(&b, mt::dev_path("long_tail.dmb").c_str(), 0, 0), 0);
  EXPECT_NEAR(static_cast<double>(b.duration), probed, 1.5);
}

// A packet whose adaptation field leaves too little room for a PES header's
// fields (its 00 00 01 in the last bytes) gives no time stamp: nothing is
// read past the packet. The stamped packets around it give the length.
TEST_F(DmbSummary, APesHeaderCutByThePacketEndGivesNoStamp) {
  std::ifstream in(ct::host_path("mpeg4_tv.dmb"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> cut(188, 0xFF);
  cut[0] = 0x47;
  cut[1] = 0x41;  // payload start, PID 0x100
  cut[2] = 0x00;
  cut[3] = 0x30;  // adaptation field and payload
  cut[4] = 180;   // payload from 185
  cut[185] = 0, cut[186] = 0, cut[187] = 1;
  for (int i = 0; i < 50; ++i) bytes.insert(bytes.begin(), cut.begin(), cut.end());
  for (int i = 0; i < 50; ++i) bytes.insert(bytes.end(), cut.begin(), cut.end());
  mt::put_file("cut_pes.dmb", bytes);
  const double probed = std::atof(ct::probe_format("mpeg4_tv.dmb", "duration").c_str());
  media_summary_t s;
  ASSERT_EQ(media_info_get(&s, mt::dev_path("cut_pes.dmb").c_str()), 1);
  EXPECT_NEAR(static_cast<double>(s.duration), probed, 1.5);
}

TEST(MinfoRegistry, RegistrationOrder) {
  minfo_unregister_all();
  ASSERT_EQ(minfo_register_all(), 1);
  std::vector<int> first_codes;
  for (minfo_parser_t* p = minfo_find(14); p; p = p->next) first_codes.push_back(p->types[0]);
  const std::vector<int> want = {14, 63, 12, 11, 212, 65, 111, 112, 219, 113, 66, 216, 17, 73};
  EXPECT_EQ(first_codes, want);
  minfo_unregister_all();
}

}  // namespace
