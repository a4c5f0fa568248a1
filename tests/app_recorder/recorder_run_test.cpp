// The recorder run in the player with key scripts: the Record menu opens it,
// the function key starts and stops a recording, select plays it back, back
// returns to the main menu. The files it leaves are checked with ffprobe and
// ffmpeg, their names for the date and counter.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/mp3_frames.hpp"
#include "tests/support/player_run.hpp"
#include "tests/support/private_x.hpp"

namespace fs = std::filesystem;
using player_run::capture;
using player_run::json_field;
using player_run::ready;
using player_run::sh;
using player_run::slurp;

namespace {

constexpr int kMainMenu = 5, kRecorder = 8;

struct Device : player_run::device_dir {
  using device_dir::device_dir;
  std::vector<std::string> files(const std::string& folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root + "/hdd/RECORD/" + folder, ec)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string state(const std::string& name) const { return slurp(root + "/" + name); }
  // Seconds between the writing of two state dumps of the run: how long a
  // stretch of the script took on this machine, keys and waits included.
  double seconds_between(const std::string& first, const std::string& then) const {
    const auto a = fs::last_write_time(root + "/" + first), b = fs::last_write_time(root + "/" + then);
    return std::chrono::duration<double>(b - a).count();
  }
};

// The recorder's field of a state dump (the nested object's integer).
int recorder_field(const std::string& json, const std::string& name) {
  auto at = json.find("\"recorder\": ");
  if (at == std::string::npos) return INT32_MIN;
  return json_field(json.substr(at), name);
}

std::string today_stem(const std::string& prefix) {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s_%02d%02d%02d_", prefix.c_str(), tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// Keys from the main menu's first item to a Record page item.
std::string to_record_item(int item) {
  std::string s = "until app 5 30000\n";
  for (int i = 0; i < 7; ++i) s += "tap right\n";
  s += "tap select\nsync\n";
  for (int i = 0; i < item; ++i) s += "tap right\n";
  s += "tap select\nuntil app 8 20000\nsync\n";
  return s;
}

player_run::options with_env(std::vector<std::pair<std::string, std::string>> env) {
  player_run::options o;
  o.env = std::move(env);
  o.timeout_s = 120;
  return o;
}

double duration(const std::string& file) {
  return std::atof(capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'").c_str());
}

// Starts the player on a video recording from the Record page, the script
// going on with `then` once it records (the test kills it); its process id.
pid_t start_video_recording(const Device& dev, const test_x::private_x& x, const std::string& then,
                            player_run::options* opt) {
  *opt = with_env({{"DISPLAY", x.name}});
  return player_run::start(dev.root, to_record_item(0) + "tap f1\n" + then, *opt);
}

}  // namespace

TEST(RecorderRun, LineInVideoRecordsAnAsfThatPlaysBack) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("rec_video");
  std::string s = to_record_item(0);
  s += "state " + dev.root + "/open.json\n";
  // Two seconds on the recording's clock, then two more of the device's time.
  s += "tap f1\nuntil recorder.record_state 1 15000\nuntil position_s 2 20000\n";
  s += "state " + dev.root + "/recording.json\n";
  s += "wait 2000\ntap f1\nuntil recorder.record_state 2 15000\nuntil engine_state 1306 15000\n";
  s += "state " + dev.root + "/stopped.json\n";
  // a dump early in the playback of the (about four-second) recording
  s += "tap select\nuntil recorder.playbacks 1 15000\n";
  s += "state " + dev.root + "/playing.json\n";
  s += "tap back\nuntil app 5 15000\n";
  s += "state " + dev.root + "/back.json\nquit\n";
  test_x::private_x x;
  ASSERT_FALSE(x.name.empty());
  ASSERT_EQ(player_run::run(dev.root, s, with_env({{"DISPLAY", x.name}})), 0);

  std::string open = dev.state("open.json"), rec = dev.state("recording.json");
  std::string stopped = dev.state("stopped.json"), playing = dev.state("playing.json");
  EXPECT_EQ(json_field(open, "app"), kRecorder) << open;
  EXPECT_EQ(recorder_field(open, "kind"), 0) << open;
  EXPECT_EQ(recorder_field(rec, "record_state"), 1) << rec;
  EXPECT_GE(json_field(rec, "position_s"), 1) << rec;
  EXPECT_EQ(recorder_field(stopped, "record_state"), 2) << stopped;
  // the recording played back (on a loaded machine it may be over already)
  EXPECT_EQ(recorder_field(playing, "playbacks"), 1) << playing;
  EXPECT_TRUE(recorder_field(playing, "record_state") == 3 || recorder_field(playing, "record_state") == 2) << playing;
  EXPECT_EQ(json_field(dev.state("back.json"), "app"), kMainMenu);

  auto files = dev.files("VIDEO");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).filename().string(), today_stem("VIDEO") + "001.asf");
  std::string streams = capture("ffprobe -v error -show_entries stream=codec_name,codec_tag_string,width,height -of csv=p=0 '" +
                                files[0] + "'");
  EXPECT_NE(streams.find("mpeg4,MP4S,368,272"), std::string::npos) << streams;
  EXPECT_NE(streams.find("mp3,"), std::string::npos) << streams;
  double d = duration(files[0]);
  EXPECT_GT(d, 3.0) << d;
  // No longer than the run kept it going: from before its start (open.json)
  // to after its stop (stopped.json), which on a busy machine is longer than
  // the script's four seconds (the stop key is read late).
  EXPECT_LT(d, dev.seconds_between("open.json", "stopped.json") + 1.0) << d;
  EXPECT_EQ(capture("ffmpeg -v error -i '" + files[0] + "' -f null - 2>&1"), "");
  // the system-control log: line-in routed, its gain set, the input given back on leaving
  std::string log = slurp(dev.root + "/sysdev.log");
  EXPECT_NE(log.find("request 16 0 "), std::string::npos);
  EXPECT_NE(log.find("request 36 5 "), std::string::npos);
}

TEST(RecorderRun, LineInAudioRecordsMp3sThatNeverOverwrite) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("rec_audio");
  std::string linein = dev.root + "/linein.wav";
  ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 '" + linein + "' synth 8 sine 200-3000 sine 300 vol 0.5"), 0);
  // an older recording of the same day is on the disk already
  fs::create_directories(dev.root + "/hdd/RECORD/AUDIO");
  std::string older = dev.root + "/hdd/RECORD/AUDIO/" + today_stem("AUDIO") + "001.mp3";
  ASSERT_EQ(sh("printf older > '" + older + "'"), 0);
  std::string s = to_record_item(1);
  s += "state " + dev.root + "/open.json\n";
  // Two recordings of two seconds of the device's time each, from when the
  // engine records: it begins a second after the key, later on a busy
  // machine, and a stretch counted from the key could leave it next to no
  // sound. Each stop is taken before the next start.
  for (int i = 0; i < 2; ++i)
    s += "tap f1\nuntil recorder.record_state 1 15000\nuntil engine_state 1343 15000\nwait 2000\n"
         "tap f1\nuntil recorder.record_state 2 15000\nuntil-not engine_state 1343 15000\n";
  s += "state " + dev.root + "/done.json\n";
  s += "tap back\nuntil app 5 15000\nquit\n";
  test_x::private_x x;
  ASSERT_FALSE(x.name.empty());
  ASSERT_EQ(player_run::run(dev.root, s, with_env({{"DEVICE_LINEIN", linein}, {"DISPLAY", x.name}})), 0);
  EXPECT_EQ(recorder_field(dev.state("open.json"), "kind"), 1);
  auto files = dev.files("AUDIO");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(slurp(older), "older") << "an existing file is never overwritten";
  for (int i = 1; i <= 2; ++i) {
    std::string f = dev.root + "/hdd/RECORD/AUDIO/" + today_stem("AUDIO") + "00" + std::to_string(i + 1) + ".mp3";
    ASSERT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 '" + f + "'"),
              "mp3,44100\n");
    EXPECT_EQ(capture("ffmpeg -v error -i '" + f + "' -f null - 2>&1"), "");
    EXPECT_GT(duration(f), 0.8) << f;
    // The encoder's stream byte for byte: whole frames one after another from
    // the first byte, frames of an odd length among them (only the last may
    // be cut short by the stop).
    const mp3_frames::walk_t frames = mp3_frames::walk(slurp(f));
    EXPECT_EQ(frames.broken, "") << f;
    EXPECT_GT(frames.odd_frames, 0u) << f;
  }
}

TEST(RecorderRun, PauseAndAnUnpluggedLineInLeaveAPlayableRecording) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("rec_unplug");
  std::string s = to_record_item(1);
  // Record two seconds on the recording's clock (the position: what the
  // engine has written), pause for eight seconds of the device's time, go on
  // for two more, then the cable comes out. The pause takes effect a second
  // after its key, later on a busy machine, and the engine may write what
  // was captured before the unplug some time after it: the recorded
  // stretches may run on past their two seconds, the pause is never in the
  // file.
  s += "state " + dev.root + "/armed.json\n";
  s += "tap f1\nuntil engine_state 1343 15000\nuntil position_s 2 60000\ntap select\nuntil engine_state 1344 15000\n";
  s += "state " + dev.root + "/paused.json\n";
  s += "wait 8000\ntap select\nuntil engine_state 1343 15000\nwait 2000\n";
  s += "state " + dev.root + "/resumed.json\n";
  s += "device linein off\nuntil recorder.status -300 30000\nuntil box_state 1 15000\nsync\n";
  s += "state " + dev.root + "/unplugged.json\nscreenshot " + dev.root + "/unplugged.png\n";
  s += "tap select\nuntil box_state 0 15000\ndevice linein on\n";
  s += "tap back\nuntil app 5 15000\nstate " + dev.root + "/back.json\nquit\n";
  test_x::private_x x;
  ASSERT_FALSE(x.name.empty());
  ASSERT_EQ(player_run::run(dev.root, s, with_env({{"DISPLAY", x.name}})), 0);
  std::string paused = dev.state("paused.json"), resumed = dev.state("resumed.json");
  std::string unplugged = dev.state("unplugged.json");
  EXPECT_EQ(json_field(paused, "engine_state"), 1344) << paused;
  EXPECT_EQ(json_field(resumed, "engine_state"), 1343) << resumed;
  // the recording ended with "Recording failed." in a box that stays
  EXPECT_EQ(recorder_field(unplugged, "record_state"), 0) << unplugged;
  EXPECT_EQ(recorder_field(unplugged, "status"), -300) << unplugged;
  EXPECT_EQ(json_field(unplugged, "box_state"), 1) << unplugged;
  EXPECT_EQ(json_field(dev.state("back.json"), "app"), kMainMenu);
  auto files = dev.files("AUDIO");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(capture("ffmpeg -v error -i '" + files[0] + "' -f null - 2>&1"), "");
  // The pause is not in the file. The run from before the start (armed.json)
  // to after the end (unplugged.json) holds the pause, at least the eight
  // seconds the script waits after its dump (paused.json) before the key
  // that ends it; on a busy machine the keys are read late and the
  // stretches are longer than the script's.
  double d = duration(files[0]);
  EXPECT_GT(d, 3.0) << d;
  EXPECT_LT(d, dev.seconds_between("armed.json", "unplugged.json") - 8.0 + 1.0) << d;
}

// A pause pressed at once after the start key, before the start has gone to
// the engine a second later, and a resume after it: what is recorded after
// the resume is kept.
TEST(RecorderRun, APauseInTheFirstSecondKeepsWhatIsRecordedAfterTheResume) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("rec_early_pause");
  std::string s = to_record_item(1);
  s += "tap f1\ntap select\nuntil engine_state 1344 15000\nstate " + dev.root + "/paused.json\n";
  s += "tap select\nuntil engine_state 1343 15000\nuntil position_s 2 60000\n";
  s += "tap f1\nuntil recorder.record_state 2 15000\n";
  s += "tap back\nuntil app 5 15000\nquit\n";
  test_x::private_x x;
  ASSERT_FALSE(x.name.empty());
  ASSERT_EQ(player_run::run(dev.root, s, with_env({{"DISPLAY", x.name}})), 0);
  EXPECT_EQ(json_field(dev.state("paused.json"), "engine_state"), 1344) << "the engine took the start and the pause";
  auto files = dev.files("AUDIO");
  ASSERT_EQ(files.size(), 1u) << "the recording after the resume is kept";
  EXPECT_EQ(capture("ffmpeg -v error -i '" + files[0] + "' -f null - 2>&1"), "");
  EXPECT_GT(duration(files[0]), 1.5);
}

namespace {

uint32_t rgb_at(GdkPixbuf* pb, int x, int y) {
  const uint8_t* p =
      gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Within the rounding of the panel's 16-bit pixels.
bool near(uint32_t c, uint32_t want) {
  for (int shift : {16, 8, 0}) {
    int d = int(c >> shift & 255) - int(want >> shift & 255);
    if (d < -8 || d > 8) return false;
  }
  return true;
}

bool light(uint32_t c) { return (c >> 16 & 255) > 180 && (c >> 8 & 255) > 180 && (c & 255) > 180; }

}  // namespace

// The recording panel as the user sees it: the record-state picture at
// (12, 221) is an unlit dot while idle and two bars while paused; the kind
// picture beside it is not the pause bars.
TEST(RecorderRun, TheStatePictureFollowsIdleAndPause) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  Device dev("rec_look");
  const std::string r = dev.root + "/";
  // Main menu: "Record" is the third icon of the second row; on its page
  // "Audio" is the second.
  std::string s = "until app 5 30000\ntap down\ntap right\ntap right\ntap select\nsync\n"
                  "tap right\ntap select\nuntil app 8\nsync\n"
                  "screenshot " + r + "idle.png\n"
                  "tap f1\nuntil engine_state 1343 15000\ntap select\nuntil engine_state 1344 15000\nsync\n"
                  "screenshot " + r + "paused.png\nstate " + r + "paused.json\n"
                  "tap f1\nuntil recorder.record_state 2 15000\nquit\n";
  test_x::private_x x;
  ASSERT_FALSE(x.name.empty());
  ASSERT_EQ(player_run::run(dev.root, s, with_env({{"DISPLAY", x.name}})), 0);
  EXPECT_EQ(json_field(dev.state("paused.json"), "engine_state"), 1344) << dev.state("paused.json");
  GdkPixbuf* idle = gdk_pixbuf_new_from_file((r + "idle.png").c_str(), nullptr);
  GdkPixbuf* paused = gdk_pixbuf_new_from_file((r + "paused.png").c_str(), nullptr);
  ASSERT_NE(idle, nullptr);
  ASSERT_NE(paused, nullptr);
  // Idle: the dot's middle is dark, not a light bar.
  EXPECT_FALSE(light(rgb_at(idle, 22, 234)));
  EXPECT_FALSE(light(rgb_at(idle, 29, 234)));
  // Paused: two light bars (x 20..23 and 27..30) with a dark gap between.
  EXPECT_TRUE(light(rgb_at(paused, 22, 234)));
  EXPECT_TRUE(light(rgb_at(paused, 29, 234)));
  EXPECT_FALSE(light(rgb_at(paused, 25, 234)));
  // The kind picture (line-in audio, a disc centred at (69.5, 234.5)) is lit
  // above the middle, where two pause bars would leave their dark gap.
  EXPECT_TRUE(light(rgb_at(idle, 69, 228)));
  // The option values ("MONO"/"STEREO" at x 349, the bit rate at x 406) sit
  // in the panel's value boxes, made when the toolkit starts: a light top
  // edge and a dark bottom edge, not the panel's own fill.
  for (int x : {349 + 20, 406 + 20}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(near(rgb_at(idle, x, 222), 0x5a6470)) << std::hex << rgb_at(idle, x, 222);
    EXPECT_TRUE(near(rgb_at(idle, x, 234), 0x101214)) << std::hex << rgb_at(idle, x, 234);
  }
  g_object_unref(idle);
  g_object_unref(paused);
}

namespace {

uint64_t le64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

// The last presentation time ffprobe reads from the file (seconds), -1 when none.
double last_packet_time(const std::string& file) {
  std::string out = capture("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 '" + file + "'");
  double last = -1;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const double t = std::atof(out.substr(at, end - at).c_str());
    if (end > at && t > last) last = t;
    at = end + 1;
  }
  return last;
}

}  // namespace

// A video recording the process loses with SIGKILL: once before the header was
// first brought up to date (it says nothing of its length) and once after it
// (it tells an earlier length). The next start counts the recording and makes
// its header tell the packets on disk, so ffprobe sees all of it.
TEST(RecorderRun, KilledWhileRecordingTheNextStartMendsTheHeader) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  for (int seconds : {5, 17}) {
    SCOPED_TRACE(std::to_string(seconds) + " s on the recording's clock");
    Device dev("rec_killed_" + std::to_string(seconds));
    const std::string marker = dev.root + "/recorded.json";
    std::string s = to_record_item(0);
    s += "tap f1\nuntil recorder.record_state 1 15000\nuntil position_s " + std::to_string(seconds) + " 120000\n";
    s += "state " + marker + "\nwait 600000\n";  // the test kills the player while it records on
    test_x::private_x x;
    ASSERT_FALSE(x.name.empty());
    player_run::options opt = with_env({{"DISPLAY", x.name}});
    const pid_t pid = player_run::start(dev.root, s, opt);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 1800 && access(marker.c_str(), F_OK) != 0; ++i) usleep(100000);
    const bool reached = access(marker.c_str(), F_OK) == 0;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(reached) << "the recording did not reach " << seconds << " s";
    auto files = dev.files("VIDEO");
    ASSERT_EQ(files.size(), 1u);
    const std::string cut = slurp(files[0]);
    ASSERT_GT(cut.size(), 1000u);
    const uint64_t data_start = le64(cut, 16) + 50;
    const uint64_t packets_on_disk = (cut.size() - data_start) / 4096;

    // The next start: the recovery box, then power off.
    const std::string again = "until app 5 30000\nuntil box_state 1 15000\nstate " + dev.root + "/started.json\nquit\n";
    ASSERT_EQ(player_run::run(dev.root, again, opt), 0);
    EXPECT_EQ(json_field(dev.state("started.json"), "box_state"), 1);
    const std::string mended = slurp(files[0]);
    // Whole packets stay up to the last whole picture; a partial packet and
    // the parts of a picture cut short go.
    ASSERT_LE(mended.size(), data_start + packets_on_disk * 4096);
    ASSERT_EQ((mended.size() - data_start) % 4096, 0u);
    const uint64_t kept = (mended.size() - data_start) / 4096;
    EXPECT_GE(kept + 64, packets_on_disk) << "no more than the last picture's packets go";
    // The last packet kept may lose the first part of the cut picture.
    const uint64_t unchanged = kept > 0 ? (kept - 1) * 4096 : 0;
    EXPECT_EQ(mended.compare(data_start, unchanged, cut, data_start, unchanged), 0) << "the packets are kept as they were";
    // File Properties (after the 30-byte header object head): file size and packet count;
    // the data object: its size and packet count.
    EXPECT_EQ(le64(mended, 30 + 40), mended.size());
    EXPECT_EQ(le64(mended, 30 + 56), kept);
    EXPECT_EQ(le64(mended, data_start - 50 + 16), kept * 4096 + 50);
    EXPECT_EQ(le64(mended, data_start - 50 + 40), kept);
    // ffprobe reads every packet on disk and states a length that reaches the last of them.
    const double last = last_packet_time(files[0]), length = duration(files[0]);
    EXPECT_GE(last, seconds - 3.0) << "the packets before the kill are read";
    EXPECT_GE(length, last - 0.5);
    EXPECT_LE(length, last + 1.5);
  }
}

// A video recording lost with SIGKILL about a second after it started, when
// its first packets are on disk: the next start keeps only what plays to its
// last whole picture and says so, or, with no whole picture on disk, removes
// the file and does not count it as kept. ffprobe decodes a picture of a kept one.
// Tried at the first bytes after the header and a little later.
TEST(RecorderRun, KilledAboutASecondInKeepsOnlyWhatPlays) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  for (uint64_t past_header : {1u, 4096u, 12288u}) {
    SCOPED_TRACE(std::to_string(past_header) + " bytes past the header");
    Device dev("rec_killed_early_" + std::to_string(past_header));
    test_x::private_x x;
    ASSERT_FALSE(x.name.empty());
    player_run::options opt;
    // killed while it records
    const pid_t pid = start_video_recording(dev, x, "until recorder.record_state 1 15000\nwait 600000\n", &opt);
    ASSERT_GT(pid, 0);
    // The recording's file with the given bytes after its 641-byte header.
    bool reached = false;
    for (int i = 0; i < 6000 && !reached; ++i) {
      auto files = dev.files("VIDEO");
      std::error_code ec;
      reached = files.size() == 1 && fs::file_size(files[0], ec) >= 641 + past_header && !ec;
      if (!reached) usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(reached) << "the recording did not reach its bytes";

    // The next start: its report on the box.
    const std::string again = "until app 5 30000\nuntil box_state 1 15000\nstate " + dev.root +
                              "/started.json\ntap select\nuntil box_state 0 10000\nquit\n";
    ASSERT_EQ(player_run::run(dev.root, again, opt), 0);
    std::string started = dev.state("started.json");
    for (size_t at; (at = started.find("\\u000a")) != std::string::npos;) started.replace(at, 6, " ");
    auto files = dev.files("VIDEO");
    if (files.empty()) {
      EXPECT_EQ(started.find("recording kept"), std::string::npos) << "nothing playable was kept: " << started;
      EXPECT_NE(started.find("1 unfinished file removed"), std::string::npos) << started;
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(started.find("1 recording kept"), std::string::npos) << started;
    EXPECT_GE(std::atoi(capture("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames "
                                "-of csv=p=0 '" + files[0] + "'").c_str()),
              1);
  }
}

// Video recordings lost with SIGKILL at random moments of their first two
// seconds, and one once its first pictures are surely on disk: every picture a
// kept recording holds decodes without an error, as in one stopped normally.
// The header on disk carries the object layer of the first picture (the codec
// data, at 263 in the recorder's header) before any picture follows it.
TEST(RecorderRun, KilledInItsFirstSecondsEveryKeptPictureDecodes) {
  if (!ready()) GTEST_SKIP() << "needs the private X server and the player";
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  int kept = 0;
  for (int trial = 0; trial < 5; ++trial) {
    // Trials 0 to 3 at a random moment; trial 4 once 8 packets are on disk.
    const int after_ms = std::uniform_int_distribution<int>(0, 2000)(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial) +
                 (trial < 4 ? ", killed " + std::to_string(after_ms) + " ms in" : ", killed at 8 packets"));
    Device dev("rec_killed_first_" + std::to_string(trial));
    const std::string marker = dev.root + "/recording.json";
    test_x::private_x x;
    ASSERT_FALSE(x.name.empty());
    player_run::options opt;
    const pid_t pid =
        start_video_recording(dev, x, "until recorder.record_state 1 60000\nstate " + marker + "\nwait 600000\n", &opt);
    ASSERT_GT(pid, 0);
    bool reached = false;
    for (int i = 0; i < 9000 && !reached; ++i) {
      reached = access(marker.c_str(), F_OK) == 0;
      if (reached && trial == 4) {
        auto files = dev.files("VIDEO");
        std::error_code ec;
        reached = files.size() == 1 && fs::file_size(files[0], ec) >= 641 + 8 * 4096 && !ec;
      }
      if (!reached) usleep(20000);
    }
    if (reached && trial < 4) usleep(useconds_t(after_ms) * 1000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(reached) << "the recording did not start";
    // The next start mends or removes the cut file before its main menu shows.
    ASSERT_EQ(player_run::run(dev.root, "until app 5 30000\nquit\n", opt), 0);
    for (const std::string& f : dev.files("VIDEO")) {
      ++kept;
      const std::string head = slurp(f).substr(0, 281);
      ASSERT_EQ(head.size(), 281u);
      EXPECT_EQ(head.substr(263, 8), std::string("\0\0\1\0\0\0\1\x20", 8)) << f;
      EXPECT_EQ(capture("ffmpeg -v error -i '" + f + "' -f null - 2>&1"), "") << f;
    }
    if (trial == 4) {
      EXPECT_EQ(dev.files("VIDEO").size(), 1u) << "eight packets hold a whole picture";
    }
  }
  EXPECT_GT(kept, 0);
}
