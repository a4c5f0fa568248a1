// WAV, FLAC, AC-3, raw H.264 and Ogg information and readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

#include "core/hdd.hpp"
#include "media/info/flac_info.hpp"
#include "media/info/ogg_info.hpp"
#include "media/info/small_info.hpp"
#include "media/readers/readers.hpp"
#include "media_test_util.hpp"

namespace {

template <typename Open, typename Parse, typename Close>
media_object_t run_parser(const std::string& name, int type, Open open, Parse parse, Close close, int* result,
                          int flags = MINFO_ALL) {
  mt::opened_t f(mt::dev_path(name), type);
  EXPECT_TRUE(f.ok()) << name;
  int r = open(&f.mo);
  if (r >= 0) r = parse(&f.mo, flags);
  *result = r;
  media_object_t copy = f.mo;
  close(&f.mo);
  copy.priv = nullptr;
  return copy;
}

double probe_duration(const std::string& name) { return std::stod(mt::probe(name)["format.duration"]); }

// One Ogg page (checksum left 0: the parsers do not check it).
std::vector<uint8_t> ogg_page(uint64_t granule, uint32_t serial, uint32_t seq, const std::vector<std::vector<uint8_t>>& packets,
                              uint8_t flags = 0) {
  std::vector<uint8_t> table, body;
  for (const auto& p : packets) {
    size_t n = p.size();
    while (n >= 255) {
      table.push_back(255);
      n -= 255;
    }
    table.push_back(static_cast<uint8_t>(n));
    body.insert(body.end(), p.begin(), p.end());
  }
  std::vector<uint8_t> v = {'O', 'g', 'g', 'S', 0, flags};
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(granule >> (8 * i)));
  for (uint32_t x : {serial, seq, 0u})
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  v.push_back(static_cast<uint8_t>(table.size()));
  v.insert(v.end(), table.begin(), table.end());
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

std::vector<uint8_t> vorbis_id(uint32_t rate, uint8_t channels, int32_t max, int32_t nom, int32_t min) {
  std::vector<uint8_t> v = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, channels};
  for (uint32_t x : {rate, static_cast<uint32_t>(max), static_cast<uint32_t>(nom), static_cast<uint32_t>(min)})
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  v.push_back(0xB8);
  v.push_back(1);
  return v;
}

std::vector<uint8_t> le32(uint32_t x) {
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 24)};
}

std::vector<uint8_t> vorbis_comments(const std::vector<std::string>& comments) {
  std::vector<uint8_t> v = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  auto add = [&](const std::string& s) {
    auto n = le32(static_cast<uint32_t>(s.size()));
    v.insert(v.end(), n.begin(), n.end());
    v.insert(v.end(), s.begin(), s.end());
  };
  add("vendor");
  auto c = le32(static_cast<uint32_t>(comments.size()));
  v.insert(v.end(), c.begin(), c.end());
  for (const auto& s : comments) add(s);
  v.push_back(1);
  return v;
}

void append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); }

}  // namespace

TEST(WavInfo, AgreesWithFfprobe) {
  struct row_t {
    const char* name;
    const char* codec;
  };
  for (const row_t& r : {row_t{"pcm16_st44.wav", "PCM"}, row_t{"pcm8_mono8k.wav", "PCM"},
                         row_t{"wav_chunks.wav", "PCM"}, row_t{"riff_mp3.wav", "MP3"}}) {
    SCOPED_TRACE(r.name);
    auto pr = mt::probe(r.name);
    int res;
    media_object_t mo = run_parser(r.name, 66, wav_info_open, wav_info_parse, wav_info_close, &res);
    EXPECT_EQ(res, 0);
    EXPECT_STREQ(mo.audio_codec, r.codec);
    EXPECT_EQ(mo.sample_rate, std::stoi(pr["streams.stream.0.sample_rate"]));
    EXPECT_EQ(mo.channels, std::stoi(pr["streams.stream.0.channels"]));
    EXPECT_EQ(mo.duration, static_cast<int>(std::floor(probe_duration(r.name))));
    EXPECT_STREQ(mo.rate_mode, "CBR");
    if (std::string(r.codec) == "PCM") {
      EXPECT_EQ(mo.bit_rate, std::stoi(pr["streams.stream.0.bit_rate"]));
    }
  }
  // Not a WAVE file: a packed result word (negative), as is a file of 5 bytes.
  mt::put_file("notwave.wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ', 0, 0, 0, 0});
  mt::put_file("short.wav", {'R', 'I', 'F', 'F', 0});
  int res;
  run_parser("notwave.wav", 66, wav_info_open, wav_info_parse, wav_info_close, &res);
  EXPECT_LT(res, 0);
  run_parser("short.wav", 66, wav_info_open, wav_info_parse, wav_info_close, &res);
  EXPECT_LT(res, 0);
}

// Files as writers leave them: a chunk of odd size is followed by a pad byte,
// and a WAV written to a pipe gives its data chunk the size 0xFFFFFFFF.
TEST(WavInfo, PaddedChunksAndUnfinishedData) {
  const std::string hdd = mt::device_root() + "/hdd/";
  const std::string tone = "-v error -f lavfi -i sine=frequency=440:duration=2.5 -ac 2 -ar 44100 -c:a pcm_s16le -f wav";
  ASSERT_EQ(std::system(("ffmpeg -y " + tone + " '" + hdd + "tone.wav'").c_str()), 0);
  ASSERT_EQ(std::system(("ffmpeg " + tone + " - > '" + hdd + "piped.wav'").c_str()), 0);
  std::ifstream in(hdd + "tone.wav", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t data = 12;
  while (data + 4 <= bytes.size() && std::memcmp(bytes.data() + data, "data", 4) != 0) ++data;
  ASSERT_LT(data + 4, bytes.size());
  const std::vector<uint8_t> odd = {'n', 'o', 't', 'e', 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0};
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(data), odd.begin(), odd.end());
  mt::put_file("odd_chunk.wav", bytes);
  for (const char* name : {"tone.wav", "odd_chunk.wav", "piped.wav"}) {
    SCOPED_TRACE(name);
    int res;
    media_object_t mo = run_parser(name, 66, wav_info_open, wav_info_parse, wav_info_close, &res);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(mo.duration, 2);
    EXPECT_EQ(mo.bit_rate, 1411200);
  }
}

// A format chunk cut short: inside its first 16 bytes the parse fails with
// -1901; after them (inside the sub-format ffmpeg writes above 48 kHz) the
// 16 bytes are read and the walk ends there, with no data.
TEST(WavInfo, FormatChunksCutShort) {
  const std::string hdd = mt::device_root() + "/hdd/";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=96000 -t 0.5 -ac 2 "
                         "-c:a pcm_s16le '" + hdd + "wide.wav'").c_str()),
            0);
  std::ifstream in(hdd + "wide.wav", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 64u);
  ASSERT_EQ(std::memcmp(bytes.data() + 12, "fmt ", 4), 0) << "ffmpeg's format chunk first";
  ASSERT_EQ(bytes[16], 40) << "ffmpeg's extensible format chunk of 40 bytes";
  ASSERT_EQ(bytes[20] | bytes[21] << 8, 0xFFFE);
  struct cut_t {
    size_t fmt_bytes;  // of the chunk's 40
    int result;
  };
  for (const cut_t c : {cut_t{10, -1901}, cut_t{16, 0}, cut_t{30, 0}, cut_t{39, 0}}) {
    SCOPED_TRACE(c.fmt_bytes);
    mt::put_file("cut_fmt.wav", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20 + static_cast<long>(c.fmt_bytes)));
    int res;
    media_object_t mo = run_parser("cut_fmt.wav", 66, wav_info_open, wav_info_parse, wav_info_close, &res);
    EXPECT_EQ(res, c.result);
    if (c.result == 0) {
      EXPECT_EQ(mo.sample_rate, 96000);
      EXPECT_EQ(mo.channels, 2);
      EXPECT_EQ(mo.duration, 0);
    }
  }
}

// MPEG audio inside a WAV (ffmpeg's "-f wav" with an MP3 or MP2 encoder) is
// no PCM: the reader refuses it as an unsupported codec instead of handing
// the frames on as samples.
TEST(WavReader, MpegAudioInsideAWavIsRefused) {
  const std::string hdd = mt::device_root() + "/hdd/";
  for (const char* codec : {"libmp3lame -b:a 128k", "mp2 -b:a 192k"}) {
    SCOPED_TRACE(codec);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 "
                           "-c:a " + std::string(codec) + " -f wav '" + hdd + "mpeg_in.wav'").c_str()),
              0);
    media_object_t mo{};
    snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path("mpeg_in.wav").c_str());
    EXPECT_EQ(wav_reader_open(&mo, 512, nullptr), MINFO_ERR_CODEC);
    wav_reader_close(&mo);
  }
}

TEST(WavReader, PiecesAreTheDataChunkAndStopAtItsEnd) {
  // A data chunk followed by another chunk.
  auto bytes = mt::read_fixture("wav_chunks.wav");
  size_t data = 0;
  for (size_t i = 12; i + 8 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, "data", 4) == 0) {
      data = i;
      break;
    }
  ASSERT_GT(data, 0u);
  uint32_t size = bytes[data + 4] | bytes[data + 5] << 8 | bytes[data + 6] << 16 | uint32_t(bytes[data + 7]) << 24;
  bytes.resize(data + 8 + size);
  append(bytes, {'j', 'u', 'n', 'k', 4, 0, 0, 0, 9, 9, 9, 9});
  mt::put_file("trailing.wav", bytes);
  media_object_t mo{};
  snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path("trailing.wav").c_str());
  ASSERT_EQ(wav_reader_open(&mo, 512, nullptr), 0);
  EXPECT_EQ(engine_audio_fmt.kind, AKIND_PCM);
  EXPECT_EQ(engine_audio_fmt.bytes_per_sec, 44100 * 4);
  std::vector<uint8_t> out;
  mt::buffer_t b(50000);  // smaller than a piece: never more than it holds
  std::vector<int32_t> times;
  for (int i = 0; i < 100; ++i) {
    b.reset();
    int kind = -1;
    int r = wav_reader_read(&mo, &b.d, &kind);
    if (r == READER_END) break;
    ASSERT_EQ(r, READER_OK);
    EXPECT_EQ(kind, READER_KIND_AUDIO);
    EXPECT_LE(b.d.length, 50000u);
    EXPECT_EQ(b.d.length % 4, 0u);
    EXPECT_EQ(b.d.sample_rate, 44100);
    times.push_back(b.d.time_ms);
    out.insert(out.end(), b.mem, b.mem + b.d.length);
  }
  ASSERT_EQ(out.size(), size);
  EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + data + 8, size));
  EXPECT_EQ(times[1], static_cast<int32_t>(49996 * 1000.0 / 176400));
  // A seek to 2,500 ms lands at the 2-second position (whole seconds only).
  uint32_t t = 300;
  EXPECT_EQ(wav_reader_seek(&mo, &t), 1);
  EXPECT_EQ(lseek(hdd_slot_fd(mo.handle), 0, SEEK_CUR), static_cast<off_t>(data + 8));
  wav_reader_close(&mo);

  media_object_t m8{};
  snprintf(m8.path, sizeof(m8.path), "%s", mt::dev_path("pcm8_mono8k.wav").c_str());
  ASSERT_EQ(wav_reader_open(&m8, 512, nullptr), 0);
  uint32_t t2 = 2500;
  EXPECT_EQ(wav_reader_seek(&m8, &t2), 1);
  EXPECT_EQ(t2, 2500u);
  EXPECT_EQ(lseek(hdd_slot_fd(m8.handle), 0, SEEK_CUR), static_cast<off_t>(44 + 2 * 8000));
  wav_reader_close(&m8);
}

TEST(FlacInfo, StreamInformationAndComments) {
  int res;
  media_object_t mo = run_parser("flac_tags.flac", 73, flac_info_open, flac_info_parse, flac_info_close, &res);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(mo.audio_format, FORMAT_FLAC);
  EXPECT_STREQ(mo.audio_codec, "FLAC");
  EXPECT_EQ(mo.channels, 2);
  EXPECT_EQ(mo.sample_rate, 44100);
  EXPECT_EQ(mo.bits_per_sample, 16);
  EXPECT_EQ(mo.duration, 3);
  EXPECT_EQ(mo.bit_rate, static_cast<int32_t>(mo.file_size / 3 * 8));
  // The comments, whatever the case of their names.
  mt::opened_t f(mt::dev_path("flac_tags.flac"), 73);
  ASSERT_EQ(flac_info_open(&f.mo), 0);
  ASSERT_EQ(flac_info_parse(&f.mo, MINFO_ALL), 0);
  const auto* rec = static_cast<const flac_info_t*>(f.mo.priv);
  EXPECT_STREQ(rec->artist, "Flac Artist");
  EXPECT_STREQ(rec->title, "Flac Title");
  EXPECT_STREQ(rec->album, "Flac Album");
  EXPECT_STREQ(rec->genre, "Jazz");
  EXPECT_EQ(rec->total_samples, 3u * 44100u);
  flac_info_close(&f.mo);
  // Without a comment block the parse still succeeds.
  mo = run_parser("flac_notags.flac", 73, flac_info_open, flac_info_parse, flac_info_close, &res);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(mo.channels, 1);
  EXPECT_EQ(mo.duration, 2);
  // Not a FLAC file.
  mt::put_file("bad.flac", std::vector<uint8_t>(100, 7));
  run_parser("bad.flac", 73, flac_info_open, flac_info_parse, flac_info_close, &res);
  EXPECT_LT(res, 0);
}

// Values as long as their field or longer are cut before the field's last
// byte, which stays 0, and never inside a character.
TEST(FlacInfo, LongCommentsAreCutWholeCharactersTerminated) {
  const std::string hdd = mt::device_root() + "/hdd/";
  std::string e_acute;
  for (int i = 0; i < 40; ++i) e_acute += "\xc3\xa9";  // 80 bytes of two-byte characters
  ASSERT_EQ(std::system(("sox -n -r 8000 -c 1 -b 16 '" + hdd + "long.wav' synth 0.5 sine 300 2>/dev/null && "
                         "flac -s -f -T \"ARTIST=$(printf '" + e_acute + "')\" -T \"TITLE=" + std::string(62, 't') +
                         "\" -o '" + hdd + "long_tags.flac' '" + hdd + "long.wav'").c_str()),
            0);
  mt::opened_t f(mt::dev_path("long_tags.flac"), 73);
  ASSERT_EQ(flac_info_open(&f.mo), 0);
  ASSERT_EQ(flac_info_parse(&f.mo, MINFO_ALL), 0);
  const auto* rec = static_cast<const flac_info_t*>(f.mo.priv);
  EXPECT_EQ(std::strlen(rec->artist), 60u);
  EXPECT_EQ(std::string(rec->title), std::string(61, 't'));
  flac_info_close(&f.mo);
}

// Encoders writing to a pipe cannot go back to the stream information, whose
// total stays 0 ("unknown"): the length comes from the last frame header
// (ffmpeg's and flac's, both of fixed block size).
TEST(FlacInfo, AStreamWrittenToAPipeHasItsLength) {
  const std::string hdd = mt::device_root() + "/hdd/";
  struct Case {
    const char* name;
    const char* make;
    int seconds;
    int rate;
  } cases[] = {
      {"pipe_ffmpeg.flac", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100 -t 3.2 -ac 1 -f flac - >", 3, 44100},
      {"pipe_ffmpeg_long.flac", "ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000 -t 75.9 -ac 2 -f flac - >", 75, 48000},
      {"pipe_flac.flac",
       "sox -n -r 22050 -c 2 -b 16 -t raw - synth 12.4 sine 300 | flac -s -f --force-raw-format --endian=little "
       "--sign=signed --channels=2 --bps=16 --sample-rate=22050 - -c 2>/dev/null >",
       12, 22050},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system((std::string(c.make) + " '" + hdd + c.name + "'").c_str()), 0);
    mt::opened_t f(mt::dev_path(c.name), 73);
    ASSERT_EQ(flac_info_open(&f.mo), 0);
    ASSERT_EQ(flac_info_parse(&f.mo, MINFO_STREAM), 0);
    const auto* rec = static_cast<const flac_info_t*>(f.mo.priv);
    EXPECT_EQ(rec->total_samples, 0u) << "not a stream without its total";
    EXPECT_EQ(f.mo.sample_rate, c.rate);
    EXPECT_EQ(f.mo.duration, c.seconds);
    EXPECT_GT(f.mo.bit_rate, 0);
    flac_info_close(&f.mo);
  }
}

// Frames of noise in blocks of 16,384 samples exceed 65,535 bytes: the frame
// sizes of the stream information keep all 24 bits.
TEST(FlacInfo, FrameSizesAboveSixteenBits) {
  const std::string hdd = mt::device_root() + "/hdd/";
  std::vector<uint8_t> raw(400000);
  std::mt19937 rng(71);
  for (auto& x : raw) x = static_cast<uint8_t>(rng());
  mt::put_file("noise.raw", raw);
  ASSERT_EQ(std::system(("flac -s -f --lax -b 16384 --force-raw-format --endian=little --sign=signed --channels=2 "
                         "--bps=16 --sample-rate=44100 -o '" + hdd + "noise.flac' '" + hdd + "noise.raw'").c_str()),
            0);
  std::ifstream in(hdd + "noise.flac", std::ios::binary);
  std::vector<uint8_t> head(18);
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(head.data()), 18));
  const uint32_t max_frame = uint32_t(head[15]) << 16 | uint32_t(head[16]) << 8 | head[17];
  ASSERT_GT(max_frame, 0xFFFFu);
  mt::opened_t f(mt::dev_path("noise.flac"), 73);
  ASSERT_EQ(flac_info_open(&f.mo), 0);
  ASSERT_EQ(flac_info_parse(&f.mo, MINFO_STREAM), 0);
  const auto* rec = static_cast<const flac_info_t*>(f.mo.priv);
  EXPECT_EQ(rec->max_block, 16384);
  EXPECT_EQ(rec->max_frame, max_frame);
  EXPECT_EQ(rec->total_samples, 100000u);
  flac_info_close(&f.mo);
}

TEST(FlacReader, OpensAndLeavesDecodingToThePlugin) {
  media_object_t mo{};
  snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path("flac_tags.flac").c_str());
  ASSERT_EQ(flac_reader_open(&mo, 512, nullptr), 0);
  EXPECT_EQ(engine_audio_fmt.kind, AKIND_FLAC);
  EXPECT_EQ(engine_audio_fmt.channels, 2);
  EXPECT_EQ(engine_audio_fmt.sample_rate, 44100);
  mt::buffer_t b(64);
  int kind = -1;
  EXPECT_EQ(flac_reader_read(&mo, &b.d, &kind), 0);
  EXPECT_EQ(kind, READER_KIND_AUDIO);
  EXPECT_EQ(b.d.length, 64u);
  flac_reader_close(&mo);
  EXPECT_EQ(flac_reader_open(nullptr, 512, nullptr), -1);
  media_object_t missing{};
  snprintf(missing.path, sizeof(missing.path), "/mnt/hdd/none.flac");
  EXPECT_EQ(flac_reader_open(&missing, 512, nullptr), -2);
  flac_reader_close(&missing);
}

TEST(Ac3AndH264Info, WhatTheFileSays) {
  // AC-3: nothing is read; the summary holds the type alone and the playability
  // check refuses the file for its unknown format.
  int res;
  media_object_t mo = run_parser("ac3_48k.ac3", 216, ac3_info_open, ac3_info_parse, ac3_info_close, &res);
  EXPECT_EQ(res, 1);
  EXPECT_STREQ(mo.audio_codec, "");
  EXPECT_EQ(mo.audio_format, FORMAT_NONE);
  EXPECT_EQ(mo.sample_rate, 0);
  EXPECT_EQ(mo.duration, 0);
  EXPECT_EQ(mo.file_size, 0u);

  mo = run_parser("raw_160x120.264", 212, h264_info_open, h264_info_parse, h264_info_close, &res);
  EXPECT_EQ(res, 1);
  EXPECT_EQ(mo.video_format, FORMAT_H264);
  EXPECT_STREQ(mo.video_codec, "H.264");
  EXPECT_EQ(mo.file_size, std::stoull(mt::probe("raw_160x120.264")["format.size"]));
}

TEST(H264Reader, OpensAndDeliversNothing) {
  media_object_t mo{};
  snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path("raw_160x120.264").c_str());
  ASSERT_EQ(h264_reader_open(&mo, 512, nullptr), 0);
  EXPECT_EQ(mo.video_format, FORMAT_H264);
  mt::buffer_t b(64);
  int kind = 0;
  EXPECT_EQ(h264_reader_read(&mo, &b.d, &kind), 1);
  EXPECT_EQ(kind, READER_KIND_NONE);
  uint32_t t = 5000;
  EXPECT_EQ(h264_reader_seek(&mo, &t), 1);
  h264_reader_close(&mo);
}

TEST(OggInfo, VorbisFilesAgreeWithFfprobeAndExiftool) {
  struct row_t {
    const char* name;
    const char* rate_mode;
    int bit_rate;
    const char* title;
  };
  for (const row_t& r : {row_t{"vorbis_q2.ogg", "VBR", 96000, "Ogg Title"}, row_t{"vorbis_cbr96.ogg", "CBR", 96000, "lower case names"},
                         row_t{"lyrics_ogg.ogg", "VBR", 0, "Unknown"}}) {
    SCOPED_TRACE(r.name);
    auto pr = mt::probe(r.name);
    mt::opened_t f(mt::dev_path(r.name), 65);
    ASSERT_EQ(ogg_info_open(&f.mo), 1);
    ASSERT_EQ(ogg_info_parse(&f.mo, MINFO_ALL), 1);
    EXPECT_EQ(f.mo.sample_rate, std::stoi(pr["streams.stream.0.sample_rate"]));
    EXPECT_EQ(f.mo.channels, std::stoi(pr["streams.stream.0.channels"]));
    EXPECT_EQ(f.mo.duration, static_cast<int>(std::floor(probe_duration(r.name))));
    EXPECT_STREQ(f.mo.audio_codec, "Ogg Vorbis 1");
    EXPECT_EQ(f.mo.audio_format, FORMAT_VORBIS);
    EXPECT_STREQ(f.mo.rate_mode, r.rate_mode);
    if (r.bit_rate) {
      EXPECT_EQ(f.mo.bit_rate, r.bit_rate);
    }
    const auto* ogg = static_cast<const ogg_info_t*>(f.mo.priv);
    EXPECT_EQ(mt::utf8(ogg->title, 31), r.title);
    EXPECT_EQ(ogg->header_pages, 2u);
    ogg_info_close(&f.mo);
  }
  mt::opened_t f(mt::dev_path("vorbis_q2.ogg"), 65);
  ASSERT_EQ(ogg_info_open(&f.mo), 1);
  ASSERT_EQ(ogg_info_parse(&f.mo, MINFO_ALL), 1);
  const auto* ogg = static_cast<const ogg_info_t*>(f.mo.priv);
  auto ex = mt::exif("vorbis_q2.ogg");
  EXPECT_EQ(mt::utf8(ogg->artist, 31), ex["Artist"]);
  EXPECT_EQ(mt::utf8(ogg->album, 31), ex["Album"]);
  EXPECT_EQ(mt::utf8(ogg->genre, 31), ex["Genre"]);
  EXPECT_EQ(mt::utf8(ogg->date, 31), ex["Date"]);
  EXPECT_EQ(mt::utf8(ogg->track, 10), ex["TrackNumber"]);
  ogg_info_close(&f.mo);
}

TEST(OggInfo, HandBuiltStreams) {
  auto id = vorbis_id(44100, 2, 0, 128000, 0);
  auto com = vorbis_comments({"TITLE=Built", "Artist=Maker", "noequals", "COMMENT=x"});
  std::vector<uint8_t> setup = {5, 'v', 'o', 'r', 'b', 'i', 's', 0};
  std::vector<uint8_t> file;
  append(file, ogg_page(0, 7, 0, {id}));
  append(file, ogg_page(0, 7, 1, {com, setup}));
  append(file, ogg_page(4410000, 7, 2, {std::vector<uint8_t>(300, 0x03)}));
  mt::put_file("built.ogg", file);
  {
    mt::opened_t f(mt::dev_path("built.ogg"), 65);
    ASSERT_EQ(ogg_info_open(&f.mo), 1);
    EXPECT_EQ(ogg_info_parse(&f.mo, MINFO_ALL), 1);
    EXPECT_EQ(f.mo.duration, 100);
    EXPECT_STREQ(f.mo.rate_mode, "VBR");
    EXPECT_EQ(f.mo.bit_rate, 128000);
    const auto* ogg = static_cast<const ogg_info_t*>(f.mo.priv);
    EXPECT_EQ(mt::utf8(ogg->title, 31), "Built");
    EXPECT_EQ(mt::utf8(ogg->artist, 31), "Maker");
    EXPECT_EQ(mt::utf8(ogg->album, 31), "Unknown");
    ogg_info_close(&f.mo);
  }
  // Only two header packets before the first data page.
  std::vector<uint8_t> two;
  append(two, ogg_page(0, 7, 0, {id}));
  append(two, ogg_page(0, 7, 1, {com}));
  append(two, ogg_page(1000, 7, 2, {std::vector<uint8_t>(10, 0x03)}));
  mt::put_file("two.ogg", two);
  {
    mt::opened_t f(mt::dev_path("two.ogg"), 65);
    ASSERT_EQ(ogg_info_open(&f.mo), 1);
    EXPECT_EQ(ogg_info_parse(&f.mo, MINFO_ALL), OGG_ERR_FEW_HEADERS);
    ogg_info_close(&f.mo);
  }
  // A setup header spanning several segments whose later segments begin with
  // bytes 3 and 1 is one packet: no false comment or identification header.
  std::vector<uint8_t> long_setup(800, 0x11);
  long_setup[0] = 5;
  long_setup[255] = 3;
  long_setup[510] = 1;
  std::vector<uint8_t> laced;
  append(laced, ogg_page(0, 7, 0, {id}));
  append(laced, ogg_page(0, 7, 1, {com, long_setup}));
  append(laced, ogg_page(44100, 7, 2, {std::vector<uint8_t>(10, 0x03)}));
  mt::put_file("laced.ogg", laced);
  {
    mt::opened_t f(mt::dev_path("laced.ogg"), 65);
    ASSERT_EQ(ogg_info_open(&f.mo), 1);
    EXPECT_EQ(ogg_info_parse(&f.mo, MINFO_ALL), 1);
    EXPECT_EQ(f.mo.duration, 1);
    const auto* ogg = static_cast<const ogg_info_t*>(f.mo.priv);
    EXPECT_EQ(mt::utf8(ogg->title, 31), "Built");
    ogg_info_close(&f.mo);
  }
  // Header pages only: the backward scan stops at the first page.
  std::vector<uint8_t> headers;
  append(headers, ogg_page(0, 7, 0, {id}));
  mt::put_file("headers.ogg", headers);
  {
    mt::opened_t f(mt::dev_path("headers.ogg"), 65);
    ASSERT_EQ(ogg_info_open(&f.mo), 1);
    EXPECT_EQ(ogg_info_parse(&f.mo, MINFO_ALL), OGG_ERR_FEW_HEADERS);
    EXPECT_EQ(f.mo.duration, 0);
    ogg_info_close(&f.mo);
  }
  // No "OggS" in the first 10,240 bytes.
  mt::put_file("noogg.ogg", std::vector<uint8_t>(12000, 0x20));
  mt::opened_t f(mt::dev_path("noogg.ogg"), 65);
  EXPECT_EQ(ogg_info_open(&f.mo), OGG_ERR_NO_OGGS);
  ogg_info_close(&f.mo);
}

// A comment count larger than the comments in the packet: the reader goes on
// into the following bytes and fails with a short read at the end of the file.
TEST(OggInfo, CommentCountBeyondThePacket) {
  auto com = vorbis_comments({"TITLE=Built", "ARTIST=Maker"});
  com[7 + 4 + 6] = 5;  // the count after the vendor text
  std::vector<uint8_t> file;
  append(file, ogg_page(0, 7, 0, {vorbis_id(44100, 2, 0, 128000, 0)}));
  append(file, ogg_page(0, 7, 1, {com, {5, 'v', 'o', 'r', 'b', 'i', 's', 0}}));
  append(file, ogg_page(44100, 7, 2, {std::vector<uint8_t>(10, 0x03)}));
  mt::put_file("count.ogg", file);
  mt::opened_t f(mt::dev_path("count.ogg"), 65);
  ASSERT_EQ(ogg_info_open(&f.mo), 1);
  EXPECT_EQ(ogg_info_parse(&f.mo, MINFO_ALL), OGG_ERR_SHORT);
  // Without the comments the same file reads whole.
  EXPECT_EQ(ogg_info_parse(&f.mo, MINFO_STREAM), 1);
  EXPECT_EQ(f.mo.duration, 1);
  ogg_info_close(&f.mo);
}

// The rate mode and bit rate from the identification header's three rates.
TEST(OggInfo, VorbisRateModes) {
  struct rates_case {
    int32_t max, nom, min;
    const char* mode;
    int32_t bit_rate;
  };
  const rates_case cases[] = {
      {160000, 160000, 160000, "CBR", 160000},
      {0, 128000, 0, "VBR", 128000},
      {256000, 128000, 64000, "VBR", 128000},
      {192000, 0, 0, "VBR", 192000},
      {0, 0, 64000, "VBR", 0},
      // Nothing given: no mode, the bit rate found before stays.
      {0, 0, 0, "", 77000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.max) + "/" + std::to_string(c.nom) + "/" + std::to_string(c.min));
    auto id = vorbis_id(44100, 2, c.max, c.nom, c.min);
    mt::put_file("id.bin", std::vector<uint8_t>(id.begin() + 7, id.end()));
    mt::opened_t f(mt::dev_path("id.bin"), 65);
    ASSERT_TRUE(f.ok());
    f.mo.audio_bit_rate = 77000;
    ogg_info_t ogg{};
    ASSERT_EQ(ogg_info_vorbis_id(&f.mo, &ogg), 1);
    EXPECT_STREQ(f.mo.rate_mode, c.mode);
    EXPECT_EQ(f.mo.audio_bit_rate, c.bit_rate);
    EXPECT_EQ(f.mo.bit_rate, c.bit_rate);
    EXPECT_EQ(f.mo.sample_rate, 44100);
    EXPECT_STREQ(f.mo.channel_mode, "stereo");
    EXPECT_EQ(f.mo.bits_per_sample, 16);
  }
}

TEST(OggReader, WholePagesTimesAndSeek) {
  // Real file: the pages delivered are the file, byte for byte.
  media_object_t mo{};
  snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path("vorbis_q2.ogg").c_str());
  ASSERT_EQ(ogg_reader_open(&mo, 512, nullptr), 0);
  EXPECT_EQ(engine_audio_fmt.kind, AKIND_VORBIS);
  EXPECT_EQ(engine_audio_fmt.channels, 2);
  auto bytes = mt::read_fixture("vorbis_q2.ogg");
  std::vector<uint8_t> out;
  std::vector<std::pair<size_t, int32_t>> pages;  // offset, time
  mt::buffer_t b(70000);
  for (int i = 0; i < 1000; ++i) {
    b.reset();
    int kind = -1;
    int r = ogg_reader_read(&mo, &b.d, &kind);
    if (r == READER_END) break;
    ASSERT_EQ(r, READER_OK);
    pages.emplace_back(out.size(), b.d.time_ms);
    out.insert(out.end(), b.mem, b.mem + b.d.length);
  }
  ASSERT_EQ(out, bytes);
  EXPECT_EQ(pages.back().second, 3000);
  // Seek into the first 256 KiB: from the first audio page to the first page at or after the time.
  uint32_t t = 1200;
  ASSERT_EQ(ogg_reader_seek(&mo, &t), 1);
  EXPECT_GE(t, 1200u);
  off_t pos = lseek(hdd_slot_fd(mo.handle), 0, SEEK_CUR);
  size_t k = 0;
  while (k < pages.size() && pages[k].first != static_cast<size_t>(pos)) ++k;
  ASSERT_LT(k, pages.size());
  EXPECT_EQ(pages[k].second, static_cast<int32_t>(t));
  EXPECT_LT(pages[k - 1].second, 1200);
  // Beyond the end: -1 and the position is kept.
  uint32_t far = 9000;
  EXPECT_EQ(ogg_reader_seek(&mo, &far), -1);
  EXPECT_EQ(lseek(hdd_slot_fd(mo.handle), 0, SEEK_CUR), pos);
  ogg_reader_close(&mo);

  // A page of 255 segments of 255 bytes is delivered whole; a smaller buffer
  // receives nothing of it and the next page follows.
  std::vector<std::vector<uint8_t>> big;
  for (int i = 0; i < 254; ++i) big.push_back(std::vector<uint8_t>(255, static_cast<uint8_t>(i)));
  auto id = vorbis_id(44100, 1, 0, 64000, 0);
  std::vector<uint8_t> file;
  append(file, ogg_page(0, 9, 0, {id}));
  append(file, ogg_page(0, 9, 1, {vorbis_comments({}), {5, 'v', 'o', 'r', 'b', 'i', 's'}}));
  std::vector<uint8_t> page = ogg_page(44100, 9, 2, {});
  // Hand-lace 255 segments of 255 bytes (a packet continued on the next page).
  page[26] = 255;
  page.insert(page.end(), 255, 255);
  page.insert(page.end(), 255 * 255, 0x42);
  append(file, page);
  append(file, ogg_page(88200, 9, 3, {std::vector<uint8_t>(20, 0x43)}));
  mt::put_file("bigpage.ogg", file);
  media_object_t m2{};
  snprintf(m2.path, sizeof(m2.path), "%s", mt::dev_path("bigpage.ogg").c_str());
  ASSERT_EQ(ogg_reader_open(&m2, 512, nullptr), 0);
  int kind;
  for (int i = 0; i < 2; ++i) {
    b.reset();
    ASSERT_EQ(ogg_reader_read(&m2, &b.d, &kind), READER_OK);
  }
  b.reset();
  ASSERT_EQ(ogg_reader_read(&m2, &b.d, &kind), READER_OK);
  EXPECT_EQ(b.d.length, 27u + 255u + 65025u);
  EXPECT_EQ(b.d.time_ms, 1000);
  ogg_reader_close(&m2);
  ASSERT_EQ(ogg_reader_open(&m2, 512, nullptr), 0);
  mt::buffer_t small(4000);
  for (int i = 0; i < 2; ++i) {
    small.reset();
    ASSERT_EQ(ogg_reader_read(&m2, &small.d, &kind), READER_OK);
  }
  small.reset();
  ASSERT_EQ(ogg_reader_read(&m2, &small.d, &kind), READER_OK);
  EXPECT_EQ(kind, READER_KIND_NONE);
  EXPECT_EQ(small.d.length, 0u);
  small.reset();
  ASSERT_EQ(ogg_reader_read(&m2, &small.d, &kind), READER_OK);
  EXPECT_EQ(kind, READER_KIND_AUDIO);
  EXPECT_EQ(small.d.time_ms, 2000);
  small.reset();
  EXPECT_EQ(ogg_reader_read(&m2, &small.d, &kind), READER_END);
  ogg_reader_close(&m2);
}

// A stream whose pages give it no length cannot be sought: the estimate
// would divide by 0. The seek fails and the reading goes on where it was.
TEST(OggReader, AStreamWithoutALengthIsNotSought) {
  auto id = vorbis_id(44100, 1, 0, 64000, 0);
  std::vector<uint8_t> file;
  append(file, ogg_page(0, 9, 0, {id}));
  append(file, ogg_page(0, 9, 1, {vorbis_comments({}), {5, 'v', 'o', 'r', 'b', 'i', 's'}}));
  append(file, ogg_page(0, 9, 2, {std::vector<uint8_t>(40, 0x41)}));
  mt::put_file("nolength.ogg", file);
  media_object_t mo{};
  snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path("nolength.ogg").c_str());
  ASSERT_EQ(ogg_reader_open(&mo, 512, nullptr), 0);
  ASSERT_EQ(mo.duration, 0);
  uint32_t t = 500;
  EXPECT_EQ(ogg_reader_seek(&mo, &t), -1);
  mt::buffer_t b(4000);
  int kind = 0;
  EXPECT_EQ(ogg_reader_read(&mo, &b.d, &kind), READER_OK);
  ogg_reader_close(&mo);
}

TEST(OggReader, SeekPassesOverPagesWithoutATime) {
  // The page after the one at 1 s ends no packet (granule position -1): the
  // seek to 1.5 s goes on to the page at 2 s.
  auto id = vorbis_id(44100, 1, 0, 64000, 0);
  std::vector<uint8_t> file;
  append(file, ogg_page(0, 9, 0, {id}));
  append(file, ogg_page(0, 9, 1, {vorbis_comments({}), {5, 'v', 'o', 'r', 'b', 'i', 's'}}));
  append(file, ogg_page(44100, 9, 2, {std::vector<uint8_t>(40, 0x41)}));
  append(file, ogg_page(~uint64_t{0}, 9, 3, {std::vector<uint8_t>(40, 0x42)}));
  append(file, ogg_page(88200, 9, 4, {std::vector<uint8_t>(40, 0x43)}));
  append(file, ogg_page(132300, 9, 5, {std::vector<uint8_t>(40, 0x44)}));
  mt::put_file("nogranule.ogg", file);
  media_object_t mo{};
  snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path("nogranule.ogg").c_str());
  ASSERT_EQ(ogg_reader_open(&mo, 512, nullptr), 0);
  ASSERT_GT(mo.duration, 0);
  // Read in turn: the header pages (granule 0) at 0, the page without a
  // time at the time of the page before it.
  const int32_t want_ms[] = {0, 0, 1000, 1000, 2000, 3000};
  const int32_t want_sec[] = {0, 0, 1, 1, 2, 3};
  mt::buffer_t b(4000);
  for (size_t i = 0; i < std::size(want_ms); ++i) {
    SCOPED_TRACE(i);
    b.reset();
    int kind = -1;
    ASSERT_EQ(ogg_reader_read(&mo, &b.d, &kind), READER_OK);
    EXPECT_EQ(kind, READER_KIND_AUDIO);
    EXPECT_EQ(b.d.time_ms, want_ms[i]);
    EXPECT_EQ(b.d.sec, want_sec[i]);
  }
  b.reset();
  int kind = -1;
  EXPECT_EQ(ogg_reader_read(&mo, &b.d, &kind), READER_END);
  uint32_t t = 1500;
  ASSERT_EQ(ogg_reader_seek(&mo, &t), 1);
  EXPECT_EQ(t, 2000u);
  // The header pages read again after the jump (as the engine hands them to
  // the decoder ahead of the landing page) carry their own time, 0.
  ASSERT_GE(hdd_lseek(mo.handle, 0, SEEK_SET), 0);
  reader_ring_empty();
  for (int i = 0; i < 2; ++i) {
    b.reset();
    ASSERT_EQ(ogg_reader_read(&mo, &b.d, &kind), READER_OK);
    EXPECT_EQ(b.d.time_ms, 0) << "header page " << i;
    EXPECT_EQ(b.d.sec, 0);
  }
  ogg_reader_close(&mo);
}

// Damage between pages (a junk prefix, a torn page, bytes that almost spell a
// page start) costs only the damaged bytes: every whole page still comes out.
TEST(OggReader, PassesOverDamageToTheNextPage) {
  auto id = vorbis_id(44100, 1, 0, 64000, 0);
  std::vector<std::vector<uint8_t>> pages = {
      ogg_page(0, 7, 0, {id}),
      ogg_page(0, 7, 1, {vorbis_comments({}), {5, 'v', 'o', 'r', 'b', 'i', 's'}}),
      ogg_page(44100, 7, 2, {std::vector<uint8_t>(300, 0x41)}),
      ogg_page(88200, 7, 3, {std::vector<uint8_t>(40, 0x42)}),
      ogg_page(132300, 7, 4, {std::vector<uint8_t>(70, 0x43)}),
  };
  std::vector<uint8_t> file;
  append(file, pages[0]);
  append(file, pages[1]);
  std::vector<uint8_t> torn(pages[2].begin(), pages[2].begin() + 79);  // a page cut short
  const char junk[] = "OggOgOggXOgg\x01OggSx";                        // near misses and a bad header
  append(file, pages[2]);
  append(file, torn);
  file.insert(file.end(), junk, junk + sizeof junk - 1);
  file.insert(file.end(), 5000, 'O');
  append(file, pages[3]);
  file.insert(file.end(), {'O', 'g', 'g'});
  append(file, pages[4]);
  mt::put_file("damaged.ogg", file);
  media_object_t mo{};
  snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path("damaged.ogg").c_str());
  ASSERT_EQ(ogg_reader_open(&mo, 512, nullptr), 0);
  mt::buffer_t b(70000);
  std::vector<std::vector<uint8_t>> got;
  for (int i = 0; i < 20; ++i) {
    b.reset();
    int kind = -1;
    int r = ogg_reader_read(&mo, &b.d, &kind);
    if (r == READER_END) break;
    ASSERT_EQ(r, READER_OK);
    got.emplace_back(b.mem, b.mem + b.d.length);
  }
  ogg_reader_close(&mo);
  // The torn page's header is read as a page and takes bytes of the junk that
  // follows; after it the reader finds its way back to pages 3 and 4.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], pages[0]);
  EXPECT_EQ(got[1], pages[1]);
  EXPECT_EQ(got[2], pages[2]);
  EXPECT_EQ(got[got.size() - 2], pages[3]);
  EXPECT_EQ(got.back(), pages[4]);
  EXPECT_EQ(b.d.time_ms, 3000);
}
