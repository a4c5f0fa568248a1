// tools/media_probe against ffprobe: the information and the packets of files
// of every container the player reads.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "container_test_util.hpp"
#include "media/info/minfo.hpp"
#include "media/info/ogg_info.hpp"
#include "media_test_util.hpp"

namespace {

// The number after "key": in the n-th stream object (or the top object for n < 0).
std::string field(const std::string& json, const std::string& key, int stream = -1) {
  size_t from = 0;
  if (stream >= 0) {
    from = json.find("\"streams\"");
    for (int i = 0; i <= stream && from != std::string::npos; ++i) from = json.find('{', from + 1);
    if (from == std::string::npos) return "";
  }
  size_t at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return "";
  at += key.size() + 4;
  size_t end = json.find_first_of(",}", at);
  std::string v = json.substr(at, end - at);
  if (!v.empty() && v.front() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

std::string run_probe(const std::string& name, bool packets = false) {
  return ct::sh(std::string(MEDIA_PROBE_PATH) + " '" + ct::host_path(name) + "'" + (packets ? " --packets" : "") +
                " 2>/dev/null");
}

class MediaProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ct::first_setup()) return;
    ASSERT_TRUE(
        ct::make("probe.avi",
                 "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=sample_rate=44100:duration=3 "
                 "-c:v mpeg4 -vtag XVID -g 10 -c:a libmp3lame -b:a 128k"));
    ASSERT_TRUE(
        ct::make("probe.wmv",
                 "-f lavfi -i testsrc=size=176x144:rate=25:duration=3 -f lavfi -i sine=sample_rate=22050:duration=3 "
                 "-c:v msmpeg4 -g 10 -c:a wmav2 -b:a 64k"));
    // The same streams in a file named .asf: the core tells the two names
    // apart through a hook of the ASF parser.
    ASSERT_TRUE(
        ct::make("probe.asf",
                 "-f lavfi -i testsrc=size=176x144:rate=25:duration=3 -f lavfi -i sine=sample_rate=22050:duration=3 "
                 "-c:v msmpeg4 -g 10 -c:a wmav2 -b:a 64k"));
    ASSERT_TRUE(
        ct::make("probe.mpg",
                 "-f lavfi -i testsrc=size=352x288:rate=25:duration=3 -f lavfi -i sine=sample_rate=48000:duration=3 "
                 "-c:v mpeg1video -g 12 -c:a mp2 -b:a 192k -f mpeg"));
  }
};

}  // namespace

TEST_F(MediaProbe, InformationAgreesWithFfprobe) {
  struct row_t {
    const char* name;
    const char* container;
    int video;  // ffprobe stream index, -1 none
    int audio;
  };
  const row_t rows[] = {{"probe.avi", "avi", 0, 1},       {"probe.wmv", "asf", 0, 1},
                        {"probe.asf", "asf", 0, 1},
                        {"probe.mpg", "mpeg-ps", 0, 1},   {"cbr128_plain.mp3", "mpeg-audio", -1, 0},
                        {"pcm16_st44.wav", "wav", -1, 0}, {"flac_tags.flac", "flac", -1, 0},
                        {"vorbis_q2.ogg", "ogg", -1, 0}};
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.name);
    std::string json = run_probe(r.name);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(field(json, "container"), r.container);
    double want_ms = std::stod(ct::probe_format(r.name, "duration")) * 1000.0;
    EXPECT_NEAR(std::stod(field(json, "duration_ms")), want_ms, 1100.0);
    int s = 0;
    if (r.video >= 0) {
      EXPECT_EQ(field(json, "kind", s), "video");
      EXPECT_EQ(field(json, "width", s), ct::probe_stream(r.name, r.video, "width"));
      EXPECT_EQ(field(json, "height", s), ct::probe_stream(r.name, r.video, "height"));
      ++s;
    }
    EXPECT_EQ(field(json, "kind", s), "audio");
    EXPECT_EQ(field(json, "sample_rate", s), ct::probe_stream(r.name, r.audio, "sample_rate"));
    EXPECT_EQ(field(json, "channels", s), ct::probe_stream(r.name, r.audio, "channels"));
  }
  // The player reads nothing of an AC-3 stream.
  std::string ac3 = run_probe("ac3_48k.ac3");
  EXPECT_EQ(field(ac3, "container"), "ac3");
  EXPECT_EQ(std::stod(field(ac3, "duration_ms")), 0.0);
}

TEST_F(MediaProbe, PacketsAgreeWithFfprobe) {
  for (const char* name : {"probe.avi", "probe.wmv", "probe.asf", "cbr128_plain.mp3"}) {
    SCOPED_TRACE(name);
    std::istringstream in(run_probe(name, true));
    std::string line;
    std::map<int, std::vector<std::pair<int64_t, uint32_t>>> got;
    while (std::getline(in, line)) {
      int stream = 0, key = 0;
      long long ms = 0;
      unsigned size = 0;
      if (std::sscanf(line.c_str(), "packet %d %lld %u %d", &stream, &ms, &size, &key) == 4)
        got[stream].push_back({ms, size});
    }
    auto want = ct::probe_packets(name, 0);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got[0].size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[0][i].second, want[i].size) << i;
      // The MPEG-audio reader times frames by the bytes read: within a millisecond.
      EXPECT_NEAR(static_cast<double>(got[0][i].first), static_cast<double>(want[i].ms), 1.0) << i;
    }
  }
}

// With --packets the tool ends on every input it reads, also where the reader
// leaves the file to its codec (FLAC: no packets listed) or has no reader.
TEST_F(MediaProbe, PacketListingEndsOnEveryInput) {
  struct row_t {
    const char* name;
    bool lists_packets;
  };
  const row_t rows[] = {{"probe.avi", true},      {"probe.wmv", true},       {"probe.mpg", true},
                        {"cbr128_plain.mp3", true}, {"pcm16_st44.wav", true}, {"flac_tags.flac", false},
                        {"vorbis_q2.ogg", true},  {"ac3_48k.ac3", false}};  // .ac3 has no reader
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.name);
    int status = -1;
    // A hang would fail here (status 124) instead of stopping the suite.
    std::string out = ct::sh("timeout 120 " + std::string(MEDIA_PROBE_PATH) + " '" + ct::host_path(r.name) +
                                 "' --packets 2>/dev/null",
                             &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.find("\npacket ") != std::string::npos, r.lists_packets);
  }
}

TEST_F(MediaProbe, ErrorsAreClear) {
  mt::put_file("garbage.avi", std::vector<uint8_t>(300, 0x5A));
  int status = 0;
  ct::sh(std::string(MEDIA_PROBE_PATH) + " '" + ct::host_path("garbage.avi") + "' 2>/dev/null", &status);
  EXPECT_NE(status, 0);
  ct::sh(std::string(MEDIA_PROBE_PATH) + " /nonexistent/file.avi 2>/dev/null", &status);
  EXPECT_NE(status, 0);
  ct::sh(std::string(MEDIA_PROBE_PATH) + " 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
}

// A chained Ogg Vorbis file (links joined with cat) is as long as its links
// together, each counted at its own rate: in the information the browser
// shows and in the tool's output. oggenc gives each link a serial of its
// own; ffmpeg's bit-exact files share one.
TEST_F(MediaProbe, AChainedOggIsAsLongAsItsLinksAtTheirOwnRates) {
  struct link_t {
    int rate, channels, seconds;
  };
  struct case_t {
    const char* name;
    const char* encoder;  // "oggenc" or "ffmpeg"
    link_t first, second;
  };
  const case_t cases[] = {
      {"chain_oggenc", "oggenc", {44100, 2, 3}, {22050, 1, 3}},
      {"chain_ffmpeg", "ffmpeg", {16000, 1, 2}, {48000, 2, 4}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = c.name;
    auto encode = [&](const link_t& l, const std::string& link) {
      const std::string wav = ct::host_path(link + ".wav"), ogg = ct::host_path(link + ".ogg");
      std::string make_wav = "sox -n -r " + std::to_string(l.rate) + " -c " + std::to_string(l.channels) +
                             " -b 16 -e signed '" + wav + "' synth " + std::to_string(l.seconds) + " sine 440 vol 0.5";
      std::string enc = std::string(c.encoder) == "oggenc"
                            ? "oggenc -Q '" + wav + "' -o '" + ogg + "'"
                            : "ffmpeg -v error -y -i '" + wav + "' -c:a libvorbis -fflags +bitexact '" + ogg + "'";
      return make_wav + " && " + enc;
    };
    int status = -1;
    ct::sh(encode(c.first, base + "_a") + " && " + encode(c.second, base + "_b") + " && cat '" +
               ct::host_path(base + "_a.ogg") + "' '" + ct::host_path(base + "_b.ogg") + "' > '" +
               ct::host_path(base + ".ogg") + "'",
           &status);
    ASSERT_EQ(status, 0);
    // The links' own lengths as ffprobe reads them, one file each.
    const double want = std::stod(ct::probe_format(base + "_a.ogg", "duration")) +
                        std::stod(ct::probe_format(base + "_b.ogg", "duration"));
    ASSERT_NEAR(want, c.first.seconds + c.second.seconds, 0.1);

    mt::opened_t f(mt::dev_path(base + ".ogg"), 65);
    ASSERT_EQ(ogg_info_open(&f.mo), 1);
    ASSERT_EQ(ogg_info_parse(&f.mo, MINFO_ALL), 1);
    EXPECT_EQ(f.mo.duration, static_cast<int>(std::floor(want + 0.001)));
    EXPECT_EQ(f.mo.sample_rate, c.first.rate);
    ogg_info_close(&f.mo);
    // What the browser shows.
    media_brief_audio_t brief{};
    ASSERT_GE(media_info_brief(&brief, mt::dev_path(base + ".ogg").c_str(), 0, 0), 0);
    EXPECT_EQ(brief.duration, static_cast<uint32_t>(std::floor(want + 0.001)));

    const std::string json = run_probe(base + ".ogg");
    EXPECT_EQ(field(json, "container"), "ogg");
    EXPECT_NEAR(std::stod(field(json, "duration_ms")), want * 1000.0, 1000.0);
  }
}
