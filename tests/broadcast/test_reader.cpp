// The broadcast stream reader: DMB recordings from files, live DAB radio from
// the read-ahead ring with labels and slides, and the recording information.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/startup/media_register.hpp"
#include "bcast_util.hpp"
#include "broadcast/ts/ts_reader.hpp"
#include "broadcast/ts/dmb_info.hpp"
#include "core/hdd.hpp"
#include "core/journal.hpp"
#include "media/info/minfo.hpp"
#include "media/readers/readers.hpp"
#include "platform/path_map.hpp"
#include "tools/lib/filedb_enter.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kBsac = std::string(TEST_FIXTURES) + "/bsac/bsac_48k_stereo_64k_long";

const std::string& device_root() {
  static const std::string root = [] {
    std::string r = std::string(TEST_BINARY_DIR) + "/bcast_device_" + std::to_string(getpid());
    fs::create_directories(r + "/hdd");
    static const std::string remove_at_exit = r;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(remove_at_exit, ec);
    });
    plat_set_device_root(r);
    return r;
  }();
  return root;
}

// One second of a 500 Hz tone as 128 kbit/s Layer II frames of 384 bytes (twolame).
std::vector<uint8_t> one_second_of_mp2() {
  std::string dir = bc_tempdir();
  EXPECT_EQ(bc_run("cd " + dir + " && ffmpeg -v error -y -f lavfi -i 'sine=f=500:r=48000,aformat=channel_layouts=stereo' -t 1 s.wav"
                   " && twolame --quiet -b 128 -s 48000 s.wav in.mp2"),
            0);
  return bc_read_file(dir + "/in.mp2");
}

// Seconds of a 500 Hz tone as 128 kbit/s Layer II frames of 384 bytes with
// their header CRC (twolame -p).
std::vector<uint8_t> protected_mp2(int seconds) {
  std::string dir = bc_tempdir();
  EXPECT_EQ(bc_run("cd " + dir + " && ffmpeg -v error -y -f lavfi -i 'sine=f=500:r=48000,aformat=channel_layouts=stereo' -t " +
                   std::to_string(seconds) + " s.wav && twolame --quiet -p -b 128 -s 48000 -R 512 s.wav in.mp2"),
            0);
  return bc_read_file(dir + "/in.mp2");
}

// A DMB recording on the simulated disk; returns its device path.
std::string put_recording(const std::string& name, const std::string& extra) {
  std::string host = device_root() + "/hdd/" + name;
  std::string cmd = "python3 " + bc_tool("tsmux.py") + " dmb --video " + bc_h264_clip(6.6) + " --bsac " + kBsac +
                    " -o " + host + " " + extra;
  EXPECT_EQ(bc_run(cmd), 0);
  return "/mnt/hdd/" + name;
}

// The duration ffprobe states for the file, in seconds.
double ffprobe_duration(const std::string& host) {
  std::string cmd = "ffprobe -hide_banner " + host + " 2>&1 | sed -n 's/.*Duration: \\([0-9:.]*\\).*/\\1/p'";
  FILE* f = popen(cmd.c_str(), "r");
  char line[64] = {};
  if (f) {
    if (!fgets(line, sizeof line, f)) line[0] = 0;
    pclose(f);
  }
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(line, "%d:%d:%lf", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

struct dec_buf_t {
  dec_buffer_t d{};
  uint8_t* mem;
  size_t cap;
  explicit dec_buf_t(size_t n) : mem(static_cast<uint8_t*>(dec_low_alloc(n))), cap(n) { dec_buffer_set_data(&d, mem); }
  ~dec_buf_t() { dec_low_free(mem, cap); }
};

// An empty ring, no abort, and a file as the source until a live open says otherwise.
struct ring_guard_t {
  ring_guard_t() {
    if (!engine_ring.data) engine_ring.data = new uint8_t[RING_SIZE];
    engine_ring.rd = engine_ring.wr = engine_ring.avail = 0;
    engine_shared.abort = 0;
    engine_file_source = 1;
  }
  void push(const std::vector<uint8_t>& d) {
    for (uint8_t b : d) {
      engine_ring.data[engine_ring.wr] = b;
      engine_ring.wr = (engine_ring.wr + 1) % RING_SIZE;
    }
    engine_ring.avail += static_cast<uint32_t>(d.size());
  }
};

TEST(DmbRecording, OpensReadsAndSeeks) {
  std::string path = put_recording("rec.dmb", "");
  ring_guard_t ring;
  media_object_t mo{};
  std::snprintf(mo.path, sizeof mo.path, "%s", path.c_str());
  mo.type = 17;
  ASSERT_EQ(ts_reader_open(&mo, 512, nullptr), 0);
  EXPECT_EQ(engine_video_cfg.kind, VKIND_H264);
  EXPECT_EQ(engine_audio_fmt.kind, AKIND_BCAST_B);
  EXPECT_EQ(mo.audio_format, FORMAT_BSAC);
  EXPECT_EQ(mo.video_format, FORMAT_H264);
  EXPECT_EQ(engine_audio_fmt.sample_rate, 48000);
  EXPECT_EQ(engine_video_cfg.seekable, 1);
  EXPECT_EQ(mo.duration, static_cast<int32_t>(ffprobe_duration(device_root() + "/hdd/rec.dmb")));
  auto frames = bc_read_frames(kBsac + ".frames");
  dec_buf_t b(300000);
  size_t audio = 0;
  int video = 0;
  int32_t first_time = -1, last_audio_time = 0;
  int r;
  for (;;) {
    b.d.length = static_cast<uint32_t>(b.cap);
    int kind = -1;
    r = ts_reader_read(&mo, &b.d, &kind);
    if (r != 1) break;
    if (first_time < 0) first_time = b.d.time_ms;
    if (kind == READER_KIND_AUDIO) {
      ASSERT_LT(audio, frames.size());
      EXPECT_EQ(std::vector<uint8_t>(b.mem, b.mem + b.d.length), frames[audio]) << audio;
      last_audio_time = b.d.time_ms;
      ++audio;
    } else if (kind == READER_KIND_VIDEO) {
      ++video;
    }
  }
  EXPECT_EQ(r, 3);
  EXPECT_EQ(first_time, 0);
  EXPECT_GT(audio, 290u);
  EXPECT_GT(video, 190);
  EXPECT_EQ(last_audio_time, static_cast<int32_t>((audio - 1) * 1920 / 90));
  // seeks
  uint32_t ms = static_cast<uint32_t>(mo.duration) * 1000;
  EXPECT_EQ(ts_reader_seek(&mo, &ms), -1);
  ms = 2000;
  int off = ts_reader_seek(&mo, &ms);
  EXPECT_EQ(off, 2 * 59126);
  b.d.length = static_cast<uint32_t>(b.cap);
  int kind = -1;
  int got = 0;
  for (int i = 0; i < 50 && got == 0; ++i) {
    b.d.length = static_cast<uint32_t>(b.cap);
    r = ts_reader_read(&mo, &b.d, &kind);
    if (r == 1 && kind != READER_KIND_NONE) got = 1;
  }
  EXPECT_EQ(got, 1);
  EXPECT_GE(b.d.time_ms, 1000);
  EXPECT_EQ(ts_reader_close(&mo), 1);
}

// A seek in the middle of the reading: the units the reader had begun (the
// packet that opened the next unit is already read) are dropped, so every
// sound unit after the jump is one of the stream's frames whole, none the
// start of a unit before the jump spliced with the bytes behind it.
TEST(DmbRecording, TheUnitsAfterASeekAreWhole) {
  std::string path = put_recording("seek.dmb", "");
  ring_guard_t ring;
  media_object_t mo{};
  std::snprintf(mo.path, sizeof mo.path, "%s", path.c_str());
  mo.type = 17;
  ASSERT_EQ(ts_reader_open(&mo, 512, nullptr), 0);
  auto frames = bc_read_frames(kBsac + ".frames");
  std::set<std::vector<uint8_t>> known(frames.begin(), frames.end());
  dec_buf_t b(300000);
  auto read_sound = [&](int count, bool check) {
    for (int audio = 0, tries = 0; audio < count && tries < 4000; ++tries) {
      b.d.length = static_cast<uint32_t>(b.cap);
      int kind = -1;
      int r = ts_reader_read(&mo, &b.d, &kind);
      ASSERT_EQ(r, 1);
      if (kind != READER_KIND_AUDIO) continue;
      if (check) {
        EXPECT_TRUE(known.count(std::vector<uint8_t>(b.mem, b.mem + b.d.length))) << "sound unit " << audio
                                                                                  << " after the seek";
      }
      ++audio;
    }
  };
  read_sound(40, false);
  uint32_t ms = 2000;
  ASSERT_GT(ts_reader_seek(&mo, &ms), 0);
  read_sound(20, true);
  EXPECT_EQ(ts_reader_close(&mo), 1);
}

// What a reading run delivers: units per kind, the first time, the last
// time of each stream, and the result that ended it.
struct run_t {
  int audio = 0, video = 0, dropped = 0, result = 0;
  int32_t first = -1, last_audio = -1, last_video = -1;
};

run_t read_all(media_object_t* mo) {
  dec_buf_t b(300000);
  run_t run;
  for (;;) {
    b.d.length = static_cast<uint32_t>(b.cap);
    int kind = -1;
    run.result = ts_reader_read(mo, &b.d, &kind);
    if (run.result == -1) {
      ++run.dropped;
      continue;
    }
    if (run.result != 1) break;
    if (kind == READER_KIND_NONE) continue;
    if (run.first < 0) run.first = b.d.time_ms;
    if (kind == READER_KIND_AUDIO) {
      ++run.audio;
      run.last_audio = b.d.time_ms;
    } else {
      ++run.video;
      run.last_video = b.d.time_ms;
    }
  }
  return run;
}

// The sound's SL stamps count in the clock its configuration names, which
// need not be the pictures' 90 kHz: each unit's time is its own stamp in ms
// less the first stamp's, live and from a recording.
TEST(DmbRecording, EachStreamsStampsCountInTheirOwnClock) {
  struct row {
    int clock, bits;
    bool live;
  } rows[] = {{90000, 33, false}, {48000, 32, false}, {48000, 32, true}, {44100, 30, true}};
  int n = 0;
  for (const row& c : rows) {
    SCOPED_TRACE(std::to_string(c.clock) + (c.live ? " live" : " recorded"));
    std::string name = "clock" + std::to_string(n++) + ".dmb";
    std::string path = put_recording(name, "--audio-clock " + std::to_string(c.clock) + " --audio-bits " +
                                               std::to_string(c.bits));
    ring_guard_t ring;
    media_object_t mo{};
    if (c.live) {
      ring.push(bc_read_file(device_root() + "/hdd/" + name));
      ASSERT_EQ(bc_open_live(&mo, 17), 0);
    } else {
      std::snprintf(mo.path, sizeof mo.path, "%s", path.c_str());
      mo.type = 17;
      ASSERT_EQ(ts_reader_open(&mo, 512, nullptr), 0);
    }
    run_t run = read_all(&mo);
    EXPECT_EQ(run.result, c.live ? -2 : 3);
    EXPECT_EQ(run.first, 0);
    ASSERT_GT(run.audio, 290);
    // 1,024 samples a unit at 48 kHz: the k-th unit 1024 * k / 48 ms on
    // (within a unit: live, the reader may join the stream behind its first)
    EXPECT_NEAR(run.last_audio, (run.audio - 1) * 1024 / 48, c.live ? 22 : 2);
    EXPECT_NEAR(run.last_audio, run.last_video, 200);
    ts_reader_close(&mo);
  }
}

// A live channel whose clock wraps (33-bit stamps, every 26.5 hours) keeps
// its time line going across the wrap.
TEST(DmbLive, TheTimeLineGoesOnAcrossTheClocksWrap) {
  std::string dir = bc_tempdir();
  std::string ts = dir + "/wrap.ts";
  ASSERT_EQ(bc_run("python3 " + bc_tool("tsmux.py") + " dmb --video " + bc_h264_clip(6.6) + " --bsac " + kBsac + " -o " +
                   ts + " --pts-base " + std::to_string((int64_t{1} << 33) - 2 * 90000)),
            0);
  ring_guard_t ring;
  ring.push(bc_read_file(ts));
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 17), 0);
  run_t run = read_all(&mo);
  EXPECT_EQ(run.result, -2);
  EXPECT_EQ(run.first, 0);
  EXPECT_GT(run.last_audio, 6000);
  EXPECT_GT(run.last_video, 6000);
  ts_reader_close(&mo);
}

// A short recording starts and ends anywhere in the stream (the tuner's
// blocks know nothing of its packets): one of a second or two still opens
// and delivers its pictures and sound.
TEST(DmbRecording, AShortRecordingCutAnywherePlays) {
  put_recording("long.dmb", "");
  const std::vector<uint8_t> whole = bc_read_file(device_root() + "/hdd/long.dmb");
  const size_t per_second = whole.size() * 10 / 66;
  struct cut_case {
    double from, seconds;
  } cases[] = {{2.0, 1.0}, {3.3, 1.5}, {1.1, 2.0}};
  for (const cut_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " + " + std::to_string(c.seconds));
    const size_t from = size_t(c.from * double(per_second)) / 512 * 512;
    const size_t n = size_t(c.seconds * double(per_second)) / 512 * 512;
    const std::string host = device_root() + "/hdd/short.dmb";
    {
      FILE* f = std::fopen(host.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(whole.data() + from, 1, n, f), n);
      std::fclose(f);
    }
    ring_guard_t ring;
    media_object_t mo{};
    std::snprintf(mo.path, sizeof mo.path, "%s", "/mnt/hdd/short.dmb");
    mo.type = 17;
    ASSERT_EQ(ts_reader_open(&mo, 512, nullptr), 0);
    run_t run = read_all(&mo);
    EXPECT_EQ(run.result, 3);
    EXPECT_GT(run.audio, int(c.seconds * 30));
    EXPECT_GT(run.video, int(c.seconds * 15));
    ts_reader_close(&mo);
  }
}

// A recording that a power loss cut short ends wherever its last piece was
// written: the start-up mends it back to its last whole packet and keeps it
// when its program opens; one in which nothing opens is not kept.
TEST(DmbRecording, ACutRecordingIsMendedToItsLastWholePacket) {
  put_recording("whole.dmb", "");
  const std::vector<uint8_t> whole = bc_read_file(device_root() + "/hdd/whole.dmb");
  struct mend_case {
    const char* what;
    size_t from, n;  // the bytes of the stream the file holds
    int result;
  } cases[] = {
      {"cut inside a packet", 4096 * 7, 4096 * 40, 1},
      {"on whole packets", 188 * 30, 188 * 700, 1},
      {"too short for a program", 4096 * 7, 4096, JOURNAL_MEND_NOTHING_PLAYABLE},
      {"not a transport stream", 0, 0, JOURNAL_MEND_NOTHING_PLAYABLE},
  };
  const std::string host = device_root() + "/hdd/cut.dmb";
  for (const mend_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(whole.begin() + long(c.from), whole.begin() + long(c.from + c.n));
    if (c.n == 0) bytes.assign(20000, 0x55);
    {
      FILE* f = std::fopen(host.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      std::fclose(f);
    }
    EXPECT_EQ(ts_recording_mend("/mnt/hdd/cut.dmb"), c.result);
    if (c.result != 1) continue;
    const std::vector<uint8_t> kept = bc_read_file(host);
    size_t first = 0;
    while (first < 188 && !(bytes[first] == 0x47 && bytes[first + 188] == 0x47)) ++first;
    ASSERT_LT(first, 188u);
    EXPECT_EQ(kept.size(), first + (bytes.size() - first) / 188 * 188);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), bytes.begin())) << "nothing but the broken packet goes";
  }
}

// A cut recording is kept only when it holds a picture the decoder can begin
// with (an intra picture and the stream's set-up before it) and sound: one cut
// between two intra pictures opens its program, but none of its pictures
// decodes, and played it would only say "Unsupported codec.". Broadcasts of
// MPEG-4 and MPEG-2 pictures with an intra picture every five seconds, cut
// (on whole packets and inside one) around the first intra picture and between it and the next.
TEST(DmbRecording, ACutRecordingIsKeptOnlyWithAPictureToBeginWith) {
  const std::string dir = bc_tempdir();
  struct mend_case {
    const char* codec;
    double from, seconds;  // of the stream's bytes (it is muxed at a constant rate)
    int result;
  } cases[] = {
      {"mpeg4", 0.0, 2.0, 1},
      {"mpeg4", 1.5, 2.0, JOURNAL_MEND_NOTHING_PLAYABLE},
      {"mpeg2video", 0.0, 2.0, 1},
      {"mpeg2video", 1.5, 2.0, JOURNAL_MEND_NOTHING_PLAYABLE},
  };
  const std::string host = device_root() + "/hdd/cut_between.dmb";
  for (const mend_case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " from " + std::to_string(c.from) + " s for " + std::to_string(c.seconds) + " s");
    const std::string source = dir + "/" + c.codec + ".ts";
    if (access(source.c_str(), R_OK) != 0) {
      ASSERT_EQ(bc_run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=660 -t 7 "
                       "-threads 1 -c:v " + std::string(c.codec) + " -g 75 -bf 0 -b:v 160k -c:a mp2 -b:a 64k "
                       "-f mpegts -muxrate 400000 " + source),
                0);
    }
    const std::vector<uint8_t> whole = bc_read_file(source);
    const size_t per_second = 400000 / 8;
    // Starting inside a packet, as a tuner's block does.
    const size_t from = size_t(c.from * double(per_second)) / 512 * 512 + (c.from > 0 ? 100 : 0);
    const size_t n = std::min(size_t(c.seconds * double(per_second)), whole.size() - from);
    {
      FILE* f = std::fopen(host.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(whole.data() + from, 1, n, f), n);
      std::fclose(f);
    }
    EXPECT_EQ(ts_recording_mend("/mnt/hdd/cut_between.dmb"), c.result);
  }
}

// A unit larger than the decoder's buffer is dropped as damage and the
// recording plays on: with a buffer too small for the pictures, every sound
// unit still comes, to the end of the file.
TEST(DmbRecording, AUnitLargerThanTheBufferIsDroppedAndReadingGoesOn) {
  std::string path = put_recording("big_units.dmb", "");
  ring_guard_t ring;
  media_object_t mo{};
  std::snprintf(mo.path, sizeof mo.path, "%s", path.c_str());
  mo.type = 17;
  ASSERT_EQ(ts_reader_open(&mo, 512, nullptr), 0);
  dec_buf_t b(300000);
  int audio = 0, dropped = 0, r;
  for (;;) {
    b.d.length = 1200;  // room for a sound unit, not for most pictures
    int kind = -1;
    r = ts_reader_read(&mo, &b.d, &kind);
    if (r == -1) {
      ++dropped;
      continue;
    }
    if (r != 1) break;
    if (kind == READER_KIND_AUDIO) ++audio;
  }
  EXPECT_EQ(r, 3);
  EXPECT_GT(dropped, 0);  // the key pictures at least
  EXPECT_GT(audio, 290) << "the sound to the end";
  ts_reader_close(&mo);
}

TEST(DmbRecording, MediaInformation) {
  struct row {
    const char* name;
    std::string extra;  // options of our stream writer, or a whole ffmpeg command
    const char* video;
    const char* audio;
  } rows[] = {
      {"info.dmb", "", "H.264", "BSAC"},
      {"wrap.dmb", "--pts-base 8589664592", "H.264", "BSAC"},
      // ffmpeg's stream: program 1 behind the program-map PID 4096, pictures
      // of 176x144 at 15 a second; the summary states 320x240 at 30 all the same
      {"ffmpeg.dmb", "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=f=440:r=48000 -t 6.5 "
                     "-c:v mpeg4 -c:a mp2 -ac 2 -f mpegts ", "DivX V4", "MP3"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = "/mnt/hdd/" + std::string(r.name);
    if (r.extra.rfind("ffmpeg", 0) == 0)
      ASSERT_EQ(bc_run(r.extra + device_root() + "/hdd/" + r.name), 0);
    else
      put_recording(r.name, r.extra);
    media_brief_video_t v{};
    minfo_register_all();
    filedb_enter::device_path(path);
    int res = media_info_brief(&v, path.c_str(), 0, 0);
    EXPECT_GE(res, 0);
    EXPECT_STREQ(v.video_codec, r.video);
    EXPECT_STREQ(v.audio_codec, r.audio);
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_EQ(v.frame_rate, 30.0);
    EXPECT_EQ(v.duration, static_cast<uint32_t>(ffprobe_duration(device_root() + "/hdd/" + r.name)));
    EXPECT_GE(v.duration, 6u);
  }
}

TEST(DmbRecording, DamagedStartIsPassedOver) {
  std::string path = put_recording("late.dmb", "");
  std::string host = device_root() + "/hdd/late.dmb";
  std::vector<uint8_t> d = bc_read_file(host);
  // the first 64 KiB hold no packet of the association table
  for (size_t i = 0; i < 65536; ++i) d[i] = static_cast<uint8_t>(i * 13 + 1) == 0x47 ? 0 : static_cast<uint8_t>(i * 13 + 1);
  bc_write_file(host, d);
  media_brief_video_t v{};
  minfo_register_all();
  filedb_enter::device_path(path);
  EXPECT_GE(media_info_brief(&v, path.c_str(), 0, 0), 0);
  EXPECT_STREQ(v.video_codec, "H.264");
}

// Programs a recording cannot be played without: pictures and sound that can
// be set up. The opening moves 64 KiB on at each attempt and gives up at the
// end of the file; the summary finds no program either.
TEST(DmbRecording, ProgramsWithoutPicturesOrWithoutSoundWithARateAreRefused) {
  struct row {
    const char* name;
    std::string make;
  } rows[] = {
      // a DMB radio service: the same systems layer, BSAC sound, no video stream
      {"radio.dmb", "python3 " + bc_tool("tsmux.py") + " dmb --bsac " + kBsac + " -o "},
      // AAC in ADTS: no configuration tells its rate
      {"adts.dmb", "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=f=440:r=48000 -t 2 "
                   "-c:v mpeg2video -c:a aac -f mpegts "},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string host = device_root() + "/hdd/" + r.name;
    ASSERT_EQ(bc_run(r.make + host), 0);
    ring_guard_t ring;
    media_object_t mo{};
    std::snprintf(mo.path, sizeof mo.path, "/mnt/hdd/%s", r.name);
    mo.type = 17;
    EXPECT_EQ(ts_reader_open(&mo, 512, nullptr), -1);
    EXPECT_EQ(ts_reader_close(&mo), 1);
    media_brief_video_t v{};
    minfo_register_all();
    // Known to the file database: the refusal is the parser's (-30), not an
    // unknown path's.
    ASSERT_GT(filedb_enter::device_path(mo.path), 0);
    EXPECT_EQ(media_info_brief(&v, mo.path, 0, 0), MINFO_ERR_FORMAT);
  }
}

// The duration: whole milliseconds of the first and the last stamp (90 kHz
// ticks / 90), whole seconds between them. Each end is a pair of stamps of
// one stream a picture apart, so that each counts.
TEST(DmbRecording, DurationFromTheFirstAndLastStampsInWholeMilliseconds) {
  auto packet = [](uint64_t pts) {
    std::vector<uint8_t> p(188, 0xFF);
    const uint8_t head[] = {0x47, 0x41, 0x00, 0x10, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05};
    std::copy(std::begin(head), std::end(head), p.begin());
    p[13] = static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E));
    p[14] = static_cast<uint8_t>(pts >> 22);
    p[15] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
    p[16] = static_cast<uint8_t>(pts >> 7);
    p[17] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
    return p;
  };
  struct row {
    const char* name;
    uint64_t first, last;
    int32_t seconds;
  } rows[] = {
      {"ms.dmb", 89, 450088, 5},                         // 5000 ms - 0 ms, though 449,999 ticks
      {"wrap.dmb", 8589934592 - 90000, 360000, 5},       // across the wrap of the 33-bit clock
      {"behind.dmb", 900000, 450000, 0},                 // the last before the first
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> bytes;
    for (uint64_t t : {r.first, r.first + 90, r.last - 90, r.last}) {
      auto p = packet(t & ((uint64_t{1} << 33) - 1));
      bytes.insert(bytes.end(), p.begin(), p.end());
    }
    bc_write_file(device_root() + "/hdd/" + r.name, bytes);
    media_object_t mo{};
    std::snprintf(mo.path, sizeof mo.path, "/mnt/hdd/%s", r.name);
    mo.handle = hdd_open(mo.path, O_RDONLY, 0);
    ASSERT_GE(mo.handle, 0);
    EXPECT_EQ(ts_info_scan(&mo), 0);
    EXPECT_EQ(mo.duration, r.seconds);
    hdd_close(mo.handle);
  }
}

// The search for the association table's first packet reads a sync byte and
// the two bytes after it, and goes on behind them: a packet whose sync byte
// is one of those two is not the one found.
TEST(DmbRecording, TheTableSearchGoesOnBehindTheBytesItRead) {
  std::vector<uint8_t> pat(188, 0xFF);
  pat[0] = 0x47;
  pat[1] = 0x40;
  pat[2] = 0x00;
  pat[3] = 0x10;
  std::vector<uint8_t> other(188, 0xFF);
  other[0] = 0x47;
  other[1] = 0x01;
  other[2] = 0x00;
  other[3] = 0x10;
  struct row {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
  } rows[] = {
      {"at_start.ts", pat, 1},
      {"none.ts", other, DMB_INFO_EOF},
      {"behind_sync.ts", {}, DMB_INFO_EOF},
      {"behind_other.ts", {}, 1},
  };
  rows[2].bytes = {0x00, 0x47};
  rows[2].bytes.insert(rows[2].bytes.end(), pat.begin(), pat.end());
  rows[3].bytes = other;
  rows[3].bytes.insert(rows[3].bytes.end(), pat.begin(), pat.end());
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    bc_write_file(device_root() + "/hdd/" + r.name, r.bytes);
    media_object_t mo{};
    std::snprintf(mo.path, sizeof mo.path, "/mnt/hdd/%s", r.name);
    mo.handle = hdd_open(mo.path, O_RDONLY, 0);
    ASSERT_GE(mo.handle, 0);
    EXPECT_EQ(dmb_info_open(&mo), r.result);
    hdd_close(mo.handle);
  }
}

// ---- live DAB radio ----

TEST(DabLive, FramesLabelsAndSlides) {
  std::string dir = bc_tempdir();
  ASSERT_EQ(bc_run("cd " + dir + " && ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000,aformat=channel_layouts=stereo' -t 10 s.wav"
                   " && twolame --quiet -p -b 128 -s 48000 -R 512 s.wav in.mp2"
                   " && python3 -c \"import sys; sys.stdout.buffer.write(b'P6\\n64 48\\n255\\n' + bytes((x * 4 + y) & 255 for y in range(48) for x in range(64) for c in range(3)))\" > s.ppm"
                   " && cjpeg -quality 80 s.ppm > base.jpg && cjpeg -progressive s.ppm > prog.jpg"
                   " && head -c 300 base.jpg > cut.jpg"),
            0);
  ASSERT_EQ(bc_run("python3 " + bc_tool("dabpad.py") + " " + dir + "/in.mp2 " + dir + "/out.mp2 --label 'Hello radio' "
                   "--label 'A longer dynamic label that needs several segments' --slide " + dir + "/base.jpg --slide " +
                   dir + "/prog.jpg --slide " + dir + "/cut.jpg"),
            0);
  // the PAD leaves the audio as it was
  std::string pcm = "ffmpeg -v error -i " + dir + "/%s -f s16le - | md5sum";
  char a[512], b2[512];
  std::snprintf(a, sizeof a, pcm.c_str(), "in.mp2");
  std::snprintf(b2, sizeof b2, pcm.c_str(), "out.mp2");
  FILE* fa = popen(a, "r");
  FILE* fb = popen(b2, "r");
  char ma[64] = {}, mb[64] = {};
  ASSERT_TRUE(fgets(ma, sizeof ma, fa));
  ASSERT_TRUE(fgets(mb, sizeof mb, fb));
  pclose(fa);
  pclose(fb);
  EXPECT_STREQ(ma, mb);

  std::vector<uint8_t> stream = bc_read_file(dir + "/out.mp2");
  ring_guard_t ring;
  std::vector<uint8_t> junk = {0x12, 0xFF, 0x00, 0x47};  // a receiver starts in mid-stream
  ring.push(junk);
  ring.push(stream);
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 72), 0);
  EXPECT_EQ(engine_audio_fmt.kind, AKIND_MPA_A);
  EXPECT_EQ(engine_audio_fmt.sample_rate, 48000);
  EXPECT_EQ(mo.audio_format, FORMAT_MPA12);
  // the frame header record on the media object holds the first header word
  ASSERT_NE(mo.priv, nullptr);
  EXPECT_EQ(mo.priv_size, sizeof(ts_dab_header_t));
  const auto* header = static_cast<const ts_dab_header_t*>(mo.priv);
  EXPECT_EQ(header->header_word, static_cast<uint32_t>(stream[0] << 24 | stream[1] << 16 | stream[2] << 8 | stream[3]));
  EXPECT_EQ(header->fields.sample_rate, 48000);
  bc_catch_pad();
  dec_buf_t b(8192);
  std::vector<uint8_t> out;
  int frames = 0, withheld = 0, r;
  uint32_t last_time = 0;
  for (;;) {
    b.d.length = static_cast<uint32_t>(b.cap);
    int kind = -1;
    r = ts_reader_read(&mo, &b.d, &kind);
    if (r != 1) break;
    if (kind == READER_KIND_AUDIO) {
      out.insert(out.end(), b.mem, b.mem + b.d.length);
      last_time = static_cast<uint32_t>(b.d.time_ms);
      ++frames;
    } else {
      ++withheld;
    }
  }
  EXPECT_EQ(r, -2);  // the ring ran dry: signal lost
  EXPECT_LE(withheld, 5);  // the reads that waited for the ring before the loss
  EXPECT_EQ(frames, static_cast<int>(stream.size() / 384));
  EXPECT_EQ(last_time, static_cast<uint32_t>((frames - 1) * 24));
  EXPECT_EQ(out, std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<long>(out.size())));
  ASSERT_EQ(bc_labels().size(), 2u);
  EXPECT_EQ(bc_labels()[0], "Hello radio");
  EXPECT_EQ(bc_labels()[1], "A longer dynamic label that needs several segments");
  ASSERT_EQ(bc_slides().size(), 3u);
  EXPECT_EQ(bc_slides()[0], bc_read_file(dir + "/base.jpg"));
  EXPECT_EQ(bc_slides()[1], bc_read_file(dir + "/prog.jpg"));
  EXPECT_EQ(bc_slides()[2], bc_read_file(dir + "/cut.jpg"));
  ts_reader_close(&mo);
}

// The tuner delivers 512-byte blocks at the service's bit rate, so a frame's
// body often arrives after its header: the header waits for it, and every
// frame is played, none lost to a resynchronisation. The blocks come while
// the reader is between reads: its waits all end without data, yet no lost
// signal is reported, since each next read finds its bytes.
TEST(DabLive, FramesArrivingInBlocksAreAllPlayed) {
  std::vector<uint8_t> stream = protected_mp2(2);
  ASSERT_GT(stream.size(), 384u * 60);
  ring_guard_t ring;
  const size_t block = 512;
  size_t sent = 0;
  auto send_block = [&] {
    size_t n = std::min(block, stream.size() - sent);
    ring.push(std::vector<uint8_t>(stream.begin() + static_cast<long>(sent), stream.begin() + static_cast<long>(sent + n)));
    sent += n;
  };
  send_block();
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 72), 0);
  dec_buf_t b(8192);
  std::vector<uint8_t> out;
  int resyncs = 0;
  for (int turn = 0; turn < 2000 && sent < stream.size(); ++turn) {
    b.d.length = static_cast<uint32_t>(b.cap);
    int kind = -1;
    int r = ts_reader_read(&mo, &b.d, &kind);
    ASSERT_TRUE(r == 1 || r == -3) << "result " << r << " at " << sent;
    resyncs += r == -3;
    if (kind == READER_KIND_AUDIO)
      out.insert(out.end(), b.mem, b.mem + b.d.length);
    else
      send_block();  // the read found too little: the next block comes
  }
  EXPECT_EQ(resyncs, 0);
  ASSERT_GT(out.size(), stream.size() - 2 * 384 - block);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), stream.begin()));
  ts_reader_close(&mo);
}

// The decoder's buffer bounds what a read writes: a buffer that cannot hold
// a header ends the stream, a frame larger than the buffer is passed over
// (dropped, its bytes taken from the ring), and the next frame comes whole.
TEST(DabLive, AFrameLargerThanTheBufferIsPassedOver) {
  std::vector<uint8_t> stream = protected_mp2(1);
  ASSERT_GT(stream.size(), 384u * 4);
  ring_guard_t ring;
  ring.push(stream);
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 72), 0);
  struct row {
    size_t room;
    int result, kind;
    size_t from;  // where the delivered frame lies in the stream
  } rows[] = {{3, 3, READER_KIND_NONE, 0}, {100, -1, READER_KIND_NONE, 0}, {8192, 1, READER_KIND_AUDIO, 384}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.room);
    dec_buf_t b(8192);
    b.d.length = static_cast<uint32_t>(r.room);
    int kind = -1;
    EXPECT_EQ(ts_reader_read(&mo, &b.d, &kind), r.result);
    EXPECT_EQ(kind, r.kind);
    if (r.kind != READER_KIND_AUDIO) {
      EXPECT_EQ(b.d.length, 0u);
      continue;
    }
    ASSERT_EQ(b.d.length, 384u);
    EXPECT_TRUE(std::equal(b.mem, b.mem + 384, stream.begin() + static_cast<long>(r.from)));
  }
  ts_reader_close(&mo);
}

// After a loss the reader searches for the next header byte by byte; when
// the ring runs dry in the middle of a header, the search goes on with the
// bytes it has once the rest arrives, and that frame plays too.
TEST(DabLive, AHeaderSplitWhileSearchingIsKept) {
  std::string dir = bc_tempdir();
  ASSERT_EQ(bc_run("cd " + dir + " && ffmpeg -v error -y -f lavfi -i 'sine=f=700:r=48000,aformat=channel_layouts=stereo' -t 1 s.wav"
                   " && twolame --quiet -p -b 128 -s 48000 -R 512 s.wav in.mp2"),
            0);
  static std::vector<uint8_t> stream;
  stream = bc_read_file(dir + "/in.mp2");
  const size_t frame = 384, cut = 5 * frame + 2;  // two bytes into the sixth frame's header
  ASSERT_GT(stream.size(), 20 * frame);
  static ring_guard_t* ring;
  ring_guard_t guard;
  ring = &guard;
  ring->push(std::vector<uint8_t>(stream.begin(), stream.begin() + 5 * frame));
  ring->push(std::vector<uint8_t>(50, 0x00));  // what a loss left: no header in it
  ring->push(std::vector<uint8_t>(stream.begin() + 5 * frame, stream.begin() + cut));
  // The rest comes when the reader has found the ring empty (it then shows
  // the signal getting weaker).
  static bool sent;
  sent = false;
  ts_screen_hooks_t hooks;
  hooks.signal_bars = [](int) {
    if (sent || engine_ring.avail.load() != 0) return;
    sent = true;
    ring->push(std::vector<uint8_t>(stream.begin() + cut, stream.end()));
  };
  ts_reader_set_screen_hooks(hooks);
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 72), 0);
  dec_buf_t b(8192);
  std::vector<uint8_t> out;
  for (int r = 1; r == 1 || r == -3;) {
    b.d.length = static_cast<uint32_t>(b.cap);
    int kind = -1;
    r = ts_reader_read(&mo, &b.d, &kind);
    if ((r == 1 || r == -3) && kind == READER_KIND_AUDIO) out.insert(out.end(), b.mem, b.mem + b.d.length);
  }
  ts_reader_set_screen_hooks(ts_screen_hooks_t{});
  EXPECT_TRUE(sent);
  EXPECT_EQ(out.size(), stream.size() / frame * frame);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), stream.begin())) << "a frame lost or changed";
  ts_reader_close(&mo);
}

TEST(DabLive, DamagedFrameMutesAndTheAbortFlagEnds) {
  std::string dir = bc_tempdir();
  ASSERT_EQ(bc_run("cd " + dir + " && ffmpeg -v error -y -f lavfi -i 'sine=f=300:r=48000,aformat=channel_layouts=stereo' -t 2 s.wav"
                   " && twolame --quiet -p -b 128 -s 48000 -R 512 s.wav in.mp2"),
            0);
  std::vector<uint8_t> stream = bc_read_file(dir + "/in.mp2");
  stream[384 * 5 + 7] ^= 0x40;  // bit allocation of frame 5 no longer matches its CRC
  ring_guard_t ring;
  ring.push(stream);
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 72), 0);
  dec_buf_t b(8192);
  std::vector<int> kinds;
  for (int i = 0; i < 20; ++i) {
    b.d.length = static_cast<uint32_t>(b.cap);
    int kind = -1;
    ASSERT_EQ(ts_reader_read(&mo, &b.d, &kind), 1);
    kinds.push_back(kind);
  }
  std::vector<int> want(20, READER_KIND_AUDIO);
  for (int i = 5; i <= 12; ++i) want[static_cast<size_t>(i)] = READER_KIND_NONE;
  EXPECT_EQ(kinds, want);
  engine_shared.abort = 1;
  engine_ring.avail = 0;
  b.d.length = static_cast<uint32_t>(b.cap);
  int kind = -1;
  EXPECT_EQ(ts_reader_read(&mo, &b.d, &kind), 3);
  // while the search slides through bytes that are there, each byte looks at the flag
  engine_ring.rd = engine_ring.wr.load();
  ring.push(std::vector<uint8_t>(2000, 0x00));
  b.d.length = static_cast<uint32_t>(b.cap);
  EXPECT_EQ(ts_reader_read(&mo, &b.d, &kind), 3);
  EXPECT_GE(engine_ring.avail.load(), 1990u);
  engine_shared.abort = 0;
  ts_reader_close(&mo);
}

// A header search that finds the ring empty ends the read after one wait for
// data (1, nothing this time) instead of waiting on; the next read goes on
// from the bytes it stood on and finds the next frame (-3: resynchronised).
TEST(DabLive, AHeaderSearchThatRunsDryEndsTheRead) {
  std::vector<uint8_t> stream = one_second_of_mp2();
  const size_t frame = 384;
  ASSERT_GT(stream.size(), 6 * frame);
  ring_guard_t ring;
  ring.push(std::vector<uint8_t>(stream.begin(), stream.begin() + 3 * frame));
  ring.push(std::vector<uint8_t>(10, 0x00));  // what a loss left
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 72), 0);
  dec_buf_t b(8192);
  int kind = -1;
  for (int i = 0; i < 3; ++i) {
    b.d.length = static_cast<uint32_t>(b.cap);
    ASSERT_EQ(ts_reader_read(&mo, &b.d, &kind), 1) << i;
    EXPECT_EQ(kind, READER_KIND_AUDIO) << i;
  }
  b.d.length = static_cast<uint32_t>(b.cap);
  EXPECT_EQ(ts_reader_read(&mo, &b.d, &kind), 1);
  EXPECT_EQ(kind, READER_KIND_NONE);
  ring.push(std::vector<uint8_t>(stream.begin() + 3 * frame, stream.begin() + 6 * frame));
  b.d.length = static_cast<uint32_t>(b.cap);
  EXPECT_EQ(ts_reader_read(&mo, &b.d, &kind), -3);
  ASSERT_EQ(b.d.length, frame);
  EXPECT_TRUE(std::equal(b.mem, b.mem + frame, stream.begin() + 3 * frame)) << "the frame after the loss";
  ts_reader_close(&mo);
}

// Live, the reader waits at the tuner's edge: the stream comes in 512-byte
// blocks while the 384-byte frames straddle them. A frame whose body is not
// there yet is taken whole by a later read, without a resynchronisation.
TEST(DabLive, FramesThatStraddleTheTunersBlocksComeWhole) {
  std::vector<uint8_t> stream = one_second_of_mp2();
  ASSERT_GT(stream.size(), 40u * 384);
  ring_guard_t ring;
  ring.push(std::vector<uint8_t>(stream.begin(), stream.begin() + 512));
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 72), 0);
  // The tuner pump's part: one block every 30 ms, longer than a read waits (21 ms).
  std::atomic<bool> done{false};
  std::thread pump([&] {
    for (size_t sent = 512; sent < stream.size(); sent += 512) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      size_t n = std::min<size_t>(512, stream.size() - sent);
      ring.push(std::vector<uint8_t>(stream.begin() + static_cast<long>(sent), stream.begin() + static_cast<long>(sent + n)));
    }
    done = true;
  });
  dec_buf_t b(8192);
  std::vector<uint8_t> out;
  int frames = 0, waits = 0, r = 1;
  std::vector<int> others;
  while (!(done && engine_ring.avail.load() < 384)) {
    b.d.length = static_cast<uint32_t>(b.cap);
    int kind = -1;
    r = ts_reader_read(&mo, &b.d, &kind);
    if (r != 1) {
      others.push_back(r);
      if (r == -2) break;
      continue;
    }
    if (kind == READER_KIND_AUDIO) {
      out.insert(out.end(), b.mem, b.mem + b.d.length);
      ++frames;
    } else {
      ++waits;
    }
  }
  pump.join();
  EXPECT_TRUE(others.empty()) << "resynchronised or lost: " << testing::PrintToString(others);
  EXPECT_GT(waits, 0) << "the reader never had to wait for the tuner";
  EXPECT_EQ(frames, static_cast<int>(stream.size() / 384));
  EXPECT_EQ(out, std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<long>(out.size())));
  ts_reader_close(&mo);
}

TEST(DabLive, ALabelIsRedrawnOnlyWhenItChanges) {
  static std::vector<std::u16string> shown;
  shown.clear();
  ts_screen_hooks_t hooks;
  hooks.show_text = [](const uint16_t* t, int) {
    std::u16string s;
    while (*t) s.push_back(static_cast<char16_t>(*t++));
    shown.push_back(s);
  };
  ts_reader_set_screen_hooks(hooks);
  for (const char* text : {"News at ten", "News at ten", "News", "News"}) {
    pad_dls_label_t l{reinterpret_cast<const uint8_t*>(text), "UTF-8", static_cast<int>(std::strlen(text)), 0};
    ts_reader_label_cb(&l);
  }
  ts_reader_set_screen_hooks(ts_screen_hooks_t{});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], u"News at ten");
  EXPECT_EQ(shown[1], u"News");  // begins like the last one, and is still new
}

// Headers with the bit-rate index 0 (free format) and 15 are no frame
// start: the open slides past both to the first real frame.
TEST(DabLive, FreeFormatAndIndex15HeadersAreNoFrameStart) {
  std::vector<uint8_t> frames = one_second_of_mp2();
  ASSERT_GE(frames.size(), 384u);
  std::vector<uint8_t> stream = {0xFF, 0xFC, 0x04, 0x00, 0xFF, 0xFD, 0xF4, 0x44};
  stream.insert(stream.end(), frames.begin(), frames.end());
  ring_guard_t ring;
  ring.push(stream);
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 72), 0);
  const auto* header = static_cast<const ts_dab_header_t*>(mo.priv);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->header_word,
            static_cast<uint32_t>(frames[0] << 24 | frames[1] << 16 | frames[2] << 8 | frames[3]));
  EXPECT_EQ(mo.bit_rate, 48000 * 4 * 8);
  dec_buf_t b(8192);
  b.d.length = static_cast<uint32_t>(b.cap);
  int kind = -1;
  EXPECT_EQ(ts_reader_read(&mo, &b.d, &kind), 1);
  EXPECT_EQ(kind, READER_KIND_AUDIO);
  EXPECT_EQ(std::vector<uint8_t>(b.mem, b.mem + b.d.length), std::vector<uint8_t>(frames.begin(), frames.begin() + 384));
  ts_reader_close(&mo);
}

// Only a JFIF image of the slide show goes to the screen.
TEST(DabLive, OnlyJfifImagesAreShownAsSlides) {
  static int shown;
  shown = 0;
  ts_screen_hooks_t hooks;
  hooks.show_slide = [](const uint8_t*, int) { ++shown; };
  ts_reader_set_screen_hooks(hooks);
  const uint8_t body[4] = {0xFF, 0xD8, 0xFF, 0xD9};
  struct {
    uint8_t type;
    uint16_t subtype;
    int shown;
  } cases[] = {{2, 1, 1}, {2, 3, 0}, {2, 0, 0}, {1, 1, 0}, {5, 1, 0}};
  for (const auto& c : cases) {
    shown = 0;
    mot_object_t o{c.type, c.subtype, sizeof body, body};
    ts_reader_slide_cb(&o);
    EXPECT_EQ(shown, c.shown) << int(c.type) << "/" << c.subtype;
  }
  ts_reader_set_screen_hooks(ts_screen_hooks_t{});
}

TEST(DabLive, PadSwitchesApplyAtTheNextFrame) {
  std::string dir = bc_tempdir();
  ASSERT_EQ(bc_run("cd " + dir + " && ffmpeg -v error -y -f lavfi -i 'sine=f=300:r=48000,aformat=channel_layouts=stereo' -t 1 s.wav"
                   " && twolame --quiet -b 128 -s 48000 -R 512 s.wav in.mp2"),
            0);
  ASSERT_EQ(bc_run("python3 " + bc_tool("dabpad.py") + " " + dir + "/in.mp2 " + dir + "/out.mp2 --label 'Off'"), 0);
  ring_guard_t ring;
  ring.push(bc_read_file(dir + "/out.mp2"));
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 72), 0);
  bc_catch_pad();
  pad_context_t* pad = ts_reader_pad_context();
  EXPECT_EQ(ts_reader_set_pad(1, 0), 1);
  EXPECT_EQ(ts_reader_set_pad(7, 1), 1);
  EXPECT_EQ(pad->dls_enabled, 1);  // not before the engine thread's next frame
  dec_buf_t b(8192);
  for (int i = 0; i < 10; ++i) {
    b.d.length = static_cast<uint32_t>(b.cap);
    int kind = -1;
    ts_reader_read(&mo, &b.d, &kind);
  }
  EXPECT_EQ(pad->dls_enabled, 0);
  EXPECT_TRUE(bc_labels().empty());
  ts_reader_close(&mo);
}

}  // namespace

namespace {

// Live T-DMB from the ring: time from 0, a damaged unit dropped once playback
// runs, the stream going on behind it, and the loss of signal when the ring stays empty.
TEST(DmbLive, DamageIsDroppedAndReceptionGoesOn) {
  std::string dir = bc_tempdir();
  std::string clean = dir + "/live.ts", hurt = dir + "/hurt.ts";
  ASSERT_EQ(bc_run("python3 " + bc_tool("tsmux.py") + " dmb --video " + bc_h264_clip(6.6) + " --bsac " + kBsac + " -o " +
                   clean + " --pts-base 123456789"),
            0);
  std::vector<uint8_t> data = bc_read_file(clean);
  std::vector<size_t> audio;
  for (size_t k = 0; k * 188 < data.size(); ++k)
    if (((data[k * 188 + 1] & 0x1F) << 8 | data[k * 188 + 2]) == 0x114) audio.push_back(k);
  ASSERT_GT(audio.size(), 200u);
  ASSERT_EQ(bc_run("python3 " + bc_tool("tsmux.py") + " damage " + clean + " " + hurt + " --drop " +
                   std::to_string(audio[150])),
            0);
  ring_guard_t ring;
  ring.push(bc_read_file(hurt));
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 17), 0);
  EXPECT_EQ(engine_video_cfg.seekable, 0);
  EXPECT_EQ(engine_audio_fmt.kind, AKIND_BCAST_B);
  dec_buf_t b(300000);
  int dropped = 0, audio_units = 0, r;
  int32_t first = -1;
  for (;;) {
    b.d.length = static_cast<uint32_t>(b.cap);
    int kind = -1;
    r = ts_reader_read(&mo, &b.d, &kind);
    if (r == -1) {
      ++dropped;
      continue;
    }
    if (r != 1) break;
    if (kind == READER_KIND_NONE) continue;
    if (first < 0) first = b.d.time_ms;
    if (kind == READER_KIND_AUDIO) ++audio_units;
  }
  EXPECT_EQ(r, -2);  // nothing more comes: signal lost
  EXPECT_EQ(first, 0);
  EXPECT_EQ(dropped, 1);
  EXPECT_GT(audio_units, 250);  // the units behind the damage still come
  ts_reader_close(&mo);
}

// A live stream whose program has sound but no pictures (a DMB radio service
// in the TV band) is searched on for as long as data comes: the open ends
// with the abort flag that a retune or a stop sets, not after some seconds.
TEST(DmbLive, AProgramWithoutPicturesIsSearchedUntilTheAbortFlag) {
  std::string ts = bc_tempdir() + "/radio.ts";
  ASSERT_EQ(bc_run("python3 " + bc_tool("tsmux.py") + " dmb --bsac " + kBsac + " -o " + ts), 0);
  const std::vector<uint8_t> data = bc_read_file(ts);
  ASSERT_GT(data.size(), 10000u);
  ring_guard_t ring;
  std::atomic<int> pushed{0};
  std::thread feeder([&] {
    // the tuner goes on delivering the service for 12 seconds
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    while (std::chrono::steady_clock::now() < end) {
      if (engine_ring.avail.load() < 65536) {
        ring.push(data);
        pushed.fetch_add(1);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    engine_shared.abort = 1;
  });
  media_object_t mo{};
  const int r = bc_open_live(&mo, 17);
  feeder.join();
  EXPECT_EQ(r, -1);
  EXPECT_GT(pushed.load(), 2);
  ts_reader_close(&mo);
  engine_shared.abort = 0;
}

// The engine's file-source flag decides where the bytes come from, not the
// path: with the flag cleared the reader takes the stream from the ring
// (live, not seekable), with it set it opens the path as a file.
TEST(DmbLive, TheFileSourceFlagChoosesTheRingOrTheFile) {
  std::string ts = bc_tempdir() + "/tv.ts";
  ASSERT_EQ(bc_run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=f=440:r=48000 -t 2 "
                   "-c:v mpeg4 -c:a mp2 -ac 2 -f mpegts " + ts),
            0);
  struct row {
    int32_t file_source;
    int result;
    int32_t seekable;
  } rows[] = {{0, 0, 0}, {1, reader_open_failure(), 7}};  // 7: left as it was
  for (const row& r : rows) {
    SCOPED_TRACE(r.file_source);
    ring_guard_t ring;
    ring.push(bc_read_file(ts));
    media_object_t mo{};
    std::snprintf(mo.path, sizeof mo.path, "%s", "/mnt/hdd/not_there.dmb");
    mo.type = 17;
    engine_file_source = r.file_source;
    engine_video_cfg.seekable = 7;
    EXPECT_EQ(ts_reader_open(&mo, 512, nullptr), r.result);
    EXPECT_EQ(engine_video_cfg.seekable, r.seekable);
    ts_reader_close(&mo);
  }
}

// Live T-DMB whose every packet breaks continuity (each PID's counter steps by
// two), with MPEG audio that has no configuration: the sound's rate still
// comes from a frame header of its first units, so the program opens; the
// pictures come (damaged, but delivered), the damaged sound is dropped.
TEST(DmbLive, AContinuityErrorInEveryPacketStillOpens) {
  std::string dir = bc_tempdir();
  std::string ts = dir + "/plain.ts";
  ASSERT_EQ(bc_run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=f=440:r=48000 -t 6 "
                   "-c:v mpeg4 -c:a mp2 -ac 2 -b:a 128k -f mpegts " + ts),
            0);
  std::vector<uint8_t> data = bc_read_file(ts);
  std::vector<uint8_t> next(8192, 0);
  for (size_t at = 0; at + 188 <= data.size(); at += 188) {
    ASSERT_EQ(data[at], 0x47);
    unsigned pid = (data[at + 1] & 0x1F) << 8 | data[at + 2];
    data[at + 3] = static_cast<uint8_t>((data[at + 3] & 0xF0) | next[pid]);
    next[pid] = static_cast<uint8_t>((next[pid] + 2) & 15);
  }
  ring_guard_t ring;
  ring.push(data);
  media_object_t mo{};
  ASSERT_EQ(bc_open_live(&mo, 17), 0);
  EXPECT_EQ(engine_audio_fmt.kind, AKIND_MPA);
  EXPECT_EQ(engine_audio_fmt.sample_rate, 48000);
  EXPECT_EQ(engine_audio_fmt.channels, 2);
  dec_buf_t b(300000);
  int video_units = 0, audio_units = 0, r;
  for (;;) {
    b.d.length = static_cast<uint32_t>(b.cap);
    int kind = -1;
    r = ts_reader_read(&mo, &b.d, &kind);
    if (r == -1) continue;
    if (r != 1) break;
    if (kind == READER_KIND_VIDEO) ++video_units;
    if (kind == READER_KIND_AUDIO) ++audio_units;
  }
  EXPECT_EQ(r, -2);
  EXPECT_GT(video_units, 30);
  EXPECT_EQ(audio_units, 0);
  ts_reader_close(&mo);
}

}  // namespace
