// AVI information, demultiplexer and reader against ffprobe and ffmpeg's
// framemd5 on files ffmpeg makes at test time, and hand-built files for what
// ffmpeg does not write (non-interleaved data, broken sizes).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "shell/startup/media_register.hpp"
#include "container_test_util.hpp"
#include "media/demux/avi_demux.hpp"
#include "media/info/avi_info.hpp"
#include "media/info/minfo.hpp"
#include "media/readers/avi_reader.hpp"
#include "media/readers/readers.hpp"
#include "media_test_util.hpp"
#include "tools/testwriter/avi_writer.hpp"

namespace {

struct made_t {
  const char *name;
  const char *args;
  const char *fourcc;  // video codec text expected from the tables
  const char *audio;   // audio codec text
  int audio_streams;
  int time_slack_ms;  // byte-timed audio of frames with padding
};

const char kVideo[] = "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 ";
const char kSine44[] = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 ";
const char kSine48[] = "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=4 ";
const char kSine22[] = "-f lavfi -i sine=frequency=330:sample_rate=22050:duration=4 ";

const made_t kFiles[] = {
    {"xvid_mp3.avi", "-c:v mpeg4 -vtag XVID -g 12 -c:a libmp3lame -b:a 128k", "XviD", "MP3", 1, 0},
    // Format tag 0x50 is named "MP1" by the audio table, whatever the layer.
    {"dx50_mp2.avi", "-c:v mpeg4 -vtag DX50 -g 25 -c:a mp2 -b:a 192k", "DivX V5", "MP1", 1, 0},
    {"div3_pcm.avi", "-c:v msmpeg4 -vtag DIV3 -g 10 -c:a pcm_s16le -ac 1", "DivX V3", "PCM", 1, 0},
    {"divx_ac3.avi", "-c:v mpeg4 -vtag DIVX -g 15 -c:a ac3 -b:a 192k", "DivX V4", "AC3", 1, 0},
    {"mp3_22k.avi", "-c:v mpeg4 -vtag XVID -g 12 -c:a libmp3lame -b:a 64k", "XviD", "MP3", 1, 2},
    // ffmpeg's own tag for MPEG-4 video: a playable MPEG-4 film.
    {"fmp4_mp3.avi", "-c:v mpeg4 -g 12 -c:a libmp3lame -b:a 128k", "MPEG4", "MP3", 1, 0},
};

std::string inputs_for(const made_t &f) {
  std::string a = f.args;
  if (a.find("mp2") != std::string::npos || a.find("ac3") != std::string::npos) return std::string(kVideo) + kSine48;
  if (std::string(f.name) == "mp3_22k.avi" || a.find("pcm") != std::string::npos) return std::string(kVideo) + kSine22;
  return std::string(kVideo) + kSine44;
}

class AviFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ct::first_setup()) return;
    for (const made_t &f : kFiles) {
      ASSERT_TRUE(ct::make(f.name, inputs_for(f) + f.args));
    }
    ASSERT_TRUE(ct::make("two_audio.avi", std::string(kVideo) + kSine44 + kSine48 +
                                              "-map 0:v -map 1:a -map 2:a -c:v mpeg4 -vtag XVID -g 12 "
                                              "-c:a:0 libmp3lame -b:a:0 128k -c:a:1 ac3 -b:a:1 192k"));
  }
};

struct avi_run_t {
  media_object_t mo{};
  int open_result;
  explicit avi_run_t(const std::string &name) {
    snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path(name).c_str());
    mo.type = 11;
    open_result = avi_reader_open(&mo, 512, nullptr);
    if (open_result >= 0) avi_prepare_playback(&mo);
  }
  ~avi_run_t() { avi_reader_close(&mo); }
  std::vector<ct::chunk_t> read(size_t n = 1u << 30) {
    return ct::read_chunks(&mo, avi_reader_read, AVI_READER_CAPACITY, n);
  }
};

}  // namespace

TEST_F(AviFiles, InformationAgreesWithFfprobe) {
  for (const made_t &f : kFiles) {
    SCOPED_TRACE(f.name);
    media_summary_t s;
    ASSERT_EQ(media_info_get(&s, mt::dev_path(f.name).c_str()), 1);
    EXPECT_STREQ(s.video_codec, f.fourcc);
    EXPECT_STREQ(s.audio_codec, f.audio);
    EXPECT_EQ(std::to_string(s.width), ct::probe_stream(f.name, 0, "width"));
    EXPECT_EQ(std::to_string(s.height), ct::probe_stream(f.name, 0, "height"));
    EXPECT_DOUBLE_EQ(s.frame_rate, 25.0);
    EXPECT_EQ(std::to_string(s.sample_rate), ct::probe_stream(f.name, 1, "sample_rate"));
    EXPECT_EQ(std::to_string(s.channels), ct::probe_stream(f.name, 1, "channels"));
    EXPECT_EQ(s.duration, static_cast<uint32_t>(std::stod(ct::probe_format(f.name, "duration"))));
    EXPECT_EQ(s.size, std::stoull(ct::probe_format(f.name, "size")));
    EXPECT_EQ(s.bit_rate, s.size * 8 / s.duration);
    EXPECT_GT(s.avi_buffer_size, 0u);
    media_brief_video_t b;
    ASSERT_GE(media_info_brief(&b, mt::dev_path(f.name).c_str(), 0, 0), 0);
    EXPECT_EQ(b.width, 320);
    EXPECT_EQ(b.duration, s.duration);
    EXPECT_STREQ(b.video_codec, f.fourcc);
  }
}

TEST_F(AviFiles, CutFileGivesNoWrappedPictureRate) {
  // A copy cut after 20000 bytes keeps the header's duration: its whole rate
  // (size over duration) lies below the AC-3 sound's 192 kbit/s, so the
  // picture's share is unknown, never the wrapped difference.
  std::ifstream in(mt::device_root() + "/hdd/divx_ac3.avi", std::ios::binary);
  std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 20000u);
  whole.resize(20000);
  mt::put_file("divx_ac3_cut.avi", whole);
  media_brief_video_t b;
  ASSERT_GE(media_info_brief(&b, mt::dev_path("divx_ac3_cut.avi").c_str(), 0, 0), 0);
  EXPECT_EQ(b.audio_kbps, 192u);
  EXPECT_EQ(b.video_kbps, 0u);
  // The whole file keeps its picture rate: the whole minus the sound.
  ASSERT_GE(media_info_brief(&b, mt::dev_path("divx_ac3.avi").c_str(), 0, 0), 0);
  media_summary_t s;
  ASSERT_EQ(media_info_get(&s, mt::dev_path("divx_ac3.avi").c_str()), 1);
  EXPECT_EQ(b.video_kbps, (s.bit_rate - 192000u) / 1000u);
}

TEST_F(AviFiles, PacketsEqualFfprobeStreamByStream) {
  for (const made_t &f : kFiles) {
    SCOPED_TRACE(f.name);
    avi_run_t r(f.name);
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(r.mo.audio_track_count, 1);
    auto all = r.read();
    ct::expect_same(ct::of_kind(all, READER_KIND_VIDEO), ct::probe_packets(f.name, 0), true, 0);
    ct::expect_same(ct::of_kind(all, READER_KIND_AUDIO), ct::probe_packets(f.name, 1), false, f.time_slack_ms);
  }
}

TEST_F(AviFiles, DecoderKindsFollowTheCodecs) {
  struct row_t {
    const char *name;
    int video_kind;
    int audio_kind;
  };
  const row_t rows[] = {{"xvid_mp3.avi", VKIND_MPEG4, AKIND_MPA},
                        {"dx50_mp2.avi", VKIND_MPEG4, AKIND_MPA},
                        {"div3_pcm.avi", VKIND_DIVX311, AKIND_PCM},
                        {"divx_ac3.avi", VKIND_MPEG4, AKIND_AC3},
                        {"fmp4_mp3.avi", VKIND_MPEG4, AKIND_MPA}};  // plays with its picture
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.name);
    avi_run_t r(row.name);
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(engine_video_cfg.kind, row.video_kind);
    EXPECT_EQ(engine_audio_fmt.kind, row.audio_kind);
    EXPECT_EQ(engine_video_cfg.width, 320);
    EXPECT_EQ(engine_video_cfg.height, 240);
    EXPECT_EQ(r.mo.duration, 4);
  }
}

// The start step's FourCC check: a FourCC with a decoder program gives its
// kind, one without (whatever the data inside) is refused with -40 before the
// coprocessor is touched, a file without video passes as sound only.
TEST_F(AviFiles, FourCcCheckRefusesWhatNoProgramPlays) {
  struct made_extra_t {
    const char *name;
    std::string args;
  };
  const made_extra_t extra[] = {
      {"mjpg.avi", std::string(kVideo) + kSine44 + "-c:v mjpeg -c:a libmp3lame"},
      {"h264.avi", std::string(kVideo) + kSine44 + "-c:v libx264 -preset ultrafast -c:a libmp3lame"},
      {"xvid_lower.avi", std::string(kVideo) + kSine44 + "-c:v mpeg4 -vtag xvid -c:a libmp3lame"},
      {"fmp4_lower.avi", std::string(kVideo) + kSine44 + "-c:v mpeg4 -vtag fmp4 -c:a libmp3lame"},
      {"ffv1.avi", std::string(kVideo) + kSine44 + "-c:v ffv1 -c:a libmp3lame"},
      {"sound_only.avi", std::string(kSine44) + "-c:a libmp3lame"},
  };
  for (const made_extra_t &m : extra) ASSERT_TRUE(ct::make(m.name, m.args)) << m.name;
  struct row_t {
    const char *name;
    int result;
    int kind;  // the engine's video kind after the check
  };
  const row_t rows[] = {
      {"xvid_mp3.avi", VKIND_MPEG4, VKIND_MPEG4},  {"div3_pcm.avi", VKIND_DIVX311, VKIND_DIVX311},
      {"mjpg.avi", -40, -1},                       {"h264.avi", -40, -1},
      {"xvid_lower.avi", -40, -1},                 {"ffv1.avi", -40, -1},
      {"fmp4_mp3.avi", VKIND_MPEG4, VKIND_MPEG4},  {"fmp4_lower.avi", -40, -1},
      {"sound_only.avi", VKIND_NONE, VKIND_NONE},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.name);
    avi_run_t r(row.name);
    ASSERT_EQ(r.open_result, 0);
    engine_video_cfg.kind = -1;
    EXPECT_EQ(avi_check_video_fourcc(&r.mo, r.mo.audio_track, 0), row.result);
    EXPECT_EQ(engine_video_cfg.kind, row.kind);
  }
  media_object_t none{};
  EXPECT_EQ(avi_check_video_fourcc(&none, 0, 0), -1) << "no AVI open";
}

TEST_F(AviFiles, SecondAudioTrackIsSelectable) {
  avi_run_t r("two_audio.avi");
  ASSERT_EQ(r.open_result, 0);
  EXPECT_EQ(r.mo.audio_track_count, 2);
  EXPECT_EQ(avi_audio_tag_supported(0), 1);
  EXPECT_EQ(avi_audio_tag_supported(1), 1);
  EXPECT_EQ(avi_audio_tag_supported(2), 0);
  EXPECT_LT(avi_select_audio(&r.mo, 2), 0);  // no third track
  EXPECT_LT(avi_select_audio(&r.mo, -1), 0);
  ASSERT_EQ(avi_select_audio(&r.mo, 1), 0);
  EXPECT_EQ(engine_audio_fmt.kind, AKIND_AC3);
  EXPECT_STREQ(r.mo.audio_codec, "AC3");
  uint32_t zero = 0;
  ASSERT_EQ(avi_reader_seek(&r.mo, &zero), 0);
  auto all = r.read();
  ct::expect_same(ct::of_kind(all, READER_KIND_AUDIO), ct::probe_packets("two_audio.avi", 2), false, 0);
  ct::expect_same(ct::of_kind(all, READER_KIND_VIDEO), ct::probe_packets("two_audio.avi", 0), true, 0);
}

// MP3 that ffmpeg writes without a set bit rate, at 48 and at 22.05 kHz (its
// header gives 0 bytes a second): the track's record, the audio format, the
// info panel and the sound's bit rate carry the first frame's figure that times the sound,
// also after the track is selected again. So do the same files whose 0 was
// damaged into a figure no MP3 stream has (a flipped bit makes it 8 bytes a
// second, which timed the sound 1,000 times too late: the film ended at
// once), and the sound's chunks keep the whole file's times.
TEST_F(AviFiles, MpegSoundWithoutAByteRateTakesItsFirstFramesEverywhere) {
  struct row_t {
    const char *name, *sine, *args;
    uint32_t kbps;
    uint32_t stated;  // written over the header's 0 bytes a second
  };
  const row_t rows[] = {
      {"mp3_nobps48.avi", kSine48, "-c:v mpeg4 -vtag XVID -c:a libmp3lame", 64, 0},
      {"mp3_nobps22.avi", kSine22, "-c:v mpeg4 -vtag XVID -c:a libmp3lame", 32, 0},
      {"mp3_flipped8.avi", kSine48, "-c:v mpeg4 -vtag XVID -c:a libmp3lame", 64, 8},
      {"mp3_flipped999.avi", kSine22, "-c:v mpeg4 -vtag XVID -c:a libmp3lame", 32, 999},
      {"mp3_flippedhigh.avi", kSine48, "-c:v mpeg4 -vtag XVID -c:a libmp3lame", 64, 0x00800000},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(ct::make(row.name, std::string(kVideo) + row.sine + row.args));
    const std::string path = mt::device_root() + "/hdd/" + row.name;
    {
      std::ifstream in(path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t strf = bytes.find("strf", bytes.find("auds"));
      ASSERT_LT(strf + 20, bytes.size());
      ASSERT_EQ(bytes.substr(strf + 16, 4), std::string(4, '\0')) << "ffmpeg's header gives 0 bytes a second";
      if (row.stated) {
        for (int i = 0; i < 4; ++i) bytes[strf + 16 + i] = static_cast<char>(row.stated >> (8 * i));
        in.close();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      }
    }
    // The browser's info panel shows the same figure.
    media_brief_video_t b;
    ASSERT_GE(media_info_brief(&b, mt::dev_path(row.name).c_str(), 0, 0), 0);
    EXPECT_EQ(b.audio_kbps, row.kbps) << "the info panel's sound bit rate";
    avi_run_t r(row.name);
    ASSERT_EQ(r.open_result, 0);
    ASSERT_EQ(avi_reader_audio_list()->count, 1u);
    const uint32_t found = r.mo.audio_bit_rate / 8;
    EXPECT_EQ(found, row.kbps * 1000 / 8) << "the sound's bit rate";
    EXPECT_EQ(avi_reader_audio_list()->t[0].bytes_per_sec, found);
    EXPECT_EQ(static_cast<uint32_t>(engine_audio_fmt.bytes_per_sec), found);
    ASSERT_EQ(avi_select_audio(&r.mo, 0), 0);
    EXPECT_EQ(static_cast<uint32_t>(engine_audio_fmt.bytes_per_sec), found);
    uint32_t zero = 0;
    ASSERT_EQ(avi_reader_seek(&r.mo, &zero), 0);
    const auto sound = ct::of_kind(r.read(), READER_KIND_AUDIO);
    ASSERT_GT(sound.size(), 8u);
    // A frame of MPEG-1 sound (48 kHz) holds 1152 samples, of MPEG-2 (22.05 kHz) 576.
    const double frame_ms = row.sine == kSine48 ? 1152 * 1000.0 / 48000 : 576 * 1000.0 / 22050;
    EXPECT_LT(sound[0].ms, 200u) << "the first sound read from the start";
    for (size_t i = 1; i < 8; ++i) EXPECT_NEAR(sound[i].ms - sound[0].ms, i * frame_ms, 2.0) << "chunk " << i;
  }
}

TEST_F(AviFiles, SeekLandsOnTheKeyFrameAtOrBefore) {
  auto video = ct::probe_packets("xvid_mp3.avi", 0);
  avi_run_t r("xvid_mp3.avi");
  ASSERT_EQ(r.open_result, 0);
  for (uint32_t target : {1000u, 2500u, 1920u, 300u, 3900u, 0u, 2000u}) {
    SCOPED_TRACE(target);
    const ct::packet_t *want = nullptr;
    for (const ct::packet_t &p : video)
      if (p.key && p.ms <= target) want = &p;
    ASSERT_NE(want, nullptr);
    uint32_t ms = target;
    ASSERT_EQ(avi_reader_seek(&r.mo, &ms), 0);
    EXPECT_EQ(ms, want->ms);
    std::vector<ct::chunk_t> next;
    for (int i = 0; i < 8 && next.empty(); ++i) next = ct::of_kind(r.read(1), READER_KIND_VIDEO);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next[0].md5, want->md5);
    EXPECT_EQ(next[0].ms, want->ms);
    EXPECT_TRUE(next[0].key);
  }
  uint32_t past = 4000;
  EXPECT_LT(avi_reader_seek(&r.mo, &past), 0);
}

// ---- hand-built files ----

using testwriter::avi_spec_t;
using testwriter::build_avi;

TEST(AviBuilt, InterleaveCheck) {
  minfo_register_all();
  struct row_t {
    const char *what;
    avi_spec_t spec;
    int result;
  };
  avi_spec_t interleaved, separate, no_index, video_only;
  separate.interleaved = false;
  separate.frames = 160;  // the check looks at the first 150 index entries
  no_index.index = false;
  no_index.interleaved = false;
  video_only.audio = false;
  const row_t rows[] = {{"interleaved", interleaved, 1},
                        {"not interleaved", separate, MINFO_AVI_NOT_INTERLEAVED},
                        {"no index", no_index, 1},
                        {"video only", video_only, 1}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.what);
    std::string path = mt::put_file("built.avi", build_avi(r.spec));
    media_summary_t s;
    EXPECT_EQ(media_info_get(&s, path.c_str()), r.result);
    EXPECT_EQ(s.type, 11);
  }
}

TEST(AviBuilt, ZeroRatesAndBrokenSizesNeitherDivideNorOverrun) {
  minfo_register_all();
  struct row_t {
    const char *what;
    avi_spec_t spec;
  };
  avi_spec_t zero_scale, zero_rate, no_channels, no_bytes, huge_strh, odd_strh;
  zero_scale.scale = 0;
  zero_rate.rate = 0;
  no_channels.channels = 0;
  no_bytes.bytes_per_sec = 0;
  huge_strh.strh_size = 0xFFFFFFFFu;
  odd_strh.strh_size = 0x7FFFFFFFu;
  const row_t rows[] = {{"scale 0", zero_scale},
                        {"rate 0", zero_rate},
                        {"channels 0", no_channels},
                        {"bytes 0", no_bytes},
                        {"strh size 0xFFFFFFFF", huge_strh},
                        {"strh size huge", odd_strh}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.what);
    std::string path = mt::put_file("broken.avi", build_avi(r.spec));
    media_summary_t s;
    int res = media_info_get(&s, path.c_str());
    EXPECT_NE(res, 0x7FFFFFFF);
    avi_run_t run("broken.avi");
    if (run.open_result >= 0) {
      auto all = run.read(100);
      EXPECT_LE(all.size(), 20u);
      uint32_t ms = 200;
      avi_reader_seek(&run.mo, &ms);
    }
  }
}

TEST(AviBuilt, ReaderDeliversEveryChunkOfBothLayouts) {
  for (bool interleaved : {true, false}) {
    SCOPED_TRACE(interleaved);
    avi_spec_t spec;
    spec.interleaved = interleaved;
    mt::put_file("layout.avi", build_avi(spec));
    avi_run_t r("layout.avi");
    ASSERT_EQ(r.open_result, 0);
    auto all = r.read();
    auto video = ct::of_kind(all, READER_KIND_VIDEO);
    auto audio = ct::of_kind(all, READER_KIND_AUDIO);
    ASSERT_EQ(video.size(), 10u);
    ASSERT_EQ(audio.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
      EXPECT_EQ(video[i].size, 100 + i);
      EXPECT_EQ(video[i].ms, i * 40);
      EXPECT_EQ(video[i].key, i % 5 == 0);
      EXPECT_EQ(audio[i].ms, i * 40);  // 640 bytes at 16,000 bytes a second
    }
  }
}

// A file cut inside a chunk: the chunks before the cut are handed on, the
// cut one is not (with the bytes a buffer held before in place of its end).
TEST(AviBuilt, AChunkCutByTheFileEndIsNotHandedOn) {
  avi_spec_t spec;
  spec.interleaved = false;  // the video chunks first
  spec.frames = 100;
  std::vector<uint8_t> f = build_avi(spec);
  size_t at = 0;
  for (int found = 0; found < 61; ++at)
    if (std::memcmp(&f[at], "00dc", 4) == 0) ++found;
  --at;  // the header of the 61st video chunk
  f.resize(at + 8 + 50);
  mt::put_file("cut_chunk.avi", f);
  avi_run_t r("cut_chunk.avi");
  ASSERT_EQ(r.open_result, 0);
  auto video = ct::of_kind(r.read(), READER_KIND_VIDEO);
  ASSERT_EQ(video.size(), 60u);
  for (uint32_t i = 0; i < 60; ++i) EXPECT_EQ(video[i].size, 100 + i);
}

// A video stream whose header names a start frame other than 0: its key
// frames are flagged as the index lists them.
TEST(AviBuilt, KeyFramesOfAStreamThatStartsLaterAreFlagged) {
  std::vector<uint8_t> f = build_avi(avi_spec_t{});
  size_t at = 0;
  while (std::memcmp(&f[at], "strh", 4) != 0) ++at;
  ASSERT_EQ(0, std::memcmp(&f[at + 8], "vids", 4));
  f[at + 8 + 28] = 5;  // the stream's start
  mt::put_file("late_start.avi", f);
  avi_run_t r("late_start.avi");
  ASSERT_EQ(r.open_result, 0);
  auto video = ct::of_kind(r.read(), READER_KIND_VIDEO);
  ASSERT_EQ(video.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(video[i].key, i % 5 == 0) << i;
}

TEST(AviBuilt, ChunkLargerThanTheBufferIsCutToIt) {
  mt::put_file("layout.avi", build_avi(avi_spec_t{}));
  avi_run_t r("layout.avi");
  ASSERT_EQ(r.open_result, 0);
  // A buffer of 101 bytes: the 102-byte and larger chunks do not fit.
  mt::buffer_t b(101);
  int kind = 0;
  b.reset();
  ASSERT_EQ(avi_reader_read(&r.mo, &b.d, &kind), READER_OK);  // 100 bytes fit
  EXPECT_EQ(b.d.length, 100u);
  for (int i = 0; i < 6; ++i) {
    b.reset();
    int res = avi_reader_read(&r.mo, &b.d, &kind);
    EXPECT_LE(b.d.length, 101u);
    if (res == READER_END) break;
  }
}

// An odd-sized chunk exactly as large as the buffer fits: its pad byte is
// skipped, not read into the buffer, and the chunks after it come whole.
TEST(AviBuilt, OddChunkAsLargeAsTheBufferFits) {
  avi_spec_t spec;
  spec.interleaved = false;
  mt::put_file("odd.avi", build_avi(spec));
  avi_run_t r("odd.avi");
  ASSERT_EQ(r.open_result, 0);
  mt::buffer_t b(103);
  std::vector<uint32_t> video;
  for (int i = 0; i < 40 && video.size() < 4; ++i) {
    int kind = 0;
    b.reset();
    int res = avi_reader_read(&r.mo, &b.d, &kind);
    if (res == READER_END) break;
    if (res == READER_OK && kind == READER_KIND_VIDEO) video.push_back(b.d.length);
  }
  EXPECT_EQ(video, (std::vector<uint32_t>{100, 101, 102, 103}));
}

TEST(AviBuilt, OpenDmlBeyondOneGibibyteReadsIntoTheAvixPart) {
  const std::string name = "odml.avi";
  ASSERT_TRUE(testwriter::write_odml_avi(ct::host_path(name), 10, (uint64_t{1} << 30) + 4096));
  avi_run_t r(name);
  ASSERT_EQ(r.open_result, 0);
  auto all = r.read();
  auto video = ct::of_kind(all, READER_KIND_VIDEO);
  auto audio = ct::of_kind(all, READER_KIND_AUDIO);
  ASSERT_EQ(video.size(), 20u);
  ASSERT_EQ(audio.size(), 20u);
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(video[i].size, 100 + i);
    EXPECT_EQ(video[i].ms, i * 40);
    EXPECT_EQ(audio[i].ms, i * 40);
  }
  // ffprobe finds the same video chunks.
  auto want = ct::probe_packets(name, 0);
  ASSERT_EQ(want.size(), video.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(video[i].md5, want[i].md5) << i;
  std::remove(ct::host_path(name).c_str());
}

TEST_F(AviFiles, BackwardSeekOntoAKeyFrameTakesTheOneBefore) {
  std::vector<uint32_t> keys;
  for (const ct::packet_t &p : ct::probe_packets("xvid_mp3.avi", 0))
    if (p.key) keys.push_back(static_cast<uint32_t>(p.ms));
  ASSERT_GE(keys.size(), 6u);
  avi_run_t r("xvid_mp3.avi");
  ASSERT_EQ(r.open_result, 0);
  uint32_t ms = keys[5] + 100;
  ASSERT_EQ(avi_reader_seek(&r.mo, &ms), 0);
  EXPECT_EQ(ms, keys[5]);
  // Back to a key frame's own time: the scan takes the first key frame below it.
  ms = keys[3];
  ASSERT_EQ(avi_reader_seek(&r.mo, &ms), 0);
  EXPECT_EQ(ms, keys[2]);
}

// Played on past a seek, a seek back to a time between that seek and the
// play position lands on the key frame at or before the target, not on the
// key frame played last.
TEST_F(AviFiles, SeekBackAfterPlayingOnLandsBeforeTheTarget) {
  std::vector<uint32_t> keys;
  for (const ct::packet_t &p : ct::probe_packets("xvid_mp3.avi", 0))
    if (p.key) keys.push_back(static_cast<uint32_t>(p.ms));
  ASSERT_GE(keys.size(), 7u);
  avi_run_t r("xvid_mp3.avi");
  ASSERT_EQ(r.open_result, 0);
  uint32_t ms = keys[1] + 100;
  ASSERT_EQ(avi_reader_seek(&r.mo, &ms), 0);
  EXPECT_EQ(ms, keys[1]);
  bool past = false;
  for (int i = 0; i < 2000 && !past; ++i) {
    for (const ct::chunk_t &c : ct::of_kind(r.read(1), READER_KIND_VIDEO)) past = past || c.ms > keys[5];
  }
  ASSERT_TRUE(past);
  ms = keys[3] + 100;
  ASSERT_EQ(avi_reader_seek(&r.mo, &ms), 0);
  EXPECT_EQ(ms, keys[3]);
  std::vector<ct::chunk_t> next;
  for (int i = 0; i < 8 && next.empty(); ++i) next = ct::of_kind(r.read(1), READER_KIND_VIDEO);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next[0].ms, keys[3]);
}

// A second video stream shorter than the first leaves the first one's frame
// count, and so the film's length, as they are.
TEST_F(AviFiles, AShorterSecondVideoStreamKeepsTheFirstOnesLength) {
  ASSERT_TRUE(ct::make("two_video.avi", std::string(kVideo) +
                                            "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 " + kSine44 +
                                            "-map 0:v -map 1:v -map 2:a -c:v mpeg4 -vtag XVID -g 12 "
                                            "-c:a libmp3lame -b:a 128k"));
  avi_run_t r("two_video.avi");
  ASSERT_EQ(r.open_result, 0);
  EXPECT_EQ(r.mo.duration, 4);
}

namespace {

void put_le32_at(std::vector<uint8_t> &f, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
uint32_t le32_at(const std::vector<uint8_t> &f, size_t at) {
  return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
}

}  // namespace

TEST(AviBuilt, HeaderCountsAreTakenAsWritten) {
  avi_spec_t spec;
  spec.frames = 100;  // 4 s at 25 frames a second
  const std::vector<uint8_t> good = build_avi(spec);
  const size_t total_at = 48, streams_at = 56;  // in "avih"
  ASSERT_EQ(le32_at(good, total_at), 100u);
  ASSERT_EQ(le32_at(good, streams_at), 2u);
  {
    // A main header frame count of 0 is the smallest count: no duration.
    auto f = good;
    put_le32_at(f, total_at, 0);
    mt::put_file("no_total.avi", f);
    avi_run_t r("no_total.avi");
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(r.mo.duration, 0);
    avi_run_t whole_file([&] {
      mt::put_file("with_total.avi", good);
      return std::string("with_total.avi");
    }());
    EXPECT_EQ(whole_file.mo.duration, 4);
  }
  {
    // One stream more than the header holds lists for: the list after them
    // is "movi", not a stream list.
    auto f = good;
    put_le32_at(f, streams_at, 3);
    mt::put_file("streams3.avi", f);
    avi_run_t r("streams3.avi");
    EXPECT_LT(r.open_result, 0);
  }
}

TEST(AviBuilt, AListInsideARecordListIsPassedOverWhole) {
  std::vector<uint8_t> f = build_avi(avi_spec_t{});
  const std::string movi = "movi";
  size_t p = static_cast<size_t>(std::search(f.begin(), f.end(), movi.begin(), movi.end()) - f.begin());
  ASSERT_LT(p, f.size());
  size_t first = p + 4;
  ASSERT_EQ(0, std::memcmp(f.data() + first, "00dc", 4));
  uint32_t len = 8 + ((le32_at(f, first + 4) + 1) & ~1u);
  std::vector<uint8_t> lists;
  testwriter::fourcc(lists, "LIST");
  testwriter::le32(lists, 4 + 12 + len);
  testwriter::fourcc(lists, "rec ");
  testwriter::fourcc(lists, "LIST");
  testwriter::le32(lists, 4 + len);
  testwriter::fourcc(lists, "rec ");
  f.insert(f.begin() + static_cast<std::ptrdiff_t>(first), lists.begin(), lists.end());
  put_le32_at(f, p - 4, le32_at(f, p - 4) + 24);
  put_le32_at(f, 4, le32_at(f, 4) + 24);
  mt::put_file("nested.avi", f);
  avi_run_t r("nested.avi");
  ASSERT_EQ(r.open_result, 0);
  auto video = ct::of_kind(r.read(), READER_KIND_VIDEO);
  ASSERT_EQ(video.size(), 9u);
  EXPECT_EQ(video[0].size, 101u);
}

TEST(AviBuilt, TheAvixSwitchReloadsTheIndex) {
  // Past the switch the index starts again with no cursor: a seek to the
  // second key frame scans forward onto it.
  const std::string name = "odml_small.avi";
  ASSERT_TRUE(testwriter::write_odml_avi(ct::host_path(name), 30, 4096));
  avi_run_t r(name);
  ASSERT_EQ(r.open_result, 0);
  ASSERT_EQ(ct::of_kind(r.read(), READER_KIND_VIDEO).size(), 60u);
  uint32_t ms = 200;
  ASSERT_EQ(avi_reader_seek(&r.mo, &ms), 0);
  EXPECT_EQ(ms, 200u);
}

// An index of absolute offsets with one key entry before the data: the seek
// to that key frame fails (its read position would wrap round) and reading
// goes on where it was.
TEST(AviBuilt, AnAbsoluteOffsetBeforeTheDataFailsTheSeek) {
  std::vector<uint8_t> f = build_avi(avi_spec_t{});
  size_t movi = 0;
  while (std::memcmp(&f[movi], "movi", 4) != 0) ++movi;
  size_t idx = f.size() - 4;
  while (std::memcmp(&f[idx], "idx1", 4) != 0) --idx;
  int keys = 0;
  for (size_t e = idx + 8; e + 16 <= f.size(); e += 16) {
    put_le32_at(f, e + 8, le32_at(f, e + 8) + static_cast<uint32_t>(movi));
    if (std::memcmp(&f[e], "00dc", 4) == 0 && (f[e + 4] & 0x10) && ++keys == 2) put_le32_at(f, e + 8, 10);
  }
  ASSERT_EQ(keys, 2);
  mt::put_file("absolute.avi", f);
  avi_run_t r("absolute.avi");
  ASSERT_EQ(r.open_result, 0);
  uint32_t ms = 220;  // the key frame at 200 ms
  EXPECT_LT(avi_reader_seek(&r.mo, &ms), 0);
  auto video = ct::of_kind(r.read(), READER_KIND_VIDEO);
  ASSERT_EQ(video.size(), 10u);
  EXPECT_EQ(video[0].size, 100u);
}
