#include "media/demux/m2dApi.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "media/info/ps_info.hpp"

namespace {

// The queues' consistency: a broken one is a programming error, so the check
// stays in every build and stops the program with the condition's text.
#define M2D_CHECK(cond)                                                              \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "m2dApi: assertion \"%s\" failed (%s:%d)\n", #cond, __FILE__, \
                   __LINE__);                                                        \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

constexpr uint64_t kPtsMask = (uint64_t{1} << 33) - 1;
constexpr uint32_t kMaxPacket = 65536 + 6;
constexpr uint32_t kElementaryPiece = 8192;
constexpr int kIgnoreMax = 8;
constexpr uint32_t kVideoEnough = 200000;
constexpr uint32_t kAudioEnough = 40960;
constexpr int64_t kBackStep = 4096;
constexpr int64_t kMaxBackScan = int64_t{4} << 20;  // the tail searched for the last time stamp
constexpr int kSeekTries = 24;

constexpr uint32_t kQueueStart = 65536;  // the first size of a queue the demultiplexer grows

struct queue_t {
  uint8_t* mem = nullptr;
  uint32_t cap = 0, rd = 0, wr = 0;
  uint32_t limit = 0;  // the size it may reach (0: no such stream is queued)
  bool owned = false;  // allocated here and grown on demand up to limit
  uint64_t base = 0;   // stream byte count at mem[0]
  uint64_t end_abs() const { return base + wr; }
  uint64_t rd_abs() const { return base + rd; }
  uint32_t held() const { return wr - rd; }
  void clear() {
    base += wr;
    rd = wr = 0;
  }
  void release() {
    if (owned) std::free(mem);
    *this = queue_t{};
  }
  // Room for n more bytes, moving the held bytes to the front when needed; a
  // queue of its own grows, by doubling, when that leaves it more than half full.
  bool room(uint32_t n) {
    M2D_CHECK(owned || mem != nullptr);
    M2D_CHECK(rd <= wr && wr <= cap);
    if (wr + n <= cap) return true;
    if (rd > 0) {
      std::memmove(mem, mem + rd, wr - rd);
      base += rd;
      wr -= rd;
      rd = 0;
    }
    if (owned && cap < limit && wr + n > cap / 2) {
      uint64_t want = std::max<uint64_t>({uint64_t{cap} * 2, uint64_t{wr} + n, kQueueStart});
      uint32_t grown = static_cast<uint32_t>(std::min<uint64_t>(want, limit));
      if (auto* m = static_cast<uint8_t*>(std::realloc(mem, grown))) {
        mem = m;
        cap = grown;
      }
    }
    return wr + n <= cap;
  }
};

struct stamp_t {
  uint64_t at;  // stream byte count the stamp applies from
  uint64_t pts;
};

struct time_table_t {
  stamp_t e[MP2_TIME_ENTRIES];
  uint32_t head = 0, count = 0;
  void clear() { head = count = 0; }
  void add(uint64_t at, uint64_t pts) {
    if (count == MP2_TIME_ENTRIES) {
      head = (head + 1) % MP2_TIME_ENTRIES;
      --count;
    }
    e[(head + count) % MP2_TIME_ENTRIES] = {at, pts};
    ++count;
  }
  const stamp_t* front() const { return count ? &e[head] : nullptr; }
  void pop() {
    if (count) {
      head = (head + 1) % MP2_TIME_ENTRIES;
      --count;
    }
  }
};

struct state_t {
  MP2_readFn read = nullptr;
  MP2_seekFn seek = nullptr;
  MP2_tellFn tell = nullptr;
  int64_t file_size = 0;
  int stream = MP2_STREAM_UNKNOWN;
  int parser = 1;  // 1 start, 2 running, 3 end
  // byte source over the read callback
  uint8_t* buf = nullptr;
  uint32_t buf_len = 0, buf_off = 0;
  int64_t buf_pos = 0;  // stream position of buf[0]
  bool eof = false;
  queue_t video, audio;
  time_table_t vtimes, atimes;
  uint8_t ignore[kIgnoreMax] = {};
  int ignore_count = 0;
  uint8_t audio_id = 0, audio_sub = 0;
  MP2_streamInfo info{};
  bool have_sequence = false;
  unsigned frame_rate_code = 0;
  bool have_first = false;
  uint64_t first_pts = 0;
  uint64_t ref_pts = 0;
  uint32_t pictures_since_ref = 0;
  bool have_last_video = false;
  uint64_t last_video_pts = 0;
  uint32_t pictures_since_stamp = 0;
  bool have_last_audio = false;
  uint64_t last_audio_pts = 0;
  uint64_t last_audio_at = 0;
  uint32_t pictures_seen = 0;
  bool lpcm_carry = false;
  uint8_t lpcm_byte = 0;
  // scan mode: packets parsed, nothing queued
  bool scan = false;
  bool scan_stamp = false;
  uint64_t scan_pts = 0;
  bool scan_intra = false;
  int64_t scan_packet_pos = 0;
  // A start-code search stops here (-1: at the end of the stream), so that a
  // scan of a window of the file does not run on through the rest of it.
  int64_t stop_at = -1;
  // The picture search of MP2_getVideoFrame, carried over between calls while
  // the queue waits for more data: stream byte counts of the frame start and
  // its picture found so far, and of the first byte not yet searched.
  struct {
    uint64_t rd_abs = 0;
    int64_t start = -1, pic = -1;
    uint64_t next = 0;
  } find;
  uint64_t searched = 0;  // bytes the picture search has looked at since the open
};
state_t S;

uint64_t read_pts(const uint8_t* p) {
  return (uint64_t{(p[0] >> 1) & 7u} << 30) | (uint64_t{p[1]} << 22) |
         (uint64_t{static_cast<uint8_t>(p[2] >> 1)} << 15) | (uint64_t{p[3]} << 7) | (p[4] >> 1);
}

int64_t src_pos() { return S.buf_pos + S.buf_off; }

// Makes n bytes available from the current position; false at the end.
bool src_need(uint32_t n) {
  if (S.buf_off + n <= S.buf_len) return true;
  if (S.buf_off > 0) {
    std::memmove(S.buf, S.buf + S.buf_off, S.buf_len - S.buf_off);
    S.buf_len -= S.buf_off;
    S.buf_pos += S.buf_off;
    S.buf_off = 0;
  }
  while (S.buf_len < n && !S.eof) {
    // A scan bounded by stop_at reads little past it: only a packet that
    // starts before it and runs on asks for more.
    uint32_t want = MP2_workAreaSize - S.buf_len;
    if (S.stop_at >= 0) {
      int64_t to_stop = S.stop_at + 4096 - (S.buf_pos + S.buf_len);
      int64_t least = static_cast<int64_t>(n) - S.buf_len;
      int64_t w = std::max(to_stop, least);
      if (w < static_cast<int64_t>(want)) want = static_cast<uint32_t>(w);
    }
    int got = S.read(S.buf + S.buf_len, static_cast<int>(want));
    if (got <= 0) {
      S.eof = true;
      break;
    }
    S.buf_len += static_cast<uint32_t>(got);
  }
  return S.buf_len >= n;
}

void src_reset(int64_t pos) {
  S.seek(pos, 0);
  S.buf_pos = pos;
  S.buf_len = S.buf_off = 0;
  S.eof = false;
}

bool ignored(uint8_t id) {
  for (int i = 0; i < S.ignore_count; ++i)
    if (S.ignore[i] == id) return true;
  return false;
}
void ignore(uint8_t id) {
  if (!ignored(id) && S.ignore_count < kIgnoreMax) S.ignore[S.ignore_count++] = id;
}

void parse_sequence_header(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i + 11 < n; ++i) {
    if (p[i] || p[i + 1] || p[i + 2] != 1 || p[i + 3] != 0xB3) continue;
    const uint8_t* h = p + i + 4;
    S.info.width = static_cast<uint16_t>((h[0] << 4) | (h[1] >> 4));
    S.info.height = static_cast<uint16_t>(((h[1] & 0x0F) << 8) | h[2]);
    unsigned aspect = h[3] >> 4;
    S.info.aspect = aspect >= 2 && aspect <= 4 ? aspect : 15;
    S.frame_rate_code = h[3] & 0x0F;
    S.have_sequence = true;
    return;
  }
}

bool mpa_header(const uint8_t* h, uint32_t* type, uint32_t* bps, uint32_t* rate, uint32_t* channels) {
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return false;
  int bri = h[2] >> 4, sri = (h[2] >> 2) & 3, layer = (h[1] >> 1) & 3;
  if (bri == 0 || bri == 15 || sri == 3 || layer == 0) return false;
  bool mpeg1 = h[1] & 0x08;
  static const uint16_t kKbps[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                            {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                            {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                           {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  int l = 4 - layer;
  *type = l == 3 ? MP2_AUDIO_MP3 : MP2_AUDIO_MPA;
  *bps = kKbps[mpeg1 ? 0 : 1][l - 1][bri] * 125u;
  *rate = mpeg1 ? kRates[sri] : kRates[sri] / 2;
  *channels = (h[3] >> 6) == 3 ? 1 : 2;
  return true;
}

int find_mpa_sync(const uint8_t* p, uint32_t n) {
  uint32_t t, b, r, c;
  for (uint32_t i = 0; i + 4 <= n; ++i)
    if (mpa_header(p + i, &t, &b, &r, &c)) return static_cast<int>(i);
  return -1;
}

// The AC-3 sync frame: bytes per second, sample rate, channels.
bool ac3_header(const uint8_t* h, uint32_t* bps, uint32_t* rate, uint32_t* channels) {
  if (h[0] != 0x0B || h[1] != 0x77) return false;
  static const uint16_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                     192, 224, 256, 320, 384, 448, 512, 576, 640};
  static const uint32_t kRates[3] = {48000, 44100, 32000};
  static const uint8_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  unsigned fscod = h[4] >> 6, frmsizecod = h[4] & 0x3F;
  if (fscod == 3 || frmsizecod / 2 >= 19) return false;
  *bps = kKbps[frmsizecod / 2] * 125u;
  *rate = kRates[fscod];
  *channels = kChannels[h[6] >> 5] > 2 ? 2 : kChannels[h[6] >> 5];
  return true;
}

void add_video(const uint8_t* p, uint32_t n, bool has_pts, uint64_t pts) {
  if (!S.have_sequence) {
    parse_sequence_header(p, n);
    if (!S.have_sequence) return;  // nothing before the first sequence header is kept
  }
  if (!S.video.room(n)) S.video.clear();  // a picture larger than the queue: dropped, resynchronised
  if (!S.video.room(n)) return;
  if (has_pts) S.vtimes.add(S.video.end_abs(), pts);
  if (n == 0) return;
  std::memcpy(S.video.mem + S.video.wr, p, n);
  S.video.wr += n;
}

void add_audio(const uint8_t* p, uint32_t n, int sync, bool has_pts, uint64_t pts) {
  if (!S.audio.room(n)) S.audio.clear();
  if (!S.audio.room(n)) return;
  if (has_pts) S.atimes.add(S.audio.end_abs() + static_cast<uint32_t>(sync < 0 ? 0 : sync), pts);
  if (n == 0) return;  // an empty payload: the queue may not even be made yet
  std::memcpy(S.audio.mem + S.audio.wr, p, n);
  S.audio.wr += n;
}

void note_stamp(uint64_t pts, bool video) {
  if (!S.have_first && (video || S.info.video_type == 0)) {
    S.have_first = true;
    S.first_pts = pts;
    S.ref_pts = pts;
  }
  if (S.scan && (video || S.info.video_type == 0)) {
    S.scan_stamp = true;
    S.scan_pts = pts;
  }
}

// One PES packet whose 6 header bytes and body are in the source buffer.
void parse_packet(const uint8_t* b, uint32_t total, int64_t packet_pos) {
  uint8_t id = b[3];
  bool video = id >= 0xE0 && id <= 0xEF;
  bool mpa = id >= 0xC0 && id <= 0xDF;
  bool priv = id == 0xBD && S.stream == MP2_STREAM_PS2;
  if (!video && !mpa && !priv) return;
  if (ignored(id)) return;
  if (video && S.video.limit == 0) return ignore(id);
  if ((mpa || priv) && S.audio.limit == 0) return ignore(id);
  uint32_t p = 6;
  bool has_pts = false;
  uint64_t pts = 0;
  if ((b[6] & 0xC0) == 0x80) {  // MPEG-2 PES header
    if (total < 9) return;
    uint32_t hdr = b[8];
    uint32_t flags = b[7] >> 6;
    if (9 + hdr > total) return;  // the header runs past the packet: the packet is skipped
    if (flags >= 2 && hdr >= 5) {
      pts = read_pts(b + 9);
      has_pts = true;
      if (flags == 3 && hdr >= 10) pts = read_pts(b + 14);
    }
    p = 9 + hdr;
  } else {
    int stuffing = 0;
    while (p < total && b[p] == 0xFF && stuffing < 16) ++p, ++stuffing;
    if (p < total && (b[p] & 0xC0) == 0x40) p += 2;
    if (p >= total) return;
    if ((b[p] & 0xF0) == 0x20) {
      if (p + 5 > total) return;
      pts = read_pts(b + p);
      has_pts = true;
      p += 5;
    } else if ((b[p] & 0xF0) == 0x30) {
      if (p + 10 > total) return;
      pts = read_pts(b + p + 5);
      has_pts = true;
      p += 10;
    } else if (b[p] == 0x0F) {
      p += 1;
    } else {
      std::printf("! ");
      return;
    }
  }
  const uint8_t* data = b + p;
  uint32_t n = total - p;
  if (video) {
    if (S.info.video_type == 0) S.info.video_type = S.stream == MP2_STREAM_PS2 ? 2 : 1;
    if (has_pts) note_stamp(pts, true);
    if (S.scan) {
      int intra = 0;
      if (!S.have_sequence) parse_sequence_header(data, n);
      if (has_pts && MP2_findVideoStartCode(data, n, &intra) >= 0 && intra) {
        S.scan_intra = true;
        S.scan_packet_pos = packet_pos;
      }
      return;
    }
    add_video(data, n, has_pts, pts);
    return;
  }
  if (mpa) {
    if (S.audio_id != 0 && S.audio_id != id) return;
    int sync = find_mpa_sync(data, n);
    if (S.audio_id == 0) {
      uint32_t type, bps, rate, ch;
      if (sync < 0 || !mpa_header(data + sync, &type, &bps, &rate, &ch)) return ignore(id);
      S.audio_id = id;
      S.info.audio_type = type;
      S.info.audio_bytes_per_sec = bps;
      S.info.sample_rate = rate;
      S.info.channels = ch;
    }
    if (has_pts) note_stamp(pts, false);
    if (!S.scan) add_audio(data, n, sync, has_pts, pts);
    return;
  }
  // private stream 1
  if (n < 1) return;
  uint8_t sub = data[0];
  if (S.audio_id != 0 && (S.audio_id != 0xBD || S.audio_sub != sub)) return;
  if (sub >= 0xA0 && sub <= 0xA7) {
    if (n < 7) return;
    if (S.audio_id == 0) {
      S.audio_id = 0xBD;
      S.audio_sub = sub;
      uint32_t rate = (data[5] & 0x10) ? 96000 : 48000;
      uint32_t ch = (data[5] & 7) <= 1 ? (data[5] & 7) + 1u : 2u;
      S.info.audio_type = MP2_AUDIO_LPCM;
      S.info.sample_rate = rate;
      S.info.channels = ch;
      S.info.audio_bytes_per_sec = rate * ch * 2;
    }
    if (has_pts) note_stamp(pts, false);
    if (S.scan) return;
    // Big-endian samples to little-endian; an odd byte waits for the next packet.
    static uint8_t tmp[kMaxPacket + 1];
    uint32_t k = 0;
    uint32_t q = 7;
    if (S.lpcm_carry && q < n) {
      tmp[k++] = data[q++];
      tmp[k++] = S.lpcm_byte;
      S.lpcm_carry = false;
    }
    for (; q + 1 < n; q += 2) {
      tmp[k++] = data[q + 1];
      tmp[k++] = data[q];
    }
    if (q < n) {
      S.lpcm_carry = true;
      S.lpcm_byte = data[q];
    }
    add_audio(tmp, k, 0, has_pts, pts);
  } else if (sub >= 0x80 && sub <= 0x87) {
    if (n < 4) return;
    const uint8_t* a = data + 4;
    uint32_t an = n - 4;
    int sync = -1;
    for (uint32_t i = 0; i + 7 <= an; ++i)
      if (a[i] == 0x0B && a[i + 1] == 0x77) {
        sync = static_cast<int>(i);
        break;
      }
    if (S.audio_id == 0) {
      uint32_t bps, rate, ch;
      if (sync < 0 || !ac3_header(a + sync, &bps, &rate, &ch)) return;
      S.audio_id = 0xBD;
      S.audio_sub = sub;
      S.info.audio_type = MP2_AUDIO_AC3;
      S.info.audio_bytes_per_sec = bps;
      S.info.sample_rate = rate;
      S.info.channels = ch;
    }
    if (has_pts) note_stamp(pts, false);
    if (!S.scan) add_audio(a, an, sync, has_pts, pts);
  }
}

void reset_queues() {
  S.video.clear();
  S.audio.clear();
  S.vtimes.clear();
  S.atimes.clear();
  S.lpcm_carry = false;
  S.have_last_video = S.have_last_audio = false;
  S.pictures_since_stamp = 0;
  S.find = {};
}

}  // namespace

unsigned MP2_frameRateCode() { return S.frame_rate_code; }
uint64_t MP2_queueBytes() {
  return uint64_t{S.video.owned ? S.video.cap : 0u} + (S.audio.owned ? S.audio.cap : 0u);
}

uint64_t MP2_searchedBytes() { return S.searched; }

uint32_t MP2_ptsToMs(uint64_t pts) { return static_cast<uint32_t>((pts & kPtsMask) * 1000 / 90000); }
uint64_t MP2_msToPts(uint32_t ms) { return uint64_t{ms} * 90; }
uint64_t MP2_ptsSub(uint64_t a, uint64_t b) { return (a - b) & kPtsMask; }

int MP2_findVideoStartCode(const uint8_t* buf, uint32_t len, int* intra) {
  *intra = 0;
  for (uint32_t i = 0; i + 6 <= len; ++i) {
    if (buf[i] || buf[i + 1] || buf[i + 2] != 1) continue;
    if (buf[i + 3] == 0x00) {
      *intra = ((buf[i + 5] >> 3) & 7) == 1;
      return static_cast<int>(i);
    }
  }
  return -1;
}

int MP2_demuxStep() {
  if (S.parser == 3) return MP2_END;
  if (S.parser != 1 && S.parser != 2) return MP2_BAD_STATE;
  if (!S.scan && S.video.limit && S.video.held() + kMaxPacket > S.video.limit) return MP2_VIDEO_FULL;
  if (!S.scan && S.audio.limit && S.audio.held() + kMaxPacket > S.audio.limit) return MP2_AUDIO_FULL;
  if (S.stream == MP2_STREAM_VIDEO) {
    if (!src_need(1)) {
      S.parser = 3;
      return MP2_END;
    }
    uint32_t n = S.buf_len - S.buf_off;
    if (n > kElementaryPiece) n = kElementaryPiece;
    if (!S.scan) add_video(S.buf + S.buf_off, n, false, 0);
    S.buf_off += n;
    return MP2_OK;
  }
  // the next start code; bytes skipped to reach it are traced with "* "
  for (bool skipped = false;;) {
    if (!src_need(4)) {
      S.parser = 3;
      return MP2_END;
    }
    if (S.stop_at >= 0 && src_pos() >= S.stop_at) return MP2_END;
    const uint8_t* b = S.buf + S.buf_off;
    if (b[0] == 0 && b[1] == 0 && b[2] == 1 && (b[3] >= 0xB9 || (S.parser == 1 && b[3] == 0xB3))) break;
    if (!skipped && S.parser == 2) std::printf("* ");
    skipped = true;
    ++S.buf_off;
  }
  const uint8_t* b = S.buf + S.buf_off;
  uint8_t code = b[3];
  if (S.parser == 1) {
    if (code == 0xBA) {
      if (!src_need(5)) return S.parser = 3, MP2_END;
      S.stream = (S.buf[S.buf_off + 4] & 0xC0) == 0x40 ? MP2_STREAM_PS2 : MP2_STREAM_PS1;
    } else if (code == 0xB3 || (code >= 0xE0 && code <= 0xEF)) {
      S.stream = MP2_STREAM_VIDEO;
      S.info.video_type = 2;
      S.parser = 2;
      return MP2_OK;
    } else {
      S.parser = 3;
      return MP2_END;
    }
    S.parser = 2;
  }
  if (code == 0xB9) {
    S.buf_off += 4;
    return MP2_OK;
  }
  if (code == 0xBA) {
    uint32_t len = 12;
    if (S.stream == MP2_STREAM_PS2) {
      if (!src_need(14)) return S.parser = 3, MP2_END;
      len = 14 + (S.buf[S.buf_off + 13] & 7);
    }
    if (!src_need(len)) return S.parser = 3, MP2_END;
    S.buf_off += len;
    return MP2_OK;
  }
  if (!src_need(6)) return S.parser = 3, MP2_END;
  uint32_t total = 6u + ((S.buf[S.buf_off + 4] << 8) | S.buf[S.buf_off + 5]);
  int64_t at = src_pos();
  if (!src_need(total)) {
    // a packet cut by the end of the file: what is there
    total = S.buf_len - S.buf_off;
  }
  parse_packet(S.buf + S.buf_off, total, at);
  S.buf_off += total;
  return MP2_OK;
}

int MP2_getVideoQueueLevel(uint32_t* bytes) {
  *bytes = S.video.held();
  return S.video.limit ? static_cast<int>(uint64_t{S.video.held()} * 100 / S.video.limit) : 0;
}
int MP2_getAudioQueueLevel(uint32_t* bytes) {
  *bytes = S.audio.held();
  return S.audio.limit ? static_cast<int>(uint64_t{S.audio.held()} * 100 / S.audio.limit) : 0;
}
int MP2_checkVideoQueueWrap() { return S.video.limit && S.video.held() + kMaxPacket > S.video.limit ? 1 : 0; }
int MP2_checkAudioQueueWrap() { return S.audio.limit && S.audio.held() + kMaxPacket > S.audio.limit ? 1 : 0; }

namespace {

// The first start code at or after from among the codes that begin a frame
// (sequence header, group of pictures, picture); -1 when none.
int64_t next_frame_start(uint32_t from, bool picture_only) {
  const uint8_t* m = S.video.mem;
  for (uint32_t i = from; i + 4 <= S.video.wr; ++i) {
    ++S.searched;
    if (m[i] || m[i + 1] || m[i + 2] != 1) continue;
    uint8_t c = m[i + 3];
    if (c == 0x00 || (!picture_only && (c == 0xB3 || c == 0xB8))) return i;
  }
  return -1;
}

// The search of MP2_getVideoFrame from where the last call left it: the
// first frame start at or after the read position, the picture from it, and
// the frame start after that picture. Every byte of the queue is looked at
// once however many packets the frame arrives in. Results are stream byte
// counts (-1: not found yet).
void find_frame(int64_t* start, int64_t* pic, int64_t* end) {
  auto& f = S.find;
  const uint64_t base = S.video.base, rd_abs = S.video.rd_abs(), end_abs = S.video.end_abs();
  if (f.rd_abs != rd_abs || f.next < rd_abs || f.next > end_abs) {
    f.rd_abs = rd_abs;
    f.start = f.pic = -1;
    f.next = rd_abs;
  }
  // The first byte a failed search has not looked at: a start code needs four bytes.
  auto searched_to = [&](uint64_t from) { return end_abs >= 3 && end_abs - 3 > from ? end_abs - 3 : from; };
  *end = -1;
  if (f.start < 0) {
    int64_t i = next_frame_start(static_cast<uint32_t>(f.next - base), false);
    if (i < 0) {
      f.next = searched_to(f.next);
    } else {
      f.start = static_cast<int64_t>(base) + i;
      f.next = static_cast<uint64_t>(f.start);
    }
  }
  if (f.start >= 0 && f.pic < 0) {
    int64_t i = next_frame_start(static_cast<uint32_t>(f.next - base), true);
    if (i < 0) {
      f.next = searched_to(f.next);
    } else {
      f.pic = static_cast<int64_t>(base) + i;
      f.next = static_cast<uint64_t>(f.pic) + 4;
    }
  }
  if (f.pic >= 0) {
    int64_t i = f.next + 4 <= end_abs ? next_frame_start(static_cast<uint32_t>(f.next - base), false) : -1;
    if (i < 0) {
      f.next = searched_to(f.next);
    } else {
      *end = static_cast<int64_t>(base) + i;
    }
  }
  *start = f.start;
  *pic = f.pic;
}

double frame_rate() {
  double f = ps_frame_rate(S.frame_rate_code);
  return f > 0.0 ? f : 24.0;
}

}  // namespace

int MP2_getVideoFrame(uint8_t** address, uint32_t* size, uint32_t* decode_ms, uint32_t* display_ms, int whole,
                      int consume, int* intra) {
  (void)whole;
  *intra = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    // The frame: from the first frame start to the start after its picture.
    int64_t start_abs = -1, pic_abs_found = -1, end_abs = -1;
    find_frame(&start_abs, &pic_abs_found, &end_abs);
    const int64_t base = static_cast<int64_t>(S.video.base);
    int64_t start = start_abs >= 0 ? start_abs - base : -1;
    int64_t pic = pic_abs_found >= 0 ? pic_abs_found - base : -1;
    int64_t end = end_abs >= 0 ? end_abs - base : -1;
    bool ended = S.parser == 3;
    if (pic >= 0 && (end >= 0 || ended)) {
      if (start > static_cast<int64_t>(S.video.rd)) S.video.rd = static_cast<uint32_t>(start);
      uint32_t stop = end >= 0 ? static_cast<uint32_t>(end) : S.video.wr;
      uint64_t pic_abs = S.video.base + static_cast<uint64_t>(pic);
      const stamp_t* st = S.vtimes.front();
      bool stamped = false;
      uint64_t pts = 0;
      while (st && st->at <= pic_abs) {
        stamped = true;
        pts = st->pts;
        S.vtimes.pop();
        st = S.vtimes.front();
      }
      double f = frame_rate();
      if (stamped) {
        S.last_video_pts = pts;
        S.have_last_video = true;
        S.pictures_since_stamp = 0;
      } else {
        ++S.pictures_since_stamp;
      }
      uint32_t dec = MP2_ptsToMs(S.last_video_pts) + static_cast<uint32_t>(S.pictures_since_stamp * 1000.0 / f);
      const uint8_t* m = S.video.mem;
      ++S.pictures_seen;
      uint32_t disp;
      if (S.stream == MP2_STREAM_PS2 || S.stream == MP2_STREAM_VIDEO) {
        disp = S.info.pulldown ? MP2_ptsToMs(S.ref_pts) + static_cast<uint32_t>(S.pictures_since_ref * 41.708333) : dec;
      } else {
        disp = MP2_ptsToMs(S.ref_pts) + static_cast<uint32_t>(S.pictures_since_ref * 1000.0 / f);
      }
      ++S.pictures_since_ref;
      M2D_CHECK(S.video.rd <= stop && stop <= S.video.wr && S.video.wr <= S.video.cap);
      *address = S.video.mem + S.video.rd;
      M2D_CHECK(*address != nullptr);
      *size = stop - S.video.rd;
      *decode_ms = dec;
      *display_ms = disp;
      *intra = ((m[pic + 5] >> 3) & 7) == 1;
      if (consume) S.video.rd = stop;
      return 0;
    }
    if (ended) {
      S.video.rd = S.video.wr;
      return 1;
    }
    int r = MP2_demuxStep();
    if (r == MP2_VIDEO_FULL) {
      S.video.clear();  // no picture boundary in a full queue: dropped, resynchronised
      S.vtimes.clear();
    } else if (r == MP2_AUDIO_FULL) {
      return 2;
    }
  }
  return 2;
}

int MP2_getAudioFrame(uint8_t* dst, uint32_t* length, uint32_t* time_ms) {
  uint32_t want = *length;
  *length = 0;
  while (S.audio.held() < kAudioEnough && S.parser != 3) {
    int r = MP2_demuxStep();
    if (r == MP2_VIDEO_FULL || r == MP2_AUDIO_FULL) break;
  }
  if (S.audio.held() == 0) return S.parser == 3 ? 1 : 2;
  uint64_t here = S.audio.rd_abs();
  // The stamp that applies here, and the next one as the end of this piece.
  const stamp_t* st = S.atimes.front();
  while (st && st->at <= here) {
    S.last_audio_pts = st->pts;
    S.last_audio_at = st->at;
    S.have_last_audio = true;
    S.atimes.pop();
    st = S.atimes.front();
  }
  uint32_t n = S.audio.held() < want ? S.audio.held() : want;
  if (st && st->at > here && st->at - here < n) n = static_cast<uint32_t>(st->at - here);
  M2D_CHECK(S.audio.mem != nullptr && S.audio.rd + n <= S.audio.wr && S.audio.wr <= S.audio.cap);
  std::memcpy(dst, S.audio.mem + S.audio.rd, n);
  S.audio.rd += n;
  uint32_t bps = S.info.audio_bytes_per_sec ? S.info.audio_bytes_per_sec : 1;
  uint64_t since = here - S.last_audio_at;
  *time_ms = MP2_ptsToMs(S.last_audio_pts) + static_cast<uint32_t>(since * 1000 / bps);
  *length = n;
  return 0;
}

namespace {

// Scans from pos for the first stamped PES packet starting an intra picture;
// false when the stream ends first, or no packet starts before stop (-1: no bound).
bool scan_intra(int64_t pos, int64_t stop, uint64_t* pts, int64_t* at) {
  src_reset(pos);
  S.stop_at = stop;
  S.scan = true;
  S.scan_intra = false;
  S.scan_stamp = false;
  if (S.parser == 3) S.parser = 2;
  bool found = false;
  while (MP2_demuxStep() == MP2_OK) {
    if (S.scan_intra) {
      *pts = S.scan_pts;
      *at = S.scan_packet_pos;
      found = true;
      break;
    }
  }
  S.scan = false;
  S.stop_at = -1;
  return found;
}

// The last stamp of the stream: windows of 4 KiB further back until one holds one.
bool last_stamp(uint64_t* pts) {
  // Each window runs from its start to the start of the window after it (a
  // packet begun before that completes), so the whole tail is parsed once.
  int64_t limit = S.file_size;
  for (int64_t back = kBackStep; back < S.file_size + kBackStep && back <= kMaxBackScan; back += kBackStep) {
    int64_t from = S.file_size > back ? S.file_size - back : 0;
    src_reset(from);
    S.stop_at = limit;
    S.scan = true;
    S.scan_stamp = false;
    S.scan_intra = false;
    S.parser = 2;
    bool any = false;
    uint64_t last = 0;
    while (src_pos() < limit && MP2_demuxStep() == MP2_OK) {
      if (S.scan_stamp) {
        any = true;
        last = S.scan_pts;
        S.scan_stamp = false;
      }
    }
    S.scan = false;
    S.stop_at = -1;
    if (any) {
      *pts = last;
      return true;
    }
    if (from == 0) break;
    limit = from;
  }
  return false;
}

void restart_at(int64_t pos) {
  src_reset(pos);
  S.parser = 2;
  reset_queues();
}

}  // namespace

int MP2_open(uint8_t* work, uint8_t* video_queue, uint32_t video_size, uint32_t prefill, uint8_t* audio_queue,
             uint32_t audio_size, MP2_readFn read, MP2_seekFn seek, MP2_tellFn tell, MP2_levelFn level,
             MP2_streamInfo* info, int64_t file_size) {
  (void)prefill;
  (void)level;
  if (!work || !read || !seek || !tell || !info) return MP2_MISSING;
  S.video.release();
  S.audio.release();
  S = state_t{};
  S.read = read;
  S.seek = seek;
  S.tell = tell;
  S.file_size = file_size;
  S.buf = work;
  for (auto [q, mem, size] : {std::tuple{&S.video, video_queue, video_size}, std::tuple{&S.audio, audio_queue, audio_size}}) {
    q->mem = mem;
    q->limit = size;
    q->cap = mem ? size : 0;
    q->owned = mem == nullptr;
  }
  src_reset(0);
  // The first stamp and what the streams are.
  for (int i = 0; i < 20000 && !(S.have_first && S.have_sequence && (S.audio_id || i > 4000)); ++i) {
    int r = MP2_demuxStep();
    if (r == MP2_END || r == MP2_BAD_STATE) break;
    if (r == MP2_VIDEO_FULL || r == MP2_AUDIO_FULL) break;
  }
  if (S.stream == MP2_STREAM_UNKNOWN) return MP2_END;
  // The repeat-first-field bit in the coding extensions of the first four
  // pictures marks film material.
  if (S.stream == MP2_STREAM_PS2 && S.video.held()) {
    int seen = 0;
    const uint8_t* m = S.video.mem;
    for (uint32_t i = S.video.rd; i + 8 <= S.video.wr && seen < 4; ++i) {
      if (m[i] || m[i + 1] || m[i + 2] != 1 || m[i + 3] != 0xB5 || (m[i + 4] >> 4) != 8) continue;
      ++seen;
      if (m[i + 7] & 0x02) S.info.pulldown = 1;
    }
  }
  uint64_t last = 0;
  if (S.have_first && S.file_size > 0 && S.stream != MP2_STREAM_VIDEO && last_stamp(&last)) {
    S.info.duration_ms = MP2_ptsToMs(MP2_ptsSub(last, S.first_pts));
    std::printf("\n\rDuration of mpeg file (ms) %u", S.info.duration_ms);
  }
  if (S.info.video_type == 0 && S.stream == MP2_STREAM_VIDEO) S.info.video_type = 2;
  if (S.stream == MP2_STREAM_PS1 && S.info.video_type) S.info.video_type = 1;
  restart_at(0);
  S.pictures_since_ref = 0;
  S.ref_pts = S.first_pts;
  *info = S.info;
  return 0;
}

void MP2_close() {
  S.video.release();
  S.audio.release();
}

int MP2_seek(uint32_t* ms) {
  if ((S.stream != MP2_STREAM_PS1 && S.stream != MP2_STREAM_PS2) || S.file_size <= 0) return 2;
  uint32_t t = *ms;
  if (t >= S.info.duration_ms || S.info.duration_ms == 0) return 1;
  uint64_t target = (S.first_pts + MP2_msToPts(t)) & kPtsMask;
  int64_t step = S.file_size / 64 > 65536 ? S.file_size / 64 : 65536;
  int64_t pos = static_cast<int64_t>(static_cast<double>(t) / S.info.duration_ms * static_cast<double>(S.file_size));
  uint64_t found = 0;
  int64_t at = 0;
  bool have = false;
  // Each try scans only up to where the one before began: what lies after
  // that was scanned already, and its first intra picture is kept below.
  int64_t scanned_from = -1;
  for (int tries = 0; tries < kSeekTries; ++tries) {
    uint64_t pts = 0;
    int64_t where = 0;
    bool ok = scan_intra(pos, scanned_from, &pts, &where);
    scanned_from = pos;
    bool after = ok && MP2_ptsSub(pts, S.first_pts) > MP2_ptsSub(target, S.first_pts);
    if (ok && !after) {
      found = pts;
      at = where;
      have = true;
      break;
    }
    if (ok && !have) {  // keep the nearest one after the target in case nothing comes before it
      found = pts;
      at = where;
    }
    if (pos == 0) {
      have = ok || have;
      break;
    }
    pos = pos > step ? pos - step : 0;
  }
  if (!have && at == 0 && found == 0) {
    restart_at(0);
    return 1;
  }
  restart_at(at);
  S.ref_pts = found;
  S.pictures_since_ref = 0;
  *ms = MP2_ptsToMs(MP2_ptsSub(found, S.first_pts));
  return 0;
}
