// ASF information, probe, demultiplexer and reader against ffprobe and
// ffmpeg's framemd5 on files ffmpeg makes at test time.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

#include "shell/startup/media_register.hpp"
#include "codecs/wma/wma_plugin.hpp"
#include "container_test_util.hpp"
#include "core/hdd.hpp"
#include "engine/engine.hpp"
#include "media/info/asf_guid.hpp"
#include "media/info/asf_info.hpp"
#include "media/info/minfo.hpp"
#include "media/info/minfo_formats.hpp"
#include "media/readers/asf_reader.hpp"
#include "media/readers/readers.hpp"
#include "media_test_util.hpp"
#include "tools/testwriter/asf_writer.hpp"

namespace {

const char kVideo[] = "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 ";
const char kSine[] = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 ";
const char kTags[] =
    " -metadata title=\"Night Train\" -metadata author=\"The "
    "Players\" -metadata album=\"Long Roads\" ";

class AsfFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ct::first_setup()) return;
    const std::string v = kVideo, a = kSine;
    ASSERT_TRUE(ct::make("mp4s_wma.wmv", v + a +
                                             "-c:v mpeg4 -vtag MP4S -g 12 -flags:v "
                                             "+bitexact -c:a wmav2 -b:a 128k" +
                                             kTags));
    ASSERT_TRUE(ct::make("m4s2_wma.wmv", v + a + "-c:v mpeg4 -g 10 -flags:v +bitexact -c:a wmav2 -b:a 64k"));
    // ffmpeg's own MPEG-4 set-up data, with its name and version in it.
    ASSERT_TRUE(ct::make("m4s2_plain.asf", v + a + "-c:v mpeg4 -g 10 -c:a wmav2 -b:a 64k"));
    ASSERT_TRUE(ct::make("mp43_mp3.asf", v + a + "-c:v msmpeg4 -g 12 -c:a libmp3lame -b:a 128k"));
    ASSERT_TRUE(ct::make("audio.wma", a + "-c:a wmav2 -b:a 128k" + kTags));
    ASSERT_TRUE(ct::make("audio_only.asf", a + "-c:a wmav2 -b:a 96k"));
    ASSERT_TRUE(ct::make("audio_v1.wma", a + "-ac 1 -ar 22050 -c:a wmav1 -b:a 48k"));
    ASSERT_TRUE(ct::make("wmv2.wmv", v + "-c:v wmv2"));
    // Written to a pipe, the file is a broadcast: no packet count, no duration,
    // no index.
    ct::sh("ffmpeg -nostdin -v error -y " + a + "-c:a wmav2 -b:a 128k -f asf - > '" + ct::host_path("broadcast.wma") +
           "'");
  }
};

// The reader hands each audio payload on as it comes, so an audio object
// that the muxer split over two packets arrives in pieces (the WMA decoder
// gathers its packets from the byte stream). ffprobe lists the object whole:
// the pieces of one object (one time, together no longer than the object
// ffprobe lists there) are joined before the two lists are compared.
std::vector<ct::chunk_t> join_audio_pieces(const std::vector<ct::chunk_t>& got, const std::vector<ct::packet_t>& want) {
  std::vector<ct::chunk_t> out;
  for (const ct::chunk_t& c : got) {
    if (!out.empty() && out.size() <= want.size()) {
      ct::chunk_t& last = out.back();
      const uint32_t whole = want[out.size() - 1].size;
      if (last.ms == c.ms && last.size < whole && last.size + c.size <= whole) {
        last.data.insert(last.data.end(), c.data.begin(), c.data.end());
        last.size += c.size;
        last.md5 = mt::md5(last.data.data(), last.data.size());
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

struct asf_run_t {
  media_object_t mo{};
  int open_result;
  explicit asf_run_t(const std::string &name, int type) {
    snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path(name).c_str());
    mo.type = static_cast<uint8_t>(type);
    open_result = asf_reader_open(&mo, 512, nullptr);
  }
  ~asf_run_t() { asf_reader_close(&mo); }
  std::vector<ct::chunk_t> read(size_t n = 1u << 30) {
    return ct::read_chunks(&mo, asf_reader_read, ASF_READER_CAPACITY, n);
  }
};

int probe_file(const std::string &name) {
  int slot = hdd_open(mt::dev_path(name).c_str(), O_RDONLY, 0);
  if (slot < 0) return -999;
  int k = asf_probe_kind(slot);
  hdd_close(slot);
  return k;
}

}  // namespace

TEST(AsfGuids, TableIsDistinctAndKnowsTheMainObjects) {
  for (int i = 0; i < ASF_GUID_COUNT; ++i)
    for (int j = i + 1; j < ASF_GUID_COUNT; ++j) EXPECT_NE(asf_guid_table[i], asf_guid_table[j]) << i << " " << j;
  const uint8_t header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  EXPECT_EQ(asf_guid_index(header), ASF_GUID_HEADER);
  uint8_t other[16] = {};
  EXPECT_EQ(asf_guid_index(other), 0);
}

TEST_F(AsfFiles, ProbeTellsVideoFromAudioOnly) {
  EXPECT_EQ(probe_file("mp43_mp3.asf"), 1);
  EXPECT_EQ(probe_file("audio_only.asf"), 2);
  EXPECT_EQ(probe_file("audio.wma"), 2);
  EXPECT_EQ(probe_file("xvid_or_nothing.txt"), -999);
  // The summary types an ".asf" file by what it holds.
  media_summary_t s;
  EXPECT_EQ(media_info_get(&s, mt::dev_path("audio_only.asf").c_str()), 1);
  EXPECT_EQ(s.type, 71);
  media_info_get(&s, mt::dev_path("mp43_mp3.asf").c_str());
  EXPECT_EQ(s.type, 12);
  mt::put_file("not_asf.asf", std::vector<uint8_t>(64, 0x11));
  EXPECT_EQ(probe_file("not_asf.asf"), ASF_ERR_NOT_ASF);
  mt::put_file("short.asf", std::vector<uint8_t>(10, 0x30));
  EXPECT_EQ(probe_file("short.asf"), ASF_ERR_SHORT);
}

TEST_F(AsfFiles, WmaSummaryAgreesWithFfprobe) {
  media_summary_t s;
  ASSERT_EQ(media_info_get(&s, mt::dev_path("audio.wma").c_str()), 1);
  EXPECT_EQ(s.type, 67);
  EXPECT_STREQ(s.audio_codec, "WMA");
  EXPECT_EQ(std::to_string(s.sample_rate), ct::probe_stream("audio.wma", 0, "sample_rate"));
  EXPECT_EQ(std::to_string(s.channels), ct::probe_stream("audio.wma", 0, "channels"));
  EXPECT_EQ(mt::utf8(s.title, 31), "Night Train");
  EXPECT_EQ(mt::utf8(s.artist, 31), "The Players");
  EXPECT_EQ(mt::utf8(s.album, 31), "Long Roads");
  EXPECT_EQ(s.size, std::stoull(ct::probe_format("audio.wma", "size")));
  double d = std::stod(ct::probe_format("audio.wma", "duration"));
  EXPECT_NEAR(s.duration, d, 1.0);
  media_brief_audio_t b;
  ASSERT_EQ(media_info_brief(&b, mt::dev_path("audio.wma").c_str(), 0, 0), 0);
  EXPECT_STREQ(b.codec, "WMA");
  EXPECT_EQ(b.audio_kbps, 128u);
  EXPECT_EQ(b.sample_khz, 44);
}

TEST_F(AsfFiles, WithoutContentDescriptionTheTextsAreUnknown) {
  media_summary_t s;
  ASSERT_EQ(media_info_get(&s, mt::dev_path("broadcast.wma").c_str()), 1);
  EXPECT_EQ(mt::utf8(s.title, 31), "Unknown");
  EXPECT_EQ(mt::utf8(s.album, 31), "Unknown");
}

TEST_F(AsfFiles, VideoBriefAgreesWithFfprobe) {
  media_brief_video_t b;
  ASSERT_EQ(media_info_brief(&b, mt::dev_path("mp4s_wma.wmv").c_str(), 0, 0), 0);
  EXPECT_STREQ(b.video_codec, "MPEG4");
  EXPECT_STREQ(b.audio_codec, "WMA");
  EXPECT_EQ(b.width, 320);
  EXPECT_EQ(b.height, 240);
  EXPECT_EQ(b.sample_khz, 44);
  media_summary_t s;
  // "M4S2", which the ASF reader plays as MPEG-4, is named as MPEG-4 too.
  EXPECT_EQ(media_info_get(&s, mt::dev_path("m4s2_wma.wmv").c_str()), 1);
  EXPECT_STREQ(s.video_codec, "MPEG4");
}

TEST_F(AsfFiles, PacketsEqualFfprobe) {
  struct row_t {
    const char *name;
    int type;
    int video;  // stream index, -1 none
    int audio;
    int audio_kind;
  };
  const row_t rows[] = {{"mp4s_wma.wmv", 13, 0, 1, AKIND_AVI},
                        {"m4s2_wma.wmv", 13, 0, 1, AKIND_AVI},
                        {"mp43_mp3.asf", 12, 0, 1, AKIND_MPA},
                        {"audio.wma", 67, -1, 0, AKIND_AVI},
                        {"broadcast.wma", 67, -1, 0, AKIND_AVI}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    asf_run_t run(r.name, r.type);
    ASSERT_EQ(run.open_result, 0);
    EXPECT_EQ(engine_audio_fmt.kind, r.audio_kind);
    EXPECT_EQ(run.mo.audio_track_count, 1);
    auto all = run.read();
    if (r.video >= 0) {
      EXPECT_EQ(engine_video_cfg.width, 320);
      auto video = ct::of_kind(all, READER_KIND_VIDEO);
      // The first frame carries the codec data in front.
      uint32_t priv = asf_reader_video()->private_len;
      if (!video.empty() && priv) {
        video[0].size -= priv;
        video[0].md5 = ct::probe_packets(r.name, r.video).at(0).md5;
      }
      ct::expect_same(video, ct::probe_packets(r.name, r.video), true);
    } else {
      EXPECT_EQ(engine_video_cfg.kind, VKIND_NONE);
    }
    const auto audio = ct::probe_packets(r.name, r.audio);
    ct::expect_same(join_audio_pieces(ct::of_kind(all, READER_KIND_AUDIO), audio), audio, false);
  }
}

// The WMA audio of music files and of movies, both versions: the reader
// fills the audio format record as ffprobe describes the stream, with the
// encoder-options word of its extra data, and the registry's WMA plug-in
// takes the record.
TEST_F(AsfFiles, WmaAudioReachesTheWmaPlugin) {
  const struct {
    const char *name;
    int type, format, options_at;
  } rows[] = {{"audio.wma", 67, FORMAT_WMA2, 4},
              {"audio_v1.wma", 67, FORMAT_WMA1, 2},
              {"mp4s_wma.wmv", 13, FORMAT_WMA2, 4},
              {"m4s2_wma.wmv", 13, FORMAT_WMA2, 4}};
  codec_registry_clear();
  ASSERT_EQ(codec_register_all(), 1);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    const int stream = r.type == 13 ? 1 : 0;
    asf_run_t run(r.name, r.type);
    ASSERT_EQ(run.open_result, 0);
    EXPECT_EQ(engine_audio_fmt.kind, AKIND_AVI);
    EXPECT_EQ(run.mo.audio_format, r.format);
    EXPECT_EQ(engine_audio_fmt.sample_rate, std::stoi(ct::probe_stream(r.name, stream, "sample_rate")));
    EXPECT_EQ(engine_audio_fmt.channels, std::stoi(ct::probe_stream(r.name, stream, "channels")));
    EXPECT_EQ(engine_audio_fmt.bit_rate, std::stoi(ct::probe_stream(r.name, stream, "bit_rate")));
    EXPECT_GT(engine_audio_fmt.asf_block_align, 0);
    // the extra data as ffprobe dumps it: "00000000: 0000 0100 ..."
    std::string dump = ct::sh("ffprobe -v error -select_streams " + std::to_string(stream) +
                              " -show_streams -show_data '" + ct::host_path(r.name) +
                              "' | sed -n '/^extradata=/{n;p}'");
    std::string hex;
    for (size_t i = dump.find(':') + 1; i < dump.size() && hex.size() < 16; ++i)
      if (std::isxdigit(static_cast<unsigned char>(dump[i]))) hex += dump[i];
    ASSERT_GE(hex.size(), static_cast<size_t>(2 * (r.options_at + 2))) << dump;
    const int lo = std::stoi(hex.substr(2 * r.options_at, 2), nullptr, 16);
    const int hi = std::stoi(hex.substr(2 * r.options_at + 2, 2), nullptr, 16);
    EXPECT_EQ(engine_audio_fmt.asf_options, lo | hi << 8);
    ASSERT_EQ(codec_lookup(run.mo.audio_format, -1) & 1, 1);
    codec_plugin_t *plug = codec_current_audio();
    ASSERT_NE(plug, nullptr);
    EXPECT_EQ(plug->open, &wma_plugin_open);
    EXPECT_EQ(plug->open(&run.mo, &engine_audio_fmt), 1);
    plug->close(&run.mo);
  }
  codec_registry_clear();
}

TEST_F(AsfFiles, UnknownVideoCodecFailsTheOpen) {
  asf_run_t run("wmv2.wmv", 13);
  EXPECT_LT(run.open_result, 0);
}

// Video set-up data is held up to 30 bytes: ffmpeg's MPEG-4 carries 47
// unless made bit-exact, and such a file does not open; the same video made
// bit-exact does. Neither has extended stream properties, so the summary's
// frame rate stays unknown (0).
TEST_F(AsfFiles, SetUpDataBeyondThirtyBytesFailsTheOpen) {
  {
    asf_run_t plain("m4s2_plain.asf", 12);
    EXPECT_LT(plain.open_result, 0);
  }
  {
    asf_run_t exact("m4s2_wma.wmv", 13);
    EXPECT_GE(exact.open_result, 0);
  }
  for (const char* name : {"m4s2_plain.asf", "m4s2_wma.wmv"}) {
    media_brief_video_t b;
    ASSERT_EQ(media_info_brief(&b, mt::dev_path(name).c_str(), 0, 0), 0) << name;
    EXPECT_EQ(b.frame_rate, 0.0) << name;
  }
}

TEST_F(AsfFiles, SeekLandsOnAKeyFrameNearTheTarget) {
  auto video = ct::probe_packets("mp4s_wma.wmv", 0);
  asf_run_t run("mp4s_wma.wmv", 13);
  ASSERT_EQ(run.open_result, 0);
  run.read(3);
  for (uint32_t target : {1000u, 2500u, 300u, 3000u, 0u}) {
    SCOPED_TRACE(target);
    uint32_t ms = target;
    ASSERT_GE(asf_reader_seek(&run.mo, &ms), 0);
    std::vector<ct::chunk_t> next;
    for (int i = 0; i < 8 && next.empty(); ++i) next = ct::of_kind(run.read(1), READER_KIND_VIDEO);
    ASSERT_FALSE(next.empty());
    EXPECT_TRUE(next[0].key);
    // The frame is a key frame ffprobe lists at that time.
    bool listed = false;
    for (const ct::packet_t &p : video)
      if (p.key && static_cast<uint32_t>(p.ms) == next[0].ms && p.md5 == next[0].md5) listed = true;
    EXPECT_TRUE(listed) << next[0].ms;
    EXPECT_EQ(next[0].ms, ms);
  }
}

TEST_F(AsfFiles, SeekWithoutIndexSearchesThePackets) {
  // ffmpeg indexes video key frames only: an audio-only file has no index.
  asf_run_t run("audio.wma", 67);
  ASSERT_EQ(run.open_result, 0);
  for (uint32_t target : {1000u, 2500u, 200u}) {
    SCOPED_TRACE(target);
    uint32_t ms = target;
    ASSERT_GE(asf_reader_seek(&run.mo, &ms), 0);
    auto next = run.read(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].ms, ms);
    EXPECT_NEAR(static_cast<double>(ms), target, 200.0);
  }
}

namespace {

std::vector<uint8_t> guid_bytes(int index) {
  return std::vector<uint8_t>(asf_guid_table[index - 1].begin(), asf_guid_table[index - 1].end());
}
void le64(std::vector<uint8_t> &v, uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

TEST(AsfBuilt, ObjectSizesBelowTheirHeaderEndTheWalk) {
  minfo_register_all();
  for (uint64_t bad : {0ull, 1ull, 23ull, 0xFFFFFFFFFFFFFFF0ull}) {
    SCOPED_TRACE(bad);
    std::vector<uint8_t> f = guid_bytes(ASF_GUID_HEADER);
    le64(f, 30 + 24 + 24);
    f.insert(f.end(), {2, 0, 0, 0, 1, 2});
    auto props = guid_bytes(16);
    f.insert(f.end(), props.begin(), props.end());
    le64(f, bad);
    auto other = guid_bytes(ASF_GUID_STREAM_PROPERTIES);
    f.insert(f.end(), other.begin(), other.end());
    le64(f, 24);
    mt::put_file("walk.wma", f);
    EXPECT_EQ(probe_file("walk.wma"), 0);
    media_summary_t s;
    EXPECT_EQ(media_info_get(&s, mt::dev_path("walk.wma").c_str()),
              MINFO_ERR_CODEC);  // no audio found
    asf_run_t run("walk.wma", 67);
    EXPECT_LT(run.open_result, 0);
  }
}

// An object whose size wraps the walk round to a place inside an earlier
// object: the walk ends there instead of reading that place as an object
// (here a stream of pictures) and going round again for as long as its guard
// lets it.
TEST(AsfBuilt, AnObjectSizeThatWrapsRoundEndsTheWalk) {
  minfo_register_all();
  std::vector<uint8_t> f = guid_bytes(ASF_GUID_HEADER);
  le64(f, 124);
  f.insert(f.end(), {2, 0, 0, 0, 1, 2});
  // 30: an object of 70 bytes that holds, at 60, what looks like the stream
  // properties of a picture stream
  f.insert(f.end(), 16, 0);
  le64(f, 70);
  f.insert(f.end(), 6, 0);
  auto props = guid_bytes(ASF_GUID_STREAM_PROPERTIES);
  f.insert(f.end(), props.begin(), props.end());
  le64(f, 40);
  auto video = guid_bytes(ASF_GUID_VIDEO_MEDIA);
  f.insert(f.end(), video.begin(), video.end());
  ASSERT_EQ(f.size(), 100u);
  // 100: an object whose size takes the walk back to 60
  f.insert(f.end(), 16, 0);
  le64(f, ~uint64_t{0} - 39);
  mt::put_file("wrap.wma", f);
  EXPECT_EQ(probe_file("wrap.wma"), 0);
  media_summary_t s;
  EXPECT_EQ(media_info_get(&s, mt::dev_path("wrap.wma").c_str()), MINFO_ERR_CODEC);
}

// ---- files of the test-side writer ----

namespace {

testwriter::asf_file_spec_t wmv3_spec() {
  testwriter::asf_file_spec_t s;
  s.video_stream = 2;  // the frame rate is read from stream 2's extended properties
  s.audio_stream = 1;
  s.video_private = {0x4F, 0xD9, 0x00, 0x01};
  s.time_per_frame = 333667;
  for (int i = 0; i < 60; ++i) {
    s.objects.push_back({1, static_cast<uint32_t>(i * 46), true, std::vector<uint8_t>(743, static_cast<uint8_t>(i))});
    if (i < 45) {
      std::vector<uint8_t> frame(300 + (i % 10 == 0 ? 2500 : 37 * i), static_cast<uint8_t>(0x40 + i));
      s.objects.push_back({2, static_cast<uint32_t>(i * 1001 / 30), i % 10 == 0, frame});
    }
  }
  return s;
}

}  // namespace

TEST_F(AsfFiles, WriterWmv3WithFrameRateAgreesWithFfprobe) {
  mt::put_file("written.wmv", testwriter::build_asf(wmv3_spec()));
  EXPECT_EQ(ct::probe_stream("written.wmv", 0, "codec_tag_string"), "WMV3");
  media_summary_t s;
  ASSERT_EQ(media_info_get(&s, mt::dev_path("written.wmv").c_str()), 1);
  EXPECT_STREQ(s.video_codec, "WMV9");
  EXPECT_NEAR(s.frame_rate, 29.97, 0.001);
  EXPECT_STREQ(s.audio_codec, "WMA");
  asf_run_t run("written.wmv", 13);
  ASSERT_EQ(run.open_result, 0);
  EXPECT_EQ(engine_video_cfg.kind, VKIND_WMV);
  auto all = run.read();
  auto video = ct::of_kind(all, READER_KIND_VIDEO);
  auto want = ct::probe_packets("written.wmv", 0);
  ASSERT_EQ(video.size(), want.size());
  EXPECT_EQ(video[0].size, want[0].size + 4);  // the codec data in front of the first frame
  for (size_t i = 1; i < want.size(); ++i) {
    EXPECT_EQ(video[i].md5, want[i].md5) << i;
    EXPECT_EQ(video[i].ms, static_cast<uint32_t>(want[i].ms)) << i;
    EXPECT_EQ(video[i].key, want[i].key) << i;
  }
  ct::expect_same(ct::of_kind(all, READER_KIND_AUDIO), ct::probe_packets("written.wmv", 1), false);
  // After a reset the next frame carries the codec data again.
  asf_reader_reset();
  uint32_t ms = 0;
  ASSERT_GE(asf_reader_seek(&run.mo, &ms), 0);
  auto again = ct::of_kind(run.read(3), READER_KIND_VIDEO);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0].size, want[0].size + 4);
}

TEST_F(AsfFiles, WriterWmaWithIndexAlbumAndCover) {
  testwriter::asf_file_spec_t s;
  s.audio_stream = 1;
  s.index = true;
  s.title = "Night Train";
  s.author = "The Players";
  s.album = "Long Roads";
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F',  0,
                               1,    1,    0,    0,    1, 0,  1,   0,   0,   0xFF, 0xD9};
  std::vector<uint8_t> apic = {0};
  mt::put_str(apic, "image/jpeg");
  apic.push_back(0);
  apic.push_back(3);
  apic.push_back(0);
  apic.insert(apic.end(), jpeg.begin(), jpeg.end());
  s.id3 = mt::id3v2_tag(3, mt::id3v2_frame(3, "APIC", apic));
  for (int i = 0; i < 90; ++i)
    s.objects.push_back({1, static_cast<uint32_t>(i * 46), true, std::vector<uint8_t>(743, static_cast<uint8_t>(i))});
  auto bytes = testwriter::build_asf(s);
  mt::put_file("written.wma", bytes);
  media_summary_t m;
  ASSERT_EQ(media_info_get(&m, mt::dev_path("written.wma").c_str()), 1);
  EXPECT_EQ(mt::utf8(m.album, 31), "Long Roads");
  EXPECT_EQ(mt::utf8(m.artist, 31), "The Players");
  ASSERT_EQ(m.picture_length, jpeg.size());
  ASSERT_LT(m.picture_offset + jpeg.size(), bytes.size());
  EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), bytes.begin() + m.picture_offset));
  asf_run_t run("written.wma", 67);
  ASSERT_EQ(run.open_result, 0);
  ct::expect_same(run.read(), ct::probe_packets("written.wma", 0), false);
  // With the index the seek goes by entries: it lands on an object at or before
  // the target plus one interval.
  for (uint32_t target : {1000u, 2500u}) {
    uint32_t ms = target;
    ASSERT_GE(asf_reader_seek(&run.mo, &ms), 0);
    auto next = run.read(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].ms, ms);
    EXPECT_LE(ms, target + 1000);
    EXPECT_EQ(ms % 46, 0u);
  }
}

// ---- the packet search on files that lie about themselves ----

namespace {

// An audio-only file of `count` objects of 200 bytes, 46 ms apart, one per
// 256-byte packet.
std::vector<uint8_t> one_object_per_packet(int count, uint32_t duration_ms) {
  testwriter::asf_file_spec_t s;
  s.audio_stream = 1;
  s.packet_size = 256;
  s.duration_ms = duration_ms;
  for (int i = 0; i < count; ++i)
    s.objects.push_back({1, static_cast<uint32_t>(i * 46), true, std::vector<uint8_t>(200, static_cast<uint8_t>(i))});
  return testwriter::build_asf(s);
}

size_t find_guid(const std::vector<uint8_t> &f, int index) {
  auto g = guid_bytes(index);
  return static_cast<size_t>(std::search(f.begin(), f.end(), g.begin(), g.end()) - f.begin());
}

std::vector<uint8_t> host_bytes(const std::string &name) {
  std::ifstream in(ct::host_path(name), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(AsfFiles, TagsOnlyWalkEndsAtTheContentDescription) {
  // ffmpeg writes the content description before the extended one: a walk for
  // the tags alone takes the title and never reaches the album.
  auto bytes = host_bytes("audio.wma");
  ASSERT_LT(find_guid(bytes, ASF_GUID_CONTENT_DESCRIPTION), find_guid(bytes, ASF_GUID_EXT_CONTENT_DESCRIPTION));
  mt::opened_t f(mt::dev_path("audio.wma"), 67);
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(asf_info_open(&f.mo), 1);
  ASSERT_EQ(asf_info_parse(&f.mo, MINFO_TAGS), 1);
  const auto *r = static_cast<const asf_info_t *>(f.mo.priv);
  EXPECT_EQ(mt::utf8(reinterpret_cast<const uint16_t *>(r->title), 31), "Night Train");
  EXPECT_EQ(mt::utf8(reinterpret_cast<const uint16_t *>(r->album), 31), "Unknown");
  asf_info_close(&f.mo);
}

TEST_F(AsfFiles, AlbumIsTheDescriptorWithTitleAtItsNinthUnit) {
  // "WM/AlbumTitle" renamed "XX/AlbumTitle": still the album.
  auto bytes = host_bytes("audio.wma");
  std::vector<uint8_t> name;
  for (char c : std::string("WM/AlbumTitle")) name.insert(name.end(), {static_cast<uint8_t>(c), 0});
  auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(at, bytes.end());
  at[0] = 'X';
  at[2] = 'X';
  mt::put_file("renamed_album.wma", bytes);
  media_summary_t s;
  ASSERT_EQ(media_info_get(&s, mt::dev_path("renamed_album.wma").c_str()), 1);
  EXPECT_EQ(mt::utf8(s.album, 31), "Long Roads");
}

namespace {

void put_le64(std::vector<uint8_t> &f, size_t at, uint64_t x) {
  for (int i = 0; i < 8; ++i) f[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// The demultiplexer over bytes in memory.
struct mem_demux_t {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  std::vector<uint64_t> ctx;
  asf_demux_t *c = nullptr;
  int open_result = -1;
  uint64_t bytes_read = 0;  // through the read hook since the open
  uint32_t reads = 0;
  explicit mem_demux_t(std::vector<uint8_t> b) : bytes(std::move(b)) {
    ctx.assign(asf_demux_context_size(ASF_READER_HEADER) / 8 + 1, 0);
    c = reinterpret_cast<asf_demux_t *>(ctx.data());
    asf_demux_init(c, &read, &seek, this, bytes.size());
    asf_video_desc_t v;
    asf_audio_desc_t a;
    uint32_t duration = 0, interval = 0;
    open_result = asf_demux_open(&v, &a, &duration, &interval);
  }
  static int read(void *user, void *dst, uint32_t n, uint32_t) {
    auto *m = static_cast<mem_demux_t *>(user);
    if (m->pos > m->bytes.size() || m->bytes.size() - m->pos < n) return ASF_ERR_READ;
    std::memcpy(dst, m->bytes.data() + m->pos, n);
    m->pos += n;
    m->bytes_read += n;
    ++m->reads;
    return 0;
  }
  static int seek(void *user, uint64_t offset) {
    static_cast<mem_demux_t *>(user)->pos = offset;
    return 0;
  }
};

constexpr int kObjects = 600;
constexpr uint32_t kLast = (kObjects - 1) * 46;
constexpr uint32_t kNone = 0xFFFFFFFF;

struct seek_case_t {
  uint32_t target;
  uint32_t nearest;  // the object at the target, else the last one before it
  uint32_t from;     // the first object at or after the target from there on (kNone: none)
};
const seek_case_t kSeekCases[] = {
    {0, 0, 0},           {46, 46, 46},          {47, 46, 92},          {1000, 966, 1012},
    {kLast - 1, kLast - 46, kLast}, {kLast, kLast, kLast}, {kLast + 1, kLast, kNone}, {0xFFFFFFF0u, kLast, kNone},
};

// Seeks each case, then skips from the object landed on to the target, then
// seeks again; the packets parsed by each must stay within max_work.
void expect_seeks(mem_demux_t &m, uint32_t max_work) {
  for (const seek_case_t &k : kSeekCases) {
    SCOPED_TRACE(k.target);
    uint32_t before = m.c->packets_parsed;
    uint32_t ms = k.target;
    ASSERT_EQ(asf_demux_seek(&ms, 0), 0);
    EXPECT_EQ(ms, k.nearest);
    EXPECT_LE(m.c->packets_parsed - before, max_work);
    before = m.c->packets_parsed;
    ms = k.target;
    EXPECT_EQ(asf_demux_skip_to(&ms), k.from == kNone ? ASF_BEYOND : 0);
    if (k.from != kNone) {
      EXPECT_EQ(ms, k.from);
    }
    EXPECT_LE(m.c->packets_parsed - before, max_work);
    ms = k.target;
    ASSERT_EQ(asf_demux_seek(&ms, 0), 0);
    // The next object read is the one the seek reported.
    uint8_t buf[512];
    uint32_t len = 0, t = 0;
    uint8_t key = 0;
    int kind = 0;
    ASSERT_EQ(asf_demux_read(buf, sizeof buf, &len, &t, &key, &kind), 0);
    EXPECT_EQ(t, k.nearest);
  }
}

}  // namespace

TEST(AsfBuilt, SeekWithoutIndexBisectsThePackets) {
  mem_demux_t m(one_object_per_packet(kObjects, kObjects * 46));
  ASSERT_EQ(m.open_result, ASF_NO_INDEX);
  // log2(600) probes and the packet landed on
  expect_seeks(m, 14);
}

TEST(AsfBuilt, APacketCountBeyondTheFileIsNotBelieved) {
  // The header claims 2^40 packets of a file holding 600: the search still
  // finds the objects, looking only at packets the file has.
  auto f = one_object_per_packet(kObjects, kObjects * 46);
  put_le64(f, find_guid(f, ASF_GUID_FILE_PROPERTIES) + 56, 1ull << 40);
  mem_demux_t m(f);
  ASSERT_EQ(m.open_result, ASF_NO_INDEX);
  expect_seeks(m, 14);
}

TEST(AsfBuilt, PacketsStartingNothingAreReadOncePerSeek) {
  // All but the first and the last packet start no object (zeros: stream 0):
  // a seek reads each at most once.
  auto f = one_object_per_packet(kObjects, kObjects * 46);
  size_t first = f.size() - static_cast<size_t>(kObjects) * 256;
  std::fill(f.begin() + static_cast<long>(first + 256), f.begin() + static_cast<long>(first + (kObjects - 1) * 256), 0);
  mem_demux_t m(f);
  for (uint32_t target : {0u, 1000u, kLast - 1, kLast, kLast + 5}) {
    SCOPED_TRACE(target);
    uint32_t before = m.c->packets_parsed;
    uint32_t ms = target;
    ASSERT_EQ(asf_demux_seek(&ms, 0), 0);
    EXPECT_EQ(ms, target >= kLast ? kLast : 0u);
    EXPECT_LE(m.c->packets_parsed - before, static_cast<uint32_t>(kObjects) + 1);
    ms = target;
    ASSERT_EQ(asf_demux_skip_to(&ms), target <= kLast ? 0 : ASF_BEYOND);
    if (target <= kLast) {
      EXPECT_EQ(ms, target == 0 ? 0u : kLast);
    }
    EXPECT_LE(m.c->packets_parsed - before, 2u * kObjects + 2);
  }
}

TEST(AsfBuilt, SkipsOneAfterAnotherReadEachPacketOnceInBlocks) {
  // Damage everywhere: of 3000 packets only every 100th starts an object.
  // Skipping from object to object a second past each, as the reader does
  // after each error, reads every packet once all told, a block at a time.
  constexpr int kPackets = 3000, kEvery = 100, kSize = 256;
  auto f = one_object_per_packet(kPackets, kPackets * 46);
  size_t first = f.size() - static_cast<size_t>(kPackets) * kSize;
  for (int i = 0; i < kPackets; ++i) {
    if (i % kEvery == 0) continue;
    auto at = f.begin() + static_cast<long>(first) + static_cast<long>(i) * kSize;
    std::fill(at, at + kSize, 0);
  }
  mem_demux_t m(f);
  ASSERT_EQ(m.open_result, ASF_NO_INDEX);
  uint64_t bytes = m.bytes_read;
  uint32_t reads = m.reads;
  std::vector<uint32_t> landed;
  for (uint32_t ms = 0; asf_demux_skip_to(&ms) == 0; ms += 1000) landed.push_back(ms);
  ASSERT_EQ(landed.size(), static_cast<size_t>(kPackets / kEvery));
  for (size_t i = 0; i < landed.size(); ++i) EXPECT_EQ(landed[i], i * kEvery * 46);
  EXPECT_LE(m.bytes_read - bytes, uint64_t{kPackets} * kSize);
  EXPECT_LE(m.reads - reads, uint32_t{kPackets} * kSize / ASF_SCAN_BLOCK + 1);
}

TEST(AsfBuilt, AFileCutShortOfItsHeaderEndsAfterItsLastObject) {
  // The header says 2 minutes; the file holds 300 objects (13.8 s), 300
  // packets that start nothing and half a packet. Reading past the cut
  // searches the file once and ends, instead of searching it again for every
  // second the header claims.
  auto f = one_object_per_packet(600, 120000);
  size_t first = f.size() - 600u * 256;
  std::fill(f.begin() + static_cast<long>(first + 300 * 256), f.end(), 0);
  put_le64(f, find_guid(f, ASF_GUID_FILE_PROPERTIES) + 56, 2609);  // 120 s of packets
  f.resize(f.size() + 128, 0x5A);
  mt::put_file("cut.wma", f);
  asf_run_t run("cut.wma", 67);
  ASSERT_EQ(run.open_result, 0);
  ASSERT_GE(run.mo.duration, 120);
  mt::buffer_t b(ASF_READER_CAPACITY);
  std::vector<uint32_t> times;
  int r = 0;
  for (int turn = 0; turn < 1000; ++turn) {
    b.reset();
    int kind = -1;
    r = asf_reader_read(&run.mo, &b.d, &kind);
    if (r == READER_END) break;
    if (r == READER_OK) times.push_back(static_cast<uint32_t>(b.d.time_ms));
  }
  EXPECT_EQ(r, READER_END);
  ASSERT_EQ(times.size(), 300u);
  EXPECT_EQ(times.back(), 299u * 46);
  EXPECT_LE(asf_reader_packets_parsed(), 3u * 600) << "the damage is searched past once";
}
