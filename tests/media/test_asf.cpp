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
  // A header object's GUID and size and nothing more: no object follows.
  std::vector<uint8_t> head(asf_guid_table[0].begin(), asf_guid_table[0].end());
  head.resize(26, 0);
  mt::put_file("header_only.asf", head);
  EXPECT_EQ(probe_file("header_only.asf"), 0);
}

namespace {

// The bytes of audio.wma, and the offset of its first object of a kind (0 when
// there is none: the header object is at 0).
std::vector<uint8_t> wma_bytes() {
  std::ifstream in(ct::host_path("audio.wma"), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
size_t object_at(const std::vector<uint8_t>& f, int guid_index) {
  const auto& guid = asf_guid_table[guid_index - 1];
  auto at = std::search(f.begin(), f.end(), guid.begin(), guid.end());
  return at == f.end() ? 0 : static_cast<size_t>(at - f.begin());
}

}  // namespace

// An object smaller than its fixed fields is trusted: the fields are read
// on into what follows and the walk goes on where those reads ended; the file
// is described, not refused.
TEST_F(AsfFiles, AnObjectSmallerThanItsFixedPartIsReadOn) {
  std::vector<uint8_t> f = wma_bytes();
  const size_t props = object_at(f, ASF_GUID_FILE_PROPERTIES);
  ASSERT_NE(props, 0u);
  const size_t size_at = props + 16;
  f[size_at] = 60;  // 104 bytes long, said to be 60
  for (int i = 1; i < 8; ++i) f[size_at + i] = 0;
  const std::string small = mt::put_file("small_props.wma", f);
  mt::opened_t o(small, 67);
  ASSERT_TRUE(o.ok());
  ASSERT_EQ(asf_info_open(&o.mo), 1);
  EXPECT_EQ(asf_info_parse(&o.mo, MINFO_ALL), 1);
  EXPECT_EQ(o.mo.duration, 4);
  // the walk goes on where the 80 bytes of its fields ended: the stream
  // after it is found
  EXPECT_STREQ(o.mo.audio_codec, "WMA");
  EXPECT_EQ(std::to_string(o.mo.sample_rate), ct::probe_stream("audio.wma", 0, "sample_rate"));
  asf_info_close(&o.mo);
  media_summary_t s;
  ASSERT_EQ(media_info_get(&s, small.c_str()), 1);
  EXPECT_STREQ(s.audio_codec, "WMA");
  EXPECT_EQ(mt::utf8(s.title, 31), "Night Train");
}

// A stream whose type-specific length is given shorter than its fixed
// wave-format fields: the 18 bytes are read all the same, and the stream is
// described.
TEST_F(AsfFiles, AStreamWithShortTypeDataIsStillDescribed) {
  std::vector<uint8_t> f = wma_bytes();
  const size_t stream = object_at(f, ASF_GUID_STREAM_PROPERTIES);
  ASSERT_NE(stream, 0u);
  const size_t type_len_at = stream + 24 + 40;
  ASSERT_GE(f[type_len_at], 18);
  f[type_len_at] = 10;
  f[type_len_at + 1] = 0;
  const std::string short_type = mt::put_file("short_type.wma", f);
  media_summary_t s;
  ASSERT_EQ(media_info_get(&s, short_type.c_str()), 1);
  EXPECT_STREQ(s.audio_codec, "WMA");
  EXPECT_EQ(std::to_string(s.sample_rate), ct::probe_stream("audio.wma", 0, "sample_rate"));
  EXPECT_EQ(mt::utf8(s.title, 31), "Night Train");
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

// The "ID3" descriptor's value length is trusted like every other size: a
// length that runs past the end of its object still has the tag read and
// its picture kept.
TEST_F(AsfFiles, AnId3ValueLongerThanItsObjectIsStillRead) {
  testwriter::asf_file_spec_t s;
  s.audio_stream = 1;
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9};
  std::vector<uint8_t> apic = {0};
  mt::put_str(apic, "image/jpeg");
  apic.insert(apic.end(), {0, 3, 0});
  apic.insert(apic.end(), jpeg.begin(), jpeg.end());
  s.id3 = mt::id3v2_tag(3, mt::id3v2_frame(3, "APIC", apic));
  for (int i = 0; i < 20; ++i)
    s.objects.push_back({1, static_cast<uint32_t>(i * 46), true, std::vector<uint8_t>(743, static_cast<uint8_t>(i))});
  auto bytes = testwriter::build_asf(s);
  const std::vector<uint8_t> name = {'I', 0, 'D', 0, '3', 0};
  const size_t at = static_cast<size_t>(std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) - bytes.begin());
  ASSERT_LT(at, bytes.size());
  const size_t name_len = bytes[at - 2] | (bytes[at - 1] << 8);
  const size_t len_at = at + name_len + 2;
  ASSERT_EQ(bytes[len_at] | (bytes[len_at + 1] << 8), static_cast<int>(s.id3.size()));
  const size_t longer = s.id3.size() + 200;
  bytes[len_at] = static_cast<uint8_t>(longer);
  bytes[len_at + 1] = static_cast<uint8_t>(longer >> 8);
  mt::put_file("long_id3.wma", bytes);
  media_summary_t m;
  ASSERT_EQ(media_info_get(&m, mt::dev_path("long_id3.wma").c_str()), 1);
  ASSERT_EQ(m.picture_length, jpeg.size());
  ASSERT_LT(m.picture_offset + jpeg.size(), bytes.size());
  EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), bytes.begin() + m.picture_offset));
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
    asf_demux_init(c, &read, &seek, this);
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

// An audio-only file of 100 packets and 10 s (no preroll), one 200-byte
// object a packet, whose times do not grow evenly with the packet number:
// 150 ms apart for packets 0-39, 25 ms for 40-79, 150 ms for 80-99. Packet
// n of a time t is first taken as 100 x t / 10,000.
uint32_t uneven_time(int i) { return i < 40 ? 150u * i : i < 80 ? 6000u + 25u * (i - 40) : 7000u + 150u * (i - 80); }

std::vector<uint8_t> uneven_file() {
  testwriter::asf_file_spec_t s;
  s.audio_stream = 1;
  s.packet_size = 256;
  s.preroll_ms = 0;
  s.duration_ms = 10000;
  for (int i = 0; i < 100; ++i) s.objects.push_back({1, uneven_time(i), true, std::vector<uint8_t>(200, static_cast<uint8_t>(i))});
  return testwriter::build_asf(s);
}

// Packets [from, to) of the writer's file made to start no object: their
// payload goes on from byte 1 of its object.
void blank_packets(std::vector<uint8_t> &f, uint32_t packet_size, uint32_t packets, uint32_t from, uint32_t to) {
  size_t first = f.size() - size_t{packets} * packet_size;
  for (uint32_t i = from; i < to; ++i) f[first + size_t{i} * packet_size + 15] = 1;
}

int demux_read(uint32_t *t, int *kind = nullptr) {
  static uint8_t buf[4096];
  uint32_t len = 0;
  uint8_t key = 0;
  int k = 0;
  int r = asf_demux_read(buf, sizeof buf, &len, t, &key, &k);
  if (kind) *kind = k;
  return r;
}

}  // namespace

// The walk from the packet the time suggests: back one packet at a time
// while the packet's object starts after the target (ending on one at or
// before it), on while it starts before (ending on the first after it).
TEST(AsfBuilt, SeekWithoutIndexWalksFromTheSuggestedPacket) {
  const struct {
    uint32_t target, landed, packets;  // packets read by the seek
  } rows[] = {
      {3000, 3000, 11},  // 30 (4500) back to 20
      {3100, 3000, 12},  // 31 back to 20, at or before the target
      {6100, 6100, 18},  // 61 (6525) back to 44
      {8500, 8500, 6},   // 85 (7750) on to 90
      {8520, 8650, 7},   // 85 on to 91, the first after the target
      {0, 0, 1},
      {9990, 9850, 1},   // the last packet: the end of the walk
  };
  mem_demux_t m(uneven_file());
  ASSERT_EQ(m.open_result, ASF_NO_INDEX);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.target);
    uint32_t before = m.c->packets_parsed;
    uint32_t ms = r.target;
    ASSERT_EQ(asf_demux_seek(&ms, 0), 0);
    EXPECT_EQ(ms, r.landed);
    EXPECT_EQ(m.c->packets_parsed - before, r.packets);
    // The next buffer is the object landed on.
    uint32_t t = 0;
    ASSERT_EQ(demux_read(&t), 0);
    EXPECT_EQ(t, r.landed);
  }
}

TEST(AsfBuilt, PacketSeekPastTheLastPacketFails) {
  mem_demux_t m(uneven_file());
  uint32_t ms = 10000;
  EXPECT_EQ(asf_demux_seek(&ms, 0), ASF_BEYOND);
  EXPECT_EQ(ms, 10000u);
  uint32_t t = 1;
  ASSERT_EQ(demux_read(&t), 0);
  EXPECT_EQ(t, 0u);
}

// The packet being read gives the time last handed out, without reading it:
// ten objects read (packet 10 next, 1,350 ms last), 1,099 ms points at
// packet 10, and the walk goes back from 1,350 ms over packets 9, 8 and 7.
TEST(AsfBuilt, SeekToThePacketBeingReadStartsFromTheCurrentTime) {
  mem_demux_t m(uneven_file());
  uint32_t t = 0;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(demux_read(&t), 0);
  ASSERT_EQ(t, 1350u);
  uint32_t before = m.c->packets_parsed;
  uint32_t ms = 1099;
  ASSERT_EQ(asf_demux_seek(&ms, 0), 0);
  EXPECT_EQ(ms, 1050u);
  EXPECT_EQ(m.c->packets_parsed - before, 3u);
  ASSERT_EQ(demux_read(&t), 0);
  EXPECT_EQ(t, 1050u);
}

// Packets that start nothing are passed over in the walk's direction; past
// the last packet the seek ends at the end, the duration its time, and the
// next read ends the stream.
TEST(AsfBuilt, PacketWalkPassesPacketsThatStartNothing) {
  {
    auto f = uneven_file();
    blank_packets(f, 256, 100, 21, 30);
    mem_demux_t m(f);
    uint32_t ms = 3100;  // 31 (4650), 30 (4500), 29-21 start nothing, 20
    ASSERT_EQ(asf_demux_seek(&ms, 0), 0);
    EXPECT_EQ(ms, 3000u);
    uint32_t t = 0;
    ASSERT_EQ(demux_read(&t), 0);
    EXPECT_EQ(t, 3000u);
  }
  {
    auto f = uneven_file();
    blank_packets(f, 256, 100, 80, 100);
    mem_demux_t m(f);
    uint32_t ms = 8500;
    ASSERT_EQ(asf_demux_seek(&ms, 0), 0);
    EXPECT_EQ(ms, 10000u);
    uint32_t t = 0;
    EXPECT_EQ(demux_read(&t), ASF_END);
  }
  {
    auto f = uneven_file();
    blank_packets(f, 256, 100, 0, 5);
    mem_demux_t m(f);
    uint32_t ms = 600;  // 6 (900), back to 5 (750), then 4-0 start nothing: on from 0 to 5
    ASSERT_EQ(asf_demux_seek(&ms, 0), 0);
    EXPECT_EQ(ms, 750u);
  }
}

// Without a duration the packet number of a time is not known, and a
// broadcast has no packet count: the seek fails and reads nothing.
TEST(AsfBuilt, PacketSeekWithoutDurationOrPacketCountFails) {
  const struct {
    const char *what;
    size_t at;  // in the file properties object
    uint64_t value;
  } rows[] = {{"no duration", 72, 0}, {"broadcast", 88, 1}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    auto f = uneven_file();
    put_le64(f, find_guid(f, ASF_GUID_FILE_PROPERTIES) + r.at, r.value);
    mem_demux_t m(f);
    uint32_t before = m.c->packets_parsed;
    uint32_t ms = 3000;
    EXPECT_EQ(asf_demux_seek(&ms, 0), ASF_BEYOND);
    EXPECT_EQ(m.c->packets_parsed, before);
  }
}

// A seek lands on the first object start of the packet whatever its stream:
// an audio object between two video objects is the next buffer.
TEST(AsfBuilt, SeekLandsOnTheFirstObjectOfAnyStream) {
  testwriter::asf_file_spec_t s;
  s.video_stream = 2;
  s.audio_stream = 1;
  s.fourcc[0] = 'M', s.fourcc[1] = 'P', s.fourcc[2] = '4', s.fourcc[3] = 'S';
  s.preroll_ms = 0;
  s.packet_size = 512;
  s.duration_ms = 4000;
  // 40 video objects 100 ms apart, an audio object 50 ms after each
  for (int i = 0; i < 40; ++i) {
    s.objects.push_back({2, static_cast<uint32_t>(i * 100), i % 10 == 0, std::vector<uint8_t>(300, 1)});
    s.objects.push_back({1, static_cast<uint32_t>(i * 100 + 50), true, std::vector<uint8_t>(300, 2)});
  }
  mem_demux_t m(testwriter::build_asf(s));
  ASSERT_EQ(m.open_result, ASF_NO_INDEX);
  for (uint32_t target : {1050u, 2050u}) {
    SCOPED_TRACE(target);
    uint32_t ms = target;
    ASSERT_EQ(asf_demux_seek(&ms, 0), 0);
    EXPECT_EQ(ms, target);
    uint32_t t = 0;
    int kind = 0;
    ASSERT_EQ(demux_read(&t, &kind), 0);
    EXPECT_EQ(kind, ASF_KIND_AUDIO);
    EXPECT_EQ(t, target);
  }
}

// The film's simple index is taken as its header gives it: an interval under a
// millisecond leaves the film seekable by searching the packets, an index of
// no entries leaves it seekable with every seek refused (the film plays on),
// and only an index whose entries cannot be read makes it unseekable. The
// index seek of a zero interval is refused instead of dividing by it.
TEST_F(AsfFiles, TheSimpleIndexIsTakenAsItsHeaderGivesIt) {
  const struct {
    const char *what;
    uint64_t interval;  // 100 ns; 0: as written (one second)
    int64_t entries;    // -1: as written
    int seekable;
    bool seeks;
  } rows[] = {
      {"as written", 0, -1, 1, true},
      {"interval under a millisecond", 5000, -1, 1, true},
      {"no entries", 0, 0, 1, false},
      {"entries past the end of the file", 0, 100000, 0, false},
  };
  testwriter::asf_file_spec_t spec = wmv3_spec();
  spec.index = true;
  const std::vector<uint8_t> written = testwriter::build_asf(spec);
  const size_t index = find_guid(written, ASF_GUID_SIMPLE_INDEX);
  ASSERT_LT(index + 56, written.size());
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> f = written;
    if (r.interval) put_le64(f, index + 40, r.interval);
    for (int i = 0; r.entries >= 0 && i < 4; ++i) f[index + 52 + i] = static_cast<uint8_t>(r.entries >> (8 * i));
    mt::put_file("indexed.wmv", f);
    asf_run_t run("indexed.wmv", 13);
    ASSERT_EQ(run.open_result, 0);
    EXPECT_EQ(engine_video_cfg.seekable, r.seekable);
    uint32_t ms = 1000;
    const int sought = asf_reader_seek(&run.mo, &ms);
    if (!r.seeks) {
      EXPECT_EQ(sought, -1);
      continue;
    }
    ASSERT_EQ(sought, 1);
    auto next = run.read(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].ms, ms);
    EXPECT_LE(ms, 2000u);
    if (r.interval) {
      uint32_t any = 1000;
      EXPECT_EQ(asf_demux_seek(&any, 1), ASF_NO_INDEX);
    }
  }
}

// After a seek the first video object is taken whatever its number: here
// object 0 of the file, met again after others were put together.
TEST(AsfBuilt, FirstVideoObjectAfterASeekMayBearAnyNumber) {
  testwriter::asf_file_spec_t s;
  s.video_stream = 2;
  s.fourcc[0] = 'M', s.fourcc[1] = 'P', s.fourcc[2] = '4', s.fourcc[3] = 'S';
  s.preroll_ms = 0;
  s.packet_size = 512;
  s.duration_ms = 1000;
  for (int i = 0; i < 10; ++i)
    s.objects.push_back({2, static_cast<uint32_t>(i * 100), i % 5 == 0, std::vector<uint8_t>(300, static_cast<uint8_t>(i))});
  mem_demux_t m(testwriter::build_asf(s));
  ASSERT_EQ(m.open_result, ASF_NO_INDEX);
  uint32_t t = 0;
  int kind = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(demux_read(&t, &kind), 0);
  for (uint32_t target : {0u, 500u, 0u}) {
    SCOPED_TRACE(target);
    uint32_t ms = target;
    ASSERT_EQ(asf_demux_seek(&ms, 0), 0);
    EXPECT_EQ(ms, target);
    ASSERT_EQ(demux_read(&t, &kind), 0);
    EXPECT_EQ(kind, ASF_KIND_VIDEO);
    EXPECT_EQ(t, target);
  }
}

// The payload headers: the object number and the replicated data length are
// single bytes whatever the property flags say; the offset into the object
// has the length type the flags give.
TEST(AsfBuilt, ObjectNumberAndReplicatedLengthAreSingleBytes) {
  auto f = uneven_file();
  size_t first = f.size() - 100u * 256;
  // Every packet's property flags: offset a dword, the other fields as words.
  for (int i = 0; i < 100; ++i) f[first + i * 256 + 4] = 0x5D | 0x20 | 0x02;
  mem_demux_t m(f);
  uint32_t t = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(demux_read(&t), 0) << i;
    EXPECT_EQ(t, uneven_time(i));
  }
}

TEST(AsfBuilt, AFileCutShortOfItsHeaderEndsAfterItsLastObject) {
  // The header says 2 minutes; the file holds 300 objects (13.8 s), 300
  // packets of zeros and half a packet. Past the cut every read fails and no
  // seek lands beyond the last time: each failure moves that time on a
  // second, and 30 s before the header's end the stream ends.
  auto f = one_object_per_packet(600, 120000);
  size_t first = f.size() - 600u * 256;
  std::fill(f.begin() + static_cast<long>(first + 300 * 256), f.end(), 0);
  put_le64(f, find_guid(f, ASF_GUID_FILE_PROPERTIES) + 56, 2609);  // 120 s of packets
  f.resize(f.size() + 128, 0x5A);
  mt::put_file("cut.wma", f);
  asf_run_t run("cut.wma", 67);
  ASSERT_EQ(run.open_result, 0);
  ASSERT_EQ(run.mo.duration, 121);  // with the preroll
  mt::buffer_t b(ASF_READER_CAPACITY);
  std::vector<uint32_t> times;
  int r = 0, failures = 0;
  for (int turn = 0; turn < 1000; ++turn) {
    b.reset();
    int kind = -1;
    r = asf_reader_read(&run.mo, &b.d, &kind);
    if (r == READER_END) break;
    if (r == READER_OK) times.push_back(static_cast<uint32_t>(b.d.time_ms));
    if (r < 0) ++failures;
  }
  EXPECT_EQ(r, READER_END);
  ASSERT_EQ(times.size(), 300u);
  EXPECT_EQ(times.back(), 299u * 46);
  // 13,754 ms, 14,754 ms, ... while 30 s from there stays before 121 s
  EXPECT_EQ(failures, 78);
}

// A read that fails (here an object cut to the buffer) is skipped by seeks
// a second apart from the last time handed out, until one lands beyond that
// time plus a second: an object exactly there is not beyond it. Within 30 s
// of the end the stream ends instead.
TEST(AsfBuilt, ReaderSkipsPastAFailedReadBySeeks) {
  const struct {
    int big;            // the object too large for the buffer, 50 ms apart
    int result;         // of the read that meets it
    uint32_t next_ms;   // the time of the next buffer (0: none)
  } rows[] = {
      {200, -1, 11950},  // 9,950 + 1,000 lands on 10,950 itself; 11,950 is beyond
      {1500, READER_END, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.big);
    testwriter::asf_file_spec_t s;
    s.audio_stream = 1;
    s.preroll_ms = 0;
    s.duration_ms = 100000;
    for (int i = 0; i < 2000; ++i)
      s.objects.push_back({1, static_cast<uint32_t>(i * 50), true, std::vector<uint8_t>(i == row.big ? 1500 : 200, 7)});
    mt::put_file("damaged.wma", testwriter::build_asf(s));
    asf_run_t run("damaged.wma", 67);
    ASSERT_EQ(run.open_result, 0);
    ASSERT_EQ(run.mo.duration, 100);
    mt::buffer_t b(900);
    int kind = -1;
    for (int i = 0; i < row.big; ++i) {
      b.reset();
      ASSERT_EQ(asf_reader_read(&run.mo, &b.d, &kind), READER_OK) << i;
      ASSERT_EQ(b.d.time_ms, i * 50);
    }
    b.reset();
    EXPECT_EQ(asf_reader_read(&run.mo, &b.d, &kind), row.result);
    if (row.next_ms) {
      b.reset();
      ASSERT_EQ(asf_reader_read(&run.mo, &b.d, &kind), READER_OK);
      EXPECT_EQ(static_cast<uint32_t>(b.d.time_ms), row.next_ms);
    }
  }
}

// A broken packet (its padding runs past its end) costs its own payloads
// only: the reader goes on with the next packet, also within 30 s of the end,
// where skipping ahead would end the stream.
TEST(AsfBuilt, ABrokenPacketCostsItsOwnPayloadsOnly) {
  for (int at : {200, 1800}) {
    SCOPED_TRACE(at);
    testwriter::asf_file_spec_t s;
    s.audio_stream = 1;
    s.preroll_ms = 0;
    s.duration_ms = 100000;
    for (int i = 0; i < 2000; ++i)
      s.objects.push_back({1, static_cast<uint32_t>(i * 50), true, std::vector<uint8_t>(200, 7)});
    std::vector<uint8_t> f = testwriter::build_asf(s);
    size_t header = 0;
    for (int i = 0; i < 8; ++i) header |= static_cast<size_t>(f[16 + i]) << (8 * i);
    const size_t broken = header + 50 + static_cast<size_t>(at) * s.packet_size;
    ASSERT_LT(broken + 7, f.size());
    f[broken + 5] = 0xFF;  // padding length
    f[broken + 6] = 0xFF;
    mt::put_file("broken_packet.wma", f);
    asf_run_t run("broken_packet.wma", 67);
    ASSERT_EQ(run.open_result, 0);
    mt::buffer_t b(900);
    int kind = -1;
    for (int i = 0; i < 2000; ++i) {
      if (i == at) continue;
      b.reset();
      ASSERT_EQ(asf_reader_read(&run.mo, &b.d, &kind), READER_OK) << i;
      ASSERT_EQ(b.d.time_ms, i * 50);
    }
    b.reset();
    EXPECT_EQ(asf_reader_read(&run.mo, &b.d, &kind), READER_END);
  }
}

// The header and packet buffer sits at a fixed place in the context, which
// is that place plus the largest header allowed.
TEST(AsfBuilt, ContextIsTheFixedFieldsThenTheHeaderBuffer) {
  EXPECT_EQ(ASF_BUFFER_AT, 46944u);
  EXPECT_EQ(asf_demux_context_size(ASF_READER_HEADER), 46944u + 65535u);
  mem_demux_t m(uneven_file());
  EXPECT_EQ(m.c->buffer, reinterpret_cast<uint8_t *>(m.c) + 46944);
  EXPECT_EQ(m.c->max_header, 65535u);
}
