// The media-information core: registry, summary, brief records, playability.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "shell/startup/media_register.hpp"
#include "core/filedb.hpp"
#include "media/info/minfo.hpp"
#include "media/info/mpa_info.hpp"
#include "media_test_util.hpp"

namespace {

// Fixture for the tests that need the built-in parsers. The registry is global, so SetUp first
// drops whatever an earlier test left there and TearDown leaves it empty again. Tests written with
// plain TEST get no such help and must set up and clear the registry themselves.
class Minfo : public ::testing::Test {
 protected:
  void SetUp() override {
    mt::device_root();
    minfo_unregister_all();
    ASSERT_EQ(minfo_register_all(), 1);
  }
  void TearDown() override { minfo_unregister_all(); }
};

// The tag fields hold 31 units, the last of them 0, so the bound and the field length have to
// change together.
std::string text(const uint16_t* u) { return mt::utf8(u, 31); }

}  // namespace

TEST(MinfoFormats, TablesKnownRowsAndLookups) {
  struct vrow_t {
    const char* code;
    bool ignore_case;
    format_id_t id;
    const char* name;
  };
  // "div3" is found by exact match, so the table holds that lower-case spelling, while "xvid" and
  // "h264" are looked up with case ignored.
  for (const vrow_t& r : {vrow_t{"XVID", false, FORMAT_XVID, "XviD"}, vrow_t{"xvid", true, FORMAT_XVID, "XviD"},
                          vrow_t{"DX50", false, FORMAT_MPEG4, "DivX V5"}, vrow_t{"div3", false, FORMAT_DIVX3, "DivX V3"},
                          vrow_t{"WMV3", false, FORMAT_WMV9, "WMV9"}, vrow_t{"h264", true, FORMAT_H264, "H.264"},
                          vrow_t{"MPG4", false, FORMAT_MP41, "MP41"}}) {
    const minfo_video_row_t* row = minfo_video_lookup(r.code, r.ignore_case);
    ASSERT_NE(row, nullptr) << r.code;
    EXPECT_EQ(row->id, r.id) << r.code;
    EXPECT_STREQ(row->name, r.name) << r.code;
  }
  // The same code was found above with case ignored, so this failure comes from the flag alone.
  EXPECT_EQ(minfo_video_lookup("xvid", false), nullptr);
  EXPECT_EQ(minfo_video_lookup("ABCD", true), nullptr);
  struct arow_t {
    uint16_t tag;
    format_id_t id;
    const char* name;
  };
  // Several tags share an id: 0x0050 and 0x0051 both give 3, 0x676F and 0x6771 both give 6. The
  // name is what shows that the right row was picked.
  for (const arow_t& r : {arow_t{0x0050, 3, "MP1"}, arow_t{0x0051, 3, "MP2"}, arow_t{0x0055, 4, "MP3"},
                          arow_t{0x2000, 7, "AC3"}, arow_t{0x0001, 34, "PCM"}, arow_t{0x0161, 27, "WMA"},
                          arow_t{0x676F, 6, "Ogg Vorbis 1"}, arow_t{0x6771, 6, "Ogg Vorbis 3"}, arow_t{0x0004, 44, "BSAC"}}) {
    const minfo_audio_row_t* row = minfo_audio_lookup(r.tag);
    ASSERT_NE(row, nullptr) << r.tag;
    EXPECT_EQ(row->id, r.id);
    EXPECT_STREQ(row->name, r.name);
  }
  EXPECT_EQ(minfo_audio_lookup(0x1234), nullptr);
  // Each table ends with a row of id 0; FLAC is in neither.
  EXPECT_EQ(minfo_audio_by_id(FORMAT_FLAC), nullptr);
  // A FLAC file's summary still names its codec "FLAC", so that text cannot come from a lookup by
  // id in these tables.
  EXPECT_EQ(minfo_video_by_id(FORMAT_FLAC), nullptr);
}

TEST(MinfoRegistry, OrderFindAndLimit) {
  minfo_unregister_all();
  // The registry hands back these very records and links them through next, so they are static and
  // outlive the test body. The first member lists the type numbers a parser takes, with 0 in the
  // unused places.
  static minfo_parser_t a = {{64, 0, 0, 0, 0, 0, 0, 0}, nullptr, nullptr, nullptr, nullptr};
  // Type 64 is claimed by both a and b; the one registered first must win. Type 65 is b's alone
  // and shows that b did get in.
  static minfo_parser_t b = {{64, 65, 0, 0, 0, 0, 0, 0}, nullptr, nullptr, nullptr, nullptr};
  // Cut to one byte, 0x142 is 0x42, the number looked up below.
  static minfo_parser_t c = {{0x142, 0, 0, 0, 0, 0, 0, 0}, nullptr, nullptr, nullptr, nullptr};
  // Were this link kept, it could lead from b back to a, and a search for a type nobody claims
  // would never end.
  b.next = &a;  // the link is cleared on registration
  EXPECT_EQ(minfo_register(&a), 1);
  EXPECT_EQ(minfo_register(&b), 1);
  EXPECT_EQ(minfo_register(&c), 1);
  EXPECT_EQ(minfo_find(64), &a);
  EXPECT_EQ(minfo_find(65), &b);
  EXPECT_EQ(minfo_find(0x42), &c);  // compared as an unsigned byte
  // Unused places hold 0, so a search for 0 must not match them.
  EXPECT_EQ(minfo_find(0), nullptr);
  EXPECT_EQ(minfo_find(62), nullptr);
  // Three parsers are already in, so this array holds three more than there is room for, and the
  // loop has to end by a refusal.
  static minfo_parser_t many[MINFO_MAX_PARSERS];
  int accepted = 3;
  for (auto& p : many) {
    if (minfo_register(&p) != 1) break;
    ++accepted;
  }
  EXPECT_EQ(accepted, MINFO_MAX_PARSERS);
  static minfo_parser_t one_more = {};
  EXPECT_EQ(minfo_register(&one_more), -1);
  // The list is full at this point; without clearing it the built-in parsers would find no room.
  minfo_unregister_all();
  EXPECT_EQ(minfo_register_all(), 1);
  // Registering again changes nothing (no loop in the list).
  EXPECT_EQ(minfo_register_all(), 1);
  EXPECT_EQ(minfo_find(63), &mpa_info_parser);
  EXPECT_EQ(minfo_find(200), nullptr);
  EXPECT_EQ(minfo_find(73)->open, minfo_find(73)->open);
  minfo_unregister_all();
}

TEST(MinfoPlayable, CodecAndSizeRules) {
  struct row_t {
    int type;
    format_id_t video, audio;
    int width, height;
    int want;
  };
  // 0 is playable, -40 a codec refused for that type, -100 a picture too large. The codec is
  // judged together with the type: WMV9 fails in 11 but passes in 13. Width 720 passes and 721
  // does not. 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so an area worked out that way
  // would look small. A size of 0 x 0 is no reason to refuse (type 212), and type 112 passes even
  // at 10000 x 10000.
  const row_t rows[] = {
      {11, FORMAT_XVID, 0, 640, 480, 0},       {11, FORMAT_XVID, 0, 800, 600, -100}, {14, FORMAT_MPEG2, 0, 352, 288, -40},
      {11, FORMAT_NONE, 0, 0, 0, -40},         {11, FORMAT_MP43, 0, 721, 400, -100}, {11, FORMAT_DIVX3, 0, 720, 576, 0},
      {11, FORMAT_WMV9, 0, 320, 240, -40},     {13, FORMAT_WMV9, 0, 320, 240, 0},    {17, FORMAT_H264, 0, 320, 240, 0},
      {13, FORMAT_H264, 0, 320, 240, -40},     {13, FORMAT_WMV8, 0, 320, 240, -40},  {11, FORMAT_XVID, 0, 65536, 65536, -100},
      {64, 0, FORMAT_MP3, 0, 0, 0},            {64, 0, FORMAT_NONE, 0, 0, -40},      {67, 0, FORMAT_WMA9_PRO, 0, 0, -40},
      {66, 0, FORMAT_ADPCM, 0, 0, -40},        {212, FORMAT_H264, 0, 0, 0, 0},       {112, 0, 0, 10000, 10000, 0},
  };
  for (const row_t& r : rows) {
    media_object_t mo{};
    mo.type = static_cast<uint8_t>(r.type);
    mo.video_format = r.video;
    mo.audio_format = r.audio;
    mo.width = r.width;
    mo.height = r.height;
    EXPECT_EQ(minfo_check_playable(&mo), r.want) << r.type << " " << r.video << " " << r.width;
  }
}

TEST_F(Minfo, SummaryOfMusicFiles) {
  media_summary_t s;
  ASSERT_EQ(media_info_get(&s, mt::dev_path("ffmpeg_v24_jpeg.mp3").c_str()), 1);
  EXPECT_EQ(s.type, 64);
  EXPECT_EQ(text(s.title), "Title Four");
  EXPECT_EQ(text(s.artist), "Artist Four");
  EXPECT_EQ(text(s.album), "Album Four");
  EXPECT_STREQ(s.audio_codec, "MP3");
  EXPECT_STREQ(s.rate_mode, "CBR");
  // The mode of the audio frames: ffmpeg's leading "Info" frame, which says
  // stereo, is not taken for the first frame.
  EXPECT_STREQ(s.channel_mode, "joint stereo");
  // For MPEG audio this is the channel mode, not a count: 1 single, 2 stereo, 3 joint stereo, 4
  // dual.
  EXPECT_EQ(s.channels, 3);
  EXPECT_EQ(s.sample_rate, 44100u);
  EXPECT_EQ(s.bit_rate, 96000u);
  EXPECT_EQ(s.duration, 3u);
  EXPECT_EQ(s.bits_per_sample, 16);
  EXPECT_EQ(s.size, std::stoull(mt::probe("ffmpeg_v24_jpeg.mp3")["format.size"]));
  EXPECT_GT(s.picture_length, 0u);
  auto bytes = mt::read_fixture("ffmpeg_v24_jpeg.mp3");
  // 0xFF 0xD8 opens a JPEG image. The offset counts from the start of the file, not from the start
  // of the tag.
  EXPECT_EQ(bytes[s.picture_offset], 0xFF);
  EXPECT_EQ(bytes[s.picture_offset + 1], 0xD8);

  // The same record is used again on purpose: the texts and picture length of the file before must
  // not show through.
  ASSERT_EQ(media_info_get(&s, mt::dev_path("cbr128_plain.mp3").c_str()), 1);
  EXPECT_EQ(text(s.title), "Unknown");
  EXPECT_EQ(text(s.artist), "Unknown");
  EXPECT_EQ(s.picture_length, 0u);
  // The 31st unit of a tag text is always 0.
  for (const uint16_t* f : {s.title, s.artist, s.album}) EXPECT_EQ(f[30], 0);

  struct row_t {
    const char* name;
    const char* codec;
    const char* title;
    uint32_t channels, rate, duration;
  };
  for (const row_t& r : {row_t{"vorbis_q2.ogg", "Ogg Vorbis 1", "Ogg Title", 2, 44100, 3},
                         row_t{"flac_tags.flac", "FLAC", "Flac Title", 2, 44100, 3},
                         row_t{"flac_notags.flac", "FLAC", "Unknown", 1, 44100, 2},
                         row_t{"pcm16_st44.wav", "PCM", "Unknown", 2, 44100, 0},
                         row_t{"twolame_192.mp2", "MP2", "Unknown", 2, 48000, 2}}) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(media_info_get(&s, mt::dev_path(r.name).c_str()), 1);
    EXPECT_STREQ(s.audio_codec, r.codec);
    EXPECT_EQ(text(s.title), r.title);
    EXPECT_EQ(s.sample_rate, r.rate);
    EXPECT_EQ(s.duration, r.duration);
    // An MP2 file gives a channel mode here, which need not equal the channel count in the row.
    if (std::string(r.codec) != "MP2") {
      EXPECT_EQ(s.channels, r.channels);
    }
  }
  // The loop ended on another file, so the record has to be filled again.
  ASSERT_EQ(media_info_get(&s, mt::dev_path("flac_tags.flac").c_str()), 1);
  EXPECT_EQ(text(s.artist), "Flac Artist");
  EXPECT_EQ(text(s.album), "Flac Album");
}

TEST_F(Minfo, SummaryFailures) {
  media_summary_t s;
  mt::put_file("tone.mp1", std::vector<uint8_t>(500, 0xFF));
  mt::put_file("junk.mp3", std::vector<uint8_t>(20000, 0x00));
  // 9 + 600 + 4 = 613 characters.
  std::string long_path = "/mnt/hdd/" + std::string(600, 'a') + ".mp3";
  struct row_t {
    const char* what;
    const char* path;
    int result;
  };
  // -1 means the path leads to no known file, -20 that the type is known but has no parser, -30
  // that the parser found nothing it could use in the content.
  const row_t rows[] = {
      {"null", nullptr, -1},
      {"unknown", "/mnt/hdd/nothere.mp3", -1},
      {"outside the disk", "/tmp/x.mp3", -1},
      {"prefix without separator", "/mnt/hddx/a.mp3", -1},
      {"too long", long_path.c_str(), -1},
      {"folder", "/mnt/hdd", -1},
      {"no parser", "/mnt/hdd/tone.mp1", -20},
      {"no frame", "/mnt/hdd/junk.mp3", -30},
  };
  // The record starts out unset, so even the null path must fill in the texts before returning.
  for (const row_t& r : rows) {
    EXPECT_EQ(media_info_get(&s, r.path), r.result) << r.what;
    EXPECT_EQ(text(s.title), "Unknown") << r.what;
  }
  mt::put_file("sub.mp3", {});
  // The trailing separator matters: the same folder without it gives -1 in the table above.
  EXPECT_EQ(media_info_get(&s, "/mnt/hdd/"), -2);
}

TEST_F(Minfo, AudioBriefs) {
  media_brief_audio_t b;
  // Success is 0 here, whereas media_info_get returns 1.
  ASSERT_EQ(media_info_brief(&b, mt::dev_path("lyrics_uslt.mp3").c_str(), 0, 0), 0);
  EXPECT_EQ(b.lyrics, 1);
  EXPECT_STREQ(b.codec, "MP3");
  // The sample rate is in whole kHz, so 44100 Hz becomes 44.
  EXPECT_EQ(b.sample_khz, 44);
  EXPECT_EQ(b.audio_kbps, 64u);
  EXPECT_EQ(b.channels, 1);
  EXPECT_EQ(b.size, std::stoull(mt::probe("lyrics_uslt.mp3")["format.size"]));
  ASSERT_EQ(media_info_brief(&b, mt::dev_path("cbr128_info_tags.mp3").c_str(), 0, 0), 0);
  // The lyrics flag was 1 after the previous call, so this also shows that it is written anew.
  EXPECT_EQ(b.lyrics, 0);
  EXPECT_EQ(b.duration, 3u);
  ASSERT_EQ(media_info_brief(&b, mt::dev_path("vorbis_cbr96.ogg").c_str(), 0, 0), 0);
  EXPECT_STREQ(b.codec, "Ogg Vorbis 1");
  EXPECT_EQ(b.audio_kbps, 96u);
  // The picture inside an MP3, read by the JPEG parser from its offset; an
  // offset that is not a picture's start is a format error.
  media_brief_image_t img;
  // With the record full of 0x5A, the "Unknown" checked after the failure can only have been
  // written by the call.
  std::memset(&img, 0x5A, sizeof(img));
  EXPECT_EQ(media_info_brief(&img, mt::dev_path("ffmpeg_v24_jpeg.mp3").c_str(), 1, 100), -30);
  EXPECT_STREQ(img.kind, "Unknown");
  auto mp3 = mt::read_fixture("ffmpeg_v24_jpeg.mp3");
  size_t at = 0;
  while (at + 2 < mp3.size() && !(mp3[at] == 0xFF && mp3[at + 1] == 0xD8 && mp3[at + 2] == 0xFF)) ++at;
  // When no picture is found the search stops with at + 2 equal to the size, and this catches it
  // before the offset is used.
  ASSERT_LT(at + 2, mp3.size());
  ASSERT_GE(media_info_brief(&img, mt::dev_path("ffmpeg_v24_jpeg.mp3").c_str(), 1, int(at)), 0);
  auto pr = mt::probe("ffmpeg_v24_jpeg.mp3");
  // A missing key reads as an empty string, on which stoi would throw. Where ffprobe gives no
  // size, the width check below still applies.
  if (!pr["streams.stream.1.width"].empty()) {
    EXPECT_EQ(img.width, std::stoi(pr["streams.stream.1.width"]));
    EXPECT_EQ(img.height, std::stoi(pr["streams.stream.1.height"]));
  }
  EXPECT_GT(img.width, 0);
  EXPECT_STREQ(img.kind, "JPEG");
}

TEST_F(Minfo, TypesComeFromTheFileDatabase) {
  // Only the media file database types a file: one it does not know gives -1
  // before anything is opened, though it is on the disk: with no database at
  // all, when it came after the scan, and under another case.
  const std::string host = mt::device_root() + "/hdd/";
  // Writes straight into the folder behind /mnt/hdd, so the file is on the disk without the
  // database being told.
  auto write_unlisted = [&](const std::string& name) {
    std::ofstream f(host + name, std::ios::binary | std::ios::trunc);
    const auto bytes = mt::read_fixture("cbr128_plain.mp3");
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write_unlisted("unlisted.mp3");
  media_summary_t s;
  filedb_release();
  EXPECT_EQ(media_info_get(&s, "/mnt/hdd/unlisted.mp3"), -1);
  media_brief_audio_t a;
  EXPECT_EQ(media_info_brief(&a, "/mnt/hdd/unlisted.mp3", 0, 0), -1);
  ASSERT_EQ(filedb_init(), 0);
  // The scan is what makes the file known: the same path that gave -1 now gives 1.
  ASSERT_GE(filedb_scan_disk(), 0);
  EXPECT_EQ(media_info_get(&s, "/mnt/hdd/unlisted.mp3"), 1);
  EXPECT_EQ(s.type, 64);
  write_unlisted("after_scan.mp3");
  EXPECT_EQ(media_info_get(&s, "/mnt/hdd/after_scan.mp3"), -1);
  EXPECT_EQ(media_info_get(&s, "/mnt/hdd/UNLISTED.MP3"), -1);
  // Drops the entry for unlisted.mp3 before the file itself is deleted.
  filedb_release();
  std::remove((host + "unlisted.mp3").c_str());
  std::remove((host + "after_scan.mp3").c_str());
}

TEST_F(Minfo, SummaryOfOtherFiles) {
  // AC-3 and raw H.264 files belong to the "other" group: the tag texts stay
  // "Unknown". Nothing of an AC-3 stream is read: only its type is known.
  media_summary_t s;
  // Knowing the type is enough for success, so a caller cannot take 1 as a promise that size, rate
  // or duration are filled in.
  ASSERT_EQ(media_info_get(&s, mt::dev_path("ac3_48k.ac3").c_str()), 1);
  EXPECT_EQ(s.type, 216);
  EXPECT_EQ(s.size, 0u);
  EXPECT_EQ(s.bit_rate, 0u);
  EXPECT_EQ(s.duration, 0u);
  EXPECT_EQ(text(s.title), "Unknown");
  ASSERT_EQ(media_info_get(&s, mt::dev_path("raw_160x120.264").c_str()), 1);
  EXPECT_EQ(s.type, 212);
  // Unlike the AC-3 file, this one does get its size.
  EXPECT_EQ(s.size, std::stoull(mt::probe("raw_160x120.264")["format.size"]));
  EXPECT_STREQ(s.video_codec, "");
}
