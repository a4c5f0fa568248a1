// The broadcast stream reader: live DMB television and DMB recordings through
// the transport-stream demultiplexer, live DAB radio as Layer II frames with
// their programme-associated data.
#include "broadcast/ts/ts_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "broadcast/pad/pad.hpp"
#include "broadcast/ts/dmb_info.hpp"
#include "broadcast/ts/ts_demux.hpp"
#include "core/charset.hpp"
#include "core/hdd.hpp"
#include "core/journal.hpp"
#include "core/result.hpp"
#include "media/info/mpa_info.hpp"
#include "media/readers/readers.hpp"
#include "screen/ui_text.hpp"

stream_reader_t dmb_reader = {{17, 72, 0, 0, 0, 0, 0, 0}, ts_reader_open, ts_reader_read, ts_reader_seek,
                              ts_reader_close, nullptr};

namespace {

constexpr int kLiveWaits = 21;
constexpr uint32_t kTsShortageLimit = 400;
constexpr uint32_t kDabShortageLimit = 100;
constexpr int kAttempts = 31;
constexpr int64_t kAttemptStep = 65536;
constexpr int64_t kBytesPerSecond = 59126;
constexpr int64_t kSeekTail = 118252;
constexpr int kMuteFrames = 7;

struct reader_t {
  ts_demux_t* ctx = nullptr;
  int handle = -1;
  bool live = false;
  uint8_t type = 0;
  uint8_t capacity = 0;
  ts_program_t programs[32] = {};
  ts_track_info_t track = {};
  bool first_audio = true, first_video = true;
  bool have_base = false;
  // The base: the first stamped unit's stamp in ms, and its clock (ticks per
  // second, bits).
  uint32_t base_ms = 0;
  uint32_t base_res = 90000;
  uint8_t base_bits = 33;
  uint32_t last_audio = 0, last_video = 0;
  // Recordings: the first stamp of the file (90 kHz, -1 none) as the
  // duration scan found it; a stamp far from the last time of its stream,
  // held back until the next one of that stream agrees with it.
  int64_t scan_first = -1;
  bool jump_held[2] = {false, false};
  int64_t jump_ms[2] = {0, 0};
  int32_t body_len = 0;
  ts_dab_header_t* header = nullptr;
  bool first_read = true;
  // A live frame whose body had not all come when it was read: its header
  // (the header word) is put back by the next read, which takes the body.
  bool header_held = false;
  bool held_resync = false;
  // A live header search that ran out of data: the 3 bytes it stands on, so
  // that the next read goes on from them (no byte of the stream is lost).
  bool hunt_held = false;
  uint8_t hunt_bytes[3] = {};
  uint32_t shortage = 0;
  int level = 0;
  int mute = 0;
  uint8_t last_label[130] = {};
  int last_label_len = 0;
};

reader_t R;
pad_context_t g_pad;
// Requests of the main thread: bit 0 label, bit 1 slides set; bits 8/9 their on/off values.
std::atomic<uint32_t> g_pad_request{0};
ts_screen_hooks_t g_screen;

bool aborted() { return engine_shared.abort.load() != 0; }

void show_bars() {
  if (!g_screen.signal_bars) return;
  ui_lock();
  g_screen.signal_bars(5 - R.level / 2);
  ui_unlock();
}

void level_up(int n) {
  R.level = R.level + n > 10 ? 10 : R.level + n;
  show_bars();
}

void level_down() {
  if (R.level > 0) --R.level;
  show_bars();
}

// Copies n bytes out of the ring; the ring holds at least n.
void ring_take(uint8_t* dst, uint32_t n) {
  uint32_t rd = engine_ring.rd.load();
  uint32_t first = RING_SIZE - rd < n ? RING_SIZE - rd : n;
  std::memcpy(dst, engine_ring.data + rd, first);
  if (n > first) std::memcpy(dst + first, engine_ring.data, n - first);
  engine_ring.rd = (rd + n) % RING_SIZE;
  engine_ring.avail -= n;
}

int fill(uint8_t* buf, uint32_t len) {
  if (engine_ring.data && engine_ring.avail.load() >= len) {
    // Data in hand ends a shortage as a wait that ends with data does.
    // Counted only by waits, the shortage of a tuner whose blocks come
    // while the reader is between reads (every wait fruitless, every next
    // read finding its bytes at once) would add up to a lost signal after a
    // handful of frames while the stream flows on whole.
    if (R.live) R.shortage = 0;
    ring_take(buf, len);
    return 0;
  }
  if (!R.live) {
    uint32_t have = engine_ring.data ? engine_ring.avail.load() : 0;
    if (have) ring_take(buf, have);
    engine_ring.avail = 0;
    engine_ring.rd = 0;
    engine_ring.wr = 0;
    if (R.handle < 0) return TS_ERR_READ;
    int64_t got = hdd_read(R.handle, buf + have, len - have);
    return got == static_cast<int64_t>(len - have) ? 0 : TS_ERR_READ;
  }
  for (int i = 0; i < kLiveWaits; ++i) {
    if (aborted()) return -1;
    sleep_sec_usec(0, 1000);
    if (engine_ring.data && engine_ring.avail.load() >= len) {
      R.shortage = 0;
      ring_take(buf, len);
      return 0;
    }
    ++R.shortage;
  }
  return -1;
}

int seek_cb(ts_demux_t*, uint64_t offset) {
  if (R.live) return 0;
  return ts_reader_file_seek(static_cast<int64_t>(offset), SEEK_SET) == static_cast<int64_t>(offset) ? 0 : TS_ERR_READ;
}

void apply_pad_requests() {
  uint32_t req = g_pad_request.exchange(0);
  if (req & 1) pad_dls_enable(&g_pad, (req >> 8) & 1);
  if (req & 2) pad_mot_enable(&g_pad, (req >> 9) & 1);
}

}  // namespace

// Maps the selected program onto the engine's decoder settings; 1, or -1.
int ts_reader_select_program(media_object_t* mo, uint16_t pmt_pid) {
  if (ts_select_program(R.ctx, 2, pmt_pid, &R.track) != 0) return -1;
  int akind, aformat;
  switch (R.track.audio_coding) {
    case 0: akind = AKIND_NONE; aformat = 0; break;
    case 1: case 2: akind = AKIND_MPA; aformat = FORMAT_MP3; break;
    case 3: case 4: case 5: akind = AKIND_BCAST_A; aformat = mo->audio_format; break;
    case 6: akind = AKIND_BCAST_B; aformat = FORMAT_BSAC; break;
    default: akind = AKIND_UNDECODED; aformat = 0; break;
  }
  // Sound whose rate nothing told (no configuration, no readable frame
  // header) cannot be set up: the program counts as one without sound.
  if (akind != AKIND_NONE && akind != AKIND_UNDECODED && R.track.sample_rate == 0) {
    akind = AKIND_UNDECODED;
    aformat = 0;
  }
  engine_audio_fmt.kind = akind;
  mo->audio_format = aformat;
  if (akind != AKIND_NONE && akind != AKIND_UNDECODED) {
    engine_audio_fmt.channels = R.track.channels;
    engine_audio_fmt.sample_rate = static_cast<int32_t>(R.track.sample_rate);
    engine_audio_fmt.bytes_per_sec = static_cast<int32_t>(R.track.sample_rate * 4);
  }
  int vkind, vformat;
  switch (R.track.video_coding) {
    case 0: vkind = VKIND_NONE; vformat = 0; break;
    case 1: vkind = VKIND_MPEG2; vformat = FORMAT_MPEG1; break;
    case 2: vkind = VKIND_MPEG2B; vformat = FORMAT_MPEG2; break;
    case 3: vkind = VKIND_MPEG4; vformat = FORMAT_MPEG4; break;
    case 4: vkind = VKIND_H264; vformat = FORMAT_H264; break;
    default: vkind = VKIND_NONE; vformat = 0; break;
  }
  engine_video_cfg.kind = vkind;
  mo->video_format = vformat;
  engine_video_cfg.width = static_cast<int32_t>(R.track.width);
  engine_video_cfg.height = static_cast<int32_t>(R.track.height);
  return 1;
}

namespace {

void common_tail(media_object_t* mo) {
  mo->bit_rate = engine_audio_fmt.bytes_per_sec * 8;
  mo->sample_rate = engine_audio_fmt.sample_rate;
  mo->channels = engine_audio_fmt.channels;
  mo->audio_track = 0;
  bool audio = engine_audio_fmt.kind != AKIND_NONE && engine_audio_fmt.kind != AKIND_UNDECODED;
  mo->audio_track_count = audio ? 1 : 0;
}

// Shortage handling at open: -600 beyond the limit, else the bars drop; 0 to go on.
int open_shortage(uint32_t limit) {
  if (R.shortage == 0) return 0;
  if (R.shortage > limit) return -600;
  level_up(1);
  return 0;
}

int open_ts(media_object_t* mo) {
  if (!R.live) {
    R.handle = hdd_open(mo->path, O_RDONLY, 0);
    if (R.handle < 0) return reader_open_failure();
    mo->handle = R.handle;
    ts_info_scan(mo, &R.scan_first);
    hdd_lseek(R.handle, 0, SEEK_SET);
  }
  const uint32_t ctx_size = ts_context_size();
  R.ctx = reinterpret_cast<ts_demux_t*>(new (std::nothrow) uint8_t[ctx_size]);
  if (!R.ctx) return -1;
  int64_t start = 0;
  int attempts = 0;
  // Live, the search goes on until a program with pictures and sound comes,
  // the abort flag is set (a retune, a stop) or the data runs short.
  for (;;) {
    if (!R.live) {
      ts_reader_file_seek(start, SEEK_SET);
      if (attempts >= kAttempts) return -1;
      ++attempts;
    }
    if (aborted()) return -1;
    if (int r = open_shortage(kTsShortageLimit)) return r;
    R.capacity = 32;
    std::memset(R.programs, 0, sizeof R.programs);
    R.track = ts_track_info_t{};
    std::memset(R.ctx, 0, ctx_size);
    if (!R.live) {
      // the search goes on behind the two bytes read after a sync byte
      uint8_t b[3];
      bool found = false;
      while (!found) {
        if (hdd_read(R.handle, b, 1) != 1) return -1;
        if (b[0] != 0x47) continue;
        if (hdd_read(R.handle, b + 1, 2) != 2) return -1;
        if (((b[1] & 0x1F) << 8 | b[2]) == 0) {
          found = true;
          hdd_lseek(R.handle, -3, SEEK_CUR);
        }
      }
    }
    // A program needs both pictures and sound: one without either (a DMB
    // radio service, sound alone) is passed over like a program that cannot
    // be selected. An empty program list has no first program to select.
    if (ts_open(R.ctx, ctx_size, ts_reader_fill, ts_reader_seek_cb, &R.capacity, R.programs, 1) != 0 || R.capacity == 0 ||
        ts_reader_select_program(mo, R.programs[0].pmt_pid) < 0 || engine_video_cfg.kind == VKIND_NONE ||
        engine_audio_fmt.kind == AKIND_NONE || engine_audio_fmt.kind == AKIND_UNDECODED) {
      start += kAttemptStep;
      continue;
    }
    break;
  }
  engine_video_cfg.seekable = R.live ? 0 : 1;
  engine_video_cfg.width = 320;
  engine_video_cfg.height = 240;
  mo->width = 320;
  mo->height = 240;
  common_tail(mo);
  return 0;
}

bool usable_header(uint32_t w) {
  unsigned rate = (w >> 12) & 15u;
  return (w >> 17) == (0xFFFCu >> 1) && rate != 0 && rate != 15;
}

// Takes a usable Layer II header into b[0..3], sliding byte by byte.
// 0 found; -1 a byte could not be had, or the abort flag is set after a slide.
// A search that ran out of data leaves b[0..2] and `*pending` set: the next
// call with the same bytes goes on with the byte still to come.
int hunt_header(uint8_t* b, bool* slid, bool* pending) {
  for (;;) {
    if (*pending) {
      if (fill(b + 3, 1) != 0) return -1;
      *pending = false;
      *slid = true;
    }
    if (usable_header(static_cast<uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]))) return 0;
    std::memmove(b, b + 1, 3);
    *pending = true;
    if (aborted()) return -1;
  }
}

void take_header(uint32_t word) {
  uint8_t b[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                  static_cast<uint8_t>(word)};
  mpa_frame_header(b, &R.header->fields);
  R.header->header_word = word;
  engine_audio_fmt.sample_rate = R.header->fields.sample_rate;
  engine_audio_fmt.bytes_per_sec = R.header->fields.sample_rate * 4;
  engine_audio_fmt.channels = R.header->fields.channel_mode == 1 ? 1 : 2;
  R.body_len = static_cast<int32_t>(R.header->fields.frame_length);
  pad_set_frame_info(&g_pad, static_cast<uint32_t>(R.body_len), static_cast<uint32_t>(R.header->fields.bit_rate),
                     static_cast<uint8_t>((word >> 6) & 3u));
}

int open_dab(media_object_t* mo) {
  R.header = new (std::nothrow) ts_dab_header_t{};
  if (!R.header) return -1;
  mo->priv = R.header;
  mo->priv_size = sizeof(ts_dab_header_t);
  pad_init(&g_pad, ts_reader_label_cb, ts_reader_slide_cb);
  g_pad_request = 0;
  uint8_t b[4];
  for (;;) {
    if (aborted()) return -1;
    if (int r = open_shortage(kDabShortageLimit)) return r;
    if (fill(b, 4) == 0) break;
  }
  bool slid = false, pending = false;
  while (hunt_header(b, &slid, &pending) != 0) {
    if (aborted()) return 3;
    if (R.shortage > kDabShortageLimit) return -600;
  }
  take_header(static_cast<uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]));
  engine_audio_fmt.kind = AKIND_MPA_A;
  mo->audio_format = FORMAT_MPA12;
  engine_video_cfg.kind = VKIND_NONE;
  if (g_screen.bitrate) g_screen.bitrate(R.header->fields.bit_rate);
  common_tail(mo);
  return 0;
}

// A failed fill while reading: 3 abort, -2 signal lost, else 1 (call again).
int read_shortage(uint32_t limit) {
  if (aborted()) return 3;
  if (R.shortage > limit) return -2;
  level_up(1);
  return 1;
}

int read_dab(dec_buffer_t* buf, int* kind) {
  apply_pad_requests();
  uint8_t* data = dec_buffer_data(buf);
  uint32_t room = buf->length;
  buf->length = 0;
  if (!data || room < 4 || !R.header) return 3;
  bool resync = false, held_resync = false;
  if (R.first_read || R.header_held) {
    if (R.first_read) R.last_audio = 0;
    R.first_read = false;
    held_resync = R.held_resync;
    R.header_held = false;
    R.held_resync = false;
    for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(R.header->header_word >> (24 - 8 * i));
  } else if (R.hunt_held) {
    std::memcpy(data, R.hunt_bytes, 3);
    resync = true;
  } else if (fill(data, 4) != 0) {
    return read_shortage(kDabShortageLimit);
  }
  bool pending = R.hunt_held;
  R.hunt_held = false;
  // One wait for data per read: a search that runs dry ends this read, and
  // the next one goes on where it stopped.
  if (hunt_header(data, &resync, &pending) != 0) {
    int r = read_shortage(kDabShortageLimit);
    if (r == 1) {
      std::memcpy(R.hunt_bytes, data, 3);
      R.hunt_held = true;
    }
    return r;
  }
  resync = resync || held_resync;
  if (resync)
    level_up(2);
  else
    level_down();
  uint32_t word = static_cast<uint32_t>(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3]);
  if (word != R.header->header_word) take_header(word);
  uint32_t body = static_cast<uint32_t>(R.body_len);
  if (body + 4 > room) {
    // a frame larger than the buffer: its bytes are passed over, the frame dropped
    uint8_t sink[256];
    while (body > 0) {
      uint32_t n = body < sizeof sink ? body : static_cast<uint32_t>(sizeof sink);
      if (fill(sink, n) != 0) return read_shortage(kDabShortageLimit);
      body -= n;
    }
    return -1;
  }
  if (fill(data + 4, body) != 0) {
    // Live, the reader is often ahead of the tuner: the body comes with a
    // later block. Dropping the header here would lose this frame and make
    // the next read hunt through its body for the next one (a resync and a
    // codec restart for every frame that came in two blocks).
    int r = read_shortage(kDabShortageLimit);
    if (r == 1) {
      R.header_held = true;
      R.held_resync = resync;
    }
    return r;
  }
  buf->length = body + 4;
  buf->time_ms = static_cast<int32_t>(R.last_audio);
  buf->sec = static_cast<int32_t>(R.last_audio / 1000);
  R.last_audio += 24;
  *kind = READER_KIND_AUDIO;
  // programme-associated data
  g_pad.frame = data;
  bool withhold = mp2_parse_header(word, &g_pad) != 1;
  if (!withhold && g_pad.frame_length > body + 4) withhold = true;  // the frame must hold its PAD
  if (!withhold && mp2_check_frame(&g_pad) < 0) {
    R.mute = kMuteFrames;
    withhold = true;
  } else if (!withhold && R.mute > 0) {
    --R.mute;
    withhold = true;
  }
  if (withhold) {
    *kind = READER_KIND_NONE;
    buf->length = 0;
    return 1;
  }
  xpad_desc_t x;
  if (pad_extract(&g_pad, &x) == 1) pad_dispatch(&g_pad, &x, &g_pad.dls);
  return resync ? -3 : 1;
}

constexpr int64_t kAgreeMs = 2000;

// The clock of a unit's stamp, as the demultiplexer reads it: an SL stamp of
// the stream's SL configuration, else a 33-bit PES stamp at 90 kHz.
struct stamp_clock_t {
  uint32_t res;
  uint8_t bits;
};
stamp_clock_t clock_of(int stream) {
  const uint8_t idx = stream == 0 ? R.ctx->audio_idx : R.ctx->video_idx;
  if (idx >= TS_MAX_ES) return {90000, 33};
  const ts_es_t& r = R.ctx->es[idx];
  if (R.ctx->time_mode != 1 || r.pes_id != 0xFA) return {90000, 33};
  const uint8_t bits = r.sl.ts_length ? (r.sl.ts_length > 63 ? 63 : r.sl.ts_length) : 33;
  return {r.sl.ts_resolution ? r.sl.ts_resolution : 90000u, bits};
}

// Milliseconds from the base to a stamp (in ms) of the base's clock, negative
// before it, modulo the clock's wrap in ms (2^bits ticks, or the 2^32 ms of the
// stamp's own width when that comes first): within a millisecond across a wrap.
int64_t since_base_ms(uint32_t ms) {
  const double wrap = std::ldexp(1.0, R.base_bits) * 1000.0 / R.base_res;
  const int64_t period = wrap >= 4294967296.0 ? int64_t{1} << 32 : std::llround(wrap);
  int64_t d = (static_cast<int64_t>(ms) - static_cast<int64_t>(R.base_ms)) % period;
  if (d < 0) d += period;
  return d > period / 2 ? d - period : d;
}

// The base of a recording: the first unit's stamp, unless it lies far from
// the file's first stamp that the duration scan checked against its
// neighbour (a flipped bit in it would shift every time after it).
void recorded_base() {
  if (R.scan_first < 0 || R.base_res != 90000 || R.base_bits != 33) return;
  const auto first = static_cast<uint64_t>(R.scan_first);
  const auto first_ms = static_cast<uint32_t>(first / 90000 * 1000 + first % 90000 * 1000 / 90000);
  const int64_t d = since_base_ms(first_ms);
  if (d > kAgreeMs || d < -kAgreeMs) R.base_ms = first_ms;
}

// Milliseconds from the base to the stamp of the unit just read, negative
// before the base. Each stream's stamps count in their own clock: the sound's
// SL stamps may tick at 48 kHz beside 90 kHz pictures, so a stamp of another
// clock than the base's is compared as it stands. A stamp of the base's own
// clock is compared modulo its wrap: a plain difference would put every stamp
// after the wrap (a 33-bit clock wraps every 26.5 hours) before the base and
// freeze the time line.
int64_t since_base(int stream, uint32_t ms) {
  const stamp_clock_t k = clock_of(stream);
  if (k.res == R.base_res && k.bits == R.base_bits) return since_base_ms(ms);
  return static_cast<int64_t>(ms) - static_cast<int64_t>(R.base_ms);
}

// The time of a recorded unit with a stamp. A damaged recording carries
// stamps with flipped bits: one far (more than two seconds) from the last
// time of its stream would make the decoders wait for a picture or a sound
// for minutes or hours, with the picture standing. Such a stamp counts as
// none (the last time) until the next stamp of its stream agrees with it:
// then the stream has truly jumped (a paused recording). A stream's first
// unit is held against the other stream's last time.
uint32_t recorded_time(int64_t t, int s, uint32_t last) {
  const bool first = s == 0 ? R.first_audio : R.first_video;
  const bool other_started = s == 0 ? !R.first_video : !R.first_audio;
  const int64_t expected = first ? (other_started ? (s == 0 ? R.last_video : R.last_audio) : 0) : last;
  auto near = [](int64_t a, int64_t b) { return a - b <= kAgreeMs && b - a <= kAgreeMs; };
  if (near(t, expected) || (R.jump_held[s] && near(t, R.jump_ms[s]))) {
    R.jump_held[s] = false;
    return t >= 0 ? static_cast<uint32_t>(t) : last;
  }
  R.jump_held[s] = true;
  R.jump_ms[s] = t;
  return last;
}

int read_ts(dec_buffer_t* buf, int* kind) {
  uint8_t* data = dec_buffer_data(buf);
  uint32_t n = buf->length;
  buf->length = 0;
  uint8_t dts_present = 0, present = 0, stream = 0, align = 0;
  uint32_t dts_ms = 0, ms = 0, damage = 0;
  int r = data ? ts_read_access_unit(R.ctx, data, &n, &dts_present, &dts_ms, &present, &ms, &stream, &align, &damage)
               : TS_ERR_READ;
  if (r == TS_ERR_TOO_BIG) {
    // an oversized unit is dropped and counted as damage; the stream goes on
    level_up(2);
    return -1;
  }
  if (r != 0) {
    if (!R.live || aborted()) return 3;
    if (R.shortage > kTsShortageLimit) return -2;
    level_up(1);
    return 1;
  }
  if (damage) {
    level_up(2);
    if (stream == 0 || (!R.first_audio && !R.first_video)) return -1;
  } else {
    level_down();
  }
  uint32_t& last = stream == 0 ? R.last_audio : R.last_video;
  uint32_t time = last;
  if (present) {
    if (R.first_audio && R.first_video) {
      R.have_base = true;
      R.base_ms = ms;
      const stamp_clock_t k = clock_of(stream);
      R.base_res = k.res;
      R.base_bits = k.bits;
      if (!R.live) recorded_base();
    }
    if (R.have_base) {
      const int64_t d = since_base(stream, ms);
      if (R.live) {
        if (d >= 0) time = static_cast<uint32_t>(d);
      } else {
        time = recorded_time(d, stream == 0 ? 0 : 1, last);
      }
    }
  }
  if (stream == 0) {
    *kind = READER_KIND_AUDIO;
    R.first_audio = false;
  } else if (stream == 1) {
    *kind = READER_KIND_VIDEO;
    R.first_video = false;
  } else {
    return 1;
  }
  last = time;
  buf->length = n;
  buf->time_ms = static_cast<int32_t>(time);
  buf->sec = static_cast<int32_t>(time / 1000);
  return 1;
}

}  // namespace

int ts_reader_fill(ts_demux_t*, void* buf, uint32_t len) { return fill(static_cast<uint8_t*>(buf), len); }

int ts_reader_seek_cb(ts_demux_t* ctx, uint64_t offset) { return seek_cb(ctx, offset); }

int64_t ts_reader_file_seek(int64_t offset, int whence) {
  int64_t r = R.handle >= 0 ? hdd_lseek(R.handle, offset, whence) : -1;
  engine_ring.avail = 0;
  engine_ring.rd = 0;
  engine_ring.wr = 0;
  return r < -1 ? -1 : r;
}

int ts_reader_open(media_object_t* mo, int, void*) {
  ts_reader_close(mo);
  R = reader_t{};
  R.type = mo->type;
  R.live = engine_file_source.load() == 0;
  if (mo->type == 72) return open_dab(mo);
  return open_ts(mo);
}

int ts_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind) {
  *kind = READER_KIND_NONE;
  if (R.type == 72) return read_dab(buf, kind);
  if (!R.ctx) return 3;
  (void)mo;
  return read_ts(buf, kind);
}

int ts_reader_seek(media_object_t* mo, uint32_t* ms) {
  if (R.live || R.handle < 0) return -1;
  int64_t seconds = *ms / 1000;
  if (seconds >= mo->duration) return -1;
  int64_t size = static_cast<int64_t>(mo->file_size);
  if (size <= 0) {
    int64_t here = hdd_lseek(R.handle, 0, SEEK_CUR);
    size = hdd_lseek(R.handle, 0, SEEK_END);
    hdd_lseek(R.handle, here, SEEK_SET);
  }
  int64_t offset = seconds * kBytesPerSecond;
  if (offset + kSeekTail > size) offset = size - kSeekTail < 0 ? 0 : size - kSeekTail;
  if (ts_reader_file_seek(offset, SEEK_SET) != offset) return -1;
  // the access-unit state starts afresh behind the jump
  ts_au_reset(R.ctx);
  *ms = static_cast<uint32_t>(seconds * 1000);
  return static_cast<int>(offset);
}

int ts_reader_close(media_object_t* mo) {
  if (R.handle >= 0) {
    hdd_close(R.handle);
    if (mo && mo->handle == R.handle) mo->handle = -1;
  }
  R.handle = -1;
  delete[] reinterpret_cast<uint8_t*>(R.ctx);
  R.ctx = nullptr;
  if (R.header) {
    if (mo && mo->priv == R.header) {
      mo->priv = nullptr;
      mo->priv_size = 0;
    }
    delete R.header;
    R.header = nullptr;
  }
  return 1;
}

// The switch is handed to the engine thread, which makes it before its next
// frame. Made here on the main thread, `pad_dls_enable` and `pad_mot_enable`
// would clear the label and slide reassembly state while the engine thread
// is in the middle of adding a frame's data to it (a write into a group being
// emptied under it: corrupted objects, reads past their data).
int ts_reader_set_pad(int kind, int on) {
  uint32_t bit = kind == 1 ? 1u : kind == 2 ? 2u : 0u;
  if (!bit) return 1;
  uint32_t value = (on ? 1u : 0u) << (kind == 1 ? 8 : 9);
  uint32_t old = g_pad_request.load();
  uint32_t want;
  do {
    want = (old & ~(bit | (1u << (kind == 1 ? 8 : 9)))) | bit | value;
  } while (!g_pad_request.compare_exchange_weak(old, want));
  return 1;
}

void ts_reader_label_cb(const pad_dls_label_t* label) {
  if (!label || !label->text || !label->charset || label->length <= 0 || label->crc_error) return;
  int len = label->length > 128 ? 128 : label->length;
  // The lengths are compared too: a label that only begins like the last one
  // ("News" after "News at ten") is a new label and must replace it.
  if (len == R.last_label_len && std::memcmp(label->text, R.last_label, static_cast<size_t>(len)) == 0) return;
  uint16_t text[130] = {};
  size_t in_len = static_cast<size_t>((len + 2) & ~1);
  uint8_t input[130] = {};
  std::memcpy(input, label->text, static_cast<size_t>(len));
  size_t consumed = 0, written = 0;
  int r = charset_convert_retry(input, in_len, label->charset, "UCS-2LE", '?', text, sizeof text - 2, &consumed,
                                &written);
  if (r < 5 && g_screen.show_text) {
    ui_lock();
    g_screen.show_text(text, 0);
    ui_unlock();
  }
  std::memcpy(R.last_label, label->text, static_cast<size_t>(len));
  R.last_label_len = len;
}

void ts_reader_slide_cb(const mot_object_t* object) {
  if (!object || object->content_type != 2 || object->content_subtype != 1) return;
  if (!g_screen.show_slide) return;
  ui_lock();
  g_screen.show_slide(object->body, static_cast<int>(object->body_size));
  ui_unlock();
}

pad_context_t* ts_reader_pad_context() { return &g_pad; }

void ts_reader_set_screen_hooks(const ts_screen_hooks_t& hooks) { g_screen = hooks; }

namespace {

// How far into a cut recording the mend looks for a picture the decoder can
// begin with; a recording that has none that early is kept as it is.
constexpr uint64_t kMendScanBytes = 64ull << 20;

bool start_code(const uint8_t* p, uint32_t n, uint32_t i) { return i + 3 < n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1; }

// An Exp-Golomb number of an H.264 slice header; false past the unit's end.
bool golomb(const uint8_t* p, uint32_t n, uint32_t* bit, uint32_t* value) {
  int zeros = 0;
  for (;;) {
    if (*bit >= n * 8) return false;
    const bool one = (p[*bit / 8] >> (7 - *bit % 8)) & 1;
    ++*bit;
    if (one) break;
    if (++zeros > 31) return false;
  }
  uint32_t v = 0;
  for (int k = 0; k < zeros; ++k) {
    if (*bit >= n * 8) return false;
    v = v << 1 | ((p[*bit / 8] >> (7 - *bit % 8)) & 1);
    ++*bit;
  }
  *value = (1u << zeros) - 1 + v;
  return true;
}

// Whether a video unit holds a picture the decoder can begin with: an intra
// picture, with the stream's set-up (an MPEG-4 object layer, an MPEG-1/2
// sequence header) before it in the stream (`setup` carries it from unit to
// unit). H.264 takes its parameter sets from the configuration.
bool starting_picture(const uint8_t* p, uint32_t n, int coding, bool* setup) {
  for (uint32_t i = 0; i + 4 < n; ++i) {
    if (!start_code(p, n, i)) continue;
    const uint8_t code = p[i + 3];
    switch (coding) {
      case 1: case 2:  // MPEG-1/2: sequence header, then an I picture
        if (code == 0xB3) *setup = true;
        if (code == 0x00 && *setup && i + 5 < n && ((p[i + 5] >> 3) & 7) == 1) return true;
        break;
      case 3:  // MPEG-4: object layer, then an I-VOP
        if (code >= 0x20 && code <= 0x2F) *setup = true;
        if (code == 0xB6 && *setup && i + 4 < n && (p[i + 4] & 0xC0) == 0) return true;
        break;
      case 4: {  // H.264: an IDR picture, or a slice coded intra
        const uint8_t type = code & 0x1F;
        if (type == 5) return true;
        uint32_t bit = 0, first_mb = 0, slice_type = 0;
        if (type == 1 && golomb(p + i + 4, n - i - 4, &bit, &first_mb) &&
            golomb(p + i + 4, n - i - 4, &bit, &slice_type) && slice_type % 5 == 2)
          return true;
        break;
      }
      default: return true;
    }
  }
  return false;
}

// Reads the opened recording's units: whether a picture the decoder can
// begin with and a sound unit come before its end (also when the look goes
// past kMendScanBytes without an answer, so that a long recording is never
// removed on a guess).
bool recording_plays() {
  std::vector<uint8_t> unit(300000);
  bool picture = false, sound = false, setup = false;
  while (!(picture && sound)) {
    if (hdd_lseek(R.handle, 0, SEEK_CUR) > static_cast<int64_t>(kMendScanBytes)) return true;
    uint32_t n = static_cast<uint32_t>(unit.size());
    uint8_t dts_present = 0, present = 0, stream = 0, align = 0;
    uint32_t dts_ms = 0, ms = 0, damage = 0;
    const int r =
        ts_read_access_unit(R.ctx, unit.data(), &n, &dts_present, &dts_ms, &present, &ms, &stream, &align, &damage);
    if (r == TS_ERR_TOO_BIG) continue;
    if (r != 0) return false;
    if (damage) continue;
    if (stream == 0) sound = true;
    if (stream == 1 && !picture) picture = starting_picture(unit.data(), n, static_cast<int>(R.track.video_coding), &setup);
  }
  return true;
}

}  // namespace

int ts_recording_mend(const char* path) {
  if (!path) return -1;
  const int slot = hdd_open(path, O_RDWR, 0);
  if (slot < 0) return -1;
  struct stat st{};
  uint8_t head[188 * 3];
  int r = -1;
  if (hdd_fstat(slot, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof head) &&
      hdd_read(slot, head, sizeof head) == static_cast<ssize_t>(sizeof head)) {
    // the packets line up from the first offset with three sync bytes in a row
    int first = -1;
    for (int p = 0; p < 188 && first < 0; ++p)
      if (head[p] == 0x47 && head[p + 188] == 0x47 && (p + 376 >= static_cast<int>(sizeof head) || head[p + 376] == 0x47))
        first = p;
    if (first >= 0) {
      const off_t keep = first + (st.st_size - first) / 188 * 188;
      r = keep == st.st_size || hdd_ftruncate(slot, keep) == 0 ? 1 : -1;
      if (r == 1) hdd_fsync(slot);
    } else {
      r = JOURNAL_MEND_NOTHING_PLAYABLE;
    }
  } else if (hdd_fstat(slot, &st) == 0) {
    r = JOURNAL_MEND_NOTHING_PLAYABLE;  // not even three packets
  }
  hdd_close(slot);
  if (r != 1) return r;
  // What is left must open as the player would open it.
  media_object_t mo{};
  std::snprintf(mo.path, sizeof mo.path, "%s", path);
  mo.type = 17;
  const int32_t source = engine_file_source.load();
  engine_file_source = 1;
  const int opened = ts_reader_open(&mo, 0, nullptr);
  // A program that opens is not yet a recording that plays: one cut before
  // the first picture the decoder can begin with (an intra picture and the
  // stream's set-up before it) was kept and counted as a recording, and then
  // said "Unsupported codec." when played, its pictures never decoded. It
  // goes as unplayable instead.
  const bool plays = opened == 0 && recording_plays();
  ts_reader_close(&mo);
  engine_file_source = source;
  return plays ? 1 : JOURNAL_MEND_NOTHING_PLAYABLE;
}
