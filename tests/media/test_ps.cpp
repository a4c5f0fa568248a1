// MPEG program streams: information and the m2dApi reader against ffprobe
// and ffmpeg's framemd5 on streams ffmpeg makes at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "container_test_util.hpp"
#include "media/demux/m2dApi.hpp"
#include "media/info/minfo.hpp"
#include "media/info/ps_info.hpp"
#include "media/readers/ps_reader.hpp"
#include "media/readers/readers.hpp"
#include "media_test_util.hpp"
#include "tools/testwriter/ps_writer.hpp"

namespace {

const char kVideo1[] = "-f lavfi -i testsrc=size=352x288:rate=25:duration=6 ";
const char kVideo2[] = "-f lavfi -i testsrc=size=720x576:rate=25:duration=6 ";
const char kSine[] = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 ";

class PsFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ct::first_setup()) return;
    const std::string v1 = kVideo1, v2 = kVideo2, a = kSine;
    ASSERT_TRUE(ct::make("mpeg1_mp2.mpg", v1 + a + "-c:v mpeg1video -b:v 1200k -g 12 -c:a mp2 -b:a 192k -f mpeg"));
    ASSERT_TRUE(ct::make("mpeg2_mp2.mpg", v2 + a + "-c:v mpeg2video -b:v 3000k -g 12 -c:a mp2 -b:a 192k -f vob"));
    ASSERT_TRUE(ct::make("mpeg2_ac3.mpg", v1 + a + "-c:v mpeg2video -g 15 -c:a ac3 -b:a 192k -f vob"));
    ASSERT_TRUE(ct::make("mpeg2_lpcm.mpg", v1 + a + "-c:v mpeg2video -g 15 -c:a pcm_s16be -ac 2 -f vob"));
    ASSERT_TRUE(ct::make("elementary.mpg", v1 + "-c:v mpeg1video -g 12 -f mpeg1video"));
    // Streams whose first time stamp lies 20.5 s in.
    ASSERT_TRUE(ct::make("mpeg1_late.mpg", v1 + a +
                                               "-c:v mpeg1video -b:v 1200k -g 12 -c:a mp2 -b:a 192k "
                                               "-output_ts_offset 20 -f mpeg"));
    ASSERT_TRUE(ct::make("mpeg2_late.mpg", v2 + a +
                                               "-c:v mpeg2video -b:v 3000k -g 12 -c:a mp2 -b:a 192k "
                                               "-output_ts_offset 20 -f vob"));
    // Two MPEG audio streams of different tones.
    ASSERT_TRUE(ct::make("two_audio.mpg", v1 + a + "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=6 " +
                                              "-map 0:v -map 1:a -map 2:a -c:v mpeg1video -g 12 -c:a mp2 -b:a 192k "
                                              "-f mpeg"));
  }
};

struct ps_run_t {
  media_object_t mo{};
  int open_result;
  explicit ps_run_t(const std::string& name) {
    snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path(name).c_str());
    mo.type = 14;
    open_result = ps_reader_open(&mo, 512, nullptr);
  }
  ~ps_run_t() { ps_reader_close(&mo); }
  std::vector<ct::chunk_t> read(size_t n = 1u << 30) {
    return ct::read_chunks(&mo, ps_reader_read, PS_READER_CAPACITY, n);
  }
};

// The bytes of a file on the simulated disk.
std::vector<uint8_t> disk_bytes(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of a file's audio stream as ffmpeg copies them out.
std::string audio_md5(const std::string& name, const char* format, int track = 0) {
  std::string out = ct::sh("ffmpeg -nostdin -v error -i '" + ct::host_path(name) + "' -map 0:a:" +
                           std::to_string(track) + " -c copy -f " + format + " - | md5sum");
  return out.substr(0, 32);
}

// Every buffer the reader hands on, in order, to take(kind, buffer).
template <class F>
void read_all(ps_run_t& run, F take) {
  mt::buffer_t b(PS_READER_CAPACITY);
  for (int guard = 0; guard < 100000; ++guard) {
    b.reset();
    int kind = 0;
    if (ps_reader_read(&run.mo, &b.d, &kind) == READER_END) break;
    take(kind, b);
  }
}

// Every audio byte the reader hands on, in order.
std::vector<uint8_t> all_audio(ps_run_t& run) {
  std::vector<uint8_t> bytes;
  read_all(run, [&](int kind, const mt::buffer_t& b) {
    if (kind == READER_KIND_AUDIO) bytes.insert(bytes.end(), b.mem, b.mem + b.d.length);
  });
  return bytes;
}

// One picture the reader handed on, with its bytes.
struct picture_t {
  uint32_t ms;
  bool key;
  std::vector<uint8_t> bytes;
};

// Every picture the reader hands on, in order (the sound passed over).
std::vector<picture_t> all_pictures(ps_run_t& run) {
  std::vector<picture_t> out;
  read_all(run, [&](int kind, const mt::buffer_t& b) {
    if (kind == READER_KIND_VIDEO)
      out.push_back({static_cast<uint32_t>(b.d.time_ms), b.d.key_frame != 0, {b.mem, b.mem + b.d.length}});
  });
  return out;
}

size_t picture_codes(const std::vector<uint8_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < b.size(); ++i) n += !b[i] && !b[i + 1] && b[i + 2] == 1 && !b[i + 3];
  return n;
}

// The pictures against ffmpeg's: as many, at ffprobe's times (within 1 ms)
// with its key flags, together the video stream ffmpeg copies out, and each
// one picture that ends where the next picture's start code begins (the
// sequence and group headers before an intra picture ride at the end of the
// picture before it).
void expect_pictures_of(const std::vector<picture_t>& got, const std::string& name, const std::string& host_path,
                        bool times = true) {
  auto want = ct::probe_packets(name, 0);
  ASSERT_EQ(got.size(), want.size());
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& b = got[i].bytes;
    if (times) {
      EXPECT_NEAR(static_cast<double>(got[i].ms), static_cast<double>(want[i].ms), 1.0);
    }
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(picture_codes(b), 1u);
    if (i > 0) {
      ASSERT_GE(b.size(), 4u);
      EXPECT_TRUE(!b[0] && !b[1] && b[2] == 1 && !b[3]) << "starts with its picture start code";
    }
    joined.insert(joined.end(), b.begin(), b.end());
  }
  const std::string stream = ct::sh("ffmpeg -nostdin -v error -i '" + host_path +
                                    "' -map 0:v:0 -c copy -f mpeg2video - | md5sum");
  EXPECT_EQ(mt::md5(joined.data(), joined.size()), stream.substr(0, 32));
}

// The video packets of an MPEG-1 program stream that carry a time stamp,
// walked by the packets' own lengths: where each packet starts and its stamp
// (the decode stamp when it carries both) in 90 kHz ticks.
struct stamped_packet_t {
  size_t at;
  uint64_t stamp;
};

std::vector<stamped_packet_t> stamped_packets(const std::vector<uint8_t>& d) {
  auto stamp_at = [&](size_t s) {
    return uint64_t{(d[s] >> 1) & 7u} << 30 | uint64_t{d[s + 1]} << 22 | uint64_t{d[s + 2] >> 1} << 15 |
           uint64_t{d[s + 3]} << 7 | uint64_t{d[s + 4]} >> 1;
  };
  std::vector<stamped_packet_t> out;
  for (size_t p = 0; p + 6 <= d.size();) {
    if (d[p] || d[p + 1] || d[p + 2] != 1 || d[p + 3] == 0xB9) break;
    const uint8_t id = d[p + 3];
    if (id == 0xBA) {
      p += 12;
      continue;
    }
    const size_t end = p + 6 + (size_t{d[p + 4]} << 8 | d[p + 5]);
    if (id >= 0xE0 && id <= 0xEF && end <= d.size()) {
      size_t h = p + 6;
      while (h < end && d[h] == 0xFF) ++h;
      if (h < end && (d[h] & 0xC0) == 0x40) h += 2;
      const int form = h + 10 <= end ? d[h] >> 4 : 0;
      if (form == 2 || form == 3) out.push_back({p, stamp_at(form == 3 ? h + 5 : h)});
    }
    p = end;
  }
  return out;
}

// The length an opened stream reports: from its first stamp to the last one,
// which is the first stamp in the last 4 KiB step back from the end that
// holds a stamped packet, in whole ms. The end of the film (its last
// pictures) may lie past that stamp.
uint32_t expected_duration_ms(const std::vector<uint8_t>& d) {
  const std::vector<stamped_packet_t> stamps = stamped_packets(d);
  if (stamps.empty()) return 0;
  for (size_t back = 4096, limit = d.size();; back += 4096) {
    const size_t from = d.size() > back ? d.size() - back : 0;
    for (const stamped_packet_t& s : stamps)
      if (s.at >= from && s.at < limit) return static_cast<uint32_t>((s.stamp - stamps.front().stamp) * 1000 / 90000);
    if (from == 0) return 0;
    limit = from;
  }
}

}  // namespace

TEST_F(PsFiles, InformationAgreesWithFfprobe) {
  struct row_t {
    const char* name;
    const char* video;
    const char* audio;
    int result;
  };
  const row_t rows[] = {{"mpeg1_mp2.mpg", "MPEG1", "MP2", 1}, {"mpeg2_mp2.mpg", "MPEG2", "MP2", MINFO_ERR_CODEC}};
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.name);
    media_brief_video_t b;
    EXPECT_EQ(media_info_brief(&b, mt::dev_path(r.name).c_str(), 0, 0), r.result == 1 ? 0 : r.result);
    EXPECT_STREQ(b.video_codec, r.video);
    EXPECT_STREQ(b.audio_codec, r.audio);
    EXPECT_EQ(std::to_string(b.width), ct::probe_stream(r.name, 0, "width"));
    EXPECT_EQ(std::to_string(b.height), ct::probe_stream(r.name, 0, "height"));
    EXPECT_DOUBLE_EQ(b.frame_rate, 25.0);
    EXPECT_EQ(b.sample_khz, 48);
    EXPECT_EQ(b.audio_kbps, 192u);
    EXPECT_NEAR(b.duration, std::stod(ct::probe_format(r.name, "duration")), 1.0);
    media_summary_t s;
    EXPECT_EQ(media_info_get(&s, mt::dev_path(r.name).c_str()), r.result);
  }
}

TEST_F(PsFiles, ElementaryVideoIsNamedBySize) {
  media_brief_video_t b;
  media_info_brief(&b, mt::dev_path("elementary.mpg").c_str(), 0, 0);
  EXPECT_STREQ(b.video_codec, "MPEG1");
  EXPECT_EQ(b.width, 352);
}

TEST_F(PsFiles, PicturesAndAudioEqualFfmpeg) {
  struct row_t {
    const char* name;
    int audio_kind;
    const char* audio_format;
  };
  const row_t rows[] = {{"mpeg1_mp2.mpg", AKIND_MPA_A, "mp2"},
                        {"mpeg2_mp2.mpg", AKIND_MPA_A, "mp2"},
                        {"mpeg2_ac3.mpg", AKIND_AC3, "ac3"},
                        {"mpeg2_lpcm.mpg", AKIND_PCM, "s16le -c:a pcm_s16le"},
                        {"mpeg1_late.mpg", AKIND_MPA_A, "mp2"},
                        {"mpeg2_late.mpg", AKIND_MPA_A, "mp2"}};
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.name);
    ps_run_t run(r.name);
    ASSERT_EQ(run.open_result, 0);
    EXPECT_EQ(engine_audio_fmt.kind, r.audio_kind);
    EXPECT_EQ(engine_video_cfg.kind, VKIND_MPEG2);
    EXPECT_EQ(engine_audio_fmt.sample_rate, 48000);
    auto all = run.read();
    // The sound starts at the stream's own first audio stamp.
    auto audio = ct::of_kind(all, READER_KIND_AUDIO);
    ASSERT_FALSE(audio.empty());
    EXPECT_NEAR(audio[0].ms, ct::probe_packets(r.name, 1).at(0).ms, 1.0);
    ps_run_t pictures(r.name);
    expect_pictures_of(all_pictures(pictures), r.name, ct::host_path(r.name));
    // Audio pieces: their bytes joined equal the stream ffmpeg copies out.
    ps_run_t again(r.name);
    std::vector<uint8_t> bytes = all_audio(again);
    EXPECT_EQ(mt::md5(bytes.data(), bytes.size()), audio_md5(r.name, r.audio_format));
  }
}

TEST_F(PsFiles, ElementaryStreamPlaysWithoutAudio) {
  ps_run_t run("elementary.mpg");
  ASSERT_EQ(run.open_result, 0);
  EXPECT_EQ(run.mo.audio_track_count, 0);
  // No stamps in the stream: the pictures, not their times.
  expect_pictures_of(all_pictures(run), "elementary.mpg", ct::host_path("elementary.mpg"), false);
}

// The time a seek reaches is the stream's own stamp of the intra picture
// that follows it, near the target counted from the first stamp.
TEST_F(PsFiles, SeekReachesTheTimeOfThePictureThatFollows) {
  for (const char* name : {"mpeg1_late.mpg", "mpeg2_late.mpg", "mpeg1_mp2.mpg"}) {
    SCOPED_TRACE(name);
    auto video = ct::probe_packets(name, 0);
    ps_run_t run(name);
    ASSERT_EQ(run.open_result, 0);
    const int64_t first = video.at(0).ms;
    for (uint32_t target : {2000u, 4500u, 1000u, 300u, 3000u}) {
      SCOPED_TRACE(target);
      uint32_t ms = target;
      ASSERT_EQ(ps_reader_seek(&run.mo, &ms), 0);
      std::vector<ct::chunk_t> next;
      for (int i = 0; i < 50 && next.empty(); ++i) next = ct::of_kind(run.read(1), READER_KIND_VIDEO);
      ASSERT_FALSE(next.empty());
      EXPECT_TRUE(next[0].key);
      EXPECT_EQ(next[0].ms, ms) << "the reached time is the next picture's";
      // An intra picture of the file, at its own time stamp.
      const ct::packet_t* listed = nullptr;
      for (const ct::packet_t& p : video)
        if (p.key && p.md5 == next[0].md5) listed = &p;
      for (const ct::packet_t& p : video)
        if (listed == nullptr && p.ms >= ms) {
          EXPECT_EQ(p.size, next[0].size) << "ffprobe's packet at " << p.ms << " key " << p.key;
          break;
        }
      ASSERT_NE(listed, nullptr);
      EXPECT_NEAR(static_cast<double>(listed->ms), static_cast<double>(ms), 1.0);
      // Within a second of the target (intra pictures come every 480 ms).
      EXPECT_NEAR(static_cast<double>(ms), static_cast<double>(first + target), 1000.0);
    }
    uint32_t past = 7000;
    EXPECT_LT(ps_reader_seek(&run.mo, &past), 0);
  }
}

// Opening measures the film and fills the queues, and says so on standard
// output: duration, bit rate, the distance of intra pictures (or "oo" when
// there are too few), the prefill and how full the queues are.
TEST_F(PsFiles, OpeningTracesItsMeasurementsAndThePrefill) {
  auto video = ct::probe_packets("mpeg1_late.mpg", 0);
  testing::internal::CaptureStdout();
  uint32_t queued = 0;
  int level = 0;
  {
    ps_run_t run("mpeg1_late.mpg");
    EXPECT_EQ(run.open_result, 0);
    level = MP2_getVideoQueueLevel(&queued);
  }
  std::string out = testing::internal::GetCapturedStdout();
  const uint32_t duration = ps_reader_info()->duration_ms;
  // The length runs to the last stamp found stepping back from the end, the
  // stamp of one of the film's pictures: not ffprobe's time of the last
  // picture, which may lie a few pictures later.
  const uint32_t want = expected_duration_ms(disk_bytes(ct::host_path("mpeg1_late.mpg")));
  EXPECT_EQ(duration, want);
  EXPECT_TRUE(std::any_of(video.begin(), video.end(), [&](const ct::packet_t& p) {
    return std::abs(static_cast<double>(p.ms - video.front().ms) - want) <= 1.0;
  })) << want << " ms is a picture's time from the first";
  EXPECT_LE(int64_t{want}, video.back().ms - video.front().ms);
  EXPECT_GT(want, 5000u) << "the six-second film";
  const uint64_t size = std::stoull(ct::sh("stat -c %s '" + ct::host_path("mpeg1_late.mpg") + "'"));
  uint32_t bytes_480 = static_cast<uint32_t>(size * 480 / duration);
  const std::vector<std::string> lines = {
      "\n\rDuration of mpeg file (ms) " + std::to_string(duration),
      "\n\rAverage bitrate of mpeg file (kbps) " + std::to_string(size * 8 / duration),
      "\n\rAverage intra-vop interval (ms) 480",
      "\n\rAverage intra-vop interval (bytes) " + std::to_string(bytes_480),
      "\n\n\rPrefilling buffers..\n\r",
      "\n\rVideo queue pre-loaded (): " + std::to_string(level) + "%",
      "\n\rAudio queue pre-loaded (): "};
  size_t at = 0;
  for (const std::string& line : lines) {
    size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\nin: " << out;
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT_EQ(out.back(), '\n') << "the last line is ended";
  // The six-second film lies wholly in the queues before the first read.
  uint64_t payload = 0;
  for (const ct::packet_t& p : video) payload += p.size;
  EXPECT_EQ(queued, payload);

  // Without time stamps: no duration, and too few intra pictures measured.
  testing::internal::CaptureStdout();
  { ps_run_t run("elementary.mpg"); }
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Duration"), std::string::npos) << out;
  EXPECT_NE(out.find("\n\rAverage ivop interval in ms = oo\n\r"), std::string::npos) << out;
  EXPECT_NE(out.find("\n\n\rPrefilling buffers..\n\r"), std::string::npos) << out;
}

// The first audio stream chosen is the one played: the second one's packets
// are passed over, none of its bytes among the sound.
TEST_F(PsFiles, SecondAudioStreamIsIgnoredOnceTheFirstIsChosen) {
  ps_run_t run("two_audio.mpg");
  ASSERT_EQ(run.open_result, 0);
  EXPECT_EQ(run.mo.audio_track_count, 1);
  std::vector<uint8_t> bytes = all_audio(run);
  const std::string got = mt::md5(bytes.data(), bytes.size());
  const std::string first = audio_md5("two_audio.mpg", "mp2", 0), second = audio_md5("two_audio.mpg", "mp2", 1);
  ASSERT_NE(first, second);
  EXPECT_EQ(got, first);
}

// Private stream 1 is played from its first AC-3 sub-stream (0x80) or its
// first LPCM sub-stream (0xA0) only: a film whose sound lies in another one
// plays its pictures without sound.
TEST_F(PsFiles, OtherPrivateSubStreamsAreSkipped) {
  struct row_t {
    const char* from;
    uint8_t sub, other;
  };
  const row_t rows[] = {{"mpeg2_ac3.mpg", 0x80, 0x81}, {"mpeg2_lpcm.mpg", 0xA0, 0xA1}};
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.from);
    std::vector<uint8_t> bytes = disk_bytes(ct::host_path(r.from));
    ASSERT_GT(testwriter::renumber_private_substream(bytes, r.sub, r.other), 10);
    mt::put_file("renumbered.mpg", bytes);
    ps_run_t run("renumbered.mpg");
    ASSERT_EQ(run.open_result, 0);
    EXPECT_EQ(run.mo.audio_track_count, 0);
    EXPECT_EQ(engine_audio_fmt.kind, AKIND_NONE);
    auto all = run.read();
    EXPECT_TRUE(ct::of_kind(all, READER_KIND_AUDIO).empty());
    EXPECT_EQ(ct::of_kind(all, READER_KIND_VIDEO).size(), ct::probe_packets(r.from, 0).size());
  }
}

// Files of another kind named like program streams do not open: a transport
// stream (its PES packets are not in packs) and a file without start codes.
TEST_F(PsFiles, FilesOfAnotherKindDoNotOpen) {
  const std::string v = kVideo1, a = kSine;
  // Its program table (at 0x20, as broadcasters often place it) holds the
  // bytes 00 00 01 E0, which begin a video packet in a program stream.
  ASSERT_TRUE(ct::make("transport.mpg", v + a + "-t 2 -c:v mpeg2video -c:a mp2 -mpegts_pmt_start_pid 0x20 -f mpegts"));
  ASSERT_TRUE(ct::make("silence.mpg", "-f lavfi -i anullsrc=r=48000 -t 1 -f wav"));
  for (const char* name : {"transport.mpg", "silence.mpg"}) {
    SCOPED_TRACE(name);
    ps_run_t run(name);
    EXPECT_EQ(run.open_result, -1);
  }
}

// The picture search of the scans: the first picture start code, or a
// sequence header with a picture after it, and whether that picture is intra.
TEST(PsStartCodes, FindVideoStartCodeStopsAtAPictureOrItsSequenceHeader) {
  struct row_t {
    const char* what;
    std::vector<uint8_t> bytes;
    int offset, intra;
  };
  const row_t rows[] = {
      {"intra picture", {0x12, 0, 0, 1, 0x00, 0x00, 0x08, 0xFF}, 1, 1},
      {"predicted picture", {0, 0, 1, 0x00, 0x00, 0x10, 0xFF}, 0, 0},
      {"sequence header, then an intra picture",
       {0xFF, 0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0, 0, 1, 0xB8, 0, 0, 1, 0x00, 0x00, 0x08},
       1,
       1},
      {"sequence header with no picture after it", {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0, 0, 1, 0xB8}, -1, 0},
      {"a start code too short to hold the coding type", {0, 0, 1, 0x00, 0x00}, -1, 0},
      {"no start code", {0, 0, 2, 0x00, 0x00, 0x08, 0, 1}, -1, 0},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    int intra = 7;
    EXPECT_EQ(MP2_findVideoStartCode(r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), &intra), r.offset);
    EXPECT_EQ(intra, r.intra);
  }
}

TEST(PsStamps, ThirtyThreeBitStampsSubtractModulo) {
  EXPECT_EQ(MP2_ptsSub(5, (uint64_t{1} << 33) - 5), 10u);
  EXPECT_EQ(MP2_ptsSub(90000, 0), 90000u);
  EXPECT_EQ(MP2_ptsToMs(90000), 1000u);
  EXPECT_EQ(MP2_msToPts(1000), 90000u);
}

TEST_F(PsFiles, VcdSectorsAreSkippedUpToTheFirstUsedChannel) {
  ASSERT_TRUE(ct::make(
      "vcd.mpg", std::string(kVideo1) + kSine +
                     "-t 3 -c:v mpeg1video -b:v 1150k -g 12 -c:a mp2 -b:a 224k -ar 44100 -packetsize 2324 -f vcd"));
  std::vector<uint8_t> packs = disk_bytes(ct::host_path("vcd.mpg"));
  // However many empty sectors come first.
  for (int empty : {3, 80}) {
    SCOPED_TRACE(empty);
    mt::put_file("vcd.dat", testwriter::wrap_cdxa(packs, empty));
    media_brief_video_t b;
    ASSERT_EQ(media_info_brief(&b, mt::dev_path("vcd.dat").c_str(), 0, 0), 0);
    EXPECT_STREQ(b.video_codec, "MPEG1");
    EXPECT_STREQ(b.audio_codec, "MP2");
    EXPECT_EQ(b.width, 352);
    EXPECT_EQ(b.sample_khz, 44);
    // The pictures through the sectors equal ffmpeg's of the plain stream.
    ps_run_t run("vcd.dat");
    ASSERT_EQ(run.open_result, 0);
    expect_pictures_of(all_pictures(run), "vcd.mpg", ct::host_path("vcd.mpg"));
  }
}

// Streams whose clock starts late enough to set the top bits of the byte
// after the pack start code (past 2^28 ticks for MPEG-2, 2^30 for MPEG-1)
// are described like any other.
TEST_F(PsFiles, StreamsWhoseClockStartsLateAreDescribed) {
  struct row_t {
    const char* name;
    const char* make;
    const char* video;
  };
  const row_t rows[] = {
      {"mpeg2_hour.mpg", "-c:v mpeg2video -g 12 -c:a mp2 -b:a 192k -output_ts_offset 3600 -f vob", "MPEG2"},
      {"mpeg1_hours.mpg", "-c:v mpeg1video -g 12 -c:a mp2 -b:a 192k -output_ts_offset 14000 -f mpeg", "MPEG1"}};
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(ct::make(r.name, std::string(kVideo1) + kSine + "-t 3 " + r.make));
    media_brief_video_t b;
    media_info_brief(&b, mt::dev_path(r.name).c_str(), 0, 0);
    EXPECT_STREQ(b.video_codec, r.video);
    EXPECT_STREQ(b.audio_codec, "MP2");
    EXPECT_EQ(b.width, 352);
    EXPECT_NEAR(b.duration, std::stod(ct::probe_format(r.name, "duration")), 1.0);
  }
}

// The frame rates of the sequence header's frame_rate_code, as the table
// gives them; codes 9 to 15 (reserved) as 25.
TEST(PsInfo, FrameRatesByCode) {
  const double want[16] = {0.0, 23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0,
                           25.0, 25.0, 25.0, 25.0, 25.0, 25.0, 25.0};
  for (unsigned code = 0; code < 16; ++code) EXPECT_DOUBLE_EQ(ps_frame_rate(code), want[code]) << code;
}

TEST_F(PsFiles, FilmMaterialAdvances41Point7MsAPicture) {
  std::vector<uint8_t> bytes = disk_bytes(ct::host_path("mpeg2_ac3.mpg"));
  ASSERT_EQ(testwriter::set_repeat_first_field(bytes, 4), 4);
  mt::put_file("film.mpg", bytes);
  ps_run_t run("film.mpg");
  ASSERT_EQ(run.open_result, 0);
  EXPECT_EQ(ps_reader_info()->pulldown, 1u);
  auto video = ct::of_kind(run.read(60), READER_KIND_VIDEO);
  ASSERT_GE(video.size(), 12u);
  for (size_t i = 1; i < 12; ++i)
    EXPECT_EQ(video[i].ms - video[0].ms, static_cast<uint32_t>(static_cast<double>(i) * 41.708333)) << i;
}

// Bytes where a start code should be are skipped with the "* " trace, and the
// stream goes on after them, however few they are (a start code right after
// them is not stepped over); a clean stream gives no trace.
TEST_F(PsFiles, MissingStartCodesAreSkippedWithTheirTrace) {
  const std::vector<uint8_t> clean = disk_bytes(ct::host_path("mpeg1_mp2.mpg"));
  ASSERT_GT(clean.size(), 100000u);
  // garbage before the n-th start code of the given kind
  auto damage = [&](const char* name, uint8_t code, int n, size_t garbage) {
    std::vector<uint8_t> bytes = clean;
    size_t at = 0;
    for (int seen = 0; at + 4 < bytes.size(); ++at)
      if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == code && ++seen == n) break;
    ASSERT_LT(at + 4, bytes.size());
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), garbage, 0x5A);
    mt::put_file(name, bytes);
  };
  damage("damaged.mpg", 0xBA, 10, 7);
  damage("damaged2.mpg", 0xE0, 20, 2);
  struct row_t {
    const char* name;
    bool traced;
  };
  for (const row_t& r : {row_t{"mpeg1_mp2.mpg", false}, row_t{"damaged.mpg", true}, row_t{"damaged2.mpg", true}}) {
    SCOPED_TRACE(r.name);
    testing::internal::CaptureStdout();
    std::vector<picture_t> pictures;
    {
      ps_run_t run(r.name);
      EXPECT_EQ(run.open_result, 0);
      pictures = all_pictures(run);
    }
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("* ") != std::string::npos, r.traced) << out.substr(0, 200);
    // The stream goes on after the garbage with nothing lost: the clean film's pictures.
    expect_pictures_of(pictures, "mpeg1_mp2.mpg", ct::host_path("mpeg1_mp2.mpg"));
  }
}


// A video packet whose start code is damaged is passed over up to the next
// pack: a sequence header inside it is not taken for a packet (its picture
// size read as a length would pass over the packs after it). The pictures and
// the sound lose no more than that packet's bytes.
TEST_F(PsFiles, ASequenceHeaderInsideADamagedPacketIsNoStartCode) {
  const std::vector<uint8_t> clean = disk_bytes(ct::host_path("mpeg1_mp2.mpg"));
  std::vector<uint8_t> bytes = clean;
  size_t packet = 0, length = 0;
  for (size_t at = 0, found = 0; at + 6 < bytes.size() && found < 2; ++at) {
    if (bytes[at] || bytes[at + 1] || bytes[at + 2] != 1 || bytes[at + 3] != 0xE0) continue;
    length = 6u + (bytes[at + 4] << 8 | bytes[at + 5]);
    const auto body = bytes.begin() + static_cast<std::ptrdiff_t>(at + 6);
    const uint8_t code[4] = {0, 0, 1, 0xB3};
    if (std::search(body, body + static_cast<std::ptrdiff_t>(length - 6), code, code + 4) !=
        body + static_cast<std::ptrdiff_t>(length - 6) && ++found == 2)
      packet = at;
  }
  ASSERT_GT(packet, 0u) << "a second video packet holding a sequence header";
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(packet), 4, 0x5A);
  mt::put_file("damaged_seq.mpg", bytes);
  auto total = [](const char* name) {
    ps_run_t run(name);
    EXPECT_EQ(run.open_result, 0);
    size_t n = 0;
    read_all(run, [&](int, const mt::buffer_t& b) { n += b.d.length; });
    return n;
  };
  testing::internal::CaptureStdout();
  const size_t whole = total("mpeg1_mp2.mpg"), damaged = total("damaged_seq.mpg");
  testing::internal::GetCapturedStdout();
  EXPECT_LE(whole - damaged, length);
}

namespace {

// The text of a failed check as a regular expression that matches only it.
std::string literally(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// A queue broken by its caller (its read position past where its writing
// stopped, near the end) stops the program at its next wrap check with the
// check's own text.
TEST_F(PsFiles, ABrokenQueueStopsWithTheCheckText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct row_t {
    int audio;
    uint32_t size;
    int (*check)();
    const char* text;
  };
  const row_t rows[] = {{0, MP2_VIDEO_QUEUE, MP2_checkVideoQueueWrap, "vidQuePivotIdx >= vidQueRemoveIdx"},
                        {1, MP2_AUDIO_QUEUE, MP2_checkAudioQueueWrap, "audQuePivotIdx >= audQueRemoveIdx"}};
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_DEATH(
        {
          ps_run_t run("mpeg1_mp2.mpg");
          if (run.open_result != 0) std::exit(0);
          MP2_setQueuePositions(r.audio, r.size - 500, r.size - 1000);
          r.check();
        },
        "Assertion failed: " + literally(r.text) + ", file m2dApi.c");
  }
}

// A buffer smaller than the largest picture: the pictures that do not fit
// are dropped (flag word 2), the rest and the sound come whole, and nothing
// is written past the buffer's length.
TEST_F(PsFiles, PicturesLargerThanTheBufferAreDroppedWithinIt) {
  ps_run_t run("mpeg2_mp2.mpg");
  ASSERT_EQ(run.open_result, 0);
  constexpr uint32_t kSmall = 12000;
  mt::buffer_t b(PS_READER_CAPACITY);
  size_t dropped = 0, pictures = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    std::memset(b.mem, 0xA5, b.cap);
    b.d.length = kSmall;
    int kind = 0;
    if (ps_reader_read(&run.mo, &b.d, &kind) == READER_END) break;
    dropped += b.d.flags == PS_DROPPED_PICTURE;
    pictures += kind == READER_KIND_VIDEO;
    ASSERT_LE(b.d.length, kSmall);
    const uint8_t* past = b.mem + kSmall;
    const uint8_t* end = b.mem + b.cap;
    ASSERT_TRUE(std::all_of(past, end, [](uint8_t x) { return x == 0xA5; })) << "written past the buffer";
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_GT(pictures, 0u);
}

// The reader's choice on each read: up to 8,192 bytes of sound when the
// audio queue holds at least that much and the sound handed on is behind the
// pictures, else a picture; after the last picture the sound left is handed
// on before the end. The film lies in the queues after the open, yet the
// pictures do not wait for its sound (the queue alone would hand the sound
// first: see PlayPs.AShortFilmShowsEveryPictureInItsTime).
TEST_F(PsFiles, SoundWhileTheAudioQueueHoldsAPieceAndIsBehindThePictures) {
  for (const char* name : {"mpeg1_mp2.mpg", "mpeg2_ac3.mpg"}) {
    SCOPED_TRACE(name);
    ps_run_t run(name);
    ASSERT_EQ(run.open_result, 0);
    const size_t pictures = ct::probe_packets(name, 0).size();
    mt::buffer_t b(PS_READER_CAPACITY);
    size_t seen = 0, sound = 0;
    int64_t last_picture = 0, last_sound = 0;
    bool ended = false, first = true;
    for (int guard = 0; guard < 100000 && !ended; ++guard) {
      uint32_t held = 0;
      MP2_getAudioQueueLevel(&held);
      b.reset();
      int kind = 0;
      const int r = ps_reader_read(&run.mo, &b.d, &kind);
      ended = r == READER_END;
      if (ended) break;
      ASSERT_EQ(r, READER_OK);
      SCOPED_TRACE(guard);
      if (first) {
        EXPECT_GE(held, PS_READER_AUDIO_PIECE) << "the whole film's sound is queued";
        EXPECT_EQ(kind, READER_KIND_VIDEO) << "yet a picture comes first";
        first = false;
      }
      if (seen < pictures) {
        const bool sound_due = held >= PS_READER_AUDIO_PIECE && last_sound < last_picture;
        EXPECT_EQ(kind, sound_due ? READER_KIND_AUDIO : READER_KIND_VIDEO)
            << held << " bytes queued, sound at " << last_sound << " ms, pictures at " << last_picture << " ms";
      } else {
        EXPECT_EQ(kind, READER_KIND_AUDIO) << "the sound after the last picture";
      }
      if (kind == READER_KIND_AUDIO) {
        EXPECT_LE(b.d.length, PS_READER_AUDIO_PIECE);
        last_sound = b.d.time_ms;
        ++sound;
      }
      if (kind == READER_KIND_VIDEO) {
        last_picture = b.d.time_ms;
        ++seen;
      }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(seen, pictures);
    EXPECT_GT(sound, 10u);
  }
}

namespace {

// Offsets of the presentation stamps of the video packets (00 00 01 E0) of
// an MPEG-1 program stream, in file order.
std::vector<size_t> video_stamps(const std::vector<uint8_t>& f) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 20 < f.size(); ++i) {
    if (f[i] || f[i + 1] || f[i + 2] != 1 || f[i + 3] != 0xE0) continue;
    size_t at = i + 6;
    while (at < i + 22 && f[at] == 0xFF) ++at;
    if ((f[at] & 0xC0) == 0x40) at += 2;
    if ((f[at] >> 4) == 2 || (f[at] >> 4) == 3) out.push_back(at);
  }
  return out;
}

// Offsets of the group-of-pictures time codes (after 00 00 01 B8).
std::vector<size_t> gop_codes(const std::vector<uint8_t>& f) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 8 < f.size(); ++i)
    if (!f[i] && !f[i + 1] && f[i + 2] == 1 && f[i + 3] == 0xB8) out.push_back(i + 4);
  return out;
}

}  // namespace

// A flipped bit in a stamp or a time code (its 28th bit: about 50 minutes;
// an hour in a time code) at either end of the film or in its middle: the
// length the reader and the summary give is still the film's, and no picture
// is handed on for a time outside it.
TEST_F(PsFiles, AFlippedBitInAStampOrATimeCodeKeepsTheLengthAndTheTimes) {
  const std::vector<uint8_t> whole = disk_bytes(ct::host_path("mpeg1_mp2.mpg"));
  const std::vector<size_t> stamps = video_stamps(whole), codes = gop_codes(whole);
  ASSERT_GE(stamps.size(), 10u);
  ASSERT_GE(codes.size(), 4u);
  const double length = std::stod(ct::probe_format("mpeg1_mp2.mpg", "duration"));
  struct flip_t {
    size_t at;
    uint8_t bit;
  };
  const flip_t flips[] = {{stamps.front() + 1, 0x40}, {stamps[stamps.size() / 2] + 1, 0x40},
                          {stamps.back() + 1, 0x40},  {codes.front(), 0x04},
                          {codes.back(), 0x04}};
  for (const flip_t& f : flips) {
    SCOPED_TRACE(f.at);
    std::vector<uint8_t> damaged = whole;
    damaged[f.at] ^= f.bit;
    const std::string name = "flipped_" + std::to_string(f.at) + ".mpg";
    mt::put_file(name, damaged);
    media_summary_t s;
    EXPECT_EQ(media_info_get(&s, mt::dev_path(name).c_str()), 1);
    EXPECT_NEAR(static_cast<double>(s.duration), length, 1.5) << "the summary's length";
    ps_run_t run(name);
    ASSERT_GE(run.open_result, 0);
    EXPECT_NEAR(static_cast<double>(run.mo.duration), length, 1.0) << "the reader's length";
    for (const ct::chunk_t& c : run.read())
      EXPECT_LE(c.ms, static_cast<uint32_t>((length + 2.0) * 1000)) << "a piece of kind " << c.kind;
  }
}

namespace {

// The summary and the browser's line of the MPEG-1 film with 192 kbit/s MP2
// sound at 48 kHz, after its sound packets were tampered with.
void expect_mpeg1_film_with_mp2(const std::string& name) {
  media_summary_t s;
  EXPECT_EQ(media_info_get(&s, mt::dev_path(name).c_str()), 1);
  media_brief_video_t b;
  EXPECT_EQ(media_info_brief(&b, mt::dev_path(name).c_str(), 0, 0), 0);
  EXPECT_STREQ(b.video_codec, "MPEG1");
  EXPECT_STREQ(b.audio_codec, "MP2");
  EXPECT_EQ(b.sample_khz, 48);
  EXPECT_EQ(b.audio_kbps, 192u);
}

}  // namespace

// An audio packet of length 0, and one of stuffing bytes only, before the
// first real one: both are passed over, the file is described by the packet
// that follows and plays the same sound.
TEST_F(PsFiles, EmptyAudioPacketsBeforeTheFirstFrameArePassedOver) {
  std::vector<uint8_t> bytes = disk_bytes(ct::host_path("mpeg1_mp2.mpg"));
  size_t at = 0;
  while (at + 4 < bytes.size() && !(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0xC0))
    ++at;
  ASSERT_LT(at + 4, bytes.size());
  const std::vector<uint8_t> empty = {0, 0, 1, 0xC0, 0, 0, 0, 0, 1, 0xC0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF};
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), empty.begin(), empty.end());
  mt::put_file("empty_audio.mpg", bytes);
  expect_mpeg1_film_with_mp2("empty_audio.mpg");
  std::vector<uint8_t> want, got;
  {
    ps_run_t plain("mpeg1_mp2.mpg");
    want = all_audio(plain);
  }
  ps_run_t run("empty_audio.mpg");
  ASSERT_EQ(run.open_result, 0);
  got = all_audio(run);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(mt::md5(got.data(), got.size()), mt::md5(want.data(), want.size()));
}

// An empty sound packet, of length 0 or of stuffing only, in front of every
// sound packet of a film: the reads that pass over it run into the start code
// of the packet behind it, which is still read. The film is described and its
// sound named.
TEST_F(PsFiles, EverySoundPacketBehindAnEmptyOneIsStillRead) {
  const struct {
    const char* what;
    std::vector<uint8_t> empty;
  } rows[] = {{"length 0", {0, 0, 1, 0xC0, 0, 0}},
              {"stuffing only", {0, 0, 1, 0xC0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF}}};
  const std::vector<uint8_t> plain = disk_bytes(ct::host_path("mpeg1_mp2.mpg"));
  const std::vector<uint8_t> code = {0, 0, 1, 0xC0};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> bytes;
    int packets = 0;
    for (auto at = plain.begin(); at != plain.end();) {
      auto next = std::search(at, plain.end(), code.begin(), code.end());
      bytes.insert(bytes.end(), at, next);
      if (next == plain.end()) break;
      bytes.insert(bytes.end(), r.empty.begin(), r.empty.end());
      bytes.insert(bytes.end(), next, next + 4);
      at = next + 4;
      ++packets;
    }
    ASSERT_GT(packets, 1);
    mt::put_file("empty_before_each.mpg", bytes);
    expect_mpeg1_film_with_mp2("empty_before_each.mpg");
  }
}

// The pack headers name the stream: MPEG-2 video in MPEG-1 packs is taken
// for MPEG-1 and plays, in MPEG-2 packs it is refused as MPEG-2. In MPEG-1
// packs only MPEG audio is read: a film whose sound is AC-3 in private
// stream 1 there is refused as a file of the wrong format.
TEST_F(PsFiles, PackHeadersNameTheStreamAndItsSound) {
  const std::string v = kVideo1;
  const std::string a44 = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=6 ";
  ASSERT_TRUE(ct::make("mpeg2_in_mpeg1_packs.mpg", v + kSine + "-c:v mpeg2video -g 12 -c:a mp2 -b:a 192k -f mpeg"));
  ASSERT_TRUE(ct::make("mpeg1_ac3.mpg", v + a44 + "-c:v mpeg1video -g 12 -c:a ac3 -b:a 192k -f mpeg"));
  struct row_t {
    const char* name;
    int result;
    const char* video;
  };
  const row_t rows[] = {{"mpeg2_in_mpeg1_packs.mpg", 1, "MPEG1"},
                        {"mpeg2_mp2.mpg", MINFO_ERR_CODEC, "MPEG2"},
                        {"mpeg1_ac3.mpg", MINFO_ERR_FORMAT, ""}};
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.name);
    media_summary_t s;
    EXPECT_EQ(media_info_get(&s, mt::dev_path(r.name).c_str()), r.result);
    media_brief_video_t b{};
    const int brief = media_info_brief(&b, mt::dev_path(r.name).c_str(), 0, 0);
    EXPECT_EQ(brief, r.result == 1 ? 0 : r.result);
    if (r.result != MINFO_ERR_FORMAT) EXPECT_STREQ(b.video_codec, r.video);
  }
  // The reader of the AC-3 film finds no sound it plays in MPEG-1 packs.
  ps_run_t run("mpeg1_ac3.mpg");
  ASSERT_EQ(run.open_result, 0);
  EXPECT_EQ(run.mo.audio_track_count, 0);
}

// The stamps of a six-second film span it less its last picture: the reader
// still gives six seconds (the counter and the seek limit read from it).
TEST_F(PsFiles, ASixSecondFilmLastsSixSeconds) {
  for (const char* name : {"mpeg1_mp2.mpg", "mpeg2_mp2.mpg", "mpeg2_ac3.mpg"}) {
    SCOPED_TRACE(name);
    ps_run_t run(name);
    ASSERT_GE(run.open_result, 0);
    EXPECT_LT(ps_reader_info()->duration_ms, 6000u);
    EXPECT_EQ(run.mo.duration, 6);
  }
}
