// Transport-stream demultiplexer: T-DMB streams written by tools/broadcast/tsmux.py
// from an x264 clip and the BSAC fixtures, plain streams written by ffmpeg,
// strides, damage, tables made by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bcast_util.hpp"

namespace {

const std::string kBsac = std::string(TEST_FIXTURES) + "/bsac/bsac_48k_stereo_64k_long";

std::string bsac_base() {
  static std::string dir = bc_tempdir();
  std::string base = dir + "/bsac";
  bc_run("cp " + kBsac + ".frames " + base + ".frames && cp " + kBsac + ".asc " + base + ".asc");
  return base;
}

std::string make_dmb(const std::string& extra) {
  static int n = 0;
  static std::string dir = bc_tempdir();
  std::string out = dir + "/dmb" + std::to_string(n++) + ".ts";
  std::string cmd = "python3 " + bc_tool("tsmux.py") + " dmb --video " + bc_h264_clip(6.6) + " --bsac " + bsac_base() +
                    " -o " + out + " " + extra;
  EXPECT_EQ(bc_run(cmd), 0) << cmd;
  return out;
}

// The clip's NAL units, each behind 00 00 00 01.
std::vector<uint8_t> annexb_4byte(const std::vector<uint8_t>& d) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  std::vector<uint8_t> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t e = k + 1 < starts.size() ? starts[k + 1] - 3 : d.size();
    while (k + 1 < starts.size() && e > starts[k] && d[e - 1] == 0) --e;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), d.begin() + static_cast<long>(starts[k]), d.begin() + static_cast<long>(e));
  }
  return out;
}

struct split_t {
  std::vector<std::vector<uint8_t>> audio;
  std::vector<uint8_t> video;
  std::vector<uint32_t> audio_ms, video_ms;
  uint32_t damaged_audio = 0, damaged_video = 0;
};

split_t split(const std::vector<unit_t>& units) {
  split_t s;
  for (auto& u : units) {
    if (u.stream == 0) {
      s.audio.push_back(u.bytes);
      if (u.ts_present) s.audio_ms.push_back(u.ts_ms);
      s.damaged_audio += u.damage != 0;
    } else {
      s.video.insert(s.video.end(), u.bytes.begin(), u.bytes.end());
      if (u.ts_present) s.video_ms.push_back(u.ts_ms);
      s.damaged_video += u.damage != 0;
    }
  }
  return s;
}

TEST(TsDmb, UnitsEqualTheEncodersStreams) {
  auto frames = bc_read_frames(kBsac + ".frames");
  std::vector<uint8_t> clip = annexb_4byte(bc_read_file(bc_h264_clip(6.6)));
  for (const char* variant : {"", "--packet 192", "--packet 204"}) {
    SCOPED_TRACE(variant);
    mem_ts_t m(bc_read_file(make_dmb(variant)));
    ts_track_info_t t{};
    int last = 0;
    auto units = bc_read_units(m, &t, &last);
    EXPECT_EQ(last, TS_ERR_READ);  // the end of the data
    EXPECT_EQ(t.video_coding, 4u);
    EXPECT_EQ(t.audio_coding, 6u);
    EXPECT_EQ(t.channels, 2);
    EXPECT_EQ(t.sample_rate, 48000u);
    EXPECT_EQ(t.video_pid, 0x113);
    EXPECT_EQ(t.audio_pid, 0x114);
    split_t s = split(units);
    // every BSAC unit (the last one ends with the data)
    ASSERT_GE(s.audio.size(), 300u);
    for (size_t i = 0; i < s.audio.size(); ++i) ASSERT_EQ(s.audio[i], frames[i]) << i;
    // the parameter sets of the decoder configuration, then the clip's NAL units
    ASSERT_GT(s.video.size(), 40u);
    // (the clip's first two NAL units, its sequence and picture parameter sets)
    std::vector<uint8_t> start = {0, 0, 0, 1};
    auto third = std::search(std::search(clip.begin() + 1, clip.end(), start.begin(), start.end()) + 1, clip.end(),
                             start.begin(), start.end());
    std::vector<uint8_t> ps(clip.begin(), third);
    ASSERT_EQ(ps[4] & 0x1F, 7);
    ASSERT_LT(ps.size(), 64u);
    ASSERT_GT(s.video.size(), ps.size());
    EXPECT_TRUE(std::equal(ps.begin(), ps.end(), s.video.begin()));
    std::vector<uint8_t> tail(s.video.begin() + static_cast<long>(ps.size()), s.video.end());
    ASSERT_LE(tail.size(), clip.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), clip.begin()));
    EXPECT_GT(tail.size(), clip.size() * 9 / 10);  // all but the last picture
    // SL stamps in ms: 100 ms, then 1024 samples at 48 kHz per unit and 30 pictures a second
    ASSERT_GT(s.audio_ms.size(), 10u);
    EXPECT_EQ(s.audio_ms[0], 100u);
    EXPECT_EQ(s.audio_ms[10], 100u + 10 * 1920 / 90 );
    ASSERT_GT(s.video_ms.size(), 10u);
    EXPECT_EQ(s.video_ms[0], 100u);
    EXPECT_EQ(s.video_ms[3], 200u);
    EXPECT_EQ(s.damaged_audio + s.damaged_video, 0u);
  }
}

// The parameter sets of the decoder configuration come before the first
// picture after the selection (whose sound probe may read pictures) and before
// the first picture after a jump (a seek): a decoder given pictures without
// them cannot decode any.
TEST(TsDmb, TheFirstPictureAfterTheSelectionOrAJumpHasTheParameterSets) {
  mem_ts_t m(bc_read_file(make_dmb("")));
  ts_track_info_t t{};
  ASSERT_EQ(bc_open_select(m, &t), 0);
  ASSERT_EQ(t.video_coding, 4u);
  const ts_es_t& v = m.ctx->es[m.ctx->video_idx];
  std::vector<uint8_t> ps(v.ps, v.ps + v.bitrate_or_pslen);
  ASSERT_GT(ps.size(), 8u);
  std::vector<uint8_t> buf(300000);
  auto first_picture = [&] {
    unit_t u{};
    for (int k = 0; k < 2000; ++k) {
      if (bc_read_unit(m, buf, &u) != 0) break;
      if (u.stream == 1) return u.bytes;
    }
    return std::vector<uint8_t>{};
  };
  struct step_t {
    const char* what;
    size_t jump_to;  // a packet's offset, or 0: no jump
  };
  for (step_t step : {step_t{"after the selection", 0}, step_t{"after a jump", m.data.size() / 2 / 188 * 188}}) {
    SCOPED_TRACE(step.what);
    if (step.jump_to) {
      m.pos = step.jump_to;
      ts_au_reset(m.ctx);
    }
    std::vector<uint8_t> p = first_picture();
    ASSERT_GT(p.size(), ps.size() + 5);
    EXPECT_TRUE(std::equal(ps.begin(), ps.end(), p.begin()));
    // then the picture's own NAL units
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + static_cast<long>(ps.size()), p.begin() + static_cast<long>(ps.size()) + 4),
              (std::vector<uint8_t>{0, 0, 0, 1}));
    // (a picture carrying sets of its own would begin with them anyway)
    if (step.jump_to) {
      EXPECT_NE(p[ps.size() + 4] & 0x1F, 7);
    }
  }
}

// ffmpeg's stream copy gives back what the encoders made. Its demultiplexer
// marks no SL-packetised unit as a key frame, and a stream copy waits for one
// unless told to take the first units as they come (-copyinkf); an access unit
// sent in several PES packets comes out as several packets, whose 3-byte start
// codes the raw H.264 writer widens to 4 bytes.
TEST(TsDmb, FfmpegStreamCopyGivesBackTheEncodersStreams) {
  std::string dir = bc_tempdir();
  // ffmpeg reads the object descriptors only when they stand bare in their
  // section, without the update command around them
  std::string ts = make_dmb("--bare-ods");
  ASSERT_EQ(bc_run("ffmpeg -v error -y -i " + ts + " -map 0:v -c copy -copyinkf -f h264 " + dir + "/copy.h264"), 0);
  std::vector<uint8_t> copied = annexb_4byte(bc_read_file(dir + "/copy.h264"));
  std::vector<uint8_t> clip = annexb_4byte(bc_read_file(bc_h264_clip(6.6)));
  ASSERT_GT(clip.size(), 1000u);
  // every picture but the last, as our own demultiplexer gives them (UnitsEqualTheEncodersStreams)
  std::vector<uint8_t> start = {0, 0, 0, 1};
  auto last = std::find_end(clip.begin(), clip.end(), start.begin(), start.end());
  std::vector<uint8_t> all_but_last(clip.begin(), last);
  EXPECT_TRUE(copied == all_but_last) << copied.size() << " bytes against " << all_but_last.size();
  // BSAC sound: every unit of the stream, one after the other
  ASSERT_EQ(bc_run("ffmpeg -v error -y -i " + ts + " -map 0:a -c copy -copyinkf -f data " + dir + "/copy.bsac"), 0);
  std::vector<uint8_t> units;
  for (const auto& f : bc_read_frames(kBsac + ".frames")) units.insert(units.end(), f.begin(), f.end());
  ASSERT_GT(units.size(), 10000u);
  EXPECT_TRUE(bc_read_file(dir + "/copy.bsac") == units) << bc_read_file(dir + "/copy.bsac").size() << " bytes against "
                                                         << units.size();
  // Layer II sound: the same frames
  ASSERT_EQ(bc_run("cd " + dir + " && ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000' -t 2 -c:a mp2 -b:a 128k -f mp2 a.mp2"
                   " && python3 " + bc_tool("tsmux.py") + " dmb --bare-ods --video " + bc_h264_clip(2.0) + " --mp2 a.mp2 -o mp2.ts"
                   " && ffmpeg -v error -y -i mp2.ts -map 0:a -c copy -copyinkf -f mp2 copy.mp2"),
            0);
  std::vector<uint8_t> sent = bc_read_file(dir + "/a.mp2");
  ASSERT_GT(sent.size(), 10000u);
  EXPECT_TRUE(bc_read_file(dir + "/copy.mp2") == sent);
}

// A program without a video stream (a DMB radio service): no video unit can
// come, so the probing reads no further than the sound's first unit; nor is
// a program without a sound stream read through for a sound unit. Either
// would take in the whole of a recording at every attempt to open it (and
// live, all that the tuner sends).
TEST(TsDmb, AProgramWithoutVideoIsNotReadThroughForAPicture) {
  const std::string ts = bc_tempdir() + "/one_stream.ts";
  struct missing_case {
    const char* what;
    std::string make;
    uint32_t video_coding, audio_coding, sample_rate;
  } cases[] = {
      {"no video", "python3 " + bc_tool("tsmux.py") + " dmb --bsac " + kBsac + " -o " + ts, 0u, 6u, 48000u},
      {"no sound", "ffmpeg -v error -y -i " + bc_h264_clip(4.0) + " -c copy -f mpegts " + ts, 4u, 0u, 0u},
  };
  for (const missing_case& mc : cases) {
    SCOPED_TRACE(mc.what);
    ASSERT_EQ(bc_run(mc.make), 0);
    mem_ts_t m(bc_read_file(ts));
    static size_t taken;
    taken = 0;
    auto counted_read = [](ts_demux_t* c, void* b, uint32_t n) {
      auto* mm = bc_mem(c);
      if (mm->pos + n > mm->data.size()) return static_cast<int>(TS_ERR_READ);
      std::memcpy(b, mm->data.data() + mm->pos, n);
      mm->pos += n;
      taken += n;
      return 0;
    };
    auto seek = [](ts_demux_t* c, uint64_t off) {
      auto* mm = bc_mem(c);
      if (off > mm->data.size()) return static_cast<int>(TS_ERR_READ);
      mm->pos = off;
      return 0;
    };
    uint8_t cap = 32;
    ts_program_t list[32];
    ASSERT_EQ(ts_open(m.ctx, TS_CONTEXT_SIZE, counted_read, seek, &cap, list, 1), 0);
    ts_track_info_t t{};
    ASSERT_EQ(ts_select_program(m.ctx, 2, list[0].pmt_pid, &t), 0);
    EXPECT_EQ(t.video_coding, mc.video_coding);
    EXPECT_EQ(t.audio_coding, mc.audio_coding);
    EXPECT_EQ(t.sample_rate, mc.sample_rate);
    EXPECT_LT(taken, m.data.size() / 4) << "of " << m.data.size() << " bytes";
  }
}

TEST(TsDmb, StampsAcrossTheWrap) {
  // the clock starts 1 s before 2^33 ticks
  mem_ts_t m(bc_read_file(make_dmb("--pts-base " + std::to_string((1ull << 33) - 90000 - 9000))));
  ts_track_info_t t{};
  int last = 0;
  auto units = bc_read_units(m, &t, &last);
  split_t s = split(units);
  ASSERT_GT(s.audio_ms.size(), 60u);
  uint64_t first = ((1ull << 33) - 90000) * 1000 / 90000;
  EXPECT_EQ(s.audio_ms[0], first);
  EXPECT_LT(s.audio_ms[60], 1000u);  // past the wrap
  EXPECT_EQ(ts_stamp_diff_ms(1000, (1ull << 33) - 8000, 90000, 33), 100);
  EXPECT_EQ(ts_stamp_diff_ms(100, 200, 90000, 33), -1);
}

TEST(TsDmb, DamageIsFlaggedOnTheNextUnit) {
  std::string clean = make_dmb("");
  std::vector<uint8_t> data = bc_read_file(clean);
  // packet numbers of the video and audio PIDs
  std::vector<size_t> video, audio;
  for (size_t k = 0; k * 188 < data.size(); ++k) {
    int pid = (data[k * 188 + 1] & 0x1F) << 8 | data[k * 188 + 2];
    if (pid == 0x113 && !(data[k * 188 + 1] & 0x40)) video.push_back(k);
    if (pid == 0x114) audio.push_back(k);
  }
  ASSERT_GT(video.size(), 40u);
  ASSERT_GT(audio.size(), 40u);
  struct row {
    const char* what;
    std::string args;
    bool video_damage, audio_damage, same_audio;
  } rows[] = {
      {"drop", "--drop " + std::to_string(video[20]), true, false, true},
      {"dup", "--dup " + std::to_string(video[20]) + "," + std::to_string(audio[20]), false, false, true},
      {"tei", "--tei " + std::to_string(audio[30]), false, true, false},
  };
  mem_ts_t ref(data);
  ts_track_info_t t{};
  int last = 0;
  split_t good = split(bc_read_units(ref, &t, &last));
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string out = clean + "." + r.what;
    ASSERT_EQ(bc_run("python3 " + bc_tool("tsmux.py") + " damage " + clean + " " + out + " " + r.args), 0);
    mem_ts_t m(bc_read_file(out));
    split_t s = split(bc_read_units(m, &t, &last));
    EXPECT_EQ(s.damaged_video > 0, r.video_damage);
    EXPECT_EQ(s.damaged_audio > 0, r.audio_damage);
    EXPECT_EQ(s.audio == good.audio, r.same_audio);
    if (!r.video_damage) {
      EXPECT_EQ(s.video, good.video);
    }
  }
}

TEST(TsDmb, OversizedUnitIsRefusedAndReadingGoesOn) {
  mem_ts_t m(bc_read_file(make_dmb("")));
  ts_track_info_t t{};
  int last = 0;
  bc_read_units(m, &t, &last);
  m.pos = 0;
  std::memset(m.block.get(), 0, TS_CONTEXT_SIZE);
  uint8_t cap = 32;
  ts_program_t list[32];
  ASSERT_EQ(ts_open(m.ctx, TS_CONTEXT_SIZE, [](ts_demux_t* c, void* b, uint32_t n) {
    auto* mm = bc_mem(c);
    if (mm->pos + n > mm->data.size()) return static_cast<int>(TS_ERR_READ);
    std::memcpy(b, mm->data.data() + mm->pos, n);
    mm->pos += n;
    return 0;
  }, nullptr, &cap, list, 1), 0);
  ASSERT_EQ(ts_select_program(m.ctx, 1, 0, &t), 0);
  std::vector<uint8_t> buf(64);
  int too_big = 0, fine = 0;
  for (int i = 0; i < 200; ++i) {
    uint32_t n = static_cast<uint32_t>(buf.size());
    uint8_t dp, tp, st, al;
    uint32_t dms, tms, dmg;
    int r = ts_read_access_unit(m.ctx, buf.data(), &n, &dp, &dms, &tp, &tms, &st, &al, &dmg);
    if (r == TS_ERR_TOO_BIG) ++too_big;
    else if (r == 0) ++fine;
    else break;
  }
  EXPECT_GT(too_big, 0);
  EXPECT_GT(fine, 0);  // small units (NAL units of a few bytes) still come
  // On to the end of the data: a unit too big is dropped wherever it waited
  // (sound units queued beside a picture too), and the next call gives the
  // next unit; a refused unit kept would be refused at every call.
  int r = 0;
  for (int calls = 0; calls < 100000; ++calls) {
    uint32_t n = static_cast<uint32_t>(buf.size());
    uint8_t dp, tp, st, al;
    uint32_t dms, tms, dmg;
    r = ts_read_access_unit(m.ctx, buf.data(), &n, &dp, &dms, &tp, &tms, &st, &al, &dmg);
    if (r != 0 && r != TS_ERR_TOO_BIG) break;
  }
  EXPECT_EQ(r, TS_ERR_READ) << "the end of the data";
}

// ---- tables made by hand ----
std::vector<uint8_t> psi_packet(uint16_t pid, const std::vector<uint8_t>& section, uint8_t cc) {
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(0x40 | pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x10 | (cc & 15));
  p[4] = 0;
  std::copy(section.begin(), section.end(), p.begin() + 5);
  return p;
}

std::vector<uint8_t> make_section(uint8_t table_id, const std::vector<uint8_t>& body, bool current = true) {
  size_t len = 5 + body.size() + 4;
  std::vector<uint8_t> s = {table_id, static_cast<uint8_t>(0xB0 | len >> 8), static_cast<uint8_t>(len), 0, 1,
                            static_cast<uint8_t>(current ? 0xC1 : 0xC0), 0, 0};
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), {0, 0, 0, 0});  // the CRC is not tested
  return s;
}

std::vector<uint8_t> stream_of(const std::vector<std::vector<uint8_t>>& packets, int repeat = 8) {
  std::vector<uint8_t> out;
  std::map<int, int> cc;
  for (int r = 0; r < repeat; ++r)
    for (auto& p : packets) {
      std::vector<uint8_t> q = p;
      int pid = (q[1] & 0x1F) << 8 | q[2];
      q[3] = static_cast<uint8_t>((q[3] & 0xF0) | (cc[pid]++ & 15));
      out.insert(out.end(), q.begin(), q.end());
    }
  return out;
}

int mem_read_cb(ts_demux_t* c, void* b, uint32_t n) {
  auto* mm = bc_mem(c);
  if (mm->pos + n > mm->data.size()) return TS_ERR_READ;
  std::memcpy(b, mm->data.data() + mm->pos, n);
  mm->pos += n;
  return 0;
}

// Opens the stream from memory (no seek callback) and selects its first
// program: the open's result when it fails, else the selection's.
int open_first_program(mem_ts_t& m, ts_track_info_t* t) {
  uint8_t cap = 32;
  ts_program_t list[32];
  int r = ts_open(m.ctx, TS_CONTEXT_SIZE, mem_read_cb, nullptr, &cap, list, 1);
  if (r != 0) return r;
  if (cap == 0) return -1;
  return ts_select_program(m.ctx, 2, list[0].pmt_pid, t);
}

// Opens the stream and selects the program of PMT PID 0x100, which must give
// H.264 on PID 0x101 and AAC in ADTS on PID 0x102 out of `es_count` records.
void expect_h264_and_adts(mem_ts_t& m, int es_count) {
  uint8_t cap = 32;
  ts_program_t list[32];
  ASSERT_EQ(ts_open(m.ctx, TS_CONTEXT_SIZE, mem_read_cb, nullptr, &cap, list, 1), 0);
  ts_track_info_t t{};
  ASSERT_EQ(ts_select_program(m.ctx, 2, 0x100, &t), 0);
  EXPECT_EQ(m.ctx->es_count, es_count);
  EXPECT_EQ(t.video_coding, 4u);
  EXPECT_EQ(t.audio_coding, 3u);
  EXPECT_EQ(t.video_pid, 0x101);
  EXPECT_EQ(t.audio_pid, 0x102);
}

// The object descriptor section holds update commands, and the commands the
// object descriptors: an object descriptor put in the section without its
// command is no command and gives the streams no decoder configuration.
TEST(TsTables, ObjectDescriptorsComeInsideUpdateCommands) {
  for (const char* variant : {"", "--bare-ods"}) {
    SCOPED_TRACE(variant);
    mem_ts_t m(bc_read_file(make_dmb(variant)));
    ts_track_info_t t{};
    int r = open_first_program(m, &t);
    const ts_es_t* audio = ts_es_find(m.ctx, 301);
    if (*variant) {
      EXPECT_TRUE(audio == nullptr || audio->oti == 0) << "no configuration from a bare object descriptor";
      EXPECT_NE(t.audio_coding, 6u) << r;
    } else {
      ASSERT_EQ(r, 0);
      ASSERT_NE(audio, nullptr);
      EXPECT_EQ(audio->oti, 0x40);
      EXPECT_EQ(t.audio_coding, 6u);
      EXPECT_EQ(t.sample_rate, 48000u);
    }
  }
}

TEST(TsTables, ProgramAssociation) {
  std::vector<uint8_t> pat = make_section(0, {0, 0, 0xE0, 0x10, 0, 1, 0xE1, 0x00, 0, 2, 0xE2, 0x00, 0, 3, 0xE3, 0x00});
  std::vector<uint8_t> old = make_section(0, {0, 9, 0xE9, 0x00}, false);
  mem_ts_t m(stream_of({psi_packet(0, old, 0), psi_packet(0x30, {0}, 0)}, 10));
  auto more = stream_of({psi_packet(0, old, 0), psi_packet(0, pat, 0)}, 4);
  m.data.insert(m.data.end(), more.begin(), more.end());
  uint8_t cap = 2;
  ts_program_t list[32];
  ASSERT_EQ(ts_open(m.ctx, TS_CONTEXT_SIZE, mem_read_cb, nullptr, &cap, list, 1), 0);
  ASSERT_EQ(cap, 2);  // the third program is past the capacity; program 0 is the network
  EXPECT_EQ(list[0].number, 1);
  EXPECT_EQ(list[0].pmt_pid, 0x100);
  EXPECT_EQ(list[1].pmt_pid, 0x200);
  EXPECT_EQ(m.ctx->network_pid, 0x10);
  EXPECT_EQ(ts_open(m.ctx, TS_CONTEXT_SIZE - 1, mem_read_cb, nullptr, &cap, list, 1), TS_ERR_CONTEXT);
  EXPECT_EQ(ts_open(m.ctx, TS_CONTEXT_SIZE, nullptr, nullptr, &cap, list, 1), TS_ERR_READ);
}

TEST(TsTables, ProgramMapWithoutMpeg4SystemsAndANinthStream) {
  std::vector<uint8_t> pat = make_section(0, {0, 1, 0xE1, 0x00});
  std::vector<uint8_t> body = {0xE1, 0x01, 0xF0, 0x00};
  // nine streams: H.264 first, AAC second, then seven more; the ninth is left out
  const uint8_t types[9] = {0x1B, 0x0F, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x03};
  for (int i = 0; i < 9; ++i) body.insert(body.end(), {types[i], static_cast<uint8_t>(0xE1), static_cast<uint8_t>(0x01 + i), 0xF0, 0});
  std::vector<uint8_t> pmt = make_section(2, body);
  mem_ts_t m(stream_of({psi_packet(0, pat, 0), psi_packet(0x100, pmt, 0)}, 20));
  expect_h264_and_adts(m, 8);
}

// Program map entries are refused only where an entry, or its first
// descriptor, runs past the section: a first descriptor longer than its
// entry's ES_info but inside the section is passed; bytes too few for a
// whole entry at the end refuse the table.
TEST(TsTables, ProgramMapEntriesAreBoundedByTheSection) {
  std::vector<uint8_t> pat = make_section(0, {0, 1, 0xE1, 0x00});
  std::vector<uint8_t> body = {0xE1, 0x01, 0xF0, 0x00,
                               0x1B, 0xE1, 0x01, 0xF0, 2, 0x05, 4,  // 4 descriptor bytes in 2 of ES_info
                               0x0F, 0xE1, 0x02, 0xF0, 0};
  std::vector<uint8_t> pmt = make_section(2, body);
  mem_ts_t m(stream_of({psi_packet(0, pat, 0), psi_packet(0x100, pmt, 0)}, 20));
  expect_h264_and_adts(m, 2);
  body.insert(body.end(), {0x06, 0xE1, 0x03});  // three bytes: no whole entry
  std::vector<uint8_t> cut = make_section(2, body);
  mem_ts_t c(stream_of({psi_packet(0, pat, 0), psi_packet(0x100, cut, 0)}, 20));
  uint8_t cap = 32;
  ts_program_t list[32];
  ASSERT_EQ(ts_open(c.ctx, TS_CONTEXT_SIZE, mem_read_cb, nullptr, &cap, list, 1), 0);
  ts_track_info_t t{};
  EXPECT_NE(ts_select_program(c.ctx, 2, 0x100, &t), 0);
}

// The head of a program map whose initial object descriptor names an
// object-descriptor stream of ES_ID 1 (the entries follow).
std::vector<uint8_t> pmt_head_naming_an_od_stream() {
  const std::vector<uint8_t> es = {0x03, 21, 0x00, 0x01, 0x00,                                  // ES_ID 1
                                   0x04, 13, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // object descriptors
                                   0x06, 1, 2};
  std::vector<uint8_t> iod = {0x02, 30, 0x00, 0x5F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  iod.insert(iod.end(), es.begin(), es.end());
  std::vector<uint8_t> body = {0xE1, 0x01, 0xF0, static_cast<uint8_t>(4 + iod.size()), 0x1D,
                               static_cast<uint8_t>(2 + iod.size()), 0x10, 0x01};
  body.insert(body.end(), iod.begin(), iod.end());
  return body;
}

// The object-descriptor stream named by the initial object descriptor, but
// carried in PES packets (stream_type 0x12) instead of sections: its packets
// come and can never complete a section, so the table walk ends there and
// the streams the program map lists are chosen (no packet budget would end
// the wait otherwise).
TEST(TsTables, AnObjectDescriptorStreamOutsideSectionsEndsTheWalk) {
  std::vector<uint8_t> pat = make_section(0, {0, 1, 0xE1, 0x00});
  std::vector<uint8_t> body = pmt_head_naming_an_od_stream();
  body.insert(body.end(), {0x1B, 0xE1, 0x01, 0xF0, 0, 0x0F, 0xE1, 0x02, 0xF0, 0, 0x12, 0xE1, 0x10, 0xF0, 4, 0x1E, 2, 0x00, 0x01});
  std::vector<uint8_t> pmt = make_section(2, body);
  std::vector<uint8_t> od_pes(188, 0xFF);
  od_pes[0] = 0x47;
  od_pes[1] = 0x41;
  od_pes[2] = 0x10;
  od_pes[3] = 0x10;
  const uint8_t pes_head[] = {0x00, 0x00, 0x01, 0xFA, 0x00, 0x00, 0x80, 0x00, 0x00};
  std::copy(std::begin(pes_head), std::end(pes_head), od_pes.begin() + 4);
  mem_ts_t m(stream_of({psi_packet(0, pat, 0), psi_packet(0x100, pmt, 0), od_pes}, 20));
  expect_h264_and_adts(m, 3);
}

// The object-descriptor stream named only by the initial object descriptor,
// with no program map entry giving its PID: nothing can carry its sections,
// so the walk passes it over and chooses the streams the program map lists,
// instead of waiting on no PID until the stream ends.
TEST(TsTables, AnObjectDescriptorStreamWithoutAPidIsPassedOver) {
  std::vector<uint8_t> pat = make_section(0, {0, 1, 0xE1, 0x00});
  std::vector<uint8_t> body = pmt_head_naming_an_od_stream();
  body.insert(body.end(), {0x1B, 0xE1, 0x01, 0xF0, 0, 0x0F, 0xE1, 0x02, 0xF0, 0});
  std::vector<uint8_t> pmt = make_section(2, body);
  mem_ts_t m(stream_of({psi_packet(0, pat, 0), psi_packet(0x100, pmt, 0)}, 20));
  expect_h264_and_adts(m, 3);
}

TEST(TsTables, PidFilterOperations) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[TS_CONTEXT_SIZE]());
  auto* c = reinterpret_cast<ts_demux_t*>(block.get());
  ts_filter_add(c, 0x101);
  ts_filter_add(c, TS_NO_PID);
  EXPECT_TRUE(ts_filter_test(c, 0x101));
  EXPECT_FALSE(ts_filter_test(c, TS_NO_PID));
  EXPECT_FALSE(ts_filter_test(c, 0x102));
  EXPECT_EQ(ts_filter_cc(c, 0x101), 0xFF);  // no packet seen yet
  ts_filter_set_cc(c, 0x101, 7);
  EXPECT_EQ(ts_filter_cc(c, 0x101), 7);
  ts_filter_raise_errors(c, 0x101);
  ts_filter_raise_errors(c, 0x101);
  ts_filter_raise_errors(c, 0x102);  // not followed: nothing
  EXPECT_EQ(ts_filter_errors(c, 0x101), 2u);
  ts_filter_clear_errors(c, 0x101);
  EXPECT_EQ(ts_filter_errors(c, 0x101), 0u);
  ts_filter_raise_errors(c, 0x101);
  EXPECT_EQ(ts_filter_take_errors(c, 0x101), 1u);
  EXPECT_EQ(ts_filter_errors(c, 0x101), 0u);
  for (uint16_t pid = 0x200; pid < 0x200 + TS_MAX_FILTER; ++pid) ts_filter_add(c, pid);
  EXPECT_EQ(c->filter_count, TS_MAX_FILTER);
  EXPECT_FALSE(ts_filter_test(c, 0x200 + TS_MAX_FILTER - 1));  // the filter was full
  ts_filter_remove(c, 0);
  EXPECT_EQ(c->filter_count, 0);
  EXPECT_FALSE(ts_filter_test(c, 0x101));
}

TEST(TsTables, DescriptorParsers) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[TS_CONTEXT_SIZE]());
  auto* c = reinterpret_cast<ts_demux_t*>(block.get());
  // ES descriptor for a stream the PMT listed: the PID stays, type and object type come
  c->es_count = 1;
  c->es[0] = ts_es_t{};
  c->es[0].es_id = 7;
  c->es[0].pid = 0x123;
  std::vector<uint8_t> es = {0x03, 22, 0, 7, 0, 0x04, 18, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0x05, 2, 0x13, 0x10, 0x06, 1, 2};  // audio object type 2 (AAC LC), 48 kHz stereo
  es[1] = static_cast<uint8_t>(es.size() - 2);
  es[6] = static_cast<uint8_t>(es.size() - 7 - 3);
  ASSERT_EQ(ts_parse_es_desc(c, es.data(), static_cast<uint32_t>(es.size())), es.size());
  EXPECT_EQ(c->es[0].pid, 0x123);
  EXPECT_EQ(c->es[0].m4_type, 5);
  EXPECT_EQ(c->es[0].audio_kind, 5u);
  EXPECT_EQ(c->es[0].oti, 0x40);
  EXPECT_EQ(c->es[0].rate_or_lsize, 24000u);  // index 6
  EXPECT_EQ(c->es[0].sl.use_ts, 1);
  // a truncated descriptor: nothing read past the end
  EXPECT_EQ(ts_parse_es_desc(c, es.data(), 10), 0u);
  // AVC configurations: the sets behind start codes, or none when they exceed the room
  struct avc_case_t {
    uint16_t es_id;
    uint8_t sps_len, pps_len;
    uint32_t held;
  };
  ts_es_t* r = nullptr;
  for (avc_case_t k : {avc_case_t{8, 60, 0, 0}, avc_case_t{9, 20, 4, 32}, avc_case_t{10, 50, 4, 0}}) {
    SCOPED_TRACE(k.es_id);
    std::vector<uint8_t> avc = {0x03, 0, 0, static_cast<uint8_t>(k.es_id), 0, 0x04, 0, 0x21, 0x11, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0x05, 0, 1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, k.sps_len};
    avc.insert(avc.end(), k.sps_len, 0x67);
    avc.insert(avc.end(), {1, 0, k.pps_len});
    avc.insert(avc.end(), k.pps_len, 0x68);
    avc[21] = static_cast<uint8_t>(avc.size() - 22);
    avc[6] = static_cast<uint8_t>(avc.size() - 7);
    avc[1] = static_cast<uint8_t>(avc.size() - 2);
    ts_parse_es_desc(c, avc.data(), static_cast<uint32_t>(avc.size()));
    r = ts_es_find(c, k.es_id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bitrate_or_pslen, k.held);
    if (k.held) {
      std::vector<uint8_t> want = {0, 0, 0, 1};
      want.insert(want.end(), k.sps_len, 0x67);
      want.insert(want.end(), {0, 0, 0, 1});
      want.insert(want.end(), k.pps_len, 0x68);
      EXPECT_EQ(std::vector<uint8_t>(r->ps, r->ps + k.held), want);
    }
  }
  r = ts_es_find(c, 8);
  EXPECT_EQ(r->pid, TS_NO_PID);
  // A decoder configuration of another stream type than visual or audio
  // (here scene description) reads no decoder specific information, though
  // its bytes would make an audio configuration.
  const uint8_t scene[] = {0x04, 17, 0x01, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 2, 0x11, 0x90};
  ASSERT_EQ(ts_parse_dec_config(c, 11, scene, sizeof scene), sizeof scene);
  r = ts_es_find(c, 11);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->m4_type, 3);
  EXPECT_EQ(r->audio_cfg, 0);
  EXPECT_EQ(r->rate_or_lsize, 0u);
  EXPECT_EQ(r->channel_cfg, 0);
  // Each descriptor on its own, each giving its whole length: the decoder
  // configuration (the ES descriptor's bytes 5 on) and its specific
  // information, then an object descriptor (ID 1, the ES descriptor) and an
  // update command holding it.
  c->es_count = 1;
  c->es[0] = ts_es_t{};
  c->es[0].es_id = 7;
  std::vector<uint8_t> config(es.begin() + 5, es.begin() + 5 + 2 + es[6]);
  ASSERT_EQ(ts_parse_dec_config(c, 7, config.data(), static_cast<uint32_t>(config.size())), config.size());
  EXPECT_EQ(c->es[0].oti, 0x40);
  EXPECT_EQ(c->es[0].rate_or_lsize, 24000u);
  c->es[0].rate_or_lsize = 0;
  EXPECT_EQ(ts_parse_dec_specific(&c->es[0], config.data() + 15, static_cast<uint32_t>(config.size() - 15)), 4u);
  EXPECT_EQ(c->es[0].rate_or_lsize, 24000u);
  std::vector<uint8_t> od = {0x01, static_cast<uint8_t>(2 + es.size()), 0x00, 0x5F};
  od.insert(od.end(), es.begin(), es.end());
  std::vector<uint8_t> update = {0x01, static_cast<uint8_t>(od.size())};
  update.insert(update.end(), od.begin(), od.end());
  c->es_count = 0;
  ASSERT_EQ(ts_parse_od(c, od.data(), static_cast<uint32_t>(od.size())), od.size());
  ASSERT_EQ(c->es_count, 1);
  EXPECT_EQ(c->es[0].es_id, 7);
  c->es_count = 0;
  ASSERT_EQ(ts_parse_od_update(c, update.data(), static_cast<uint32_t>(update.size())), update.size());
  ASSERT_EQ(c->es_count, 1);
  EXPECT_EQ(c->es[0].oti, 0x40);
  // SL header: flags, then a 33-bit stamp
  ts_sl_t sl{};
  sl.use_au_start = sl.use_au_end = 1;
  sl.use_ts = 1;
  sl.ts_length = 33;
  sl.ts_resolution = 90000;
  uint8_t h[5] = {0xC0 | 0x10, 0, 0, 0, 0};  // start 1, end 1, DTS 0, CTS 1, then the stamp
  bool complete = false;
  EXPECT_EQ(ts_parse_sl_header(&sl, h, 5, &complete), 5u);
  EXPECT_TRUE(complete);
  EXPECT_EQ(ts_parse_sl_header(&sl, h, 3, &complete), 3u);
  EXPECT_FALSE(complete);
  // A configuration naming stamp and length fields wider than their values
  // (200 bits): cut to what a value holds, so that reading a header shifts
  // by no more than its width.
  const uint8_t cfg[] = {0x06, 16, 0x00, 0xC4, 0, 1, 0x5F, 0x90, 0, 0, 0, 0, 200, 200, 200, 200, 0x00, 0x00};
  ASSERT_GT(ts_parse_sl_config(&sl, cfg, sizeof cfg), 0u);
  EXPECT_EQ(sl.ts_length, 64);
  EXPECT_EQ(sl.ocr_length, 64);
  EXPECT_EQ(sl.au_length_bits, 32);
  EXPECT_EQ(sl.ib_length, 32);
  std::vector<uint8_t> wide(40, 0xA5);
  wide[0] = 0xC0 | 0x10;
  EXPECT_GT(ts_parse_sl_header(&sl, wide.data(), static_cast<uint32_t>(wide.size()), &complete), 0u);
}

// ---- plain streams from ffmpeg ----
struct probe_t {
  std::vector<uint32_t> video_ms;
};

probe_t ffprobe_video(const std::string& path) {
  probe_t p;
  std::string cmd = "ffprobe -v quiet -select_streams v -show_entries packet=pts -of csv=p=0 " + path;
  FILE* f = popen(cmd.c_str(), "r");
  char line[64];
  while (f && fgets(line, sizeof line, f))
    if (line[0] >= '0' && line[0] <= '9') p.video_ms.push_back(static_cast<uint32_t>(std::stoull(line) * 1000 / 90000));
  if (f) pclose(f);
  return p;
}

TEST(TsPlain, FfmpegStreams) {
  std::string dir = bc_tempdir();
  struct row {
    const char* name;
    const char* audio;
    uint32_t coding;
    const char* extra;
  } rows[] = {{"mp2", "-c:a mp2 -b:a 128k", 1, ""},
              {"aac", "-c:a aac -b:a 96k", 3, ""},
              {"aac_192", "-c:a aac -b:a 96k", 3, "192"},
              {"mp2_204", "-c:a mp2 -b:a 128k", 1, "204"}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string out = dir + "/" + r.name + ".ts";
    std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440:r=48000 "
                                  "-t 2 -c:v libx264 -profile:v baseline -pix_fmt yuv420p -bf 0 ") +
                      r.audio + " -f mpegts " + out;
    ASSERT_EQ(bc_run(cmd), 0);
    std::string plain = out;
    if (*r.extra) {
      ASSERT_EQ(bc_run("python3 " + bc_tool("tsmux.py") + " restride " + out + " " + out + ".x --packet " + r.extra), 0);
      out += ".x";
    }
    mem_ts_t m(bc_read_file(out));
    ts_track_info_t t{};
    int last = 0;
    split_t s = split(bc_read_units(m, &t, &last));
    EXPECT_EQ(t.video_coding, 4u);
    EXPECT_EQ(t.audio_coding, r.coding);
    if (r.coding == 3) {
      EXPECT_EQ(t.raw_aac, 0);
    }
    if (r.coding == 1) {
      // no configuration descriptor names MPEG audio's rate: its first frame does
      EXPECT_EQ(t.sample_rate, 48000u);
      EXPECT_EQ(t.channels, 1);
    }
    EXPECT_EQ(m.ctx->extra, *r.extra ? std::stoi(r.extra) - 188 : 0);
    probe_t p = ffprobe_video(plain);
    ASSERT_FALSE(p.video_ms.empty());
    // every picture but the last (which ends with the data)
    ASSERT_GE(s.video_ms.size() + 1, p.video_ms.size());
    for (size_t i = 0; i + 1 < p.video_ms.size(); ++i) EXPECT_EQ(s.video_ms[i], p.video_ms[i]) << i;
    EXPECT_FALSE(s.audio.empty());
  }
}

// ---- MPEG-2 video, a picture per unit ----
size_t count_code(const std::vector<uint8_t>& d, uint8_t code) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < d.size(); ++i) n += d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == code;
  return n;
}

std::vector<uint8_t> ts_packet(uint16_t pid, bool pusi, uint8_t cc, const uint8_t* p, size_t n) {
  std::vector<uint8_t> q = {0x47, static_cast<uint8_t>((pusi ? 0x40 : 0) | pid >> 8), static_cast<uint8_t>(pid),
                            static_cast<uint8_t>((n < 184 ? 0x30 : 0x10) | (cc & 15))};
  if (n < 184) {
    q.push_back(static_cast<uint8_t>(183 - n));
    if (n < 183) q.push_back(0);
    while (q.size() < 188 - n) q.push_back(0xFF);
  }
  q.insert(q.end(), p, p + n);
  return q;
}

// Video packets of one PES packet of length 0 that holds all of es, with one PTS.
// `stuffing` bytes of 0xFF end the PES header.
// `first` payload bytes in the first packet (an adaptation field fills the rest).
std::vector<std::vector<uint8_t>> one_pes(uint16_t pid, const std::vector<uint8_t>& es, uint64_t pts,
                                          uint8_t stuffing = 0, size_t first = 184) {
  std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, static_cast<uint8_t>(5 + stuffing),
                              static_cast<uint8_t>(0x21 | (pts >> 29 & 0x0E)), static_cast<uint8_t>(pts >> 22),
                              static_cast<uint8_t>((pts >> 14 & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
                              static_cast<uint8_t>((pts << 1 & 0xFE) | 1)};
  pes.insert(pes.end(), stuffing, 0xFF);
  pes.insert(pes.end(), es.begin(), es.end());
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at < pes.size();) {
    const size_t n = std::min<size_t>(at == 0 ? first : 184, pes.size() - at);
    out.push_back(ts_packet(pid, at == 0, static_cast<uint8_t>(out.size()), pes.data() + at, n));
    at += n;
  }
  // a header-only PES packet ends the last picture
  const uint8_t close[9] = {0, 0, 1, 0xE0, 0, 3, 0x80, 0, 0};
  out.push_back(ts_packet(pid, true, static_cast<uint8_t>(out.size()), close, sizeof close));
  return out;
}

// ts with its video packets replaced: `packets` where the first of them was,
// `tail` behind everything else.
std::vector<uint8_t> with_video(const std::vector<uint8_t>& ts, uint16_t video_pid,
                                const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& tail = {}) {
  std::vector<uint8_t> out;
  bool placed = false;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    uint16_t pid = static_cast<uint16_t>((ts[at + 1] & 0x1F) << 8 | ts[at + 2]);
    if (pid != video_pid) {
      out.insert(out.end(), ts.begin() + static_cast<long>(at), ts.begin() + static_cast<long>(at + 188));
    } else if (!placed) {
      placed = true;
      for (auto& q : packets) out.insert(out.end(), q.begin(), q.end());
    }
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// MPEG-1 video has the same sequence header as MPEG-2: its size is read
// from the first one, so the probing stops at the first picture. Without a
// size it would go on reading for one, through a whole recording.
TEST(TsPlain, Mpeg1VideoGetsItsSizeFromTheFirstPicture) {
  std::string ts = bc_tempdir() + "/m1v.ts";
  ASSERT_EQ(bc_run("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=f=440:r=48000 -t 4 "
                   "-c:v mpeg1video -g 12 -c:a mp2 -f mpegts " + ts),
            0);
  // the muxer marks MPEG-1 video as MPEG-2 (stream type 2): its program
  // map entry is made to say MPEG-1 (type 1; table CRCs are not checked)
  std::vector<uint8_t> data = bc_read_file(ts);
  size_t marked = 0;
  for (size_t at = 0; at + 188 <= data.size(); at += 188) {
    if (((data[at + 1] & 0x1F) << 8 | data[at + 2]) != 0x1000) continue;
    for (size_t i = at + 4; i + 2 < at + 188; ++i)
      if (data[i] == 0x02 && data[i + 1] == 0xE1 && data[i + 2] == 0x00) {
        data[i] = 0x01;
        ++marked;
      }
  }
  ASSERT_GT(marked, 0u);
  mem_ts_t m(data);
  ts_track_info_t t{};
  ASSERT_EQ(open_first_program(m, &t), 0);
  EXPECT_EQ(t.video_coding, 1u);
  EXPECT_EQ(t.width, 352u);
  EXPECT_EQ(t.height, 288u);
  EXPECT_LT(m.pos, m.data.size() / 2) << "of " << m.data.size() << " bytes";
}

TEST(TsPlain, Mpeg2VideoComesAPictureAtATime) {
  std::string dir = bc_tempdir();
  std::string ts = dir + "/m2v.ts", es_path = dir + "/m2v.m2v";
  ASSERT_EQ(bc_run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440:r=48000 -t 1 "
                   "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts " + ts),
            0);
  ASSERT_EQ(bc_run("ffmpeg -v error -y -i " + ts + " -map 0:v -c copy -f mpeg2video " + es_path), 0);
  std::vector<uint8_t> es = bc_read_file(es_path);
  const size_t pictures = count_code(es, 0x00);
  ASSERT_EQ(pictures, 25u);
  std::vector<uint8_t> plain = bc_read_file(ts);

  // as ffmpeg wrote it (a PES packet per picture), and with every picture in one PES packet of length 0
  ts_track_info_t t{};
  int last = 0;
  mem_ts_t first(plain);
  std::vector<unit_t> as_written = bc_read_units(first, &t, &last);
  ASSERT_EQ(t.video_coding, 2u);
  EXPECT_EQ(t.width, 320u);
  auto packets = one_pes(t.video_pid, es, 90000);
  std::vector<uint8_t> tail = packets.back();  // goes last, behind the sound that came meanwhile
  packets.pop_back();
  std::vector<uint8_t> merged = with_video(plain, t.video_pid, packets, tail);
  mem_ts_t second(merged);
  std::vector<unit_t> in_one = bc_read_units(second, &t, &last);

  for (auto* units : {&as_written, &in_one}) {
    SCOPED_TRACE(units == &in_one ? "one PES packet" : "as written");
    std::vector<uint8_t> joined;
    size_t video = 0, audio = 0;
    for (auto& u : *units) {
      if (u.stream == 0) {
        ++audio;
        if (units == &in_one) {
          // all the sound came while a picture was collected: each unit waited
          // in the side queue, which gives its stamp as both stamps
          EXPECT_TRUE(u.ts_present);
          EXPECT_EQ(u.dts_present, u.ts_present);
          EXPECT_EQ(u.dts_ms, u.ts_ms);
        }
        continue;
      }
      ASSERT_GE(u.bytes.size(), 4u);
      EXPECT_TRUE(u.bytes[0] == 0 && u.bytes[1] == 0 && u.bytes[2] == 1 && (u.bytes[3] == 0 || u.bytes[3] == 0xB3))
          << video;
      EXPECT_EQ(count_code(u.bytes, 0x00), 1u) << video;
      if (units == &in_one) {
        EXPECT_TRUE(u.ts_present);
        EXPECT_EQ(u.ts_ms, 1000u);  // the stamp of the PES packet that carried the picture's start
      }
      joined.insert(joined.end(), u.bytes.begin(), u.bytes.end());
      ++video;
    }
    EXPECT_GT(audio, 0u);
    // the last picture of the stream as written ends only with the data
    EXPECT_EQ(video, units == &in_one ? pictures : pictures - 1);
    ASSERT_LE(joined.size(), es.size());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), es.begin()));
    if (units == &in_one) {
      EXPECT_EQ(joined.size(), es.size());
    }
  }
}

// A PES header that fills its transport packet to the end: the unit's data
// begins in the next packet, which carries no start flag and does not begin
// with a start code. It is the rest of the PES packet and is taken so; judged
// by its first bytes as a new PES packet it would be refused, and with it
// every later packet of the unit.
// A second of MPEG-2 video (no B pictures) with MP2 sound as ffmpeg writes it,
// its video elementary stream, and its program's streams.
struct m2v_clip_t {
  std::vector<uint8_t> plain, es;
  ts_track_info_t track{};
};

m2v_clip_t m2v_clip() {
  m2v_clip_t c;
  std::string dir = bc_tempdir();
  std::string ts = dir + "/m2v.ts", es_path = dir + "/m2v.m2v";
  EXPECT_EQ(bc_run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440:r=48000 -t 1 "
                   "-c:v mpeg2video -g 12 -bf 0 -c:a mp2 -f mpegts " + ts),
            0);
  EXPECT_EQ(bc_run("ffmpeg -v error -y -i " + ts + " -map 0:v -c copy -f mpeg2video " + es_path), 0);
  c.es = bc_read_file(es_path);
  c.plain = bc_read_file(ts);
  int last = 0;
  mem_ts_t first(c.plain);
  bc_read_units(first, &c.track, &last);
  return c;
}

// The clip with every picture in one PES packet (`stuffing` bytes ending its
// header) and the header-only packet that closes it behind everything else.
std::vector<uint8_t> m2v_in_one_pes(const m2v_clip_t& c, uint8_t stuffing = 0, size_t first = 184) {
  auto packets = one_pes(c.track.video_pid, c.es, 90000, stuffing, first);
  std::vector<uint8_t> tail = packets.back();
  packets.pop_back();
  return with_video(c.plain, c.track.video_pid, packets, tail);
}

TEST(TsPlain, APesHeaderThatFillsItsPacketKeepsTheDataBehindIt) {
  const m2v_clip_t clip = m2v_clip();
  const std::vector<uint8_t>& es = clip.es;
  ts_track_info_t t = clip.track;
  int last = 0;
  ASSERT_EQ(t.video_coding, 2u);
  auto packets = one_pes(t.video_pid, es, 90000, 184 - 14);
  ASSERT_EQ(packets[0][3] & 0x30, 0x10) << "the header fills the first packet's payload";
  mem_ts_t second(m2v_in_one_pes(clip, 184 - 14));
  std::vector<uint8_t> joined;
  for (auto& u : bc_read_units(second, &t, &last))
    if (u.stream != 0) joined.insert(joined.end(), u.bytes.begin(), u.bytes.end());
  EXPECT_EQ(joined.size(), es.size());
  EXPECT_TRUE(joined == es);
}

// A PES packet whose first transport packet carries only its first few bytes
// (an adaptation field fills the rest): the header's length and flags come in
// the next packet, and the PES packet is taken whole, with its time stamp.
TEST(TsPlain, APesHeaderSplitBeforeItsLengthIsReadWithTheNextPacket) {
  const m2v_clip_t clip = m2v_clip();
  ASSERT_EQ(clip.track.video_coding, 2u);
  // 3: the start code alone; 8: all but the header length; 9 and 14: the
  // length, and the whole header with its time stamp, in the first packet
  for (size_t first : {1, 3, 8, 9, 14}) {
    SCOPED_TRACE(std::to_string(first) + " bytes in the first packet");
    mem_ts_t m(m2v_in_one_pes(clip, 0, first));
    ts_track_info_t t{};
    int last = 0;
    std::vector<uint8_t> joined;
    bool first_picture = true;
    for (const unit_t& u : bc_read_units(m, &t, &last)) {
      if (u.stream == 0) continue;
      if (first_picture && first != 9) {
        // (9: the time stamp comes after this packet's payload, read as the
        // header's length says to skip)
        EXPECT_TRUE(u.ts_present);
        EXPECT_EQ(u.ts_ms, 1000u);
      }
      first_picture = false;
      joined.insert(joined.end(), u.bytes.begin(), u.bytes.end());
    }
    EXPECT_EQ(joined.size(), clip.es.size());
    EXPECT_TRUE(joined == clip.es);
  }
}

// Each unit reports the data_alignment_indicator of its PES header: a sound
// unit queued while a picture was collected as one read directly, and a
// picture cut out of a PES packet holding many as that packet's.
TEST(TsPlain, EveryUnitReportsTheAlignmentOfItsPesHeader) {
  const m2v_clip_t clip = m2v_clip();
  ts_track_info_t t = clip.track;
  int last = 0;
  ASSERT_EQ(t.video_coding, 2u);
  // every picture in one PES packet: the sound meanwhile waits in the queue
  const std::vector<uint8_t> merged = m2v_in_one_pes(clip);
  for (uint8_t flag : {0, 1}) {
    SCOPED_TRACE(flag ? "every PES header aligned" : "no PES header aligned");
    std::vector<uint8_t> data = merged;
    size_t headers = 0;
    for (size_t at = 0; at + 188 <= data.size(); at += 188) {
      uint8_t* q = &data[at];
      const uint16_t pid = static_cast<uint16_t>((q[1] & 0x1F) << 8 | q[2]);
      if ((pid != t.video_pid && pid != t.audio_pid) || !(q[1] & 0x40) || !(q[3] & 0x10)) continue;
      const size_t start = (q[3] & 0x20) ? 5u + q[4] : 4u;
      if (start + 9 > 188 || q[start] != 0 || q[start + 1] != 0 || q[start + 2] != 1) continue;
      q[start + 6] = static_cast<uint8_t>((q[start + 6] & ~0x04) | (flag << 2));
      ++headers;
    }
    ASSERT_GT(headers, 20u);
    mem_ts_t m(data);
    size_t audio = 0, video = 0;
    for (const unit_t& u : bc_read_units(m, &t, &last)) {
      (u.stream ? video : audio) += 1;
      EXPECT_EQ(u.align, flag) << (u.stream ? "picture " : "sound unit ") << (u.stream ? video : audio);
    }
    EXPECT_GE(audio, 15u);
    EXPECT_GE(video, 24u);
  }
}

// A read that fails while a picture is collected (a live signal that stalls)
// leaves the last sound unit, whole, in the side buffer. The call after it
// starts with sound and meets a picture: the sound it holds goes into the side
// buffer behind that unit. Written over it, as the buffer's first unit, it
// would lose the unit held.
TEST(TsPlain, SoundHeldWhenAReadFailsIsNotLost) {
  const m2v_clip_t clip = m2v_clip();
  ASSERT_EQ(clip.track.video_coding, 2u);
  auto sound_of = [](const std::vector<unit_t>& units) {
    std::vector<std::vector<uint8_t>> out;
    for (const unit_t& u : units)
      if (u.stream == 0) out.push_back(u.bytes);
    return out;
  };
  // every picture in one PES packet, and as ffmpeg wrote them
  for (const std::vector<uint8_t>& data : {m2v_in_one_pes(clip), clip.plain}) {
    SCOPED_TRACE(data == clip.plain ? "as written" : "one PES packet");
    ts_track_info_t t{};
    int last = 0;
    mem_ts_t whole(data);
    const std::vector<std::vector<uint8_t>> expected = sound_of(bc_read_units(whole, &t, &last));
    ASSERT_GT(expected.size(), 10u);
    std::vector<uint8_t> buf(300000);
    int cuts = 0;
    for (size_t k = 0; k + 188 <= data.size() && cuts < 4; k += 188) {
      // the failure comes just before a sound packet that starts a PES packet:
      // the unit held before it is whole
      const uint16_t pid = static_cast<uint16_t>((data[k + 1] & 0x1F) << 8 | data[k + 2]);
      if (pid != t.audio_pid || !(data[k + 1] & 0x40)) continue;
      mem_ts_t m(data);
      ASSERT_EQ(bc_open_select(m, &t), 0);
      if (m.pos > k) continue;
      m.data.resize(k);
      std::vector<unit_t> got;
      unit_t u{};
      int r;
      while ((r = bc_read_unit(m, buf, &u)) == 0) got.push_back(u);
      ASSERT_EQ(r, TS_ERR_READ);
      // only a failure while a picture is collected with sound held is looked for
      if (m.ctx->cur != 1 || !m.ctx->side_pending) continue;
      ++cuts;
      m.data = data;
      m.pos = k;
      while (bc_read_unit(m, buf, &u) == 0) got.push_back(u);
      const std::vector<std::vector<uint8_t>> sound = sound_of(got);
      EXPECT_TRUE(sound == expected) << "a read failing at packet " << k / 188 << ": " << sound.size() << " sound units of "
                                     << expected.size();
    }
    EXPECT_EQ(cuts, 4);
  }
}

TEST(TsPlain, Mpeg4VisualSizeComesThroughItsObjectHeaders) {
  std::string ts = bc_tempdir() + "/m4v.ts";
  ASSERT_EQ(bc_run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440:r=48000 -t 0.4 "
                   "-c:v mpeg4 -c:a mp2 -f mpegts " + ts),
            0);
  std::vector<uint8_t> data = bc_read_file(ts);
  ts_track_info_t t{};
  int last = 0;
  mem_ts_t whole(data);
  bc_read_units(whole, &t, &last);
  EXPECT_EQ(t.video_coding, 3u);
  EXPECT_EQ(t.width, 320u);
  EXPECT_EQ(t.height, 240u);
  // the same layer without the visual object sequence and object start codes before it
  auto at = [&](size_t from, uint8_t code) {
    for (size_t i = from; i + 3 < data.size(); ++i)
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code) return i;
    return data.size();
  };
  size_t vos = at(0, 0xB0);
  ASSERT_LT(vos, data.size());
  size_t vo = at(vos, 0x00);
  ASSERT_LT(vo, data.size());
  data[vos + 3] = 0xB2;  // user data instead
  data[vo + 3] = 0xB2;
  mem_ts_t bare(data);
  t = ts_track_info_t{};
  bc_read_units(bare, &t, &last);
  EXPECT_EQ(t.video_coding, 3u);
  EXPECT_EQ(t.width, 0u);

  // a first picture larger than the probe's buffer ends the search for the size
  data = bc_read_file(ts);
  std::vector<uint8_t> es;
  whole.pos = 0;
  for (auto& u : bc_read_units(whole, &t, &last))
    if (u.stream == 1) es.insert(es.end(), u.bytes.begin(), u.bytes.end());
  std::vector<uint8_t> big(210000, 0x11);
  auto packets = one_pes(t.video_pid, big, 0), second = one_pes(t.video_pid, es, 3600);
  packets.insert(packets.end(), second.begin(), second.end());
  for (size_t k = 0; k < packets.size(); ++k) packets[k][3] = static_cast<uint8_t>((packets[k][3] & 0xF0) | (k & 15));
  std::vector<uint8_t> merged = with_video(data, t.video_pid, packets);
  mem_ts_t oversized(merged);
  t = ts_track_info_t{};
  bc_read_units(oversized, &t, &last);
  EXPECT_EQ(t.video_coding, 3u);
  EXPECT_EQ(t.width, 0u);
}

TEST(TsPlain, StrideIsConfirmedOverSeveralPackets) {
  // a 0x47 byte at offset 188 + 8 in the first packet's neighbour must not set a stride of 196
  std::vector<uint8_t> pat = make_section(0, {0, 1, 0xE1, 0x00});
  std::vector<uint8_t> data = stream_of({psi_packet(0, pat, 0)}, 20);
  data[188 + 8] = 0x47;
  mem_ts_t m(data);
  uint8_t cap = 32;
  ts_program_t list[32];
  ASSERT_EQ(ts_open(m.ctx, TS_CONTEXT_SIZE, mem_read_cb, nullptr, &cap, list, 1), 0);
  EXPECT_EQ(m.ctx->extra, 0);
  EXPECT_EQ(cap, 1);
  // a stream that starts 100 bytes before a packet, with a 0x47 in those bytes:
  // the distance to the next sync byte (278) is no stride
  std::vector<uint8_t> tail(100, 0xFF);
  tail[10] = 0x47;
  data = stream_of({psi_packet(0, pat, 0)}, 20);
  data.insert(data.begin(), tail.begin(), tail.end());
  mem_ts_t mid(data);
  cap = 32;
  ASSERT_EQ(ts_open(mid.ctx, TS_CONTEXT_SIZE, mem_read_cb, nullptr, &cap, list, 1), 0);
  EXPECT_EQ(mid.ctx->extra, 0);
  EXPECT_EQ(cap, 1);
}

// The open takes the stream's first 376 bytes for the stride alone: the
// packets from the third on are read for the tables, so a stream whose only
// association table is its third or fourth packet opens with its program,
// one whose table is in its first two does not.
TEST(TsTables, TheOpenTakesTwoPacketsForTheStride) {
  std::vector<uint8_t> pat = make_section(0, {0, 7, 0xE7, 0x00});
  for (int at = 0; at < 4; ++at) {
    SCOPED_TRACE(at);
    std::vector<std::vector<uint8_t>> packets(10, psi_packet(0x30, {0}, 0));
    packets[at] = psi_packet(0, pat, 0);
    mem_ts_t m(stream_of(packets, 1));
    uint8_t cap = 32;
    ts_program_t list[32];
    int r = ts_open(m.ctx, TS_CONTEXT_SIZE, mem_read_cb, nullptr, &cap, list, 1);
    if (at < 2) {
      EXPECT_EQ(r, TS_ERR_READ);
      continue;
    }
    ASSERT_EQ(r, 0);
    ASSERT_EQ(cap, 1);
    EXPECT_EQ(list[0].number, 7);
    EXPECT_EQ(m.pos, 188u * (at + 1)) << "nothing read past the table's packet";
  }
}

// Packets of 192 and 204 bytes (their extra bytes behind them) found off
// their start after the open: the packet read takes the whole stride and then
// the bytes the packet still lacks, so every payload comes out whole. Read in
// the other order (188 bytes, the extra bytes dropped, then the lacking ones)
// the extra bytes would be cut out of the packet's middle.
TEST(TsPlain, APacketFoundOffItsStartIsReadWhole) {
  struct stride_case {
    uint32_t stride, first_offset;
  } cases[] = {{192, 8}, {204, 32}};
  for (const stride_case& sc : cases) {
    SCOPED_TRACE(sc.stride);
    auto payload_of = [](int n) {
      std::vector<uint8_t> b(184);
      for (int k = 0; k < 184; ++k) b[k] = static_cast<uint8_t>(0x80 | ((n * 3 + k) & 0x3F));
      return b;
    };
    std::vector<uint8_t> data;
    for (int n = 0; n < 6; ++n) {
      data.insert(data.end(), {0x47, 0x00, 0x30, static_cast<uint8_t>(0x10 | n)});
      std::vector<uint8_t> pl = payload_of(n);
      data.insert(data.end(), pl.begin(), pl.end());
      data.insert(data.end(), sc.stride - 188, 0xEE);
    }
    mem_ts_t m(data);
    uint8_t cap = 0;
    ASSERT_EQ(ts_open(m.ctx, TS_CONTEXT_SIZE, mem_read_cb, nullptr, &cap, nullptr, 1), 0);
    ASSERT_EQ(m.ctx->extra, sc.stride - 188);
    ts_filter_add(m.ctx, 0x30);
    for (int n = 2; n < 5; ++n) {
      uint16_t pid;
      uint8_t pusi, plen, sync;
      ASSERT_EQ(ts_read_packet(m.ctx, &pid, &pusi, m.ctx->pkt, &sync, &plen, 0, nullptr, false, 0), TSP_PAYLOAD) << n;
      EXPECT_EQ(sync, n == 2 ? sc.first_offset : 0u) << n;
      ASSERT_EQ(plen, 184) << n;
      const uint8_t* got = ts_packet_payload(m.ctx->pkt, sync, plen);
      EXPECT_EQ(std::vector<uint8_t>(got, got + plen), payload_of(n)) << "packet " << n;
    }
  }
}

// The context opened on the data for the stride alone, following PID 0 from
// the data's first packet on; and the next packet read from it.
void follow_pid0(mem_ts_t& m) {
  uint8_t cap = 0;
  ASSERT_EQ(ts_open(m.ctx, TS_CONTEXT_SIZE, mem_read_cb, nullptr, &cap, nullptr, 1), 0);
  m.pos = 0;
  ts_filter_add(m.ctx, 0);
}

int next_packet(mem_ts_t& m, uint8_t* sync, uint8_t* plen) {
  uint16_t pid;
  uint8_t pusi;
  return ts_read_packet(m.ctx, &pid, &pusi, m.ctx->pkt, sync, plen, 0, nullptr, false, 0);
}

// The first packet of a PID has no counter before it to follow or repeat:
// whatever its counter, it is delivered and counts no loss; from the second
// packet on the counters are checked.
TEST(TsTables, TheFirstPacketOfAPidIsTakenWhateverItsCounter) {
  std::vector<uint8_t> pat = make_section(0, {0, 1, 0xE1, 0x00});
  for (uint8_t first : {0, 5, 15}) {
    SCOPED_TRACE(static_cast<int>(first));
    std::vector<uint8_t> data;
    // the first packet, the next one in order, then one behind a lost packet
    for (int step : {0, 1, 3}) {
      std::vector<uint8_t> p = psi_packet(0, pat, static_cast<uint8_t>((first + step) & 15));
      data.insert(data.end(), p.begin(), p.end());
    }
    mem_ts_t m(data);
    follow_pid0(m);
    uint8_t sync, plen;
    for (uint32_t lost : {0u, 0u, 1u}) {
      EXPECT_EQ(next_packet(m, &sync, &plen), TSP_PAYLOAD);
      EXPECT_EQ(ts_filter_errors(m.ctx, 0), lost);
    }
  }
}

TEST(TsTables, RepeatedPacketAndALongStreamLoop) {
  // a repeated payload-only packet: result 3 with its 184 bytes, not delivered
  std::vector<uint8_t> pat = make_section(0, {0, 1, 0xE1, 0x00});
  std::vector<uint8_t> twice = psi_packet(0, pat, 3);
  std::vector<uint8_t> data = twice;
  data.insert(data.end(), twice.begin(), twice.end());
  mem_ts_t m(data);
  follow_pid0(m);
  uint8_t plen;
  uint8_t sync = 9;
  EXPECT_EQ(next_packet(m, &sync, &plen), TSP_PAYLOAD);
  EXPECT_EQ(sync, 0);
  EXPECT_EQ(plen, 184);
  EXPECT_EQ(ts_packet_payload(m.ctx->pkt, sync, plen), m.ctx->pkt + 4);
  EXPECT_EQ(next_packet(m, &sync, &plen), TSP_REPEAT);
  EXPECT_EQ(plen, 184);

  // a program map whose stream loop runs past 255 bytes keeps the streams behind that mark
  std::vector<uint8_t> body = {0xE1, 0x01, 0xF0, 0x00};
  std::vector<uint8_t> data_stream = {0x06, 0xE1, 0x10, 0xF0, 250, 0x05, 248};  // private data, a long descriptor
  data_stream.resize(5 + 250, 0);
  body.insert(body.end(), data_stream.begin(), data_stream.end());
  body.insert(body.end(), {0x1B, 0xE1, 0x01, 0xF0, 0, 0x0F, 0xE1, 0x02, 0xF0, 0});
  std::vector<uint8_t> pmt = make_section(2, body);
  ASSERT_GT(pmt.size(), 255u + 13u);
  std::vector<std::vector<uint8_t>> packets = {psi_packet(0, make_section(0, {0, 1, 0xE1, 0x00}), 0)};
  // the section spans two packets
  std::vector<uint8_t> first(pmt.begin(), pmt.begin() + 183), rest(pmt.begin() + 183, pmt.end());
  packets.push_back(psi_packet(0x100, first, 0));
  std::vector<uint8_t> cont(188, 0xFF);
  cont[0] = 0x47;
  cont[1] = 0x01;
  cont[2] = 0x00;
  cont[3] = 0x10;
  std::copy(rest.begin(), rest.end(), cont.begin() + 4);
  packets.push_back(cont);
  mem_ts_t p(stream_of(packets, 20));
  uint8_t cap = 32;
  ts_program_t list[32];
  ASSERT_EQ(ts_open(p.ctx, TS_CONTEXT_SIZE, mem_read_cb, nullptr, &cap, list, 1), 0);
  ts_track_info_t t{};
  ASSERT_EQ(ts_select_program(p.ctx, 2, 0x100, &t), 0);
  EXPECT_EQ(p.ctx->es_count, 3);
  EXPECT_EQ(t.video_pid, 0x101);
  EXPECT_EQ(t.audio_pid, 0x102);
}

}  // namespace
