#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "core/hdd.hpp"

#include "media/info/mpa_info.hpp"
#include "media/readers/readers.hpp"
#include "container_test_util.hpp"
#include "media_test_util.hpp"

namespace {

struct reader_run_t {
  media_object_t mo{};
  int open_result = 0;
  explicit reader_run_t(const std::string& name, int type = 64) {
    snprintf(mo.path, sizeof(mo.path), "%s", mt::dev_path(name).c_str());
    mo.type = static_cast<uint8_t>(type);
    open_result = mpa_reader_open(&mo, 512, nullptr);
  }
  ~reader_run_t() { mpa_reader_close(&mo); }
  const mpa_stream_info_t* info() const { return static_cast<const mpa_stream_info_t*>(mo.priv); }
};

struct frame_t {
  uint32_t size;
  std::string md5;
  int32_t time_ms;
};

std::vector<frame_t> read_all(reader_run_t& r, size_t cap = 8192) {
  std::vector<frame_t> out;
  mt::buffer_t b(cap);
  for (int i = 0; i < 100000; ++i) {
    b.reset();
    int kind = -1;
    int res = mpa_reader_read(&r.mo, &b.d, &kind);
    if (res == READER_END) break;
    EXPECT_EQ(res, READER_OK);
    EXPECT_EQ(kind, READER_KIND_AUDIO);
    out.push_back({b.d.length, mt::md5(b.mem, b.d.length), b.d.time_ms});
  }
  return out;
}

}  // namespace

TEST(MpaReader, FramesEqualWhatFfmpegLists) {
  // The reader also delivers a "Xing" frame, or an "Info" frame whose next
  // frame matches it, that ffmpeg keeps to itself; ffmpeg's own "Info" frame
  // differs from its audio frames in mode and is passed over by the search.
  struct row_t {
    const char* name;
    int header_frames;
  };
  const row_t rows[] = {{"cbr128_plain.mp3", 0},    {"cbr128_info_tags.mp3", 1}, {"vbr_xing.mp3", 1},
                        {"mono_mpeg2.mp3", 0},      {"mpeg25_8k.mp3", 0},        {"vbr_mpeg2_joint.mp3", 1},
                        {"twolame_192.mp2", 0},     {"ffmpeg_v24_jpeg.mp3", 0}};
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    reader_run_t r(row.name);
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(engine_audio_fmt.kind, AKIND_MPA);
    EXPECT_EQ(engine_audio_fmt.sample_rate, r.mo.sample_rate);
    EXPECT_EQ(engine_audio_fmt.bytes_per_sec, r.mo.sample_rate * 4);
    EXPECT_EQ(engine_video_cfg.kind, VKIND_NONE);
    EXPECT_EQ(r.mo.audio_track_count, 1);
    auto want = mt::framemd5(row.name);
    auto got = read_all(r);
    ASSERT_EQ(got.size(), want.size() + row.header_frames);
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i + row.header_frames].size, want[i].first) << i;
      EXPECT_EQ(got[i + row.header_frames].md5, want[i].second) << i;
    }
    // Time stamps start at 0 and never run backwards.
    EXPECT_EQ(got[0].time_ms, 0);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_GE(got[i].time_ms, got[i - 1].time_ms);
  }
}

// Frames of 576 samples (MPEG-2 and 2.5 Layer III) are timed by their own
// length: frame i starts i x 576 / rate seconds in.
TEST(MpaReader, FramesOfHalfLengthAreTimedByTheirLength) {
  for (const char* name : {"mono_mpeg2.mp3", "mpeg25_8k.mp3"}) {
    SCOPED_TRACE(name);
    reader_run_t r(name);
    ASSERT_EQ(r.open_result, 0);
    const double frame_ms = 576000.0 / r.mo.sample_rate;
    auto got = read_all(r);
    ASSERT_GT(got.size(), 20u);
    const size_t last = got.size() - 1;
    EXPECT_NEAR(got[last].time_ms, last * frame_ms, 0.01 * last * frame_ms + 2);
  }
}

// Variable-bit-rate files are timed by the frame period: an MPEG-2 Layer III
// frame holds 576 samples, so at 24 kHz it lasts 24 ms and at 16 kHz 36 ms
// (a period of 1,152 samples would run the clock at twice the speed).
TEST(MpaReader, VbrFramesOfHalfLengthAreTimedByTheirLength) {
  for (int khz : {24, 16}) {
    SCOPED_TRACE(khz);
    const std::string name = "vbr_" + std::to_string(khz) + "k.mp3";
    const std::string host = mt::device_root() + "/hdd/" + name;
    int status = 0;
    ct::sh("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=f=440:r=" + std::to_string(khz * 1000) +
               "' -t 3 -f wav - | lame --quiet -V 6 -m m - '" + host + "'",
           &status);
    ASSERT_EQ(status, 0);
    reader_run_t r(name);
    ASSERT_EQ(r.open_result, 0);
    ASSERT_EQ(r.info()->vbr_kind, MPA_VBR_XING);
    ASSERT_EQ(r.mo.sample_rate, khz * 1000);
    const double frame_ms = 576000.0 / r.mo.sample_rate;
    auto got = read_all(r);
    ASSERT_GT(got.size(), 20u);
    const size_t last = got.size() - 1;
    EXPECT_NEAR(got[last].time_ms, last * frame_ms, 0.01 * last * frame_ms + 2);
  }
}

TEST(MpaReader, RingAndFileTogether) {
  // Half of the audio in the read-ahead ring, wrapped round its end; the reader
  // takes the ring first and then the file.
  reader_run_t plain("cbr128_plain.mp3");
  ASSERT_EQ(plain.open_result, 0);
  auto want = read_all(plain);

  reader_run_t r("cbr128_plain.mp3");
  ASSERT_EQ(r.open_result, 0);
  auto bytes = mt::read_fixture("cbr128_plain.mp3");
  size_t first = static_cast<size_t>(r.info()->first_frame);
  size_t take = (bytes.size() - first) / 2;
  std::vector<uint8_t> ring(RING_SIZE);
  uint32_t start = RING_SIZE - 1000;
  for (size_t i = 0; i < take; ++i) ring[(start + i) % RING_SIZE] = bytes[first + i];
  engine_ring.data = ring.data();
  engine_ring.rd = start;
  engine_ring.wr = static_cast<uint32_t>((start + take) % RING_SIZE);
  engine_ring.avail = static_cast<uint32_t>(take);
  // The engine's file position is past what it put into the ring.
  lseek(hdd_slot_fd(r.mo.handle), static_cast<off_t>(first + take), SEEK_SET);
  auto got = read_all(r);
  engine_ring.data = nullptr;
  reader_ring_empty();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].md5, want[i].md5) << i;
}

TEST(MpaReader, DamagedStreamsEndWithoutError) {
  auto bytes = mt::read_fixture("cbr128_plain.mp3");
  // Garbage in the middle: skipped byte by byte. A cut last frame: delivered short.
  std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + 4000);
  damaged.insert(damaged.end(), {0xFF, 0xF3, 0x12, 0x34, 0x00, 0xFF, 0xE2});  // a false sync of another version
  damaged.insert(damaged.end(), bytes.begin() + 4000, bytes.end() - 100);
  mt::put_file("damaged.mp3", damaged);
  reader_run_t r("damaged.mp3");
  ASSERT_EQ(r.open_result, 0);
  auto got = read_all(r);
  reader_run_t plain("cbr128_plain.mp3");
  auto want = read_all(plain);
  ASSERT_GE(got.size(), want.size() - 1);
  EXPECT_LT(got.back().size, want.back().size);
  // A buffer smaller than a frame never receives more than it holds.
  reader_run_t small("cbr128_plain.mp3");
  mt::buffer_t b(200);
  int kind;
  ASSERT_EQ(mpa_reader_read(&small.mo, &b.d, &kind), READER_OK);
  EXPECT_EQ(b.d.length, 200u);
  mt::buffer_t big(4096);
  ASSERT_EQ(mpa_reader_read(&small.mo, &big.d, &kind), READER_OK);
  EXPECT_EQ(mt::md5(big.mem, big.d.length), want[1].md5);
}

TEST(MpaReader, SeekRules) {
  // CBR: the linear rule; the clock comes from the byte position.
  {
    reader_run_t r("cbr128_plain.mp3");
    const auto* s = r.info();
    uint32_t t = 1500;
    ASSERT_EQ(mpa_reader_seek(&r.mo, &t), 1);
    uint64_t off = s->first_frame + static_cast<uint64_t>(1500.0 / s->duration_ms * s->audio_bytes);
    auto bytes = mt::read_fixture("cbr128_plain.mp3");
    while (!mpa_header_matches((uint32_t(bytes[off]) << 24) | (bytes[off + 1] << 16) | (bytes[off + 2] << 8) | bytes[off + 3], s->ref_header)) ++off;
    EXPECT_NEAR(t, 1500, 30);
    EXPECT_EQ(t, static_cast<uint32_t>(static_cast<double>(off - s->first_frame) / s->audio_bytes * s->duration_ms));
    mt::buffer_t b(4096);
    int kind;
    ASSERT_EQ(mpa_reader_read(&r.mo, &b.d, &kind), READER_OK);
    EXPECT_EQ(0, std::memcmp(b.mem, bytes.data() + off, b.d.length));
    EXPECT_EQ(b.d.time_ms, static_cast<int32_t>(t));
    // Seek to 0 gives the first frame with the clock at exactly 0.
    uint32_t zero = 0;
    ASSERT_EQ(mpa_reader_seek(&r.mo, &zero), 1);
    b.reset();
    ASSERT_EQ(mpa_reader_read(&r.mo, &b.d, &kind), READER_OK);
    EXPECT_EQ(b.d.time_ms, 0);
    EXPECT_EQ(0, std::memcmp(b.mem, bytes.data() + s->first_frame, b.d.length));
    // At or beyond the end: -1, nothing moves.
    uint32_t past = s->duration_ms + 500;
    EXPECT_EQ(mpa_reader_seek(&r.mo, &past), -1);
    b.reset();
    ASSERT_EQ(mpa_reader_read(&r.mo, &b.d, &kind), READER_OK);
    reader_run_t fresh("cbr128_plain.mp3");
    auto frames = read_all(fresh);
    EXPECT_EQ(b.d.time_ms, frames[1].time_ms);
  }
  // Xing: the table of contents, counted from the first frame.
  {
    reader_run_t r("vbr_xing.mp3");
    const auto* s = r.info();
    ASSERT_EQ(s->vbr_kind, MPA_VBR_XING);
    uint32_t t = 1000;
    ASSERT_EQ(mpa_reader_seek(&r.mo, &t), 1);
    EXPECT_EQ(t, 1000u);
    double p = 1000.0 / (r.mo.duration * 10.0);
    int i = static_cast<int>(p);
    double a = s->xing_toc[i], bb = s->xing_toc[i + 1];
    uint64_t off = s->first_frame + static_cast<uint64_t>((a + (bb - a) * (p - i)) / 256.0 * s->xing_bytes);
    EXPECT_GE(engine_ring.avail.load(), 0u);
    int64_t pos = lseek(hdd_slot_fd(r.mo.handle), 0, SEEK_CUR);
    EXPECT_GE(pos, static_cast<int64_t>(off));
    EXPECT_LT(pos, static_cast<int64_t>(off) + 1500);
  }
}

// A "Xing" header whose byte count is 0: its table is scaled by the audio
// data bytes, so a seek to the middle lands near the middle (scaled by 0 it
// would land on the first frame whatever the target).
TEST(MpaReader, XingWithoutByteCountSeeksByTheAudioSize) {
  auto bytes = mt::read_fixture("vbr_xing.mp3");
  reader_run_t probe("vbr_xing.mp3");
  const size_t first = static_cast<size_t>(probe.info()->first_frame);
  const size_t at = first + 4 + 32;
  ASSERT_EQ(0, std::memcmp(bytes.data() + at, "Xing", 4));
  ASSERT_TRUE(bytes[at + 7] & 2);
  for (int k = 0; k < 4; ++k) bytes[at + 12 + k] = 0;  // the byte count
  mt::put_file("xing_nobytes.mp3", bytes);
  reader_run_t r("xing_nobytes.mp3");
  ASSERT_EQ(r.open_result, 0);
  ASSERT_EQ(r.info()->xing_bytes, 0u);
  uint32_t t = static_cast<uint32_t>(r.mo.duration) * 500;
  ASSERT_EQ(mpa_reader_seek(&r.mo, &t), 1);
  const int64_t pos = lseek(hdd_slot_fd(r.mo.handle), 0, SEEK_CUR);
  EXPECT_GT(pos, static_cast<int64_t>(first + r.info()->audio_bytes / 4));
  EXPECT_LT(pos, static_cast<int64_t>(first + r.info()->audio_bytes * 3 / 4));
}

// A "Xing" table of contents counts from the first frame, where the header
// itself stands: behind a large ID3v2 tag (a cover picture), offsets taken
// from the file's start would land early, for the first targets inside the
// tag, and the header hunt would then play from the first frame on while the
// clock says otherwise.
TEST(MpaReader, XingTableCountsFromTheFirstFrameBehindALargeTag) {
  auto bytes = mt::read_fixture("vbr_xing.mp3");
  reader_run_t probe("vbr_xing.mp3");
  const size_t first = static_cast<size_t>(probe.info()->first_frame);
  constexpr uint32_t kPadding = 60000;  // an ID3v2.3 tag of nothing but padding
  std::vector<uint8_t> f = {'I', 'D', '3', 3, 0, 0,
                            uint8_t((kPadding >> 21) & 0x7f), uint8_t((kPadding >> 14) & 0x7f),
                            uint8_t((kPadding >> 7) & 0x7f), uint8_t(kPadding & 0x7f)};
  f.resize(10 + kPadding, 0);
  f.insert(f.end(), bytes.begin() + static_cast<long>(first), bytes.end());
  mt::put_file("xing_big_tag.mp3", f);
  reader_run_t r("xing_big_tag.mp3");
  ASSERT_EQ(r.open_result, 0);
  const auto* s = r.info();
  ASSERT_EQ(s->first_frame, 10u + kPadding);
  ASSERT_EQ(s->vbr_kind, MPA_VBR_XING);
  for (int percent : {10, 30, 60}) {
    SCOPED_TRACE(percent);
    uint32_t t = static_cast<uint32_t>(r.mo.duration) * 10 * static_cast<uint32_t>(percent);
    ASSERT_EQ(mpa_reader_seek(&r.mo, &t), 1);
    double p = t / (r.mo.duration * 10.0);
    int i = static_cast<int>(p);
    double a = s->xing_toc[i], bb = s->xing_toc[i + 1];
    uint64_t off = s->first_frame + static_cast<uint64_t>((a + (bb - a) * (p - i)) / 256.0 * s->xing_bytes);
    int64_t pos = lseek(hdd_slot_fd(r.mo.handle), 0, SEEK_CUR);
    EXPECT_GE(pos, static_cast<int64_t>(off));
    EXPECT_LT(pos, static_cast<int64_t>(off) + 1500);
  }
}

TEST(MpaReader, XingWithoutTableDoesNotMove) {
  auto bytes = mt::read_fixture("vbr_xing.mp3");
  reader_run_t probe("vbr_xing.mp3");
  size_t first = static_cast<size_t>(probe.info()->first_frame);
  // Clear the table-of-contents flag (bit 2 of the flags word after "Xing").
  size_t at = first + 4 + 32;
  ASSERT_EQ(0, std::memcmp(bytes.data() + at, "Xing", 4));
  bytes[at + 7] &= static_cast<uint8_t>(~4);
  mt::put_file("xing_notoc.mp3", bytes);
  reader_run_t r("xing_notoc.mp3");
  ASSERT_EQ(r.open_result, 0);
  int64_t before = lseek(hdd_slot_fd(r.mo.handle), 0, SEEK_CUR);
  uint32_t t = 2000;
  EXPECT_EQ(mpa_reader_seek(&r.mo, &t), 1);
  EXPECT_EQ(t, 2000u);
  EXPECT_EQ(lseek(hdd_slot_fd(r.mo.handle), 0, SEEK_CUR), before);
}

namespace {

// vbr_xing.mp3 with its "Xing" header replaced by a "VBRI" header whose table
// holds the real sizes of runs of ten frames.
struct vbri_file_t {
  std::vector<uint8_t> bytes;
  std::vector<size_t> frame_offsets;
  size_t first = 0;
};

vbri_file_t make_vbri(uint16_t entry_size, uint16_t entries_override = 0, uint32_t frames_override = 1) {
  vbri_file_t v;
  v.bytes = mt::read_fixture("vbr_xing.mp3");
  reader_run_t probe("vbr_xing.mp3");
  v.first = static_cast<size_t>(probe.info()->first_frame);
  for (size_t off = v.first; off + 4 <= v.bytes.size();) {
    mpa_stream_info_t s{};
    if (mpa_frame_header(v.bytes.data() + off, &s) != 1) break;
    v.frame_offsets.push_back(off);
    off += 4 + s.frame_length;
  }
  const uint16_t fpe = 10;
  std::vector<uint8_t> h;
  mt::put_str(h, "VBRI");
  h.insert(h.end(), {0, 1, 0, 0, 0, 50});
  size_t n = v.frame_offsets.size();
  mt::put_be32(h, static_cast<uint32_t>(v.bytes.size() - v.first));
  mt::put_be32(h, frames_override == 1 ? static_cast<uint32_t>(n - 1) : frames_override);
  uint16_t entries = entries_override ? entries_override : static_cast<uint16_t>((n + fpe - 1) / fpe);
  h.insert(h.end(), {static_cast<uint8_t>(entries >> 8), static_cast<uint8_t>(entries), 0, 1,
                     static_cast<uint8_t>(entry_size >> 8), static_cast<uint8_t>(entry_size), 0, fpe});
  for (uint16_t e = 0; e < entries && !entries_override; ++e) {
    size_t a = v.frame_offsets[std::min<size_t>(e * fpe, n)];
    size_t b = (e + 1) * fpe < n ? v.frame_offsets[(e + 1) * fpe] : v.bytes.size();
    uint32_t size = static_cast<uint32_t>(b - a);
    for (int k = entry_size - 1; k >= 0; --k) h.push_back(static_cast<uint8_t>(size >> (8 * k)));
  }
  std::memcpy(v.bytes.data() + v.first + 36, h.data(), h.size());
  return v;
}

}  // namespace

// "VBRI" stands 32 bytes after the header in mono files too: a mono VBRI
// file gets its VBR length, not the first frame's rate.
TEST(MpaReader, MonoVbriIsFoundWhereItStands) {
  vbri_file_t v = make_vbri(2);
  for (size_t off : v.frame_offsets) v.bytes[off + 3] |= 0xC0;  // mode 3: mono
  mt::put_file("vbri_mono.mp3", v.bytes);
  reader_run_t r("vbri_mono.mp3");
  ASSERT_EQ(r.open_result, 0);
  ASSERT_EQ(r.info()->vbr_kind, MPA_VBR_VBRI);
  EXPECT_EQ(r.mo.channels, 1);
  EXPECT_STREQ(r.mo.rate_mode, "VBR");
  EXPECT_EQ(r.mo.duration, static_cast<int32_t>((v.frame_offsets.size() - 1) * 1152.0 / 44100));
}

TEST(MpaReader, VbriHeaderDurationAndSeek) {
  vbri_file_t v = make_vbri(2);
  mt::put_file("vbri.mp3", v.bytes);
  reader_run_t r("vbri.mp3");
  ASSERT_EQ(r.open_result, 0);
  const auto* s = r.info();
  ASSERT_EQ(s->vbr_kind, MPA_VBR_VBRI);
  ASSERT_NE(s->vbri_table, nullptr);
  EXPECT_STREQ(r.mo.rate_mode, "VBR");
  double frame_ms = 1152.0 * 1000 / 44100;
  EXPECT_EQ(r.mo.duration, static_cast<int32_t>((v.frame_offsets.size() - 1) * 1152.0 / 44100));
  for (uint32_t target : {500u, 1000u, 2100u}) {
    uint32_t t = target;
    ASSERT_EQ(mpa_reader_seek(&r.mo, &t), 1) << target;
    EXPECT_EQ(t, target);
    off_t pos = lseek(hdd_slot_fd(r.mo.handle), 0, SEEK_CUR);
    size_t i = 0;
    while (i < v.frame_offsets.size() && v.frame_offsets[i] != static_cast<size_t>(pos)) ++i;
    ASSERT_LT(i, v.frame_offsets.size()) << "not at a frame start: " << pos;
    EXPECT_NEAR(i * frame_ms, target, 1.5 * frame_ms) << target;
  }
  uint32_t beyond = 60000;
  EXPECT_EQ(mpa_reader_seek(&r.mo, &beyond), -1);
}

TEST(MpaReader, VbriSeekWalksTheTableFromTheFirstFrame) {
  // Behind a 5,000-byte tag. Each entry of ten 44.1 kHz stereo frames adds
  // trunc(10 x 26,120 / 1,000) = 261 ms; the step back inside the entry that
  // passes the target uses the untruncated 261.2 ms; the byte sum counts from
  // the first frame.
  vbri_file_t v = make_vbri(2);
  const size_t tag = 5000;
  std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x27, 0x08};  // 5,000 as a syncsafe size
  bytes.insert(bytes.end(), tag, 0x55);
  bytes.insert(bytes.end(), v.bytes.begin() + static_cast<std::ptrdiff_t>(v.first), v.bytes.end());
  const size_t first = tag + 10;
  std::vector<size_t> frames;
  for (size_t off : v.frame_offsets) frames.push_back(off - v.first + first);
  mt::put_file("vbri_tagged.mp3", bytes);
  reader_run_t r("vbri_tagged.mp3");
  ASSERT_EQ(r.open_result, 0);
  ASSERT_EQ(r.info()->first_frame, first);
  ASSERT_EQ(r.info()->vbr_kind, MPA_VBR_VBRI);
  ASSERT_EQ(r.info()->frame_period, 26120);
  for (uint32_t target : {500u, 1000u, 2100u, 3000u}) {
    SCOPED_TRACE(target);
    uint32_t e = target / 261;  // the entry whose end passes the target
    size_t entry_start = frames[e * 10];
    size_t entry_end = frames[(e + 1) * 10];
    double over = (e + 1) * 261.0 - target;
    double back = static_cast<double>(static_cast<uint64_t>(10 * (over / 261.2 + 1.0 / 20)));
    size_t offset = entry_end - static_cast<size_t>(static_cast<double>(entry_end - entry_start) * back / 10);
    size_t want = 0;
    while (frames[want] < offset) ++want;
    uint32_t t = target;
    ASSERT_EQ(mpa_reader_seek(&r.mo, &t), 1);
    EXPECT_EQ(t, target);
    EXPECT_EQ(lseek(hdd_slot_fd(r.mo.handle), 0, SEEK_CUR), static_cast<off_t>(frames[want]));
  }
}

TEST(MpaReader, SeekHuntsPastAnyRunOfForeignBytes) {
  // 100,000 zero bytes between two frames; a seek whose offset falls early in
  // them lands on the frame after them.
  auto plain = mt::read_fixture("cbr128_plain.mp3");
  reader_run_t probe("cbr128_plain.mp3");
  ASSERT_EQ(probe.open_result, 0);
  size_t gap_at = static_cast<size_t>(probe.info()->first_frame);
  for (int i = 0; i < 40; ++i) {
    mpa_stream_info_t f{};
    ASSERT_EQ(mpa_frame_header(plain.data() + gap_at, &f), 1);
    gap_at += 4 + f.frame_length;
  }
  const size_t gap = 100000;
  std::vector<uint8_t> bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(gap_at));
  bytes.insert(bytes.end(), gap, 0);
  bytes.insert(bytes.end(), plain.begin() + static_cast<std::ptrdiff_t>(gap_at), plain.end());
  mt::put_file("gap.mp3", bytes);
  reader_run_t r("gap.mp3");
  ASSERT_EQ(r.open_result, 0);
  const auto* s = r.info();
  uint32_t t = static_cast<uint32_t>((gap_at + 1000.0 - s->first_frame) / s->audio_bytes * s->duration_ms) + 1;
  ASSERT_EQ(mpa_reader_seek(&r.mo, &t), 1);
  EXPECT_EQ(lseek(hdd_slot_fd(r.mo.handle), 0, SEEK_CUR), static_cast<off_t>(gap_at + gap));
  mt::buffer_t b(4096);
  int kind;
  ASSERT_EQ(mpa_reader_read(&r.mo, &b.d, &kind), READER_OK);
  EXPECT_EQ(0, std::memcmp(b.mem, plain.data() + gap_at, b.d.length));
}

TEST(MpaReader, BadVbriTablesAreRefused) {
  // An entry size of 3: the table is kept, and a seek that would walk it fails
  // with the file where it was.
  {
    mt::put_file("vbri3.mp3", make_vbri(3).bytes);
    reader_run_t r("vbri3.mp3");
    ASSERT_EQ(r.open_result, 0);
    EXPECT_NE(r.info()->vbri_table, nullptr);
    off_t before = lseek(hdd_slot_fd(r.mo.handle), 0, SEEK_CUR);
    uint32_t t = 1000;
    EXPECT_EQ(mpa_reader_seek(&r.mo, &t), -1);
    EXPECT_EQ(t, 1000u);
    EXPECT_EQ(lseek(hdd_slot_fd(r.mo.handle), 0, SEEK_CUR), before);
  }
  // A table far larger than the file: refused.
  {
    mt::put_file("vbri_big.mp3", make_vbri(4, 65535).bytes);
    reader_run_t r("vbri_big.mp3");
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(r.info()->vbri_table, nullptr);
  }
  // A frame count of 0: the duration comes from the first header, no division by 0.
  {
    mt::put_file("vbri_zero.mp3", make_vbri(2, 0, 0).bytes);
    reader_run_t r("vbri_zero.mp3");
    ASSERT_EQ(r.open_result, 0);
    EXPECT_GT(r.mo.duration, 0);
  }
}

TEST(MpaReader, FarTargetsFailCleanly) {
  for (const char* name : {"cbr128_plain.mp3", "vbr_xing.mp3"}) {
    reader_run_t r(name);
    ASSERT_EQ(r.open_result, 0);
    for (uint32_t t : {0xFFFFFFFFu, 0x80000000u, 3600000u}) {
      uint32_t ms = t;
      EXPECT_EQ(mpa_reader_seek(&r.mo, &ms), -1) << name << " " << t;
    }
  }
}
