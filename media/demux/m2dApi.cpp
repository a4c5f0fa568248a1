#include "media/demux/m2dApi.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/info/ps_info.hpp"

namespace {

// The queues' consistency: a broken one is a programming error, so the check
// stays in every build and stops the program with the condition's text.
[[noreturn]] void assertion_failed(const char* text, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file m2dApi.c, line %d\n", text, line);
  std::abort();
}
#define M2D_ASSERT(cond)                                 \
  do {                                                   \
    if (!(cond)) assertion_failed(#cond, __LINE__);      \
  } while (0)
// The same with the condition as the C source of the demultiplexer writes it.
#define M2D_ASSERT_TEXT(cond, text)                      \
  do {                                                   \
    if (!(cond)) assertion_failed(text, __LINE__);       \
  } while (0)

// An address a queue handed out: neither null nor null minus one (the value a
// failed mapping gives).
bool valid_address(const uint8_t* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return a != 0 && a != UINTPTR_MAX;
}

constexpr uint64_t kPtsMask = (uint64_t{1} << 33) - 1;
constexpr uint32_t kElementaryPiece = 8192;
constexpr int kIgnoreMax = 8;
constexpr uint32_t kVideoEnough = MP2_VIDEO_RESERVE;  // a picture is at most this long
constexpr uint32_t kAudioEnough = MP2_AUDIO_RESERVE;
constexpr int64_t kBackStep = 4096;
constexpr uint32_t kWindow = 85;                    // the PES header must lie in the first bytes
constexpr uint32_t kDefaultIntraBytes = 25000;
constexpr int kIntraPictures = 10;
constexpr int kSeqSearch = 4096;

// A queue with a reserve before its working part: the write position wraps to
// the reserve's end once the reader has moved far enough, and the part of a
// picture (or audio piece) cut by the queue's end is moved into the reserve,
// just before the wrapped data, so that it lies in one piece. Its byte count
// is the running count of its time table.
struct queue_t {
  uint8_t* mem = nullptr;
  MP2_timeTable* times = nullptr;
  uint32_t size = 0, reserve = 0;
  uint32_t wr = 0, rd = 0;
  uint32_t pivot_end = 0;  // the old write position while the queue is wrapped
  uint32_t resume = 0;     // where reading goes on after the pivot end
  bool pivot = false;
  bool tail_looked = false;  // the cut frame at the pivot end was looked for
  bool tail_moved = false;   // ... and moved: the old part ends at a frame start
  uint64_t rd_count = 0;     // bytes put in the queue before the read position
  uint64_t count() const { return times->count; }
  uint32_t held() const { return pivot ? (pivot_end - rd) + (wr - resume) : wr - rd; }
  // The bytes from the read position that lie in one piece.
  uint32_t contiguous() const { return (pivot ? pivot_end : wr) - rd; }
  uint32_t room() const { return pivot ? rd - wr : size - wr; }
  // Emptied with its time table: the byte count starts again from 0.
  void empty() {
    rd = wr = pivot_end = 0;
    pivot = false;
    times->count = 0;
    rd_count = 0;
  }
  void wrap() {
    pivot_end = wr;
    pivot = true;
    resume = wr = reserve;
    tail_looked = tail_moved = false;
  }
  // After reading: the wrapped part follows once the old part is used up.
  void settle() {
    if (pivot && rd == pivot_end) {
      rd = resume;
      pivot = false;
    }
    if (!pivot && rd == wr) rd = wr = 0;
  }
  void consume(uint32_t n) {
    rd += n;
    rd_count += n;
    settle();
  }
  uint8_t* at_count(uint64_t c) const { return mem + rd + (c - rd_count); }
  void check_move(uint32_t moveLen) const {
    if (reserve == MP2_AUDIO_RESERVE) {
      M2D_ASSERT(40960 >= moveLen);
    } else {
      M2D_ASSERT(200000 >= moveLen);
    }
  }
  // Moves the rest of the old part, from the read position, before the
  // wrapped data; false when it does not fit.
  bool pivot_move() {
    uint32_t moveLen = pivot_end - rd;
    if (!pivot || moveLen > resume) return false;
    check_move(moveLen);
    std::memmove(mem + resume - moveLen, mem + rd, moveLen);
    rd = resume - moveLen;
    pivot = false;
    return true;
  }
  // Moves the old part's bytes from 'from' on before the wrapped data: the
  // old part then ends at 'from'.
  bool move_tail(uint32_t from) {
    if (from <= rd) return pivot_move();
    uint32_t moveLen = pivot_end - from;
    if (!pivot || moveLen > resume) return false;
    check_move(moveLen);
    std::memmove(mem + resume - moveLen, mem + from, moveLen);
    resume -= moveLen;
    pivot_end = from;
    tail_moved = true;
    return true;
  }
};

struct held_stamp_t {
  bool on = false;
  uint64_t pts = 0;
};

struct state_t {
  MP2_readFn read = nullptr;
  MP2_seekFn seek = nullptr;
  MP2_tellFn tell = nullptr;
  int64_t file_size = 0;
  int stream = MP2_STREAM_UNKNOWN;
  int parser = 1;  // 1 start, 2 running, 3 end
  // The bytes read ahead through the read callback, in the work area.
  uint8_t* buf = nullptr;
  uint32_t buf_len = 0, buf_off = 0;
  int64_t buf_pos = 0;  // stream position of buf[0]
  bool eof = false;
  int64_t pack_pos = 0;  // stream position of the current pack
  queue_t video, audio;
  MP2_timeTable vtimes{}, atimes{};
  uint8_t ignore[kIgnoreMax] = {};
  int ignore_count = 0;
  uint8_t audio_id = 0, audio_sub = 0;
  uint32_t video_packets = 0, audio_packets = 0;
  MP2_streamInfo info{};
  bool have_sequence = false;
  unsigned frame_rate_code = 0;
  bool have_first = false;
  uint64_t first_pts = 0;
  uint64_t ref_pts = 0;  // display times count from here (the first stamp, or the one a seek found)
  uint32_t pictures_since_ref = 0;
  // After a seek, pictures before the intra picture it found (in the same
  // pack) are passed over: the reached time is that picture's.
  bool await_intra = false;
  uint64_t last_video_pts = 0;
  uint32_t pictures_since_stamp = 0;
  uint32_t video_stamps = 0;  // stamps put in the video table since the open
  uint64_t last_audio_pts = 0;
  uint64_t last_audio_bytes = 0;
  bool audio_stamped = false;  // an audio stamp was taken since the queues were emptied
  // A stamp far from where its stream stands, until the next one agrees.
  held_stamp_t video_held, audio_held;
  bool lpcm_carry = false;
  uint8_t lpcm_byte = 0;
  // Average distance of intra pictures; the first intra picture's stamp and pack.
  uint32_t intra_ms = 0;
  uint32_t intra_bytes = kDefaultIntraBytes;
  bool have_first_intra = false;
  uint64_t first_intra_pts = 0;
  int64_t first_intra_pos = 0;
  // Seeks: the correction factor of the byte estimate and the last error.
  float factor = 0.99f;
  int64_t seek_error_ms = 0;
  // Scan mode: packets are parsed, nothing is queued.
  struct {
    bool on = false;
    bool want_first = false;
    bool want_intra = false;
    bool have_stamp = false;  // a video stamp seen in this scan
    bool have_candidate = false;  // the first stamp, until the next one agrees with it
    uint64_t candidate = 0;
    uint64_t stamp = 0;
    uint32_t pictures = 0;    // pictures since that stamp's picture
    int found = 0;            // intra picture: 0 none, 1 with its stamp, 2 awaiting a stamp
    bool derived = false;     // its stamp was derived back from a later one
    uint64_t intra_pts = 0;
    int64_t intra_pack = 0;
    uint32_t after = 0;       // pictures after it, while awaiting a stamp
    int64_t video_pack = -1;  // the pack of the last video packet
  } scan;
  int64_t stop_at = -1;  // a start-code search stops here (-1: at the end of the stream)
  std::vector<uint64_t>* scan_stamps = nullptr;  // where a scan collects the video stamps it sees
  // The picture search of MP2_getVideoFrame, carried over between calls while
  // the queue waits for more data: queue byte counts of the frame start and
  // its picture found so far, and of the first byte not yet searched.
  struct {
    uint64_t rd_count = 0;
    int64_t start = -1, pic = -1;
    uint64_t next = 0;
  } find;
  uint64_t searched = 0;
};
state_t S;

// ---- time tables ----

void table_clear(MP2_timeTable* t) {
  t->write = 0;
  t->read = -1;
}

void table_add(MP2_timeTable* t, uint64_t bytes, uint64_t pts) {
  t->entry[t->write] = {static_cast<uint32_t>((pts >> 32) & 1), static_cast<uint32_t>(pts), bytes};
  if (t->read < 0) t->read = t->write;
  t->write = (t->write + 1) % static_cast<int>(MP2_TIME_ENTRIES);
  if (t->write == t->read) t->read = (t->read + 1) % static_cast<int>(MP2_TIME_ENTRIES);  // the oldest goes
}

const MP2_timeTable::entry_t* table_front(const MP2_timeTable* t) { return t->read < 0 ? nullptr : &t->entry[t->read]; }

void table_pop(MP2_timeTable* t) {
  if (t->read < 0) return;
  t->read = (t->read + 1) % static_cast<int>(MP2_TIME_ENTRIES);
  if (t->read == t->write) t->read = -1;
}

uint64_t entry_pts(const MP2_timeTable::entry_t& e) { return (uint64_t{e.high} << 32) | e.low; }

// The stamp of the last entry at or before the queue byte count (entries
// before it are used up); false when none applies there.
bool table_take(MP2_timeTable* t, uint64_t bytes, uint64_t* pts, uint64_t* at) {
  bool taken = false;
  for (const MP2_timeTable::entry_t* e = table_front(t); e && e->bytes <= bytes; e = table_front(t)) {
    *pts = entry_pts(*e);
    *at = e->bytes;
    taken = true;
    table_pop(t);
  }
  return taken;
}

// ---- the byte source ----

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
      int64_t w = to_stop > least ? to_stop : least;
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

// The source sought to pos: the stream position is the one the seek reached.
// A failed seek leaves the source where nobody knows: it reads as ended.
bool src_reset(int64_t pos) {
  const int64_t at = S.seek(pos, 0);
  S.buf_pos = at < 0 ? pos : at;
  S.buf_len = S.buf_off = 0;
  S.eof = at < 0;
  return !S.eof;
}

// Where parsing stands by the source's own account: its position less the
// bytes read ahead and not yet parsed (the parser's count where it cannot tell).
int64_t told_position() {
  const int64_t at = S.tell();
  return at < 0 ? src_pos() : at - static_cast<int64_t>(S.buf_len - S.buf_off);
}

bool ignored(uint8_t id) {
  for (int i = 0; i < S.ignore_count; ++i)
    if (S.ignore[i] == id) return true;
  return false;
}
void ignore(uint8_t id) {
  if (!ignored(id) && S.ignore_count < kIgnoreMax) S.ignore[S.ignore_count++] = id;
}

double frame_rate() {
  double f = S.frame_rate_code >= 1 && S.frame_rate_code <= 8 ? ps_frame_rate(S.frame_rate_code) : 0.0;
  return f > 0.0 ? f : 24.0;
}

// One picture in 90 kHz ticks: 9,000,000 / (frame rate x 100).
uint64_t frame_ticks() {
  static const uint32_t kRate100[9] = {2400, 2397, 2400, 2500, 2997, 3000, 5000, 5994, 6000};
  uint32_t r = S.frame_rate_code < 9 ? kRate100[S.frame_rate_code] : 2400;
  return 9000000u / r;
}

// The first picture start code at or after from: its offset and coding type.
int next_picture(const uint8_t* p, uint32_t n, uint32_t from, int* intra) {
  for (uint32_t i = from; i + 6 <= n; ++i) {
    if (p[i] || p[i + 1] || p[i + 2] != 1 || p[i + 3] != 0x00) continue;
    *intra = ((p[i + 5] >> 3) & 7) == 1;
    return static_cast<int>(i);
  }
  return -1;
}

// ---- packet parsing ----

bool MP2_parseSequenceHeader(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i + 11 < n; ++i) {
    if (p[i] || p[i + 1] || p[i + 2] != 1 || p[i + 3] != 0xB3) continue;
    const uint8_t* h = p + i + 4;
    S.info.width = static_cast<uint16_t>((h[0] << 4) | (h[1] >> 4));
    S.info.height = static_cast<uint16_t>(((h[1] & 0x0F) << 8) | h[2]);
    unsigned aspect = h[3] >> 4;
    S.info.aspect = aspect >= 2 && aspect <= 4 ? aspect : 15;
    S.frame_rate_code = h[3] & 0x0F;
    S.have_sequence = true;
    return true;
  }
  return false;
}

bool MP2_parseAudioHeader(const uint8_t* h, uint32_t* type, uint32_t* bps, uint32_t* rate, uint32_t* channels) {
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

int MP2_findAudioSync(const uint8_t* p, uint32_t n) {
  uint32_t t, b, r, c;
  for (uint32_t i = 0; i + 4 <= n; ++i)
    if (MP2_parseAudioHeader(p + i, &t, &b, &r, &c)) return static_cast<int>(i);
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

void append(queue_t* q, const uint8_t* p, uint32_t n) {
  if (n == 0) return;
  if (q == &S.video) {
    M2D_ASSERT_TEXT(q->mem != nullptr, "vidQueue != ((void *)0)");
  } else {
    M2D_ASSERT_TEXT(q->mem != nullptr, "audQueue != ((void *)0)");
  }
  std::memcpy(q->mem + q->wr, p, n);
  q->wr += n;
  q->times->count += n;
}

void MP2_addAudioTime(uint64_t pts, int sync) {
  table_add(&S.atimes, S.audio.count() + static_cast<uint32_t>(sync < 0 ? 0 : sync), pts);
}

void add_video(const uint8_t* p, uint32_t n, bool has_pts, uint64_t pts) {
  if (!S.have_sequence) {
    // Nothing before the first sequence header is kept.
    if (!MP2_parseSequenceHeader(p, n)) {
      S.video.empty();
      return;
    }
  }
  if (n > S.video.room()) return;  // the enough-data check leaves room for any packet
  if (has_pts) {
    table_add(&S.vtimes, S.video.count(), pts);
    ++S.video_stamps;
  }
  append(&S.video, p, n);
}

// A payload that does not fit (an audio packet longer than the room the
// queue keeps) is dropped with its stamp.
void add_audio(const uint8_t* p, uint32_t n, int sync, bool has_pts, uint64_t pts) {
  if (n > S.audio.room()) return;
  if (has_pts) MP2_addAudioTime(pts, sync);
  append(&S.audio, p, n);
}

// Two video stamps next to each other agree when they lie at most two
// seconds apart (either way: pictures are stamped out of order). A stamp of
// a damaged stream counts for one of its ends only where its neighbour
// agrees: a flipped bit would otherwise make a film of seconds claim hours,
// and the player would wait for an end that never comes.
bool stamps_agree(uint64_t a, uint64_t b) {
  constexpr uint64_t kAgree = 2 * 90000;
  return MP2_ptsSub(a, b) <= kAgree || MP2_ptsSub(b, a) <= kAgree;
}

// A time stamp of a stream while playing: taken when it agrees with where
// the stream stands (expected), or with the stamp held before it; otherwise
// it counts as none and is held. A flipped bit in a stamp would otherwise
// send a picture or a sound minutes or hours ahead, and the decoders would
// wait for it with the picture standing.
bool stamp_holds(held_stamp_t* held, uint64_t pts, uint64_t expected) {
  if (stamps_agree(pts, expected) || (held->on && stamps_agree(pts, held->pts))) {
    held->on = false;
    return true;
  }
  held->on = true;
  held->pts = pts;
  return false;
}

// The next picture at or after from, as MP2_findVideoStartCode finds it (a
// sequence header it stops at is passed over to the picture after it).
int scan_picture(const uint8_t* p, uint32_t n, uint32_t from, int* intra) {
  if (from >= n) return -1;
  int at = MP2_findVideoStartCode(p + from, n - from, intra);
  if (at < 0) return -1;
  const uint32_t i = from + static_cast<uint32_t>(at);
  return p[i + 3] == 0xB3 ? next_picture(p, n, i + 4, intra) : static_cast<int>(i);
}

// A video payload in scan mode: the pictures it starts are counted since the
// last stamp, and the first intra picture is noted with its stamp.
void scan_video(const uint8_t* data, uint32_t n, bool has_pts, uint64_t pts) {
  auto& sc = S.scan;
  if (!S.have_sequence) MP2_parseSequenceHeader(data, n);
  if (S.scan.want_first && has_pts && !S.have_first) {
    // Taken once the next stamp agrees with it (see stamps_agree).
    if (sc.have_candidate && stamps_agree(sc.candidate, pts)) {
      S.have_first = true;
      S.first_pts = sc.candidate;
    }
    sc.have_candidate = true;
    sc.candidate = pts;
  }
  if (has_pts) {
    if (S.scan_stamps) S.scan_stamps->push_back(pts);
    sc.have_stamp = true;
    sc.stamp = pts;
    sc.pictures = 0;
  }
  const int64_t previous_pack = sc.video_pack;
  sc.video_pack = S.pack_pos;
  if (!sc.want_intra) return;
  const uint64_t ft = frame_ticks();
  bool first = true;
  int intra = 0;
  for (int at = scan_picture(data, n, 0, &intra); at >= 0;
       at = scan_picture(data, n, static_cast<uint32_t>(at) + 4, &intra), first = false) {
    if (sc.found == 2) {
      if (first && has_pts) {
        // The stamp of the first picture here, counted back to the intra one.
        sc.intra_pts = (pts - (uint64_t{sc.after} + 1) * ft) & kPtsMask;
        sc.found = 1;
        sc.derived = true;
        return;
      }
      ++sc.after;
      continue;
    }
    if (sc.found == 0 && intra) {
      // The sequence and group headers before the picture may lie in the
      // packet before: playing resumes from its pack.
      bool headers_here = false;
      for (int i = 0; i + 3 < at && !headers_here; ++i)
        headers_here = !data[i] && !data[i + 1] && data[i + 2] == 1 && (data[i + 3] == 0xB3 || data[i + 3] == 0xB8);
      sc.intra_pack = headers_here || previous_pack < 0 ? S.pack_pos : previous_pack;
      // A packet's stamp belongs to the first picture that begins in it: an
      // intra picture later in the same packet is that stamp plus the
      // pictures before it, as for a stamp met in an earlier step (taken
      // as the stamp alone, the reached time and every display time after
      // the seek would be whole frames early).
      if (sc.have_stamp) {
        sc.intra_pts = (sc.stamp + uint64_t{sc.pictures} * ft) & kPtsMask;
        sc.found = 1;
        sc.derived = false;
        return;
      }
      sc.found = 2;
      sc.after = 0;
      continue;
    }
    if (sc.have_stamp) ++sc.pictures;
  }
}

// The PES header of a packet whose bytes lie at b (total bytes with the 6 of
// the start code and length): the payload's offset, -1 when the packet is
// skipped. The decode stamp is kept when both are present.
int MP2_parsePesHeader(const uint8_t* b, uint32_t total, bool* has_pts, uint64_t* pts) {
  *has_pts = false;
  if (total < 7) return -1;
  uint32_t p = 6;
  if (S.stream == MP2_STREAM_PS2) {
    if ((b[6] & 0xC0) != 0x80) {
      std::printf("! ");
      return -1;
    }
    if (total < 9) return -1;
    uint32_t hdr = b[8];
    uint32_t flags = b[7] >> 6;
    if (9 + hdr > total) return -1;  // the header runs past the packet
    if (flags == 2 && hdr >= 5) {
      *pts = read_pts(b + 9);
      *has_pts = true;
    } else if (flags == 3 && hdr >= 10) {
      *pts = read_pts(b + 14);
      *has_pts = true;
    }
    return static_cast<int>(9 + hdr);
  }
  while (p < total && b[p] == 0xFF) {
    if (++p >= kWindow) {
      std::printf("! ");
      return -1;
    }
  }
  if (p < total && (b[p] & 0xC0) == 0x40) p += 2;
  if (p >= total) return -1;
  if ((b[p] & 0xF0) == 0x20) {
    if (p + 5 > total) return -1;
    *pts = read_pts(b + p);
    *has_pts = true;
    return static_cast<int>(p + 5);
  }
  if ((b[p] & 0xF0) == 0x30) {
    if (p + 10 > total) return -1;
    *pts = read_pts(b + p + 5);
    *has_pts = true;
    return static_cast<int>(p + 10);
  }
  if (b[p] == 0x0F) return static_cast<int>(p + 1);
  std::printf("! ");
  return -1;
}

void parse_private(const uint8_t* data, uint32_t n, bool has_pts, uint64_t pts) {
  if (n < 1) return;
  uint8_t sub = data[0];
  if (S.audio_id != 0 && (S.audio_id != 0xBD || S.audio_sub != sub)) return;
  if (sub == 0xA0) {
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
    if (S.scan.on) return;
    // Big-endian samples to little-endian; an odd byte waits for the next packet.
    static uint8_t tmp[65536 + 8];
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
  } else if (sub == 0x80) {
    if (n < 4) return;
    const uint8_t* a = data + 4;
    uint32_t an = n - 4;
    // The packet's stamp belongs to the first frame that begins in it, so it
    // is entered at that frame's sync word: entered at a later one, the sound
    // before it would be timed from the stamp before (from 0 at the start).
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
    if (!S.scan.on) add_audio(a, an, sync, has_pts, pts);
  }
}

// One PES packet whose bytes are in the work area.
void parse_packet(const uint8_t* b, uint32_t total) {
  uint8_t id = b[3];
  bool video = id >= 0xE0 && id <= 0xEF;
  bool mpa = id >= 0xC0 && id <= 0xDF;
  bool priv = id == 0xBD && S.stream == MP2_STREAM_PS2;
  if (!video && !mpa && !priv) return;
  if (ignored(id)) return;
  if (video && !S.video.mem) return ignore(id);
  if ((mpa || priv) && !S.audio.mem) return ignore(id);
  // A second audio stream is not looked at once one is chosen.
  if (mpa && S.audio_id != 0 && S.audio_id != id) return;
  if (priv && S.audio_id != 0 && S.audio_id != 0xBD) return;
  bool has_pts = false;
  uint64_t pts = 0;
  int p = MP2_parsePesHeader(b, total, &has_pts, &pts);
  if (p < 0) return;
  const uint8_t* data = b + p;
  uint32_t n = total - static_cast<uint32_t>(p);
  if (video) {
    ++S.video_packets;
    if (S.info.video_type == 0) S.info.video_type = S.stream == MP2_STREAM_PS2 ? 2 : 1;
    if (S.scan.on) return scan_video(data, n, has_pts, pts);
    return add_video(data, n, has_pts, pts);
  }
  // Scans look for video stamps and pictures only; the audio stream is
  // chosen from the packets read in order from the start.
  if (S.scan.on) return;
  ++S.audio_packets;
  if (priv) return parse_private(data, n, has_pts, pts);
  int sync = MP2_findAudioSync(data, n);
  if (S.audio_id == 0) {
    uint32_t type, bps, rate, ch;
    if (sync < 0 || !MP2_parseAudioHeader(data + sync, &type, &bps, &rate, &ch)) {
      S.audio.empty();
      table_clear(&S.atimes);
      return ignore(id);
    }
    S.audio_id = id;
    S.info.audio_type = type;
    S.info.audio_bytes_per_sec = bps;
    S.info.sample_rate = rate;
    S.info.channels = ch;
  }
  if (!S.scan.on) add_audio(data, n, sync, has_pts, pts);
}

// Fills the sync window and finds the next start code the parser takes:
// false at the end of the stream (or of a bounded scan). Bytes skipped to
// reach it are traced with "* " (not in a scan, which starts anywhere).
bool MP2_syncStartCode() {
  for (bool skipped = false;;) {
    if (!src_need(4)) return false;
    if (S.stop_at >= 0 && src_pos() >= S.stop_at) return false;
    const uint8_t* b = S.buf + S.buf_off;
    // A sequence header counts only at the start: later it lies inside a
    // video packet whose start code was damaged, and taken for a packet it
    // would pass over the packs after it by the length its picture size gives.
    if (b[0] == 0 && b[1] == 0 && b[2] == 1 &&
        (b[3] == 0xBA || b[3] == 0xB9 || (b[3] >= 0xBD && b[3] <= 0xEF) || (S.parser == 1 && b[3] == 0xB3)))
      return true;
    // One byte at a time, traced once for the gap: stepping on by three
    // would pass over a start code that begins one or two bytes in, and
    // with it a whole packet.
    if (!skipped && S.parser == 2 && !S.scan.on) std::printf("* ");
    skipped = true;
    ++S.buf_off;
  }
}

int64_t MP2_getPackPosition() { return src_pos(); }

// The packet at the current start code (a system header or padding too).
void parse_one_packet() {
  uint32_t total = 6u + ((S.buf[S.buf_off + 4] << 8) | S.buf[S.buf_off + 5]);
  if (!src_need(total)) total = S.buf_len - S.buf_off;  // cut by the end of the file: what is there
  parse_packet(S.buf + S.buf_off, total);
  S.buf_off += total;
}

// The pack at the current start code: its header and its packets, up to the
// next pack header, the end code or bytes that are no start code (the next
// step's search passes over those). A packet found on its own (after such
// bytes) is parsed alone.
int MP2_parsePack() {
  const uint8_t code = S.buf[S.buf_off + 3];
  if (code == 0xB9) {
    S.buf_off += 4;
    return MP2_OK;
  }
  if (code != 0xBA) {
    if (!src_need(6)) return S.parser = 3, MP2_END;
    parse_one_packet();
    return MP2_OK;
  }
  S.pack_pos = MP2_getPackPosition();
  uint32_t len = 12;
  if (S.stream == MP2_STREAM_PS2) {
    if (!src_need(14)) return S.parser = 3, MP2_END;
    len = 14 + (S.buf[S.buf_off + 13] & 7);
  }
  if (!src_need(len)) return S.parser = 3, MP2_END;
  S.buf_off += len;
  while (src_need(6) && (S.stop_at < 0 || src_pos() < S.stop_at)) {
    const uint8_t* b = S.buf + S.buf_off;
    if (b[0] || b[1] || b[2] != 1 || b[3] < 0xBB) break;
    parse_one_packet();
  }
  return MP2_OK;
}

void reset_queues() {
  S.video.empty();
  S.audio.empty();
  table_clear(&S.vtimes);
  table_clear(&S.atimes);
  S.lpcm_carry = false;
  S.pictures_since_stamp = 0;
  S.last_video_pts = S.ref_pts;
  S.last_audio_pts = 0;
  S.last_audio_bytes = 0;
  S.audio_stamped = false;
  S.video_held = S.audio_held = held_stamp_t{};
  S.find = {};
}

void MP2_resetState() {
  S.parser = 1;
  S.stream = MP2_STREAM_UNKNOWN;
  S.info = MP2_streamInfo{};
  S.ignore_count = 0;
  S.audio_id = S.audio_sub = 0;
  S.video_packets = S.audio_packets = 0;
  S.have_sequence = false;
  S.frame_rate_code = 0;
  S.have_first = false;
  S.first_pts = S.ref_pts = 0;
  S.pictures_since_ref = 0;
  S.await_intra = false;
  S.video_stamps = 0;
  S.intra_ms = 0;
  S.intra_bytes = kDefaultIntraBytes;
  S.have_first_intra = false;
  S.factor = 0.99f;
  S.seek_error_ms = 0;
  S.scan = {};
  S.stop_at = -1;
  S.searched = 0;
  S.pack_pos = 0;
  reset_queues();
}

// Goes on parsing normally from pos with empty queues and time tables.
bool restart_at(int64_t pos) {
  const bool sought = src_reset(pos);
  if (S.stream != MP2_STREAM_UNKNOWN) S.parser = 2;
  S.scan = {};
  reset_queues();
  return sought;
}

// A scan from pos: packets parsed, nothing queued; false when the source
// could not be sought there.
bool scan_from(int64_t pos, bool want_first, bool want_intra) {
  const bool sought = restart_at(pos);
  S.scan.on = true;
  S.scan.want_first = want_first;
  S.scan.want_intra = want_intra;
  return sought;
}

// Demultiplexes in scan mode until the intra picture's stamp is known; false
// when the stream ends first.
bool scan_to_intra() {
  while (S.scan.found != 1) {
    if (MP2_demuxStep() != MP2_OK) return false;
  }
  return true;
}

// The last stamp of the stream: windows of 4 KiB further back until one holds
// one. Each window runs from its start to the start of the window after it (a
// packet begun before that completes), so the tail is parsed once. The last
// stamp is the first that turns up in the last window holding one, once a
// neighbouring stamp (in that window or the one before it) agrees with it
// (stamps_agree): a flipped bit in it would otherwise make a film of seconds
// claim hours. A stamp no neighbour agrees with is passed over, and the last
// stamp is then the later of the last two neighbours that agree.
bool last_stamp(uint64_t* pts) {
  constexpr size_t kKept = 64;
  int64_t limit = S.file_size;
  std::vector<uint64_t> later;  // the stamps after the current window, in order
  bool have_candidate = false, candidate_failed = false;
  uint64_t candidate = 0;
  for (int64_t back = kBackStep; back < S.file_size + kBackStep; back += kBackStep) {
    int64_t from = S.file_size > back ? S.file_size - back : 0;
    // A source that cannot be sought back has no last stamp to give.
    if (!scan_from(from, false, false)) return false;
    S.stop_at = limit;
    std::vector<uint64_t> here;
    S.scan_stamps = &here;
    while (told_position() < limit && MP2_demuxStep() == MP2_OK) {
    }
    S.scan_stamps = nullptr;
    S.stop_at = -1;
    const size_t own = here.size();
    here.insert(here.end(), later.begin(), later.end());
    if (have_candidate) {
      // The window before the candidate's: its last stamp is the one before.
      if (own > 0 && stamps_agree(here[own - 1], candidate)) {
        *pts = candidate;
        return true;
      }
      if (own > 0) {
        have_candidate = false;
        candidate_failed = true;
      }
    } else if (!candidate_failed && own > 0) {
      candidate = here[0];
      if (here.size() > 1 && stamps_agree(candidate, here[1])) {
        *pts = candidate;
        return true;
      }
      have_candidate = true;
    }
    if (candidate_failed) {
      for (size_t i = here.size(); i-- > 1;) {
        if (stamps_agree(here[i - 1], here[i])) {
          *pts = here[i];
          return true;
        }
      }
    }
    if (here.size() > kKept) here.resize(kKept);
    later = std::move(here);
    if (from == 0) break;
    limit = from;
  }
  return false;
}

// The average distance of intra pictures over the first ten of them.
void measure_intra_interval() {
  scan_from(0, false, true);
  uint64_t first = 0, last = 0;
  int count = 0;
  while (count < kIntraPictures && scan_to_intra()) {
    if (count == 0) {
      first = S.scan.intra_pts;
      S.have_first_intra = true;
      S.first_intra_pts = first;
      S.first_intra_pos = S.scan.intra_pack;
    }
    last = S.scan.intra_pts;
    ++count;
    S.scan.found = 0;
  }
  uint64_t span_ms = MP2_ptsToMs(MP2_ptsSub(last, first));
  if (count < 3 || span_ms == 0 || S.info.duration_ms == 0) {
    std::printf("\n\rAverage ivop interval in ms = oo\n\r");
    S.intra_ms = 0;
    S.intra_bytes = kDefaultIntraBytes;
    return;
  }
  S.intra_ms = static_cast<uint32_t>(span_ms / static_cast<uint64_t>(count - 1));
  uint64_t bytes = MP2_div64(MP2_mul64(static_cast<uint64_t>(S.file_size), S.intra_ms), S.info.duration_ms);
  S.intra_bytes = static_cast<uint32_t>(bytes > 0 && bytes < 0x7FFFFFFF ? bytes : kDefaultIntraBytes);
  std::printf("\n\rAverage intra-vop interval (ms) %u", S.intra_ms);
  std::printf("\n\rAverage intra-vop interval (bytes) %u", S.intra_bytes);
}

}  // namespace

unsigned MP2_frameRateCode() { return S.frame_rate_code; }
uint64_t MP2_searchedBytes() { return S.searched; }
uint32_t MP2_intraIntervalMs() { return S.intra_ms; }
uint32_t MP2_intraIntervalBytes() { return S.intra_bytes; }
const MP2_timeTable* MP2_timeTableOf(int audio) { return audio ? &S.atimes : &S.vtimes; }
void MP2_setQueuePositions(int audio, uint32_t read, uint32_t write) {
  queue_t& q = audio ? S.audio : S.video;
  q.rd = read;
  q.wr = write;
}

uint32_t MP2_ptsToMs(uint64_t pts) { return static_cast<uint32_t>((pts & kPtsMask) * 1000 / 90000); }
uint64_t MP2_msToPts(uint32_t ms) { return uint64_t{ms} * 90; }
uint64_t MP2_mul64(uint64_t a, uint64_t b) { return a * b; }
uint64_t MP2_div64(uint64_t a, uint64_t b) { return b ? a / b : 0; }
uint64_t MP2_add64(uint64_t a, uint64_t b) { return a + b; }
uint64_t MP2_ptsSub(uint64_t a, uint64_t b) { return (a - b) & kPtsMask; }

int MP2_findVideoStartCode(const uint8_t* buf, uint32_t len, int* intra) {
  *intra = 0;
  for (uint32_t i = 0; i + 6 <= len; ++i) {
    if (buf[i] || buf[i + 1] || buf[i + 2] != 1) continue;
    if (buf[i + 3] == 0x00) {
      *intra = ((buf[i + 5] >> 3) & 7) == 1;
      return static_cast<int>(i);
    }
    if (buf[i + 3] == 0xB3) {
      if (next_picture(buf, len, i + 4, intra) < 0) return -1;
      return static_cast<int>(i);
    }
  }
  return -1;
}

int MP2_checkVideoQueueWrap() {
  queue_t& q = S.video;
  if (!q.mem) return 0;
  if (!q.pivot && q.size - q.wr < q.reserve) {
    uint32_t vidQueRemoveIdx = q.rd;
    if (vidQueRemoveIdx > 2 * q.reserve - 1) {
      q.wrap();
      uint32_t vidQuePivotIdx = q.pivot_end;
      M2D_ASSERT(vidQuePivotIdx >= vidQueRemoveIdx);
      q.settle();
    } else {
      return 1;
    }
  }
  return q.pivot && q.rd - q.wr < q.reserve ? 1 : 0;
}

int MP2_checkAudioQueueWrap() {
  queue_t& q = S.audio;
  if (!q.mem) return 0;
  if (!q.pivot && q.size - q.wr < q.reserve) {
    uint32_t audQueRemoveIdx = q.rd;
    if (audQueRemoveIdx >= 2 * q.reserve) {
      std::printf("# ");
      q.wrap();
      uint32_t audQuePivotIdx = q.pivot_end;
      M2D_ASSERT(audQuePivotIdx >= audQueRemoveIdx);
      q.settle();
    } else {
      return 1;
    }
  }
  return q.pivot && q.rd - q.wr < q.reserve ? 1 : 0;
}

namespace {

// Once the video queue has wrapped: the picture cut by the old write position
// (with the sequence header up to 4 KiB before it) goes before the wrapped
// data at once, so that the pictures before it end at the pivot end and the
// cut one lies in one piece when the reader reaches it.
void move_cut_picture() {
  queue_t& q = S.video;
  if (!q.mem || !q.pivot || q.tail_looked) return;
  q.tail_looked = true;
  const uint8_t* m = q.mem;
  auto code_at = [&](uint32_t i, uint8_t code) { return !m[i] && !m[i + 1] && m[i + 2] == 1 && m[i + 3] == code; };
  if (q.pivot_end - q.rd < 4) return;
  uint32_t from = q.rd;
  for (uint32_t i = q.pivot_end - 4;; --i) {
    if (code_at(i, 0x00)) {
      from = i;
      const uint32_t floor = i - q.rd > kSeqSearch ? i - kSeqSearch : q.rd;
      for (uint32_t j = i; j-- > floor;)
        if (code_at(j, 0xB3)) {
          from = j;
          break;
        }
      break;
    }
    if (i == q.rd) break;
  }
  q.move_tail(from);
}

}  // namespace

int MP2_demuxStep() {
  if (S.parser == 3) return MP2_END;
  if (S.parser != 1 && S.parser != 2) return MP2_BAD_STATE;
  move_cut_picture();
  if (!S.scan.on) {
    if (MP2_checkVideoQueueWrap()) return MP2_VIDEO_FULL;
    if (MP2_checkAudioQueueWrap()) return MP2_AUDIO_FULL;
  }
  if (S.stream == MP2_STREAM_VIDEO) {
    if (!src_need(1)) return S.parser = 3, MP2_END;
    uint32_t n = S.buf_len - S.buf_off;
    if (n > kElementaryPiece) n = kElementaryPiece;
    if (!S.scan.on && S.video.mem) add_video(S.buf + S.buf_off, n, false, 0);
    S.buf_off += n;
    return MP2_OK;
  }
  // A transport stream (0x47 at the start of each 188-byte packet) carries
  // PES packets but no packs: it is not a stream of this kind.
  if (S.parser == 1 && src_pos() == 0 && src_need(1) && S.buf[S.buf_off] == 0x47) return S.parser = 3, MP2_END;
  if (!MP2_syncStartCode()) {
    if (S.stop_at < 0 || src_pos() < S.stop_at) S.parser = 3;
    return MP2_END;
  }
  if (S.parser == 1) {
    const uint8_t code = S.buf[S.buf_off + 3];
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
  return MP2_parsePack();
}

int MP2_getVideoQueueLevel(uint32_t* bytes) {
  *bytes = S.video.held();
  return S.video.size ? static_cast<int>(uint64_t{S.video.held()} * 100 / S.video.size) : 0;
}
int MP2_getAudioQueueLevel(uint32_t* bytes) {
  *bytes = S.audio.held();
  return S.audio.size ? static_cast<int>(uint64_t{S.audio.held()} * 100 / S.audio.size) : 0;
}

namespace {

// The first start code at or after the queue byte count from, before end,
// among the codes that begin a frame (sequence header, group of pictures,
// picture); -1 when none.
int64_t next_frame_start(uint64_t from, uint64_t end, bool picture_only) {
  const uint8_t* m = S.video.at_count(S.video.rd_count);
  const uint64_t base = S.video.rd_count;
  for (uint64_t c = from; c + 4 <= end; ++c) {
    ++S.searched;
    const uint8_t* p = m + (c - base);
    if (p[0] || p[1] || p[2] != 1) continue;
    uint8_t code = p[3];
    if (code == 0x00 || (!picture_only && (code == 0xB3 || code == 0xB8))) return static_cast<int64_t>(c);
  }
  return -1;
}

// The search of MP2_getVideoFrame from where the last call left it, over the
// bytes from the read position that lie in one piece: the first frame start
// (a sequence or group header before its picture, or the picture), its
// picture and the end of the frame, as queue byte counts (-1: not found yet).
// A whole picture ends at the next picture start code, so the headers of the
// next sequence or group ride at the end of the picture before them; else the
// frame ends at the next frame start of any kind. Every byte is looked at
// once however many packets the frame arrives in.
void find_frame(bool whole, int64_t* start, int64_t* pic, int64_t* end) {
  auto& f = S.find;
  const uint64_t rd = S.video.rd_count, stop = rd + S.video.contiguous();
  if (f.rd_count != rd || f.next < rd || f.next > stop) {
    f.rd_count = rd;
    f.start = f.pic = -1;
    f.next = rd;
  }
  // The first byte a failed search has not looked at: a start code needs four bytes.
  auto searched_to = [&](uint64_t from) { return stop >= 3 && stop - 3 > from ? stop - 3 : from; };
  *end = -1;
  if (f.start < 0) {
    int64_t i = next_frame_start(f.next, stop, false);
    if (i < 0) {
      f.next = searched_to(f.next);
    } else {
      f.start = i;
      f.next = static_cast<uint64_t>(i);
    }
  }
  if (f.start >= 0 && f.pic < 0) {
    int64_t i = next_frame_start(f.next, stop, true);
    if (i < 0) {
      f.next = searched_to(f.next);
    } else {
      f.pic = i;
      f.next = static_cast<uint64_t>(i) + 4;
    }
  }
  if (f.pic >= 0) {
    int64_t i = next_frame_start(f.next, stop, whole);
    if (i < 0) {
      f.next = searched_to(f.next);
    } else {
      *end = i;
    }
  }
  *start = f.start;
  *pic = f.pic;
}

// Drops the bytes before the queue byte count c.
void drop_video_to(uint64_t c) {
  if (c <= S.video.rd_count) return;
  uint64_t n = c - S.video.rd_count;
  S.video.consume(static_cast<uint32_t>(n));
}

}  // namespace

void MP2_consumeVideo(uint32_t size) { S.video.consume(size); }

int MP2_getVideoFrame(uint8_t** address, uint32_t* size, uint32_t* decode_ms, uint32_t* display_ms, int whole,
                      int consume, int* intra) {
  *intra = 0;
  *size = 0;
  if (!S.video.mem) return MP2_END;
  // Fill until the queue holds a whole picture's worth, a new stamp arrives
  // or the stream ends.
  const uint32_t stamps = S.video_stamps;
  int r = MP2_OK;
  while (S.video.held() < kVideoEnough && S.parser != 3 && S.video_stamps == stamps) {
    r = MP2_demuxStep();
    if (r != MP2_OK) break;
  }
  for (int guard = 0; guard < 1000000; ++guard) {
    int64_t start = -1, pic = -1, end = -1;
    find_frame(whole != 0, &start, &pic, &end);
    const bool ended = S.parser == 3;
    const uint64_t rd = S.video.rd_count, stop = rd + S.video.contiguous();
    const uint64_t from = start >= 0 ? static_cast<uint64_t>(start) : rd;
    if (pic >= 0 && end < 0 && ended && !S.video.pivot) end = static_cast<int64_t>(stop);  // the last picture
    // The old part of a wrapped queue ends where the cut picture was moved from.
    if (pic >= 0 && end < 0 && S.video.pivot && S.video.tail_moved) end = static_cast<int64_t>(stop);
    if (pic >= 0 && end >= 0 && static_cast<uint64_t>(end) - from <= kVideoEnough) {
      drop_video_to(from);
      uint64_t pts = 0, at = 0;
      const uint64_t expected = (S.last_video_pts + (S.pictures_since_stamp + 1) * frame_ticks()) & kPtsMask;
      if (table_take(&S.vtimes, static_cast<uint64_t>(pic), &pts, &at) && stamp_holds(&S.video_held, pts, expected)) {
        S.last_video_pts = pts;
        S.pictures_since_stamp = 0;
      } else {
        ++S.pictures_since_stamp;
      }
      const bool is_intra = ((S.video.at_count(static_cast<uint64_t>(pic))[5] >> 3) & 7) == 1;
      if (S.await_intra && !is_intra) {
        // After a seek the pictures of the pack before its intra picture
        // are passed over: they predict from pictures the decoder never got,
        // and shown they would be broken blocks, and the time reached would
        // not be the intra picture's. Passed over only up to the sequence or
        // group header that ends it:
        // those headers belong to the intra picture after it.
        const int64_t headers = next_frame_start(static_cast<uint64_t>(pic) + 4, static_cast<uint64_t>(end), false);
        drop_video_to(static_cast<uint64_t>(headers >= 0 ? headers : end));
        continue;
      }
      S.await_intra = false;
      const double f = frame_rate();
      uint32_t dec = MP2_ptsToMs(S.last_video_pts) + static_cast<uint32_t>(S.pictures_since_stamp * 1000.0 / f);
      uint32_t disp;
      if (S.stream == MP2_STREAM_PS2 || S.stream == MP2_STREAM_VIDEO) {
        disp = S.info.pulldown ? MP2_ptsToMs(S.ref_pts) + static_cast<uint32_t>(S.pictures_since_ref * 41.708333)
                               : dec;
      } else {
        disp = MP2_ptsToMs(S.ref_pts) + static_cast<uint32_t>(S.pictures_since_ref * 1000.0 / f);
      }
      ++S.pictures_since_ref;
      M2D_ASSERT(S.video.rd_count == from);
      uint8_t* ptr = S.video.at_count(from);
      M2D_ASSERT(S.video.rd + (static_cast<uint64_t>(end) - from) <= S.video.size);
      *address = ptr;
      M2D_ASSERT_TEXT(reinterpret_cast<uintptr_t>(*address) != 0, "(UINT8 *)(*videoAddress) != ((void *)0)");
      M2D_ASSERT_TEXT(valid_address(*address), "(UINT8 *)(*videoAddress) != (UINT8 *)((void *)0) - 1");
      *size = static_cast<uint32_t>(static_cast<uint64_t>(end) - from);
      *decode_ms = dec;
      *display_ms = disp;
      *intra = is_intra;
      if (consume) MP2_consumeVideo(*size);
      return MP2_OK;
    }
    if (S.video.pivot && stop - from < kVideoEnough) {
      // The picture is cut by the queue's end: its first part goes before the
      // wrapped data.
      drop_video_to(from);
      if (!S.video.pivot_move()) drop_video_to(stop);
      continue;
    }
    if (stop - from >= kVideoEnough || (pic >= 0 && end >= 0)) {
      // No picture boundary within a picture's greatest length: dropped up to
      // where the search stands (the next frame start, if found).
      drop_video_to(end >= 0 ? static_cast<uint64_t>(end) : stop >= 3 ? stop - 3 : stop);
      continue;
    }
    if (ended) {
      drop_video_to(stop);
      if (S.video.held() > 0) continue;
      return MP2_END;
    }
    r = MP2_demuxStep();
    // The sound queue is full and no picture is found yet: "not now". Taken
    // as the end, a caller would stop the pictures while the film goes on.
    if (r == MP2_AUDIO_FULL) return MP2_BUSY;
    if (r == MP2_VIDEO_FULL) {
      // Full with no picture found: what was searched goes.
      drop_video_to(stop >= 3 ? stop - 3 : stop);
    }
    if (r == MP2_BAD_STATE) return MP2_END;
  }
  return MP2_BUSY;
}

int MP2_getAudioFrame(uint8_t* dst, uint32_t* length, uint32_t* time_ms) {
  uint32_t want = *length;
  *length = 0;
  if (!S.audio.mem) return MP2_END;
  while (S.audio.held() < kAudioEnough && S.parser != 3) {
    if (MP2_demuxStep() != MP2_OK) break;
  }
  queue_t& q = S.audio;
  // Nothing held while the stream goes on (the picture queue is full): "not
  // now", not the end, which would cut off the rest of the sound.
  if (q.held() == 0) return S.parser == 3 ? MP2_END : MP2_BUSY;
  const uint64_t here = q.rd_count;
  // The stamp that applies here, and the next one as the end of this piece.
  uint64_t pts = 0, at = 0;
  // Before the first audio stamp since the queues were emptied, the sound is
  // expected at the pictures' reference.
  const uint32_t rate = S.info.audio_bytes_per_sec ? S.info.audio_bytes_per_sec : 1;
  const uint64_t expected =
      S.audio_stamped ? (S.last_audio_pts + (here - S.last_audio_bytes) * 90000 / rate) & kPtsMask : S.ref_pts;
  if (table_take(&S.atimes, here, &pts, &at) && stamp_holds(&S.audio_held, pts, expected)) {
    S.last_audio_pts = pts;
    S.last_audio_bytes = at;
    S.audio_stamped = true;
  }
  if (want > kAudioEnough) want = kAudioEnough;
  uint32_t n = q.held() < want ? q.held() : want;
  const MP2_timeTable::entry_t* next = table_front(&S.atimes);
  if (next && next->bytes > here && next->bytes - here < n) n = static_cast<uint32_t>(next->bytes - here);
  if (n > q.contiguous()) {
    std::printf("+ ");
    q.pivot_move();
    if (n > q.contiguous()) n = q.contiguous();
  }
  uint8_t* ptr = q.mem + q.rd;
  M2D_ASSERT_TEXT(reinterpret_cast<uintptr_t>(ptr) != 0, "ptr != ((void *)0)");
  M2D_ASSERT_TEXT(valid_address(ptr), "ptr != (UINT8 *)((void *)0) - 1");
  std::memcpy(dst, ptr, n);
  q.consume(n);
  uint32_t bps = S.info.audio_bytes_per_sec ? S.info.audio_bytes_per_sec : 1;
  uint64_t since = here - S.last_audio_bytes;
  *time_ms = MP2_ptsToMs(S.last_audio_pts) + static_cast<uint32_t>(since * 1000 / bps);
  *length = n;
  return MP2_OK;
}

int MP2_open(uint8_t* work, uint8_t* video_queue, uint32_t video_size, uint32_t prefill, uint8_t* audio_queue,
             uint32_t audio_size, MP2_readFn read, MP2_seekFn seek, MP2_tellFn tell, MP2_levelFn level,
             MP2_streamInfo* info, int64_t file_size) {
  (void)level;
  if (!work || !read || !seek || !tell || !info) return MP2_MISSING;
  S.read = read;
  S.seek = seek;
  S.tell = tell;
  S.file_size = file_size;
  S.buf = work;
  // A queue too small for its reserve and one more picture is not used.
  S.video = queue_t{};
  S.audio = queue_t{};
  S.video.times = &S.vtimes;
  S.audio.times = &S.atimes;
  if (video_queue && video_size >= 3 * MP2_VIDEO_RESERVE) {
    S.video.mem = video_queue;
    S.video.size = video_size;
    S.video.reserve = MP2_VIDEO_RESERVE;
  }
  if (audio_queue && audio_size >= 3 * MP2_AUDIO_RESERVE) {
    S.audio.mem = audio_queue;
    S.audio.size = audio_size;
    S.audio.reserve = MP2_AUDIO_RESERVE;
  }
  MP2_resetState();
  src_reset(0);
  MP2_demuxStep();
  // A file of no kind known here is refused: opened, it would pass for a film
  // with neither pictures nor sound.
  if (S.stream == MP2_STREAM_UNKNOWN) return MP2_END;
  if (S.stream == MP2_STREAM_PS2) {
    for (int i = 0; i < 5 && S.video_stamps == 0; ++i)
      if (MP2_demuxStep() != MP2_OK) break;
    // The repeat-first-field bit in the coding extensions of the first four
    // pictures marks film material.
    queue_t& q = S.video;
    const uint8_t* m = q.mem;
    int seen = 0;
    for (uint32_t i = q.rd; m && i + 8 <= q.rd + q.contiguous() && seen < 4; ++i) {
      if (m[i] || m[i + 1] || m[i + 2] != 1 || m[i + 3] != 0xB5 || (m[i + 4] >> 4) != 8) continue;
      ++seen;
      if (m[i + 7] & 0x02) S.info.pulldown = 1;
    }
  }
  // The first stamp.
  scan_from(0, true, false);
  while (!S.have_first && MP2_demuxStep() == MP2_OK) {
  }
  uint64_t last = 0;
  if (S.have_first && S.file_size > 0 && S.stream != MP2_STREAM_VIDEO && last_stamp(&last)) {
    S.info.duration_ms = MP2_ptsToMs(MP2_ptsSub(last, S.first_pts));
    std::printf("\n\rDuration of mpeg file (ms) %u", S.info.duration_ms);
    uint64_t kbps = MP2_div64(MP2_mul64(static_cast<uint64_t>(S.file_size), 8), S.info.duration_ms);
    std::printf("\n\rAverage bitrate of mpeg file (kbps) %llu", static_cast<unsigned long long>(kbps));
  }
  if (S.info.duration_ms > 0 && S.video.mem) {
    measure_intra_interval();
  } else {
    std::printf("\n\rAverage ivop interval in ms = oo\n\r");
  }
  if (S.stream == MP2_STREAM_PS1 && S.info.video_type) S.info.video_type = 1;
  // From the start with empty queues: the first stamp is the reference of
  // the display times.
  S.ref_pts = S.first_pts;
  S.pictures_since_ref = 0;
  restart_at(0);
  std::printf("\n\n\rPrefilling buffers..\n\r");
  while (MP2_demuxStep() == MP2_OK && S.video.held() <= prefill) {
  }
  uint32_t bytes = 0;
  std::printf("\n\rVideo queue pre-loaded (): %d%%", MP2_getVideoQueueLevel(&bytes));
  std::printf("\n\rAudio queue pre-loaded (): %d%%\n", MP2_getAudioQueueLevel(&bytes));
  std::fflush(stdout);
  *info = S.info;
  return MP2_OK;
}

int MP2_seek(uint32_t* ms) {
  if ((S.stream != MP2_STREAM_PS1 && S.stream != MP2_STREAM_PS2) || S.file_size <= 0) return 2;
  const uint32_t t = *ms;
  const uint32_t duration = S.info.duration_ms;
  if (duration == 0 || t >= duration) return 1;
  const uint64_t target = (S.first_pts + MP2_msToPts(t)) & kPtsMask;
  // The error of the last seek, beyond one intra interval, corrects the estimate.
  int64_t err = S.seek_error_ms;
  const int64_t ivl = S.intra_ms;
  err = err > ivl ? err - ivl : err < -ivl ? err + ivl : 0;
  S.factor += static_cast<float>(static_cast<double>(err) / duration);
  if (S.factor < 0.0f) S.factor = 1.0f;
  const uint64_t size = static_cast<uint64_t>(S.file_size);
  const uint64_t step = S.intra_bytes ? S.intra_bytes : kDefaultIntraBytes;
  double guess = static_cast<double>(t) * static_cast<double>(size) / duration * S.factor;
  uint64_t est = guess <= 0.0 ? 0 : guess >= static_cast<double>(size) ? size : static_cast<uint64_t>(guess);
  est -= est % step;
  int64_t pos = static_cast<int64_t>(est > step / 8 ? est - step / 8 : 0);

  bool found = false;
  uint64_t pts = 0;
  int64_t pack = pos;
  for (;;) {
    scan_from(pos, false, true);
    if (!scan_to_intra()) {
      // The end without an intra picture: the search stops with the last
      // stamp seen, playing on from where it began.
      pts = S.scan.have_stamp ? S.scan.stamp : target;
      pack = S.scan.found == 2 ? S.scan.intra_pack : pos;
      break;
    }
    pts = S.scan.intra_pts;
    pack = S.scan.intra_pack;
    if (!S.scan.derived) {
      found = true;
      break;
    }
    if (MP2_ptsSub(pts, S.first_pts) > MP2_ptsSub(target, S.first_pts)) break;
    // Before the target with no stamp of its own: the next intra picture.
    int64_t next = pack + static_cast<int64_t>(step / 2);
    if (next >= S.file_size || next <= pos) break;  // the end, or no step forward
    pos = next;
  }
  if (found) {
    S.seek_error_ms = static_cast<int64_t>(t) - static_cast<int64_t>(MP2_ptsToMs(MP2_ptsSub(pts, S.first_pts)));
    if (S.seek_error_ms < -static_cast<int64_t>(duration) || S.seek_error_ms > duration) S.seek_error_ms = 0;
    // The byte distance of intra pictures, from the first one to this one.
    if (S.have_first_intra && S.intra_ms > 0 && pack > S.first_intra_pos) {
      uint64_t n = MP2_ptsToMs(MP2_ptsSub(pts, S.first_intra_pts)) / S.intra_ms;
      if (n >= 1) {
        uint64_t per = static_cast<uint64_t>(pack - S.first_intra_pos) / n;
        uint64_t avg = (uint64_t{S.intra_bytes} + per) / 2;
        if (avg > 0 && avg < 0x7FFFFFFF) S.intra_bytes = static_cast<uint32_t>(avg);
      }
    }
  }
  // A stamp outside the stream's own span is a damaged one: the picture
  // then stands at the target (the display times count from it).
  if (MP2_ptsSub(pts, S.first_pts) > MP2_msToPts(duration)) {
    pts = target;
    found = false;
  }
  const bool intra_found = found || S.scan.found != 0;
  S.ref_pts = pts;
  S.pictures_since_ref = 0;
  restart_at(pack);
  S.await_intra = intra_found;
  *ms = MP2_ptsToMs(pts);
  return 0;
}
