#include "broadcast/ts/dmb_info.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "broadcast/ts/ts_demux.hpp"
#include "media/media_io.hpp"

minfo_parser_t dmb_info_parser = {{17, 0, 0, 0, 0, 0, 0, 0}, dmb_info_open, dmb_info_parse, dmb_info_close, nullptr};

namespace {

constexpr int kAttempts = 31;
constexpr int64_t kAttemptStep = 65536;

// The file the demultiplexer reads (the callbacks' context argument is not
// used); per thread, as parsers may run on more than one.
thread_local int t_slot = -1;

int file_read(ts_demux_t*, void* buf, uint32_t n) { return mio_read(t_slot, buf, n) ? 0 : TS_ERR_READ; }

int file_seek(ts_demux_t*, uint64_t off) {
  return mio_seek(t_slot, static_cast<int64_t>(off), SEEK_SET) == static_cast<int64_t>(off) ? 0 : TS_ERR_READ;
}

// Positions the file at the next packet of PID 0; false at the end of the
// file. The search goes on behind the two bytes read after a sync byte.
bool find_pat(int slot) {
  uint8_t b[3];
  for (;;) {
    if (!mio_read(slot, b, 1)) return false;
    if (b[0] != 0x47) continue;
    if (!mio_read(slot, b + 1, 2)) return false;
    if (((b[1] & 0x1F) << 8 | b[2]) == 0) {
      mio_seek(slot, -3, SEEK_CUR);
      return true;
    }
  }
}

// The PTS (or DTS) of a packet in 90 kHz ticks, or -1.
int64_t packet_stamp(const uint8_t* p) {
  if (p[0] != 0x47 || (p[1] & 0x80)) return -1;
  unsigned control = (p[3] >> 4) & 3u;
  uint32_t start = 4;
  if (control == 2 || control == 3) start = 5u + p[4];
  // The PES header's flags and stamp must lie inside the packet: a large
  // adaptation field leaves its start code in the last bytes, and its fields
  // would be read from past the packet's end.
  if (!(control & 1) || start + 14 > 188) return -1;
  const uint8_t* pes = p + start;
  if (pes[0] || pes[1] || pes[2] != 1) return -1;
  unsigned flags = pes[7] >> 6;
  int64_t t = -1;
  if (flags == 2 && (pes[9] >> 4) == 2) t = static_cast<int64_t>(ts_read_pts(pes + 9));
  if (flags == 3) {
    if ((pes[9] >> 4) == 3) t = static_cast<int64_t>(ts_read_pts(pes + 9));
    if (start + 19 <= 188 && (pes[14] >> 4) == 1) t = static_cast<int64_t>(ts_read_pts(pes + 14));
  }
  return t;
}

uint16_t packet_pid(const uint8_t* p) { return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]); }

// The last stamp seen of each stream in a scan, to check the next one
// against: two stamps of one stream agree when they lie at most two seconds
// apart (either way: pictures are stamped out of order).
class stamp_pairs {
 public:
  struct seen {
    bool agreed = false;
    int64_t stamp = -1;  // the earlier-seen stamp of the agreeing pair
    int64_t pos = -1;    // where its packet is
  };
  seen take(uint16_t pid, int64_t t, int64_t pos) {
    constexpr int64_t kAgreeTicks = 2 * 90000;
    constexpr int64_t kWrap = int64_t{1} << 33;
    for (entry& e : entries_) {
      if (e.pid != pid) continue;
      int64_t d = (t - e.stamp) & (kWrap - 1);
      seen s{d <= kAgreeTicks || kWrap - d <= kAgreeTicks, e.stamp, e.pos};
      e.stamp = t;
      e.pos = pos;
      return s;
    }
    if (entries_.size() < kStreams) entries_.push_back(entry{pid, t, pos});
    return seen{};
  }

 private:
  static constexpr size_t kStreams = 16;
  struct entry {
    uint16_t pid;
    int64_t stamp;
    int64_t pos;
  };
  std::vector<entry> entries_;
};

// Reads 188-byte packets at positions that mostly step backwards.
class backward_window_t {
 public:
  explicit backward_window_t(int slot) : slot_(slot), buf_(kSize) {}
  bool read(int64_t pos, uint8_t* out) {
    if (pos < 0) return false;
    if (pos < at_ || pos + 188 > at_ + len_) {
      int64_t from = std::max<int64_t>(0, pos + 188 - static_cast<int64_t>(kSize));
      if (mio_seek(slot_, from, SEEK_SET) != from) return false;
      at_ = from;
      len_ = static_cast<int64_t>(mio_read_some(slot_, buf_.data(), kSize));
      if (pos + 188 > at_ + len_) return false;
    }
    std::memcpy(out, buf_.data() + (pos - at_), 188);
    return true;
  }

 private:
  static constexpr size_t kSize = 65536;
  int slot_;
  std::vector<uint8_t> buf_;
  int64_t at_ = 0, len_ = 0;
};

}  // namespace

int dmb_info_open(media_object_t* mo) {
  mio_seek(mo->handle, 0, SEEK_SET);
  if (!find_pat(mo->handle)) return DMB_INFO_EOF;
  mio_seek(mo->handle, 0, SEEK_SET);
  return 1;
}

int dmb_info_parse(media_object_t* mo, int flags) {
  if (flags == 2) return 1;
  const uint32_t context_size = ts_context_size();
  if (!mo->priv && !minfo_alloc_priv(mo, context_size)) return DMB_INFO_NO_PROGRAM;
  auto* c = static_cast<ts_demux_t*>(mo->priv);
  int slot = mo->handle;
  int64_t p = mio_tell(slot);
  if (p < 0) p = 0;
  bool found = false;
  for (int k = 0; k < kAttempts && !found; ++k) {
    if (mio_seek(slot, p + k * kAttemptStep, SEEK_SET) < 0) return DMB_INFO_EOF;
    std::memset(c, 0, context_size);
    t_slot = slot;
    uint8_t capacity = 32;
    ts_program_t list[32];
    if (!find_pat(slot)) return DMB_INFO_EOF;
    if (ts_open(c, context_size, file_read, file_seek, &capacity, list, 1) != 0 || capacity == 0) continue;
    ts_track_info_t t{};
    // The first program by the second word of its list entry, its
    // program-map PID: the selection looks for that PID's packets.
    if (ts_select_program(c, 2, list[0].pmt_pid, &t) != 0) continue;
    int audio = 0, video = 0;
    if (t.audio_coding == 1 || t.audio_coding == 2) audio = FORMAT_MP3;
    if (t.audio_coding == 6) audio = FORMAT_BSAC;
    if (audio) {
      mo->sample_rate = static_cast<int32_t>(t.sample_rate);
      mo->channels = t.channels;
    }
    switch (t.video_coding) {
      case 1: video = FORMAT_MPEG1; break;
      case 2: video = FORMAT_MPEG2; break;
      case 3: video = FORMAT_MPEG4; break;
      case 4: video = FORMAT_H264; break;
      default: break;
    }
    mo->audio_format = audio;
    mo->video_format = video;
    mo->width = 320;
    mo->height = 240;
    mo->frame_rate = 30.0;
    found = audio != 0 && video != 0;
  }
  if (!found) return DMB_INFO_NO_PROGRAM;
  const minfo_video_row_t* v = minfo_video_by_id(static_cast<format_id_t>(mo->video_format));
  const minfo_audio_row_t* a = minfo_audio_by_id(static_cast<format_id_t>(mo->audio_format));
  if (v) minfo_copy_text(mo->video_codec, sizeof mo->video_codec, v->name);
  if (a) minfo_copy_text(mo->audio_codec, sizeof mo->audio_codec, a->name);
  ts_info_scan(mo);
  return 1;
}

int dmb_info_close(media_object_t* mo) {
  minfo_free_priv(mo);
  return 1;
}

int ts_info_scan(media_object_t* mo) { return ts_info_scan(mo, nullptr); }

int ts_info_scan(media_object_t* mo, int64_t* first_stamp) {
  if (first_stamp) *first_stamp = -1;
  int slot = mo->handle;
  int64_t size = mio_seek(slot, 0, SEEK_END);
  mio_seek(slot, 0, SEEK_SET);
  mo->duration = 0;
  uint8_t pkt[188];
  int64_t first = -1, first_pos = -1;
  int64_t pos = 0;
  // A stamp counts only where the next one of its stream (in the direction
  // of the scan) agrees with it: a flipped bit in a stamp of a damaged
  // recording would otherwise stand for one of its ends, and a recording of
  // seconds would claim hours (and never end in the player).
  stamp_pairs ahead;
  // forward: the first time stamp
  while (first < 0) {
    if (mio_seek(slot, pos, SEEK_SET) != pos || !mio_read(slot, pkt, 188)) return 0;
    if (pkt[0] != 0x47) {
      const void* q = std::memchr(pkt + 1, 0x47, 187);
      pos = q ? pos + (static_cast<const uint8_t*>(q) - pkt) : pos + 188;
      continue;
    }
    int64_t t = packet_stamp(pkt);
    if (t >= 0) {
      stamp_pairs::seen s = ahead.take(packet_pid(pkt), t, pos);
      if (s.agreed) {
        first = s.stamp;
        first_pos = s.pos;
      }
    }
    pos += 188;
  }
  if (first_stamp) *first_stamp = first;
  if (size < 188) return 0;
  // backward: the last time stamp that differs from the first
  int64_t last = -1;
  stamp_pairs behind;
  pos = size - 188;
  // The scan goes back as far as it must: a recording whose last stretch
  // carries no stamp (a long run of packets of a stream without them) still
  // gets the duration its stamps give. The reads go through a window that
  // ends at the packet asked for, so that the steps backwards cost a disk
  // read per window, not per packet.
  backward_window_t window(slot);
  while (pos > first_pos) {
    if (!window.read(pos, pkt)) break;
    if (pkt[0] != 0x47) {
      --pos;
      continue;
    }
    int64_t t = packet_stamp(pkt);
    if (t >= 0) {
      stamp_pairs::seen s = behind.take(packet_pid(pkt), t, pos);
      if (s.agreed && s.stamp != first) {
        last = s.stamp;
        break;
      }
    }
    pos -= 188;
  }
  if (last >= 0) {
    // Whole milliseconds of each stamp, then whole seconds between them. A
    // last stamp that lies less than half the clock's range ahead of the
    // first is read across the wrap of the 33-bit clock (a recording made
    // as it turned over); one behind the first gives no duration.
    constexpr uint64_t kWrap = uint64_t{1} << 33;
    const uint64_t f = static_cast<uint64_t>(first);
    const uint64_t ahead = (static_cast<uint64_t>(last) - f) & (kWrap - 1);
    if (ahead < kWrap / 2) mo->duration = static_cast<int32_t>(static_cast<uint32_t>((f + ahead) / 90 - f / 90) / 1000);
  }
  mio_seek(slot, 0, SEEK_SET);
  return 0;
}
