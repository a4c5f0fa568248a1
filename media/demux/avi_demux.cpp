#include "media/demux/avi_demux.hpp"

#include <cstring>

#include "media/media_io.hpp"

namespace {

constexpr uint32_t kIndexBatch = AVI_SCRATCH / 16;
constexpr uint32_t kMp3Probe = 16;
constexpr uint32_t kMp3Samples = 1152;
// Chunks of other streams up to this size are read past; larger ones are sought over.
constexpr uint32_t kReadPast = 65536;

uint32_t fourcc(const char* s) { return mio_le32(reinterpret_cast<const uint8_t*>(s)); }
bool is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }
uint64_t even(uint32_t size) { return (uint64_t{size} + 1) & ~uint64_t{1}; }

uint32_t chunk_id(int n, char a, char b) {
  char s[4] = {'0', static_cast<char>('0' + n), a, b};
  return fourcc(s);
}

int rd(avi_demux_t* c, void* dst, uint32_t n) { return n == 0 || c->read(c->user, dst, n) == 0 ? 0 : AVI_ERR_READ; }
int sk(avi_demux_t* c, uint64_t off) { return c->seek(c->user, off) == 0 ? 0 : AVI_ERR_SEEK; }

// Reads a chunk header and its payload (at most 8,192 bytes) into the scratch
// buffer, zero-filling what the chunk does not hold. The payload is padded.
int read_header_chunk(avi_demux_t* c, const char* id, uint32_t* size) {
  uint8_t h[8];
  if (rd(c, h, 8)) return AVI_ERR_READ;
  if (!is(h, id)) return AVI_ERR_STRUCTURE;
  *size = mio_le32(h + 4);
  if (*size > AVI_SCRATCH) return AVI_ERR_TOO_LARGE;
  std::memset(c->scratch, 0, AVI_SCRATCH);
  return rd(c, c->scratch, *size);
}

uint32_t video_id_of(const avi_demux_t* c) { return c->sel_video < c->video_count ? c->video_id[c->sel_video] : 0; }
uint32_t audio_id_of(const avi_demux_t* c) { return c->sel_audio < c->audio_count ? c->audio_id[c->sel_audio] : 0; }
uint32_t sub_id_of(const avi_demux_t* c) {
  return c->sel_subtitle < c->subtitle_count ? c->subtitle_id[c->sel_subtitle] : 0;
}
// The "db" form of a video chunk id.
uint32_t db_form(uint32_t id) { return id ? (id & 0x0000FFFFu) | (uint32_t{'d'} << 16) | (uint32_t{'b'} << 24) : 0; }
bool is_video(const avi_demux_t* c, uint32_t id) {
  uint32_t v = video_id_of(c);
  return v != 0 && (id == v || id == db_form(v));
}

// The next chunk header of the data; a "LIST" header is entered (its type and
// the header after it are read).
int next_header(avi_demux_t* c, uint8_t h[8]) {
  if (c->pending) {
    std::memcpy(h, c->pending_header, 8);
    c->pending = 0;
  } else if (rd(c, h, 8)) {
    return AVI_ERR_READ;
  }
  if (is(h, "LIST")) {
    uint8_t type[4];
    if (rd(c, type, 4) || rd(c, h, 8)) return AVI_ERR_READ;
    c->read_pos += 12;
  }
  return 0;
}

// Passes over n payload bytes (padded) of a chunk whose header was read.
int pass_over(avi_demux_t* c, uint64_t n) {
  if (n <= kReadPast) {
    while (n > 0) {
      uint32_t k = n < AVI_SCRATCH ? static_cast<uint32_t>(n) : AVI_SCRATCH;
      if (rd(c, c->scratch, k)) return AVI_ERR_READ;
      n -= k;
    }
    return 0;
  }
  return sk(c, c->data_base + c->read_pos);
}

bool mp3_chunk_ok(const uint8_t* p, uint32_t size, uint32_t sample_rate) {
  uint64_t expect = 0;
  if (!avi_mp3_frame_kbps(p, size, sample_rate, &expect)) return false;
  uint64_t diff = expect > size ? expect - size : size - expect;
  return diff <= 2;
}

// Tests whether every chunk of the selected MP3 track holds one frame.
void test_mp3_frames(avi_demux_t* c) {
  c->mp3_one_frame = 0;
  uint32_t aid = audio_id_of(c);
  if (!aid) return;
  uint64_t saved = c->read_pos;
  uint32_t seen = 0;
  bool all = true;
  while (seen < kMp3Probe && c->data_base + c->read_pos < c->data_end) {
    uint8_t h[8];
    if (next_header(c, h)) {
      all = false;
      break;
    }
    uint32_t size = mio_le32(h + 4);
    uint64_t padded = even(size);
    c->read_pos += padded + 8;
    if (mio_le32(h) == aid) {
      if (padded > AVI_SCRATCH || rd(c, c->scratch, static_cast<uint32_t>(padded))) {
        all = false;
        break;
      }
      // ffmpeg leaves the wave header's average bytes per second at 0 for
      // MP3 it writes without a set bit rate, and for MPEG-2 rates always;
      // timed by bytes at one byte a second, such a film's counter and
      // pictures ran a thousand times too fast. The first frame's own bit
      // rate stands in for the missing figure. So it does for a figure no
      // MP3 stream has (below 8 or above 320 kbit/s): a damaged header's
      // 0 read as 8 bytes a second timed the sound 1,000 times too late, its
      // first chunks at 26 s, 52 s, 78 s of a 10 s film, and the film ended
      // at once without a word.
      uint64_t frame_bytes = 0;
      uint32_t kbps = !avi_mp3_byte_rate_plausible(c->audio_bps[c->sel_audio])
                          ? avi_mp3_frame_kbps(c->scratch, size, c->audio_rate[c->sel_audio], &frame_bytes)
                          : 0;
      if (kbps) c->audio_bps[c->sel_audio] = kbps * 1000 / 8;
      if (seen > 0 && !mp3_chunk_ok(c->scratch, size, c->audio_rate[c->sel_audio])) {
        all = false;
        break;
      }
      ++seen;
    } else if (pass_over(c, padded)) {
      all = false;
      break;
    }
  }
  if (all && seen == kMp3Probe) c->mp3_one_frame = 1;
  c->read_pos = saved;
  c->pending = 0;
}

int avi_demux_load_index(avi_demux_t* c, uint64_t at) {
  c->entries = 0;
  c->cursor = -1;
  c->cursor_ms = 0;
  if (sk(c, at)) return AVI_ERR_SEEK;
  uint8_t h[8];
  if (rd(c, h, 8)) return AVI_NO_INDEX;
  if (is(h, "JUNK")) {
    if (sk(c, at + 8 + even(mio_le32(h + 4))) || rd(c, h, 8)) return AVI_NO_INDEX;
  }
  if (!is(h, "idx1")) return AVI_NO_INDEX;
  uint32_t total = mio_le32(h + 4) / 16;
  uint32_t vid = video_id_of(c), vdb = db_form(vid), aid = audio_id_of(c);
  c->audio_index = (aid != 0 && vid == 0) ? 1 : 0;
  uint32_t frames = 0, achunks = 0, abytes = 0;
  bool first = true;
  for (uint32_t done = 0; done < total;) {
    uint32_t n = total - done < kIndexBatch ? total - done : kIndexBatch;
    if (rd(c, c->scratch, n * 16)) return AVI_ERR_READ;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = c->scratch + i * 16;
      uint32_t id = mio_le32(e), flags = mio_le32(e + 4), off = mio_le32(e + 8), size = mio_le32(e + 12);
      if (first) {
        c->absolute = off == c->data_base + 4 ? 1 : 0;
        first = false;
      }
      if (vid && (id == vid || id == vdb)) {
        if ((flags & 0x10) && !c->audio_index) {
          if (c->entries >= c->index_capacity) return AVI_INDEX_FULL;
          c->index[c->entries++] = {off, AVI_ENTRY_VIDEO | AVI_ENTRY_KEY | (frames & AVI_ENTRY_FRAME), achunks, abytes};
        }
        ++frames;
      } else if (aid && id == aid) {
        if (c->audio_index) {
          if (c->entries >= c->index_capacity) return AVI_INDEX_FULL;
          c->index[c->entries++] = {off, AVI_ENTRY_AUDIO | ((flags & 0x10) ? AVI_ENTRY_KEY : 0u), achunks, abytes};
        }
        abytes += size;
        ++achunks;
      }
    }
    done += n;
  }
  return 0;
}

bool usable(const avi_demux_t* c, const avi_index_entry_t& e) {
  if (c->audio_index) return (e.kind & AVI_ENTRY_AUDIO) != 0;
  return (e.kind & AVI_ENTRY_VIDEO) && (e.kind & AVI_ENTRY_KEY);
}

uint32_t audio_ms(const avi_demux_t* c) {
  uint32_t bps = c->sel_audio < c->audio_count && c->audio_bps[c->sel_audio] ? c->audio_bps[c->sel_audio] : 1;
  uint64_t ms = uint64_t{c->audio_seconds} * 1000 + uint64_t{c->audio_rem} * 1000 / bps;
  return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

}  // namespace

// The bit rate in kbit/s of the Layer III frame header at p, when it is one
// and its sample rate is the stream's; else 0. The expected size of such a
// frame of 1152 samples goes to *frame_bytes.
uint32_t avi_mp3_frame_kbps(const uint8_t* p, uint32_t size, uint32_t sample_rate, uint64_t* frame_bytes) {
  static const uint32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  static const uint16_t kKbps1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const uint16_t kKbps2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  if (size < 4 || p[0] != 0xFF || p[1] < 0xE0) return 0;
  int version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int bri = p[2] >> 4, sri = (p[2] >> 2) & 3;
  if (version == 1 || bri == 0 || bri == 15 || sri == 3) return 0;
  int row = version == 3 ? 0 : version == 2 ? 1 : 2;
  uint32_t rate = kRates[row][sri];
  if (rate != sample_rate) return 0;
  uint32_t kbps = version == 3 ? kKbps1[bri] : kKbps2[bri];
  *frame_bytes = uint64_t{kbps} * 1000 / 8 * kMp3Samples / rate;
  return kbps;
}

// Whether a stated byte rate is one an MP3 stream can have: 8 to 320 kbit/s.
bool avi_mp3_byte_rate_plausible(uint32_t bytes_per_sec) {
  return bytes_per_sec >= 8 * 1000 / 8 && bytes_per_sec <= 320 * 1000 / 8;
}

size_t avi_demux_context_size(uint32_t entries) {
  size_t fixed = (sizeof(avi_demux_t) + 3) & ~size_t{3};
  return fixed + size_t{entries} * sizeof(avi_index_entry_t);
}

uint64_t avi_mul64(uint32_t a, uint32_t b) { return uint64_t{a} * b; }

uint32_t avi_div64(uint64_t a, uint32_t b) {
  if (b == 0) return 0;
  uint64_t q = a / b;
  return q > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(q);
}

uint32_t avi_video_time(const avi_demux_t* c) {
  int v = c->sel_video < c->video_count ? c->sel_video : 0;
  if (c->video_count == 0) return 0;
  return avi_div64(avi_mul64(c->video_frame[v], c->video_scale[v]) * 1000u, c->video_rate[v]);
}

int avi_demux_open(avi_demux_t* c, avi_read_fn read, avi_seek_fn seek, void* user, avi_video_list_t* video,
                   avi_audio_list_t* audio, uint32_t* subtitles, uint32_t index_capacity) {
  if (reinterpret_cast<uintptr_t>(c) % 4 != 0) return AVI_ERR_TOO_LARGE;
  avi_index_entry_t* index =
      reinterpret_cast<avi_index_entry_t*>(reinterpret_cast<uint8_t*>(c) + avi_demux_context_size(0));
  std::memset(c, 0, sizeof(*c));
  c->index = index;
  c->index_capacity = index_capacity;
  c->read = read;
  c->seek = seek;
  c->user = user;
  c->cursor = -1;
  c->sel_video = c->sel_audio = c->sel_subtitle = AVI_NONE;
  for (int i = 0; i < AVI_MAX_AUDIO; ++i) {
    c->audio_bps[i] = 1;
    c->audio_tag[i] = AVI_TAG_NONE;
  }
  video->count = 0;
  audio->count = 0;
  *subtitles = 0;

  uint8_t b[64];
  if (rd(c, b, 12)) return AVI_ERR_READ;
  if (!is(b, "RIFF") || !is(b + 8, "AVI ")) return AVI_ERR_STRUCTURE;
  if (rd(c, b, 12)) return AVI_ERR_READ;
  if (!is(b, "LIST") || !is(b + 8, "hdrl")) return AVI_ERR_STRUCTURE;
  uint64_t hdrl_end = 20 + even(mio_le32(b + 4));  // where the walk for "movi" begins
  if (rd(c, b, 8)) return AVI_ERR_READ;
  if (!is(b, "avih")) return AVI_ERR_STRUCTURE;
  uint64_t list_at = 32 + even(mio_le32(b + 4));
  if (rd(c, b, 56)) return AVI_ERR_READ;
  uint32_t total_frames = mio_le32(b + 16);
  uint32_t streams = mio_le32(b + 24);

  for (uint32_t n = 0; n < streams; ++n) {
    if (sk(c, list_at)) return AVI_ERR_SEEK;
    uint8_t h[24];
    if (rd(c, h, 24)) return AVI_ERR_READ;
    if (!is(h, "LIST") || !is(h + 8, "strl")) return AVI_ERR_STRUCTURE;
    uint64_t next = list_at + 8 + even(mio_le32(h + 4));
    bool vids = is(h + 20, "vids"), auds = is(h + 20, "auds");
    if (vids || (auds && c->audio_count < AVI_MAX_AUDIO)) {
      if (sk(c, list_at + 12)) return AVI_ERR_SEEK;
      uint32_t size = 0;
      int r = read_header_chunk(c, "strh", &size);
      if (r) return r;
      const uint8_t* s = c->scratch;
      if (vids && !is(s, "vids") && !is(s, "iavs")) return AVI_ERR_STRUCTURE;
      uint32_t scale = mio_le32(s + 20), rate = mio_le32(s + 24), start = mio_le32(s + 28), length = mio_le32(s + 32);
      if ((size & 1) && rd(c, b, 1)) return AVI_ERR_READ;
      r = read_header_chunk(c, "strf", &size);
      if (r) return r;
      if (vids) {
        uint32_t width = mio_le32(s + 4), height = mio_le32(s + 8), comp = mio_le32(s + 16);
        if (comp == fourcc("DXSB")) {
          if (c->subtitle_count < AVI_MAX_SUBTITLE) c->subtitle_id[c->subtitle_count++] = chunk_id(int(n), 's', 'b');
        } else if (c->video_count < AVI_MAX_VIDEO) {
          int v = c->video_count++;
          c->video_id[v] = chunk_id(int(n), 'd', 'c');
          c->video_start[v] = start;
          c->video_frame[v] = start;
          c->video_rate[v] = rate;
          c->video_scale[v] = scale;
          // The smallest of the main header's count and the lengths of this
          // stream and the ones before it; a later stream leaves the earlier
          // entries as they are.
          if (length < total_frames) total_frames = length;
          video->v[v] = {comp, rate, scale, (width & 0xFFFFu) | ((height & 0xFFFFu) << 16), total_frames};
          video->count = c->video_count;
        }
      } else {
        int a = c->audio_count++;
        c->audio_id[a] = chunk_id(int(n), 'w', 'b');
        c->audio_chunk[a] = start;
        c->audio_tag[a] = mio_wave_tag(s, size);
        uint16_t channels = mio_le16(s + 2);
        c->audio_rate[a] = mio_le32(s + 4);
        // A header that gives 0 bytes a second keeps the 1 it starts with:
        // every audio time and seek divides by it.
        c->audio_bps[a] = mio_le32(s + 8) ? mio_le32(s + 8) : 1;
        audio->t[a] = {c->audio_tag[a], c->audio_rate[a], mio_le32(s + 8), channels, mio_le16(s + 12), 1, 0};
        audio->count = c->audio_count;
      }
    }
    list_at = next;
  }
  *subtitles = c->subtitle_count;

  // The "movi" list after the header list.
  uint64_t at = hdrl_end;
  for (;;) {
    if (sk(c, at)) return AVI_ERR_SEEK;
    uint8_t h[12];
    if (rd(c, h, 12)) return AVI_ERR_READ;
    if (is(h, "LIST") && is(h + 8, "movi")) {
      c->data_base = at + 8;
      c->data_end = c->data_base + mio_le32(h + 4);
      c->read_pos = 4;
      return 0;
    }
    at += even(mio_le32(h + 4)) + 8;
  }
}

int avi_demux_select(avi_demux_t* c, int video, int audio, int subtitle, uint32_t* target_ms) {
  c->sel_video = static_cast<uint8_t>(video < 0 || video >= c->video_count ? AVI_NONE : video);
  c->sel_audio = static_cast<uint8_t>(audio < 0 || audio >= c->audio_count ? AVI_NONE : audio);
  c->sel_subtitle = static_cast<uint8_t>(subtitle < 0 || subtitle >= c->subtitle_count ? AVI_NONE : subtitle);
  c->selected = 1;
  c->pending = 0;
  uint64_t here = c->data_base + c->read_pos;
  if (c->sel_audio != AVI_NONE && c->audio_tag[c->sel_audio] == 0x55)
    test_mp3_frames(c);
  else
    c->mp3_one_frame = 0;
  int result = 0;
  if (c->index_capacity != 0) result |= avi_demux_load_index(c, c->data_end);
  if (sk(c, here)) result |= AVI_ERR_SEEK;
  if (target_ms && *target_ms) result |= avi_demux_seek(c, target_ms);
  return result;
}

int avi_demux_fetch(avi_demux_t* c, uint8_t* dst, uint32_t capacity, uint32_t* length, uint32_t* time_ms, uint8_t* key,
                    int* kind) {
  int extra = 0;
  *length = 0;
  *key = 0;
  if (!c->selected) {
    uint32_t none = 0;
    extra = avi_demux_select(c, 0, 0, 0, &none);
  }
  uint32_t aid = audio_id_of(c), sid = sub_id_of(c);
  for (;;) {
    if (!c->pending && c->data_end < c->data_base + c->read_pos) return extra | AVI_END;
    uint8_t h[8];
    if (next_header(c, h)) return extra | AVI_ERR_READ;
    uint32_t id = mio_le32(h), size = mio_le32(h + 4);
    bool ix = h[0] == 'i' && h[1] == 'x' && h[2] >= '0' && h[2] <= '9' && h[3] >= '0' && h[3] <= '9';
    bool take = false;
    *key = 0;
    if (aid && id == aid) {
      int a = c->sel_audio;
      *kind = AVI_KIND_AUDIO;
      if (c->mp3_one_frame && c->audio_tag[a] == 0x55 && c->audio_rate[a]) {
        *time_ms = avi_div64(avi_mul64(c->audio_chunk[a], kMp3Samples * 1000), c->audio_rate[a]);
      } else {
        *time_ms = audio_ms(c);
      }
      uint32_t bps = c->audio_bps[a] ? c->audio_bps[a] : 1;
      uint64_t rem = uint64_t{c->audio_rem} + size;
      c->audio_seconds += static_cast<uint32_t>(rem / bps);
      c->audio_rem = static_cast<uint32_t>(rem % bps);
      ++c->audio_chunk[a];
      if (c->audio_index && c->entries) {
        uint32_t nx = c->cursor < 0 ? 0 : static_cast<uint32_t>(c->cursor) + 1;
        if (nx < c->entries && c->index[nx].audio_chunks == c->audio_chunk[a]) {
          c->cursor = static_cast<int32_t>(nx);
          c->cursor_ms = *time_ms;
        }
      }
      take = true;
    } else if (is_video(c, id)) {
      int v = c->sel_video;
      *kind = AVI_KIND_VIDEO;
      *time_ms = avi_video_time(c);
      // The index numbers a stream's frames from 0, the counter from the
      // stream's start frame: compared as they are, a stream that starts
      // later than frame 0 would never meet an entry, and none of its key
      // frames would be flagged or reach the cursor.
      uint32_t frame = c->video_frame[v] - c->video_start[v];
      if (!c->audio_index && c->entries) {
        if (c->cursor < 0) {
          if ((c->index[0].kind & AVI_ENTRY_FRAME) == frame) {
            c->cursor = 0;
            *key = 1;
          }
        } else {
          uint32_t nx = static_cast<uint32_t>(c->cursor) + 1;
          if (nx < c->entries && (c->index[nx].kind & AVI_ENTRY_FRAME) == frame) {
            c->cursor = static_cast<int32_t>(nx);
            *key = 1;
          } else if ((c->index[c->cursor].kind & AVI_ENTRY_FRAME) == frame) {
            *key = 1;
          }
        }
        // The cursor's time follows the key frames played: left at the time
        // of the last seek, a seek back to a time after that seek but before
        // the key frame played last would scan forwards from the cursor and
        // land on that key frame, not on the one before the target.
        if (*key) c->cursor_ms = *time_ms;
      }
      ++c->video_frame[v];
      take = true;
    } else if (sid && id == sid) {
      *kind = AVI_KIND_SUBTITLE;
      *time_ms = 0;
      take = true;
    }
    uint64_t padded = even(size);
    c->read_pos += padded + 8;
    if (take && size != 0) {
      if (size > capacity) {
        if (rd(c, dst, capacity)) return extra | AVI_ERR_READ;
        *length = capacity;
        if (sk(c, c->data_base + c->read_pos)) return extra | AVI_ERR_SEEK;
        return extra | AVI_TRUNCATED;
      }
      // The payload fills the destination; the pad byte of an odd size is
      // not part of it (a payload exactly as large as the buffer fits).
      if (rd(c, dst, size)) return extra | AVI_ERR_READ;
      if (padded > size && pass_over(c, padded - size)) return extra | AVI_ERR_READ;
      *length = size;
      return extra;
    }
    if (size != 0 && pass_over(c, padded)) return extra | AVI_ERR_READ;
    if (ix) {
      // After the last OpenDML index of a RIFF: the old index, then the next RIFF.
      uint8_t n[8];
      if (rd(c, n, 8)) {
        c->read_pos = c->data_end - c->data_base + 1;
        return extra | AVI_END;
      }
      if (is(n, "idx1")) {
        uint64_t idx_at = c->data_base + c->read_pos;
        uint64_t after = idx_at + 8 + even(mio_le32(n + 4));
        if (c->index_capacity != 0) avi_demux_load_index(c, idx_at);
        uint8_t riff[12];
        if (sk(c, after) || rd(c, riff, 12)) {
          c->read_pos = c->data_end - c->data_base + 1;
          return extra | AVI_END;
        }
        if (!is(riff, "RIFF") || !is(riff + 8, "AVIX")) return extra | AVI_ERR_STRUCTURE;
        uint64_t riff_end = after + 8 + even(mio_le32(riff + 4));
        c->read_pos = after + 12 - c->data_base;
        c->data_end = riff_end;
        if (sk(c, c->data_base + c->read_pos)) return extra | AVI_ERR_SEEK;
      } else {
        std::memcpy(c->pending_header, n, 8);
        c->pending = 1;
      }
    }
  }
}

int avi_demux_seek(avi_demux_t* c, uint32_t* ms) {
  if (c->entries == 0) return AVI_NO_INDEX;
  uint32_t t = *ms;
  int v = c->sel_video < c->video_count ? c->sel_video : 0;
  int a = c->sel_audio < c->audio_count ? c->sel_audio : 0;
  uint32_t target;
  if (c->audio_index) {
    target = static_cast<uint32_t>(static_cast<double>(c->audio_bps[a]) * t / 1000.0);
  } else {
    double den = static_cast<double>(c->video_scale[v]) * 1000.0;
    float f = den > 0 ? static_cast<float>(static_cast<double>(t) * c->video_rate[v] / den) : 0.0f;
    target = f >= 4.0e9f ? 0xFFFFFFFFu : static_cast<uint32_t>(f);
  }
  auto value = [&](const avi_index_entry_t& e) { return c->audio_index ? e.audio_bytes : (e.kind & AVI_ENTRY_FRAME); };
  int32_t from = c->cursor < 0 ? 0 : c->cursor;
  uint32_t from_ms = c->cursor < 0 ? 0 : c->cursor_ms;
  int32_t pick = -1;
  if (t > from_ms) {
    for (int32_t i = from; i < static_cast<int32_t>(c->entries); ++i) {
      if (!usable(c, c->index[i])) continue;
      if (value(c->index[i]) > target) break;
      pick = i;
    }
    if (pick < 0) pick = from;
  } else {
    for (int32_t i = from; i >= 0; --i) {
      if (!usable(c, c->index[i])) continue;
      pick = i;
      if (value(c->index[i]) < target) break;
    }
    if (pick < 0) pick = 0;
  }
  const avi_index_entry_t& e = c->index[pick];
  if (c->sel_audio < c->audio_count) c->audio_chunk[c->sel_audio] = e.audio_chunks;
  uint64_t file_at = c->absolute ? uint64_t{e.offset} : c->data_base + e.offset;
  // An absolute offset before the data would wrap the read position round
  // (a read position of about 2^64): the seek fails instead.
  if (file_at < c->data_base) return AVI_ERR_SEEK;
  if (sk(c, file_at)) return AVI_ERR_SEEK;
  c->pending = 0;
  c->read_pos = file_at - c->data_base;
  if (c->video_count) c->video_frame[v] = c->video_start[v] + (e.kind & AVI_ENTRY_FRAME);
  uint32_t bps = c->audio_bps[a] ? c->audio_bps[a] : 1;
  c->audio_seconds = e.audio_bytes / bps;
  c->audio_rem = e.audio_bytes % bps;
  uint32_t reached = c->audio_index ? audio_ms(c) : avi_video_time(c);
  c->cursor = pick;
  c->cursor_ms = reached;
  *ms = reached;
  return 0;
}
