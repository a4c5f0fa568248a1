#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env_store.hpp"
#include "media/info/mpa_info.hpp"
#include "media_test_util.hpp"

namespace {

struct parsed_t {
  int open = 0, parse = 0;
  media_object_t mo{};
  mpa_stream_info_t info{};
};

parsed_t parse_file(const std::string& path, int flags = MINFO_ALL) {
  mt::opened_t f(path, 64);
  parsed_t p;
  EXPECT_TRUE(f.ok()) << path;
  p.open = mpa_info_open(&f.mo);
  if (p.open >= 0) p.parse = mpa_info_parse(&f.mo, flags);
  p.mo = f.mo;
  if (f.mo.priv) {
    p.info = *static_cast<mpa_stream_info_t*>(f.mo.priv);
    p.info.vbri_table = nullptr;
  }
  mpa_info_close(&f.mo);
  return p;
}

double frame_seconds(const mpa_stream_info_t& s) {
  double samples = s.layer == 1 ? 384 : (s.layer == 3 && s.low_sf ? 576 : 1152);
  return samples / s.sample_rate;
}

}  // namespace

TEST(MpaHeader, BitRateTableRowsAndKnownEntries) {
  // Each row rises strictly; free format and index 15 have no rate.
  for (int low = 0; low <= 1; ++low)
    for (int layer = 1; layer <= 3; ++layer) {
      EXPECT_EQ(mpa_bit_rate_kbps(low, layer, 0), 0);
      EXPECT_EQ(mpa_bit_rate_kbps(low, layer, 15), 0);
      for (int i = 2; i <= 14; ++i) EXPECT_GT(mpa_bit_rate_kbps(low, layer, i), mpa_bit_rate_kbps(low, layer, i - 1));
    }
  EXPECT_EQ(mpa_bit_rate_kbps(0, 1, 14), 448);
  EXPECT_EQ(mpa_bit_rate_kbps(0, 2, 14), 384);
  EXPECT_EQ(mpa_bit_rate_kbps(0, 3, 9), 128);
  EXPECT_EQ(mpa_bit_rate_kbps(0, 3, 14), 320);
  EXPECT_EQ(mpa_bit_rate_kbps(1, 1, 14), 256);
  EXPECT_EQ(mpa_bit_rate_kbps(1, 2, 1), 8);
  EXPECT_EQ(mpa_bit_rate_kbps(1, 3, 14), 160);
  EXPECT_EQ(mpa_bit_rate_kbps(0, 4, 5), 0);
}

TEST(MpaHeader, DecodesVersionsLayersAndFrameLengths) {
  struct row_t {
    uint8_t b[4];
    int result;
    int low_sf, mpeg25, layer, rate, kbps;
    uint32_t frame_length;  // after the 4 header bytes
  };
  const row_t rows[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, 1, 0, 0, 3, 44100, 128, 413},   // 417 bytes
      {{0xFF, 0xFB, 0x92, 0x00}, 1, 0, 0, 3, 44100, 128, 414},   // padded
      {{0xFF, 0xFD, 0xA4, 0x00}, 1, 0, 0, 2, 48000, 192, 572},   // Layer II 576 bytes
      {{0xFF, 0xFF, 0x60, 0x00}, 1, 0, 0, 1, 44100, 192, 204},   // Layer I (52 + 0) x 4 - 4
      {{0xFF, 0xF3, 0x40, 0x00}, 1, 1, 0, 3, 22050, 32, 100},    // MPEG-2 Layer III: 72000 x 32 / 22050
      {{0xFF, 0xE3, 0x28, 0x00}, 1, 1, 1, 3, 8000, 16, 140},     // MPEG-2.5 Layer III: 72000 x 16 / 8000
      {{0xFF, 0xFB, 0x9C, 0x00}, -1041, 0, 0, 3, 0, 0, 0},       // reserved sample-rate index
      {{0xFF, 0xFB, 0x00, 0x00}, 1, 0, 0, 3, 44100, 0, 0},       // free format: no length
  };
  for (const row_t& r : rows) {
    mpa_stream_info_t s{};
    EXPECT_EQ(mpa_frame_header(r.b, &s), r.result);
    if (r.result != 1) continue;
    EXPECT_EQ(s.low_sf, r.low_sf);
    EXPECT_EQ(s.mpeg25, r.mpeg25);
    EXPECT_EQ(s.layer, r.layer);
    EXPECT_EQ(s.sample_rate, r.rate);
    EXPECT_EQ(s.bit_rate, r.kbps);
    EXPECT_EQ(s.frame_length, r.frame_length) << int(r.b[1]) << " " << int(r.b[2]);
  }
  // The quick sync test refuses bit-rate indices 0 and 15 and the reserved layer.
  const uint8_t bad1[4] = {0xFF, 0xFB, 0x00, 0x00}, bad2[4] = {0xFF, 0xFB, 0xF0, 0x00},
                bad3[4] = {0xFF, 0xF9, 0x90, 0x00}, good[4] = {0xFF, 0xFB, 0x90, 0x00};
  EXPECT_FALSE(mpa_sync_ok(bad1));
  EXPECT_FALSE(mpa_sync_ok(bad2));
  EXPECT_FALSE(mpa_sync_ok(bad3));
  EXPECT_TRUE(mpa_sync_ok(good));
}

TEST(MpaInfo, RealFilesAgreeWithIndependentReaders) {
  struct row_t {
    const char* name;
    const char* codec;
    const char* rate_mode;
  };
  const row_t rows[] = {
      {"cbr128_plain.mp3", "MP3", "CBR"},     {"cbr128_info_tags.mp3", "MP3", "CBR"},
      {"vbr_xing.mp3", "MP3", "VBR"},         {"mono_mpeg2.mp3", "MP3", "CBR"},
      {"mpeg25_8k.mp3", "MP3", "CBR"},        {"vbr_mpeg2_joint.mp3", "MP3", "VBR"},
      {"twolame_192.mp2", "MP2", "CBR"},      {"ffmpeg_v24_jpeg.mp3", "MP3", "CBR"},
      {"riff_mp3.wav", "MP3", "CBR"},         {"lyrics_uslt.mp3", "MP3", "CBR"},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.name);
    auto pr = mt::probe(r.name);
    parsed_t p = parse_file(mt::dev_path(r.name));
    ASSERT_EQ(p.open, 1);
    ASSERT_EQ(p.parse, 1);
    EXPECT_EQ(p.mo.sample_rate, std::stoi(pr["streams.stream.0.sample_rate"]));
    const std::map<std::string, int> modes = {
        {"Single Channel", 1}, {"Stereo", 2}, {"Joint Stereo", 3}, {"Dual Channel", 4}};
    auto ex = mt::exif(r.name);
    // ffmpeg's leading "Info" frame says stereo; the search passes over it (its
    // next frame differs in mode) to the joint-stereo audio frames.
    if (std::string(r.name) == "ffmpeg_v24_jpeg.mp3") {
      EXPECT_EQ(ex["ChannelMode"], "Stereo");
      EXPECT_EQ(p.mo.channels, 3);
    } else if (!ex["ChannelMode"].empty()) {
      EXPECT_EQ(p.mo.channels, modes.at(ex["ChannelMode"]));
    }
    EXPECT_EQ(p.mo.channels == 1 ? 1 : 2, std::stoi(pr["streams.stream.0.channels"]));
    EXPECT_STREQ(p.mo.audio_codec, r.codec);
    EXPECT_STREQ(p.mo.rate_mode, r.rate_mode);
    EXPECT_EQ(p.mo.bits_per_sample, 16);
    EXPECT_EQ(p.mo.file_size, std::stoull(pr["format.size"]));
    double want = std::stod(pr["format.duration"]);
    double frame = frame_seconds(p.info);
    // Whole seconds: the truncated duration within one frame.
    EXPECT_NEAR(p.mo.duration, std::floor(want), 1.0) ;
    EXPECT_GE(p.mo.duration + 1.0 + frame, want);
    EXPECT_LE(p.mo.duration, want + frame);
    if (std::strcmp(r.rate_mode, "CBR") == 0) {
      EXPECT_NEAR(p.info.duration_ms / 1000.0, want, 2 * frame + 0.001);
      EXPECT_EQ(p.mo.audio_bit_rate, std::stoi(pr["streams.stream.0.bit_rate"]));
    } else {
      // The VBR header's average rate, as ffprobe works it out from the same header.
      double rate = std::stod(pr["streams.stream.0.bit_rate"]);
      EXPECT_NEAR(p.mo.bit_rate, rate, rate * 0.03);
    }
  }
}

TEST(MpaInfo, XingHeaderFields) {
  parsed_t p = parse_file(mt::dev_path("vbr_xing.mp3"));
  auto ex = mt::exif("vbr_xing.mp3");
  ASSERT_EQ(p.parse, 1);
  EXPECT_EQ(p.info.vbr_kind, MPA_VBR_XING);
  EXPECT_EQ(p.info.xing_frames, std::stoul(ex["VBRFrames"]));
  EXPECT_EQ(p.info.xing_bytes, std::stoul(ex["VBRBytes"]));
  EXPECT_TRUE(p.info.xing_flags & 4);
  // The table of contents rises from 0.
  EXPECT_EQ(p.info.xing_toc[0], 0);
  for (int i = 1; i < 100; ++i) EXPECT_GE(p.info.xing_toc[i], p.info.xing_toc[i - 1]);
  EXPECT_EQ(p.info.duration_ms, static_cast<uint32_t>(p.mo.duration) * 1000u);
}

// A "Xing" header with neither count: the first frame's rate gives the
// length (the header gives none); the rate mode stays VBR.
TEST(MpaInfo, XingWithoutCountsTakesTheFirstFramesRate) {
  auto bytes = mt::read_fixture("vbr_xing.mp3");
  parsed_t plain = parse_file(mt::dev_path("vbr_xing.mp3"));
  ASSERT_EQ(plain.info.vbr_kind, MPA_VBR_XING);
  const size_t flags_at = static_cast<size_t>(plain.info.first_frame) + 36 + 4;
  bytes[flags_at] = bytes[flags_at + 1] = bytes[flags_at + 2] = 0;
  bytes[flags_at + 3] = 0;
  parsed_t p = parse_file(mt::put_file("xing_no_counts.mp3", bytes));
  ASSERT_EQ(p.parse, 1);
  EXPECT_EQ(p.info.vbr_kind, MPA_VBR_XING);
  EXPECT_STREQ(p.mo.rate_mode, "VBR");
  const double want = p.info.audio_bytes * 8.0 / p.mo.audio_bit_rate;
  EXPECT_GT(want, 1.0);
  EXPECT_EQ(p.mo.duration, static_cast<int32_t>(want));
}

// Joint stereo: the mode extension (byte 3) changes from frame to frame. The
// song's first frame is its first frame whatever the next one's mode
// extension (here vbr_xing.mp3 without its "Xing" frame).
TEST(MpaInfo, ModeExtensionBitsMayChangeFromTheFirstFrameToTheNext) {
  auto bytes = mt::read_fixture("vbr_xing.mp3");
  parsed_t plain = parse_file(mt::dev_path("vbr_xing.mp3"));
  const size_t first = static_cast<size_t>(plain.info.first_frame);
  ASSERT_EQ(bytes[first + 3] & 0xC0, 0x40) << "joint stereo";
  mpa_stream_info_t h{};
  ASSERT_EQ(mpa_frame_header(bytes.data() + first, &h), 1);
  std::vector<uint8_t> f(bytes.begin(), bytes.begin() + static_cast<long>(first));
  f.insert(f.end(), bytes.begin() + static_cast<long>(first + 4 + h.frame_length), bytes.end());
  ASSERT_EQ(mpa_frame_header(f.data() + first, &h), 1);
  const size_t second = first + 4 + h.frame_length;
  ASSERT_EQ(f[second], 0xFF);
  for (uint8_t ext : {0x10, 0x20, 0x30}) {
    if ((f[first + 3] & 0x30) == ext) continue;
    SCOPED_TRACE(int(ext));
    f[second + 3] = static_cast<uint8_t>((f[second + 3] & 0xCF) | ext);
    parsed_t p = parse_file(mt::put_file("joint_ext.mp3", f));
    ASSERT_EQ(p.parse, 1);
    EXPECT_EQ(p.info.first_frame, first);
  }
}

// A file whose audio is shorter than the trailing "TAG" block keeps its byte
// count (it does not wrap round to a length of hours).
TEST(MpaInfo, AudioShorterThanTheTrailingTagKeepsItsCount) {
  std::vector<uint8_t> b(128, 0);
  b[0] = 'T', b[1] = 'A', b[2] = 'G';
  // MPEG-2.5 Layer III, 8 kbit/s, 8 kHz: frames of 72 bytes, at 20 and 92.
  const uint8_t header[4] = {0xFF, 0xE3, 0x18, 0x00};
  std::memcpy(&b[20], header, 4);
  std::memcpy(&b[92], header, 4);
  parsed_t p = parse_file(mt::put_file("tiny_tag.mp3", b));
  ASSERT_EQ(p.open, 1);
  EXPECT_EQ(p.info.first_frame, 20u);
  EXPECT_EQ(p.info.audio_bytes, 108u);
  EXPECT_EQ(p.mo.duration, 0);
}

// ffmpeg's VBR MP3 at 22.05 kHz mono: its "Xing" frame differs from the audio
// frames in its last header byte, and its header stands at +13 (side
// information of 9 bytes). The frame is found and the length is the file's.
TEST(MpaInfo, MonoLowRateXingFromFfmpegGivesTheLength) {
  char tmpl[] = "/tmp/mpa_info_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, mp3 = dir + "/low_mono_vbr.mp3";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=22050' "
                         "-f lavfi -i 'anoisesrc=r=22050:a=0.3' -filter_complex amix=inputs=2 -t 10.06 -ac 1 "
                         "-c:a libmp3lame -q:a 4 '" + mp3 + "'").c_str()),
            0);
  std::vector<uint8_t> bytes;
  {
    FILE* f = std::fopen(mp3.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  parsed_t p = parse_file(mt::put_file("low_mono_vbr.mp3", bytes));
  ASSERT_EQ(p.parse, 1);
  EXPECT_EQ(p.info.vbr_kind, MPA_VBR_XING);
  EXPECT_STREQ(p.mo.rate_mode, "VBR");
  EXPECT_EQ(p.mo.duration, 10);
}

TEST(MpaInfo, FirstFrameSearch) {
  auto bytes = mt::read_fixture("cbr128_plain.mp3");  // no tags, first frame at 0, 417/418-byte frames
  mpa_stream_info_t h{};
  ASSERT_EQ(mpa_frame_header(bytes.data(), &h), 1);
  size_t frame = 4 + h.frame_length;
  struct row_t {
    const char* name;
    std::vector<uint8_t> file;
    int open;
    int64_t first;
  };
  // A false sync (a header whose next frame does not match) in junk before the audio.
  std::vector<uint8_t> junk = {1, 2, 3, 0xFF, 0xFB, 0x90, 0x00, 9, 9, 9, 9};
  junk.resize(700, 0x33);
  std::vector<uint8_t> false_sync = junk;
  false_sync.insert(false_sync.end(), bytes.begin(), bytes.end());
  // An ID3v2 tag followed by zero padding outside the tag.
  std::vector<uint8_t> padded = mt::id3v2_tag(3, mt::id3v2_frame(3, "TIT2", mt::text_body(0, "x")));
  size_t tag_len = padded.size();
  padded.insert(padded.end(), 300, 0);
  padded.insert(padded.end(), bytes.begin(), bytes.end());
  // A single frame: its next frame would lie past the end, no VBR tag.
  std::vector<uint8_t> single(bytes.begin(), bytes.begin() + static_cast<long>(frame));
  // Nothing that looks like audio.
  std::vector<uint8_t> nothing(30000, 0x20);
  // A leading "Info" frame (the constant-rate form of the "Xing" frame) whose
  // next frame is damaged: neither the next frame nor a "Xing" or "VBRI" tag
  // vouches for it, so the search goes on to the frame after the damage.
  auto tagged = mt::read_fixture("cbr128_info_tags.mp3");
  size_t info_at = 0;
  {
    mt::opened_t probe(mt::put_file("info_probe.mp3", tagged), 64);
    ASSERT_EQ(mpa_info_open(&probe.mo), 1);
    info_at = static_cast<size_t>(static_cast<const mpa_stream_info_t*>(probe.mo.priv)->first_frame);
    mpa_info_close(&probe.mo);
  }
  ASSERT_EQ(0, std::memcmp(tagged.data() + info_at + 36, "Info", 4));
  mpa_stream_info_t fh{};
  ASSERT_EQ(mpa_frame_header(tagged.data() + info_at, &fh), 1);
  size_t damaged = info_at + 4 + fh.frame_length;
  ASSERT_EQ(mpa_frame_header(tagged.data() + damaged, &fh), 1);
  size_t after = damaged + 4 + fh.frame_length;
  tagged[damaged + 1] = 0;
  const row_t rows[] = {
      {"false_sync.mp3", false_sync, 1, 700},
      {"padded.mp3", padded, 1, static_cast<int64_t>(tag_len + 300)},
      {"single.mp3", single, MPA_ERR_NO_FRAME, -1},
      {"nothing.mp3", nothing, MPA_ERR_NO_FRAME, -1},
      {"info_damaged.mp3", tagged, 1, -2},
  };
  for (const row_t& r : rows) {
    mt::opened_t f(mt::put_file(r.name, r.file), 64);
    EXPECT_EQ(mpa_info_open(&f.mo), r.open) << r.name;
    if (r.open == 1) {
      const auto* s = static_cast<const mpa_stream_info_t*>(f.mo.priv);
      if (r.first == -2) {
        // Somewhere after the damaged frame's start, not on the "Info" frame.
        EXPECT_GT(s->first_frame, damaged) << r.name;
        EXPECT_LE(s->first_frame, after) << r.name;
      } else {
        EXPECT_EQ(static_cast<int64_t>(s->first_frame), r.first) << r.name;
        EXPECT_EQ(s->audio_bytes, r.file.size() - static_cast<size_t>(r.first)) << r.name;
      }
    }
    mpa_info_close(&f.mo);
  }
}

// Variable-rate streams made here by lame, whose "Xing" header sits after
// side information of every length (and, with a CRC, where lame puts it: the
// CRC word counts into the side information). The duration is the header's
// frame count, as ffprobe reports it, for every form.
TEST(MpaInfo, XingDurationAgreesWithFfprobe) {
  struct row_t {
    const char* name;
    int rate, channels;
    const char* lame;
  };
  const row_t rows[] = {
      {"x_44k_stereo.mp3", 44100, 2, "-V 6 -m s"},   {"x_44k_mono.mp3", 44100, 1, "-V 6 -m m"},
      {"x_48k_crc.mp3", 48000, 2, "-V 2 -m j -p"},   {"x_32k_mono_crc.mp3", 32000, 1, "-V 4 -m m -p"},
      {"x_22k_joint.mp3", 22050, 2, "-V 7 -m j"},    {"x_22k_mono.mp3", 22050, 1, "-V 7 -m m"},
      {"x_16k_mono_crc.mp3", 16000, 1, "-V 5 -m m -p"}, {"x_8k_mono.mp3", 8000, 1, "-V 8 -m m"},
  };
  char tmpl[] = "/tmp/mpa_info_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string wav = dir + "/in.wav", mp3 = dir + "/" + r.name;
    // Loud noise, then near silence: the rate varies, so the first frame's
    // rate does not give the duration.
    ASSERT_EQ(std::system(("sox -R -n -r " + std::to_string(r.rate) + " -c " + std::to_string(r.channels) +
                           " -b 16 '" + dir + "/a.wav' synth 3.1 whitenoise vol 0.8 2>/dev/null && sox -R -n -r " +
                           std::to_string(r.rate) + " -c " + std::to_string(r.channels) + " -b 16 '" + dir +
                           "/b.wav' synth 4.3 sine 300 vol 0.01 2>/dev/null && sox '" + dir + "/a.wav' '" + dir +
                           "/b.wav' '" + wav + "' && lame --quiet " + r.lame + " '" + wav + "' '" + mp3 + "'")
                              .c_str()),
              0);
    FILE* pipe = popen(("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mp3 + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    double want = 0;
    EXPECT_EQ(std::fscanf(pipe, "%lf", &want), 1);
    pclose(pipe);
    std::vector<uint8_t> bytes;
    {
      FILE* f = std::fopen(mp3.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
      std::fclose(f);
    }
    mt::put_file(r.name, bytes);
    parsed_t p = parse_file(mt::dev_path(r.name));
    ASSERT_EQ(p.parse, 1);
    EXPECT_EQ(p.info.vbr_kind, MPA_VBR_XING);
    EXPECT_STREQ(p.mo.rate_mode, "VBR");
    EXPECT_NEAR(want, 7.4, 0.2);
    EXPECT_EQ(p.mo.duration, static_cast<int32_t>(want));
    EXPECT_EQ(p.info.duration_ms, static_cast<uint32_t>(want) * 1000u);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}
