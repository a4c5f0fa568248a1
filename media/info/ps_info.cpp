#include "media/info/ps_info.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "media/info/mpa_info.hpp"
#include "media/media_io.hpp"

namespace {

constexpr int kStartScan = 1023;
constexpr int64_t kCdSector = 2352;
constexpr int64_t kCdSectorRest = 2334;

uint64_t g_disk_reads = 0;

// The file through a buffer: the scans below look at it a few bytes at a
// time, forwards and backwards, and a read or seek of the disk layer for each
// step would make a file without the codes they look for slow to refuse.
class src_t {
 public:
  explicit src_t(int slot) : slot_(slot), pos_(mio_tell(slot)) {}
  // Puts the file's own position where this one is, for the next reader.
  ~src_t() {
    if (pos_ >= 0) mio_seek(slot_, pos_, SEEK_SET);
  }
  src_t(const src_t&) = delete;
  src_t& operator=(const src_t&) = delete;

  int64_t tell() const { return pos_; }
  // As mio_seek with SEEK_SET: the new position, or -1.
  int64_t seek(int64_t at) {
    if (at < 0 || at > INT32_MAX) return -1;
    return pos_ = at;
  }
  bool skip(int64_t n) { return pos_ >= 0 && seek(pos_ + n) >= 0; }
  bool read(void* out, size_t n) {
    if (pos_ < 0) return false;
    auto* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
      if (pos_ < win_at_ || pos_ >= win_at_ + win_len_) {
        // The window keeps a few bytes on the side the scan came from (the
        // scans step back a few bytes after each look): moving forwards it
        // starts a little before the bytes asked for, moving backwards it ends
        // a little after them.
        constexpr int64_t kMargin = 64;
        int64_t at = pos_ < win_at_ ? pos_ + int64_t(n) + kMargin - int64_t(kWindow) : pos_ - kMargin;
        at = std::min(std::max<int64_t>(at, 0), pos_);
        if (mio_seek(slot_, at, SEEK_SET) < 0) return false;
        size_t got = mio_read_some(slot_, win_, kWindow);
        ++g_disk_reads;
        win_at_ = at;
        win_len_ = int64_t(got);
        if (pos_ >= win_at_ + win_len_) return false;
      }
      size_t take = std::min<size_t>(n, size_t(win_at_ + win_len_ - pos_));
      std::memcpy(dst, win_ + (pos_ - win_at_), take);
      dst += take;
      n -= take;
      pos_ += int64_t(take);
    }
    return true;
  }

 private:
  static constexpr size_t kWindow = 16384;
  int slot_;
  int64_t pos_;
  uint8_t win_[kWindow];
  int64_t win_at_ = 0, win_len_ = 0;
};

ps_info_t* rec(media_object_t* mo) { return static_cast<ps_info_t*>(mo->priv); }

bool is_code(const uint8_t* b, uint8_t code) { return b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == code; }

// The sequence header within limit bytes from the current position.
int sequence_header(src_t& in, media_object_t* mo, ps_info_t* r, uint32_t limit) {
  int64_t p = in.tell();
  if (p < 0) return PS_INFO_ERR;
  for (uint32_t i = 0; i < limit; ++i) {
    uint8_t b[4];
    if (in.seek(p + i) < 0 || !in.read(b, 4)) return PS_INFO_ERR;
    if (!is_code(b, 0xB3)) continue;
    uint8_t h[8];
    if (!in.read(h, 8)) return PS_INFO_ERR;
    mo->width = (h[0] << 4) | (h[1] >> 4);
    mo->height = ((h[1] & 0x0F) << 8) | h[2];
    mo->frame_rate = ps_frame_rate(h[3] & 0x0F);
    uint32_t rate = (uint32_t{h[4]} << 10) | (uint32_t{h[5]} << 2) | (h[6] >> 6);
    r->video_bit_rate = rate == 0x3FFFF ? 0 : rate * 400;
    in.seek(p + limit);
    r->need_video = 0;
    return 1;
  }
  in.seek(p + limit);
  return 0;
}

int audio_packet(src_t& in, media_object_t* mo, ps_info_t* r, uint32_t len) {
  int64_t p = in.tell();
  if (p < 0) return PS_INFO_ERR;
  uint32_t used = 0;
  uint8_t b = 0;
  // Stuffing, then the buffer size and time stamp fields. A packet of length
  // 0, or of stuffing only, holds no frame: the count reaches its length. The
  // reads have then run into the start code of the packet that follows; left
  // there, the scan would miss that packet, and a film whose every sound
  // packet follows such an empty one would be refused as a file of the wrong
  // format. The scan goes on at this packet's end instead.
  do {
    if (!in.read(&b, 1)) return PS_INFO_ERR;
    ++used;
  } while (b & 0x80);
  if ((b & 0xC0) == 0x40) {
    uint8_t x[2];
    if (!in.read(x, 2) || !in.read(&b, 1)) return PS_INFO_ERR;
    used += 3;
  }
  uint32_t extra = (b & 0xF0) == 0x20 ? 4 : (b & 0xF0) == 0x30 ? 9 : 0;
  used += extra;
  if (used >= len) {
    in.seek(p + len);
    return 0;
  }
  for (uint32_t i = used; i + 4 <= len; ++i) {
    uint8_t h[4];
    if (in.seek(p + i) < 0 || !in.read(h, 4)) return PS_INFO_ERR;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) continue;
    int bri = h[2] >> 4;
    if (bri == 0 || bri == 15) continue;
    int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3, sri = (h[2] >> 2) & 3;
    // A reserved layer is no frame header: it has no row in the bit-rate
    // table below, which would be read past its end. Version bits 01 are
    // taken for MPEG-2.5, as the frame-header decoder takes them.
    if (layer == 0) continue;
    if (sri == 3) return PS_INFO_ERR_RATE;
    static const uint32_t kRates[3] = {44100, 48000, 32000};
    uint32_t rate = version == 3 ? kRates[sri] : version == 2 ? kRates[sri] / 2 : kRates[sri] / 4;  // 0 and 1: 2.5
    static const uint16_t kKbps[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                              {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                              {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                             {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                              {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                              {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    int l = 4 - layer;  // 1, 2, 3
    uint32_t kbps = kKbps[version == 3 ? 0 : 1][l - 1][bri];
    int mode = h[3] >> 6;
    static const char* const kModes[4] = {"stereo", "joint stereo", "dual channel", "mono"};
    minfo_copy_text(mo->channel_mode, sizeof(mo->channel_mode), kModes[mode]);
    static const int16_t kCodes[4] = {2, 3, 4, 1};
    mo->channels = kCodes[mode];
    mo->audio_bit_rate = static_cast<int32_t>(kbps * 1000);
    mo->sample_rate = static_cast<int32_t>(rate);
    r->audio_tag = l == 1 ? 0x0050 : l == 2 ? 0x0051 : 0x0055;
    in.seek(p + len);
    r->need_audio = 0;
    return 1;
  }
  in.seek(p + len);
  return 0;
}

// hh:mm:ss:pictures of a group-of-pictures header after its start code.
uint32_t gop_ms(const uint8_t* t, uint32_t* pictures) {
  uint32_t v = mio_be32(t);
  uint32_t hours = (v >> 26) & 0x1F, minutes = (v >> 20) & 0x3F, seconds = (v >> 13) & 0x3F;
  *pictures = (v >> 7) & 0x3F;
  return hours * 3600000u + minutes * 60000u + seconds * 1000u;
}

// Time codes of neighbouring groups agree when they lie at most this far
// apart. A time code of a damaged file counts for one of its ends only where
// its neighbour agrees: one flipped bit would otherwise make a film of
// seconds claim hours.
constexpr uint32_t kGopAgreeMs = 15000;

bool gops_agree(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kGopAgreeMs; }

// The time codes met by one scan: the one before the newest, once the newest
// agrees with it.
struct gop_pair_t {
  bool have = false;
  uint32_t ms = 0, pics = 0;
  // Takes the time code after a start code 00 00 01 B8; true when the one
  // met before it agrees (it is then in ms and pics).
  bool take(const uint8_t* t) {
    uint32_t p = 0;
    const uint32_t now = gop_ms(t, &p);
    if (have && gops_agree(ms, now)) return true;
    have = true;
    ms = now;
    pics = p;
    return false;
  }
};

void duration(src_t& in, media_object_t* mo, ps_info_t* r) {
  if (in.seek(r->start) < 0) return;
  uint8_t b[4];
  gop_pair_t first, last;
  bool found = false;
  for (;;) {
    if (!in.read(b, 4)) return;
    if (is_code(b, 0xB8)) {
      uint8_t t[4];
      if (!in.read(t, 4)) return;
      if ((found = first.take(t))) break;
      continue;
    }
    if (!(b[0] && b[1] && b[2] && b[3]) && !in.skip(-3)) return;
  }
  if (!found) return;
  int64_t at = static_cast<int64_t>(mo->file_size) - 4;
  found = false;
  while (at >= 0) {
    if (in.seek(at) < 0 || !in.read(b, 4)) return;
    if (is_code(b, 0xB8)) {
      uint8_t t[4];
      if (!in.read(t, 4)) return;
      if ((found = last.take(t))) break;
    }
    int step = (b[0] == 0xB8 || b[1] == 0xB8 || b[2] == 0xB8 || b[3] == 0xB8) ? 1 : 4;
    at -= step;
  }
  if (!found) return;
  uint32_t from = first.ms, to = last.ms;
  double f = mo->frame_rate;
  if (f > 0.0) {
    from += static_cast<uint32_t>(first.pics * 1000.0 / f);
    to += static_cast<uint32_t>(1000.0 / f) * last.pics;
  } else {
    to += last.pics;
  }
  // A last time code before the first (a cut or spliced file) gives no
  // duration: the unsigned difference would wrap round to 49 days.
  mo->duration = to >= from ? static_cast<int32_t>((to - from + 500u) / 1000u) : 0;
}

}  // namespace

uint64_t ps_info_disk_reads() { return g_disk_reads; }

double ps_frame_rate(unsigned code) {
  static const double kRates[9] = {0.0, 23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0};
  return code < 9 ? kRates[code] : 25.0;
}

int ps_info_open(media_object_t* mo) {
  auto* r = static_cast<ps_info_t*>(minfo_alloc_priv(mo, sizeof(ps_info_t)));
  if (!r) return PS_INFO_ERR_NO_MEMORY;
  r->need_audio = r->need_video = 1;
  int slot = mo->handle;
  int64_t size = mio_size(slot);
  if (size < 0) return PS_INFO_ERR;
  mo->file_size = static_cast<uint64_t>(size);
  src_t in(slot);
  if (in.seek(0) != 0) return PS_INFO_ERR;
  uint8_t h[16];
  if (!in.read(h, 16)) return PS_INFO_ERR;
  int64_t scan_from = 0;
  if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "CDXA", 4) == 0) {
    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    int64_t at = 44;
    for (;;) {
      uint8_t s[12];
      if (in.seek(at) < 0 || !in.read(s, 12)) return PS_INFO_ERR;
      if (std::memcmp(s, kSync, 12) != 0) {
        scan_from = at + 12;
        break;
      }
      uint8_t channel = 0;
      if (!in.skip(5) || !in.read(&channel, 1)) return PS_INFO_ERR;
      if (channel != 0) {
        scan_from = at + 18;
        break;
      }
      at += kCdSector;
      scan_from = at;
    }
    (void)kCdSectorRest;
  }
  for (int i = 0; i < kStartScan; ++i) {
    uint8_t b[5];
    if (in.seek(scan_from + i) < 0 || !in.read(b, 5)) return PS_INFO_ERR;
    if (is_code(b, 0xB3)) {
      r->kind = 2;
    } else if (is_code(b, 0xBA)) {
      // The kind is in the top bits of the byte after the code, with marker
      // bits among the ones tested; the rest are the clock's top bits, not 0
      // in a stream that starts past 49 minutes (MPEG-2) or 3.3 hours
      // (MPEG-1), such as one cut from the middle of a disc.
      if ((b[4] & 0xF1) == 0x21) {
        r->kind = 0;
        std::memcpy(r->fourcc, "MPG1", 4);
      } else if ((b[4] & 0xC4) == 0x44) {
        r->kind = 1;
        std::memcpy(r->fourcc, "MPG2", 4);
      } else {
        return PS_INFO_ERR;
      }
    } else {
      continue;
    }
    r->start = static_cast<uint32_t>(scan_from + i);
    in.seek(r->start);
    return 1;
  }
  return PS_INFO_ERR;
}

int ps_info_parse(media_object_t* mo, int flags) {
  if (flags == MINFO_TAGS) return 1;
  ps_info_t* r = rec(mo);
  if (!r) return PS_INFO_ERR_NO_MEMORY;
  src_t in(mo->handle);
  if (r->kind == 2) {
    uint64_t limit = mo->file_size;
    if (limit > 0xFFFFFFFFu) limit = 0xFFFFFFFFu;
    int v = sequence_header(in, mo, r, static_cast<uint32_t>(limit));
    if (v < 0) return v;
    std::memcpy(r->fourcc, mo->width <= 400 ? "MPG1" : "MPG2", 4);
  } else {
    while (r->need_audio || r->need_video) {
      uint8_t b[4];
      if (!in.read(b, 4)) return PS_INFO_ERR;
      if (!(b[0] == 0 && b[1] == 0 && b[2] == 1)) {
        if (!in.skip(-3)) return PS_INFO_ERR;
        continue;
      }
      if (b[3] == 0xBA) {
        if (!in.skip(8)) return PS_INFO_ERR;
      } else if (!in.skip(-4)) {
        return PS_INFO_ERR;
      }
      if (!in.read(b, 4)) return PS_INFO_ERR;
      if (!(b[0] == 0 && b[1] == 0 && b[2] != 0)) {
        if (!in.skip(-3)) return PS_INFO_ERR;
        continue;
      }
      uint8_t code = b[3];
      if (code == 0xBB || code == 0xBE || (code >= 0xC0 && code <= 0xEF)) {
        uint8_t l[2];
        if (!in.read(l, 2)) return PS_INFO_ERR;
        uint32_t len = mio_be16(l);
        int v = 0;
        if (code >= 0xC0 && code <= 0xDF && r->need_audio) {
          v = audio_packet(in, mo, r, len);
        } else if (code >= 0xE0 && r->need_video) {
          v = sequence_header(in, mo, r, len);
        } else if (!in.skip(len)) {
          return PS_INFO_ERR;
        }
        if (v < 0) return v;
      }
    }
  }
  duration(in, mo, r);
  if (r->video_bit_rate != 0) {
    uint64_t sum = uint64_t{r->video_bit_rate} + static_cast<uint32_t>(mo->audio_bit_rate);
    mo->bit_rate = static_cast<int32_t>(sum > 0x7FFFFFFF ? 0x7FFFFFFF : sum);
  } else if (mo->duration > 0) {
    uint64_t bits = mo->file_size * 8 / static_cast<uint64_t>(mo->duration);
    mo->bit_rate = static_cast<int32_t>(bits > 0x7FFFFFFF ? 0x7FFFFFFF : bits);
  }
  if (r->audio_tag) {
    if (const minfo_audio_row_t* a = minfo_audio_lookup(r->audio_tag)) {
      mo->audio_format = a->id;
      minfo_copy_text(mo->audio_codec, sizeof(mo->audio_codec), a->name);
    }
  }
  if (const minfo_video_row_t* v = minfo_video_lookup(r->fourcc, true)) {
    mo->video_format = v->id;
    minfo_copy_text(mo->video_codec, sizeof(mo->video_codec), v->name);
  }
  return 1;
}

int ps_info_close(media_object_t* mo) {
  minfo_free_priv(mo);
  return 1;
}

minfo_parser_t ps_info_parser = {{14, 0, 0, 0, 0, 0, 0, 0}, ps_info_open, ps_info_parse, ps_info_close, nullptr};
