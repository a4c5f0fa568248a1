// The program-stream parsers on streams made to be slow: long runs of packets
// without a picture, noise where a time stamp is looked for. The work each
// does (bytes read, bytes searched, disk reads) must grow with the file, not
// with its square: counted, not timed.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <vector>

#include "core/hdd.hpp"
#include "media/demux/m2dApi.hpp"
#include "media/info/minfo.hpp"
#include "media/info/ps_info.hpp"
#include "media_test_util.hpp"

namespace {

// A stream of MPEG-1 packs built byte by byte.
struct ps_builder_t {
  std::vector<uint8_t> b;
  void pack() {
    const uint8_t h[12] = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1};
    b.insert(b.end(), h, h + 12);
  }
  // A video packet, stamped when pts >= 0, holding the payload.
  void video(const std::vector<uint8_t>& payload, int64_t pts = -1) { packet(0xE0, payload, pts); }
  void audio(const std::vector<uint8_t>& payload, int64_t pts = -1) { packet(0xC0, payload, pts); }
  void packet(uint8_t id, const std::vector<uint8_t>& payload, int64_t pts) {
    std::vector<uint8_t> hdr;
    if (pts >= 0) {
      uint64_t p = static_cast<uint64_t>(pts);
      hdr = {static_cast<uint8_t>(0x21 | ((p >> 29) & 0x0E)), static_cast<uint8_t>(p >> 22),
             static_cast<uint8_t>(((p >> 14) & 0xFE) | 1), static_cast<uint8_t>(p >> 7),
             static_cast<uint8_t>(((p << 1) & 0xFE) | 1)};
    } else {
      hdr = {0x0F};
    }
    size_t len = hdr.size() + payload.size();
    const uint8_t h[6] = {0, 0, 1, id, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    b.insert(b.end(), h, h + 6);
    b.insert(b.end(), hdr.begin(), hdr.end());
    b.insert(b.end(), payload.begin(), payload.end());
  }
  void noise(size_t n) {
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      b.push_back(static_cast<uint8_t>(0x40 | (x >> 24 & 0x3F)));  // never a 00 00 01
    }
  }
};

const std::vector<uint8_t> kSequenceHeader = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
const std::vector<uint8_t> kIntraPicture = {0, 0, 1, 0, 0x00, 0x0F, 0xFF, 0xF8};

// The demultiplexer over a stream in memory, counting the bytes it reads.
struct memory_source_t {
  static inline const std::vector<uint8_t>* data = nullptr;
  static inline size_t at = 0;
  static inline uint64_t read_bytes = 0;
  static int read(void* buf, int n) {
    size_t k = std::min(static_cast<size_t>(n), data->size() - std::min(at, data->size()));
    std::memcpy(buf, data->data() + at, k);
    at += k;
    read_bytes += k;
    return static_cast<int>(k);
  }
  static int64_t seek(int64_t offset, int whence) {
    at = static_cast<size_t>(whence == 0 ? offset : static_cast<int64_t>(at) + offset);
    return static_cast<int64_t>(at);
  }
  static inline uint64_t tells = 0;
  static int64_t tell() {
    ++tells;
    return static_cast<int64_t>(at);
  }
};

struct demux_t {
  std::vector<uint8_t> work = std::vector<uint8_t>(MP2_workAreaSize);
  std::vector<uint8_t> video = std::vector<uint8_t>(MP2_VIDEO_QUEUE);
  std::vector<uint8_t> audio = std::vector<uint8_t>(MP2_AUDIO_QUEUE);
  MP2_streamInfo info{};
  int open(const std::vector<uint8_t>& stream, MP2_seekFn seek = memory_source_t::seek) {
    memory_source_t::data = &stream;
    memory_source_t::at = 0;
    memory_source_t::read_bytes = 0;
    return MP2_open(work.data(), video.data(), MP2_VIDEO_QUEUE, MP2_VIDEO_QUEUE, audio.data(), MP2_AUDIO_QUEUE,
                    memory_source_t::read, seek, memory_source_t::tell, nullptr, &info,
                    static_cast<int64_t>(stream.size()));
  }
};

}  // namespace

// 1,500 small video packets and no picture until the last: each packet that
// arrives must not make the search look at the whole queue again.
TEST(PsWork, PictureSearchLooksAtEachQueuedByteAboutOnce) {
  ps_builder_t s;
  s.pack();
  s.video(kSequenceHeader, 0);
  std::vector<uint8_t> filler(100, 0x55);
  for (int i = 0; i < 1500; ++i) s.video(filler);
  s.video(kIntraPicture);
  s.video(kSequenceHeader);
  demux_t d;
  ASSERT_EQ(d.open(s.b), 0);
  uint8_t* at = nullptr;
  uint32_t size = 0, dec = 0, disp = 0;
  int intra = 0;
  const uint64_t before = MP2_searchedBytes();
  ASSERT_EQ(MP2_getVideoFrame(&at, &size, &dec, &disp, 1, 1, &intra), 0);
  EXPECT_EQ(intra, 1);
  EXPECT_GT(size, 150000u) << "the picture runs from the sequence header to the end of the stream";
  EXPECT_LT(MP2_searchedBytes() - before, 3 * s.b.size());
}

// A stamped start, then megabytes of noise: the search for the last stamp goes
// back through the tail window by window, each window read once.
TEST(PsWork, LastStampSearchReadsTheTailOnce) {
  ps_builder_t s;
  s.pack();
  s.video(kSequenceHeader, 0);
  s.video(kIntraPicture, 0);
  s.noise(3u << 20);
  demux_t d;
  ASSERT_EQ(d.open(s.b), 0);
  EXPECT_EQ(d.info.duration_ms, 0u);
  EXPECT_LT(memory_source_t::read_bytes, 4 * s.b.size());
}

// The search for the last stamp asks the source where it stands to end each
// window; the length comes out the same.
TEST(PsWork, LastStampWindowsEndWhereTheSourceSaysItStands) {
  ps_builder_t s;
  for (int second = 0; second <= 20; ++second) {
    s.pack();
    s.video(second == 0 ? kSequenceHeader : kIntraPicture, 90000 + second * 90000);
    s.noise(3000);
  }
  demux_t d;
  memory_source_t::tells = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(d.open(s.b), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.info.duration_ms, 20000u);
  EXPECT_GT(memory_source_t::tells, 0u);
}

// Intra pictures at the start and at the end, noise between: the seek scans
// on from its estimate to the next intra picture, once.
TEST(PsWork, SeekScansTheFileAboutOnce) {
  ps_builder_t s;
  s.pack();
  s.video(kSequenceHeader, 0);
  s.video(kIntraPicture, 0);
  s.noise(2u << 20);
  s.pack();
  s.video(kSequenceHeader, 90000 * 60);
  s.video(kIntraPicture, 90000 * 60);
  demux_t d;
  ASSERT_EQ(d.open(s.b), 0);
  ASSERT_EQ(d.info.duration_ms, 60000u);
  memory_source_t::read_bytes = 0;
  uint32_t ms = 30000;
  EXPECT_EQ(MP2_seek(&ms), 0);
  EXPECT_EQ(ms, 60000u) << "the first intra picture after the estimate";
  EXPECT_LT(memory_source_t::read_bytes, 3 * s.b.size());
}

// The information parser over a pack header and noise: it reads the file
// through its buffer, a handful of disk reads per pass, and refuses nothing
// it did not look at.
TEST(PsWork, InformationReadsNoiseInBufferedPasses) {
  ps_builder_t s;
  s.pack();
  s.noise(1u << 20);
  int slot = hdd_open(mt::put_file("noise.mpg", s.b).c_str(), O_RDONLY, 0);
  ASSERT_GE(slot, 0);
  media_object_t mo{};
  mo.handle = slot;
  const uint64_t before = ps_info_disk_reads();
  ASSERT_EQ(ps_info_open(&mo), 1);
  EXPECT_LT(ps_info_parse(&mo, MINFO_ALL), 0) << "no packet in the noise";
  ps_info_close(&mo);
  hdd_close(slot);
  // Three passes at most (the packet scan, the time codes forwards and back)
  // of 16 KiB reads.
  EXPECT_LT(ps_info_disk_reads() - before, 3 * s.b.size() / 16384 + 16);
}

namespace {

struct piece_t {
  bool video;
  uint32_t size, ms, sum;
  bool operator==(const piece_t&) const = default;
};

uint32_t sum_of(const uint8_t* p, uint32_t n) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < n; ++i) s = s * 31 + p[i];
  return s;
}

// Pictures and sound in turns, as the reader takes them, until both end.
std::vector<piece_t> drain(std::vector<uint8_t>* sound = nullptr) {
  std::vector<piece_t> out;
  std::vector<uint8_t> audio(8192);
  bool video_on = true, audio_on = true;
  // A queue that waits on the other (busy) is asked again.
  for (int guard = 0; guard < 100000 && (video_on || audio_on); ++guard) {
    if (video_on) {
      uint8_t* at = nullptr;
      uint32_t size = 0, dec = 0, disp = 0;
      int intra = 0;
      int r = MP2_getVideoFrame(&at, &size, &dec, &disp, 1, 1, &intra);
      if (r == 0) out.push_back({true, size, disp, sum_of(at, size)});
      video_on = r != MP2_END;
    }
    if (audio_on) {
      uint32_t len = static_cast<uint32_t>(audio.size()), t = 0;
      int r = MP2_getAudioFrame(audio.data(), &len, &t);
      if (r == 0) out.push_back({false, len, t, sum_of(audio.data(), len)});
      if (r == 0 && sound) sound->insert(sound->end(), audio.begin(), audio.begin() + len);
      audio_on = r != MP2_END;
    }
  }
  return out;
}

// 120 pictures of 20 to 90 KB with 12,000 bytes of sound each (or none),
// more than the queues hold: the pictures (as they should come out) and the
// sound.
std::vector<uint8_t> wrapping_stream(std::vector<piece_t>* want, std::vector<uint8_t>* sound,
                                     bool with_sound = true) {
  ps_builder_t s;
  uint32_t x = 7;
  for (int pic = 0; pic < 120; ++pic) {
    // Pictures in packets of up to 2,000 bytes.
    std::vector<uint8_t> p = kIntraPicture;
    p[5] = pic % 12 ? 0x10 : 0x08;  // P pictures, an I picture every 12th
    x = x * 1103515245u + 12345u;
    size_t len = 20000 + (x >> 8) % 70000;
    while (p.size() < len) p.push_back(static_cast<uint8_t>(0x40 + (p.size() * 7 + pic) % 0x3F));
    if (pic == 0) p.insert(p.begin(), kSequenceHeader.begin(), kSequenceHeader.end());
    // A sequence header after a picture is the end of that picture: the last
    // one runs to the end of the stream with it.
    if (pic == 119) p.insert(p.end(), kSequenceHeader.begin(), kSequenceHeader.end());
    want->push_back({true, static_cast<uint32_t>(p.size()), 0, sum_of(p.data(), static_cast<uint32_t>(p.size()))});
    for (size_t at = 0; at < p.size(); at += 2000) {
      s.pack();
      std::vector<uint8_t> part(p.begin() + static_cast<std::ptrdiff_t>(at),
                                p.begin() + static_cast<std::ptrdiff_t>(std::min(p.size(), at + 2000)));
      s.video(part, at == 0 ? 90000 + pic * 3600 : -1);
    }
    // 12,000 bytes of sound a picture (more than is taken in a turn), the
    // first starting with an MPEG audio header.
    for (int k = 0; k < (with_sound ? 6 : 0); ++k) {
      std::vector<uint8_t> a(2000);
      for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(0x10 + (i + k + pic) % 0x30);
      if (pic == 0 && k == 0) a[0] = 0xFF, a[1] = 0xFD, a[2] = 0x94, a[3] = 0x00;
      sound->insert(sound->end(), a.begin(), a.end());
      s.pack();
      s.audio(a, k == 0 ? 90000 + pic * 3600 : -1);
    }
  }
  return s.b;
}

// That stream, opened.
struct wrapping_t {
  std::vector<piece_t> want;
  std::vector<uint8_t> sound, stream;
  demux_t d;
  int open(bool with_sound = true) {
    stream = wrapping_stream(&want, &sound, with_sound);
    return d.open(stream);
  }
};

}  // namespace

// More pictures and sound than the queues hold: the write positions wrap to
// the reserves' ends, and a picture or an audio piece cut by a queue's end is
// moved before it. Every picture and every audio byte comes out whole, in order.
TEST(PsWork, PiecesCutByTheQueueEndComeOutWhole) {
  wrapping_t w;
  ASSERT_EQ(w.open(), 0);
  const std::vector<piece_t>& want = w.want;
  const std::vector<uint8_t>& sound = w.sound;
  uint64_t pictures = 0;
  for (const piece_t& p : want) pictures += p.size;
  ASSERT_GT(pictures, 2u * MP2_VIDEO_QUEUE);
  ASSERT_GT(sound.size(), 2u * MP2_AUDIO_QUEUE);
  testing::internal::CaptureStdout();
  std::vector<piece_t> got;
  std::vector<uint8_t> heard;
  for (const piece_t& p : drain(&heard))
    if (p.video) got.push_back({true, p.size, 0, p.sum});
  const std::string traces = testing::internal::GetCapturedStdout();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
  EXPECT_TRUE(heard == sound) << heard.size() << " of " << sound.size() << " bytes";
  // The audio queue wrapped ("# ") and moved a cut piece ("+ ").
  EXPECT_NE(traces.find("# "), std::string::npos) << traces;
  EXPECT_NE(traces.find("+ "), std::string::npos) << traces;
}

// Once the video queue has wrapped, the picture cut by its old end is moved
// before the reserve's end by the next demultiplexing step, while the reader
// is still on the pictures before it: when the reader gets to it, it is
// already there in one piece.
TEST(PsWork, APictureCutByTheVideoQueueEndIsMovedAheadOfTheReader) {
  wrapping_t w;
  ASSERT_EQ(w.open(false), 0);
  const std::vector<piece_t>& want = w.want;
  const uint8_t* base = w.d.video.data();
  std::vector<uint8_t> before(MP2_VIDEO_RESERVE);  // the reserve as it was at the picture before
  size_t k = 0, moved = 0, last_offset = 0;
  for (int guard = 0; guard < 100000 && k < want.size(); ++guard) {
    uint8_t* at = nullptr;
    uint32_t size = 0, dec = 0, disp = 0;
    int intra = 0;
    const int r = MP2_getVideoFrame(&at, &size, &dec, &disp, 1, 1, &intra);
    if (r == MP2_END) break;
    if (r == 0) {
      SCOPED_TRACE(k);
      EXPECT_EQ(sum_of(at, size), want[k].sum);
      const size_t offset = static_cast<size_t>(at - base);
      if (offset > 0 && offset < MP2_VIDEO_RESERVE && offset < last_offset) {
        // The cut picture, moved: its part before the reserve's end was in
        // place before this call.
        ++moved;
        const size_t n = std::min<size_t>(size, MP2_VIDEO_RESERVE - offset);
        EXPECT_EQ(sum_of(before.data() + offset, static_cast<uint32_t>(n)), sum_of(at, static_cast<uint32_t>(n)));
      }
      last_offset = offset;
      std::memcpy(before.data(), base, before.size());
      ++k;
    }
    // The player demultiplexes between pictures as it goes.
    MP2_demuxStep();
  }
  EXPECT_EQ(k, want.size());
  EXPECT_GE(moved, 1u) << "the video queue wrapped";
}

// Each time table counts the bytes put in its queue; its entries hold that
// count at the first byte of the stamped packet: for the pictures, the sum of
// the pictures before, for the sound 12,000 bytes a picture.
TEST(PsWork, TimeTablesCountTheBytesPutInTheirQueues) {
  wrapping_t w;
  ASSERT_EQ(w.open(), 0);
  const std::vector<piece_t>& want = w.want;
  std::vector<uint64_t> starts(1, 0);
  for (const piece_t& p : want) starts.push_back(starts.back() + p.size);
  const MP2_timeTable* tables[2] = {MP2_timeTableOf(0), MP2_timeTableOf(1)};
  for (int audio = 0; audio < 2; ++audio) {
    SCOPED_TRACE(audio);
    const MP2_timeTable* t = tables[audio];
    uint32_t held = 0;
    audio ? MP2_getAudioQueueLevel(&held) : MP2_getVideoQueueLevel(&held);
    EXPECT_EQ(t->count, held) << "prefilled from the start with empty queues";
    ASSERT_GE(t->read, 0);
    int entries = 0;
    for (int i = t->read; entries == 0 || i != t->write; i = (i + 1) % static_cast<int>(MP2_TIME_ENTRIES)) {
      const MP2_timeTable::entry_t& e = t->entry[i];
      const uint64_t pts = (uint64_t{e.high} << 32) | e.low;
      ASSERT_EQ((pts - 90000) % 3600, 0u);
      const size_t pic = static_cast<size_t>((pts - 90000) / 3600);
      ASSERT_LT(pic, want.size());
      EXPECT_EQ(e.bytes, audio ? pic * 12000 : starts[pic]) << pic;
      EXPECT_LT(e.bytes, t->count);
      ++entries;
    }
    EXPECT_GT(entries, 10);
  }
  // Taking pictures and sound leaves the counts minus what is held as the
  // bytes taken.
  uint64_t taken[2] = {0, 0};
  std::vector<uint8_t> audio(8192);
  testing::internal::CaptureStdout();
  for (int turn = 0; turn < 40; ++turn) {
    uint8_t* at = nullptr;
    uint32_t size = 0, dec = 0, disp = 0, len = static_cast<uint32_t>(audio.size()), t = 0;
    int intra = 0;
    if (MP2_getVideoFrame(&at, &size, &dec, &disp, 1, 1, &intra) == 0) taken[0] += size;
    if (MP2_getAudioFrame(audio.data(), &len, &t) == 0) taken[1] += len;
  }
  testing::internal::GetCapturedStdout();
  uint32_t held[2] = {0, 0};
  MP2_getVideoQueueLevel(&held[0]);
  MP2_getAudioQueueLevel(&held[1]);
  EXPECT_EQ(taken[0], starts[40]);
  for (int audio = 0; audio < 2; ++audio) EXPECT_EQ(tables[audio]->count - held[audio], taken[audio]) << audio;
}

namespace {

// A source that goes back only to its start, as a pipe that can be reopened:
// every other seek fails and leaves it where it was.
int64_t seek_to_start_only(int64_t offset, int whence) {
  if (whence != 0 || offset != 0) return -1;
  return memory_source_t::seek(offset, whence);
}

}  // namespace

// Where the source cannot be sought to the tail, there is no last stamp: the
// stream plays from the start with a length of 0 and cannot be sought (the
// bytes read after a failed seek are not the tail's).
TEST(PsWork, ASourceThatCannotSeekToItsTailHasNoLength) {
  ps_builder_t s;
  std::vector<uint8_t> first;
  for (int pic = 0; pic < 300; ++pic) {
    std::vector<uint8_t> p = pic == 0 ? kSequenceHeader : std::vector<uint8_t>{};
    p.insert(p.end(), kIntraPicture.begin(), kIntraPicture.end());
    p.resize(p.size() + 1000, static_cast<uint8_t>(0x40 + pic % 0x3F));
    if (pic == 0) first = p;
    s.pack();
    s.video(p, 90000 + pic * 3600);
  }
  s.pack();
  s.video(kSequenceHeader);
  ASSERT_GT(s.b.size(), 2u * MP2_workAreaSize);
  demux_t d;
  testing::internal::CaptureStdout();
  ASSERT_EQ(d.open(s.b, seek_to_start_only), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.info.duration_ms, 0u);
  uint32_t ms = 1000;
  EXPECT_EQ(MP2_seek(&ms), 1);
  uint8_t* at = nullptr;
  uint32_t size = 0, dec = 0, disp = 0;
  int intra = 0;
  ASSERT_EQ(MP2_getVideoFrame(&at, &size, &dec, &disp, 1, 1, &intra), 0);
  EXPECT_EQ(std::vector<uint8_t>(at, at + size), first);
  EXPECT_EQ(disp, 1000u);
}

// A step takes a whole pack: after a seek has emptied the queues at the pack
// of an intra picture, one step queues every video packet of that pack.
TEST(PsWork, AStepParsesAWholePack) {
  ps_builder_t s;
  const std::vector<uint8_t> filler(3000, 0x55);
  std::vector<uint8_t> head = kSequenceHeader;
  head.insert(head.end(), kIntraPicture.begin(), kIntraPicture.end());
  for (int second = 0; second <= 10; ++second) {
    s.pack();
    s.video(head, 90000 + second * 90000);
    s.video(filler);
    s.video(filler);
  }
  demux_t d;
  testing::internal::CaptureStdout();
  ASSERT_EQ(d.open(s.b), 0);
  ASSERT_EQ(d.info.duration_ms, 10000u);
  uint32_t ms = 5000;
  ASSERT_EQ(MP2_seek(&ms), 0);
  uint32_t held = 0;
  MP2_getVideoQueueLevel(&held);
  ASSERT_EQ(held, 0u);
  ASSERT_EQ(MP2_demuxStep(), 0);
  testing::internal::GetCapturedStdout();
  MP2_getVideoQueueLevel(&held);
  EXPECT_EQ(held, head.size() + 2 * filler.size());
}

namespace {

// A group-of-pictures header with its time code.
std::vector<uint8_t> gop(uint32_t hours, uint32_t minutes, uint32_t seconds) {
  uint32_t v = (hours << 26) | (minutes << 20) | (1u << 19) | (seconds << 13);
  return {0, 0, 1, 0xB8, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct ps_info_run_t {
  media_object_t mo{};
  int open = 0, parse = 0;
  explicit ps_info_run_t(const std::string& name, const std::vector<uint8_t>& bytes) {
    mo.handle = hdd_open(mt::put_file(name, bytes).c_str(), O_RDONLY, 0);
    open = ps_info_open(&mo);
    if (open == 1) parse = ps_info_parse(&mo, MINFO_ALL);
  }
  ~ps_info_run_t() {
    ps_info_close(&mo);
    hdd_close(mo.handle);
  }
};

}  // namespace

// Audio headers in a packet: one whose layer bits are the reserved 00 is no
// frame header and is passed over; the Layer II header after it describes
// the sound. Version bits 01 are read as MPEG-2.5 (a quarter of the rate).
TEST(PsInfoBuilt, AudioHeadersOfAReservedLayerArePassedOver) {
  struct row_t {
    uint8_t second;  // the real header's second byte
    int rate;
  };
  for (const row_t& row : {row_t{0xFD, 44100}, row_t{0xED, 11025}}) {
    ps_builder_t s;
    s.pack();
    s.video(joined({kSequenceHeader, kIntraPicture}));
    // 0xF9: version 11, layer 00.
    s.audio({0xFF, 0xF9, 0x90, 0x00, 0x55, 0xFF, row.second, 0x90, 0x00, 0, 0, 0, 0});
    ps_info_run_t r("reserved_layer.mpg", s.b);
    ASSERT_EQ(r.open, 1);
    EXPECT_EQ(r.parse, 1);
    EXPECT_EQ(r.mo.sample_rate, row.rate);
    EXPECT_STREQ(r.mo.audio_codec, "MP2");
  }
}

// A last group time code before the first (a spliced file) gives no length
// rather than an unsigned difference of 49 days.
TEST(PsInfoBuilt, ALastTimeCodeBeforeTheFirstGivesNoLength) {
  ps_builder_t s;
  s.pack();
  s.video(joined({kSequenceHeader, gop(1, 0, 0), kIntraPicture, gop(1, 0, 1), kIntraPicture}));
  s.audio({0xFF, 0xFD, 0x90, 0x00, 0, 0, 0, 0});
  s.pack();
  s.video(joined({gop(0, 0, 1), kIntraPicture, gop(0, 0, 2), kIntraPicture}));
  ps_info_run_t r("spliced.mpg", s.b);
  ASSERT_EQ(r.open, 1);
  ASSERT_EQ(r.parse, 1);
  EXPECT_EQ(r.mo.duration, 0);
}

// The last stamp is the first that turns up in the last 4 KiB window holding
// one: two stamps half a second apart in that window give the earlier.
TEST(PsWork, TheLastStampIsTheFirstOfTheLastWindow) {
  ps_builder_t s;
  for (int second = 0; second < 20; ++second) {
    s.pack();
    s.video(second == 0 ? kSequenceHeader : kIntraPicture, 90000 + second * 90000);
    s.noise(5000);
  }
  s.pack();
  s.video(kIntraPicture, 90000 + 20 * 90000);
  s.video(kIntraPicture, 90000 + 20 * 90000 + 45000);
  demux_t d;
  testing::internal::CaptureStdout();
  ASSERT_EQ(d.open(s.b), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.info.duration_ms, 20000u);
}

// A stamped packet whose intra picture follows another picture: the stamp is
// the first picture's, so a seek that lands on the intra picture reaches the
// stamp plus one picture (40 ms at 25 pictures a second).
TEST(PsWork, AnIntraPictureAfterAnotherInItsPacketIsTimedAfterIt) {
  const std::vector<uint8_t> predicted = {0, 0, 1, 0, 0x00, 0x17, 0xFF, 0xF8};
  ps_builder_t s;
  for (int second = 0; second <= 20; ++second) {
    s.pack();
    std::vector<uint8_t> pictures = second == 0 ? kSequenceHeader : std::vector<uint8_t>{};
    pictures.insert(pictures.end(), predicted.begin(), predicted.end());
    pictures.insert(pictures.end(), kIntraPicture.begin(), kIntraPicture.end());
    s.video(pictures, 90000 + second * 90000);
    s.noise(3000);
  }
  demux_t d;
  testing::internal::CaptureStdout();
  ASSERT_EQ(d.open(s.b), 0);
  uint32_t ms = 10500;
  const int r = MP2_seek(&ms);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(r, 0);
  EXPECT_EQ(ms % 1000, 40u) << ms;
}

// Sound packed far ahead of the pictures: the audio queue fills before the
// next picture boundary comes. A caller that stops asking for a stream once it
// is told that stream ended still gets every picture: a full queue is "not
// now" (2), never the end (1). Each sound packet has its own pack, as a
// muxer writes them: the queues are looked at between packs, so all 600 KB
// of sound come out, though the queue holds 400 KB.
TEST(PsWork, AFullQueueIsNotTheEndOfTheOtherStream) {
  ps_builder_t s;
  s.pack();
  s.video(kSequenceHeader, 90000);
  s.video(kIntraPicture);
  // Layer II frames of 384 bytes (48 kHz, 128 kbit/s), 600 KB of them
  std::vector<uint8_t> frames;
  for (int i = 0; i < 5; ++i) {
    const uint8_t h[4] = {0xFF, 0xFD, 0x84, 0x00};
    frames.insert(frames.end(), h, h + 4);
    frames.resize(frames.size() + 380, 0);
  }
  constexpr int kPackets = 320;
  for (int i = 0; i < kPackets; ++i) {
    s.pack();
    s.audio(frames, i == 0 ? 90000 : -1);
  }
  s.pack();
  s.video(kIntraPicture);
  s.video(kSequenceHeader);
  s.video(kIntraPicture);
  demux_t d;
  ASSERT_EQ(d.open(s.b), 0);
  std::vector<uint8_t> audio(8192);
  int pictures = 0, busy = 0;
  uint64_t sound = 0;
  bool video_ended = false, audio_ended = false;
  testing::internal::CaptureStdout();
  for (int turn = 0; turn < 10000 && !(video_ended && audio_ended); ++turn) {
    if (!video_ended) {
      uint8_t* at = nullptr;
      uint32_t size = 0, dec = 0, disp = 0;
      int intra = 0;
      const int r = MP2_getVideoFrame(&at, &size, &dec, &disp, 1, 1, &intra);
      pictures += r == MP2_OK;
      busy += r == MP2_BUSY;
      video_ended = r == MP2_END;
    }
    if (!audio_ended) {
      uint32_t len = static_cast<uint32_t>(audio.size()), t = 0;
      const int r = MP2_getAudioFrame(audio.data(), &len, &t);
      if (r == MP2_OK) sound += len;
      audio_ended = r == MP2_END;
    }
  }
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(video_ended && audio_ended);
  EXPECT_GT(busy, 0) << "the audio queue never filled: the case is not made";
  EXPECT_GE(pictures, 2);
  EXPECT_EQ(sound, uint64_t{kPackets} * frames.size());
}
