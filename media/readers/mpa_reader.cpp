#include <cstring>
#include <fcntl.h>

#include "core/hdd.hpp"
#include "media/info/mpa_info.hpp"
#include "media/media_io.hpp"
#include "media/readers/readers.hpp"

namespace {

struct mpa_reader_state_t {
  uint64_t consumed;  // bytes taken since the start of the audio data
  uint32_t clock;     // start time of the next frame, ms
};
mpa_reader_state_t g_mpa;

constexpr uint32_t kHeaderMask = 0xFFFE0C00u;  // sync, version, layer, sample-rate index
constexpr double kFarOffset = 4.0e12;  // beyond any file the disk layer can open

mpa_stream_info_t* info_of(media_object_t* mo) { return static_cast<mpa_stream_info_t*>(mo->priv); }

uint32_t frame_ms(const mpa_stream_info_t* s) {
  return static_cast<uint32_t>(s->frame_period) / (s->channel_mode == 1 ? 2000u : 1000u);
}

}  // namespace

bool mpa_header_matches(uint32_t word, uint32_t reference) { return (word & kHeaderMask) == (reference & kHeaderMask); }

int mpa_reader_open(media_object_t* mo, int, void*) {
  mo->handle = -1;
  int slot = hdd_open(mo->path, O_RDONLY, 0);
  if (slot < 0) return reader_open_failure();
  mo->handle = slot;
  if (mpa_info_open(mo) < 0 || mpa_info_parse(mo, MINFO_STREAM) < 0) return READER_ERR_FORMAT;
  const mpa_stream_info_t* s = info_of(mo);
  engine_audio_fmt.kind = AKIND_MPA;
  engine_audio_fmt.channels = static_cast<uint8_t>(s->channel_mode);
  engine_audio_fmt.bytes_per_sec = mo->sample_rate * 4;
  engine_audio_fmt.sample_rate = mo->sample_rate;
  engine_video_cfg.kind = VKIND_NONE;
  mo->audio_track = 0;
  mo->audio_track_count = 1;
  g_mpa = {};
  return 0;
}

int mpa_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind) {
  *kind = READER_KIND_AUDIO;
  mpa_stream_info_t* s = info_of(mo);
  uint8_t* data = dec_buffer_data(buf);
  uint32_t capacity = buf->length;
  buf->length = 0;
  if (!s || !data || capacity < 4) return READER_END;
  int slot = mo->handle;
  // The audio ends where the trailing tags begin (the information counts
  // them off): the bytes of a cover picture in a tag at the end were taken
  // for frames wherever they looked like a header, and played as noise.
  auto past_audio = [&] { return s->audio_bytes > 0 && g_mpa.consumed >= s->audio_bytes; };
  if (past_audio()) return READER_END;
  if (reader_ring_read(slot, data, 4) < 4) return READER_END;
  while (!mpa_header_matches(mio_be32(data), s->ref_header)) {
    std::memmove(data, data + 1, 3);
    if (reader_ring_read(slot, data + 3, 1) < 1) return READER_END;
    ++g_mpa.consumed;
    if (past_audio()) return READER_END;
  }
  mpa_frame_header(data, s);
  // The whole frame after its header, as far as the buffer holds it; bytes that
  // do not fit are taken from the stream all the same.
  uint32_t want = s->frame_length;
  uint32_t fits = capacity - 4 < want ? capacity - 4 : want;
  size_t got = reader_ring_read(slot, data + 4, fits);
  if (got == 0 && want > 0) return READER_END;
  if (got == fits && want > fits) {
    uint8_t sink[256];
    uint32_t rest = want - fits;
    while (rest > 0) {
      uint32_t n = rest < sizeof(sink) ? rest : static_cast<uint32_t>(sizeof(sink));
      size_t r = reader_ring_read(slot, sink, n);
      g_mpa.consumed += r;
      if (r < n) break;
      rest -= n;
    }
  }
  g_mpa.consumed += 4 + got;
  buf->length = static_cast<uint32_t>(got + 4);
  buf->time_ms = static_cast<int32_t>(g_mpa.clock);
  buf->sec = static_cast<int32_t>(g_mpa.clock / 1000u);
  buf->bytes_per_sec = engine_audio_fmt.bytes_per_sec;
  if (s->vbr_kind != MPA_VBR_NONE) {
    g_mpa.clock += frame_ms(s);
  } else if (s->audio_bytes > 0) {
    g_mpa.clock = static_cast<uint32_t>(static_cast<double>(g_mpa.consumed) * s->duration_ms / s->audio_bytes);
  }
  return READER_OK;
}

namespace {

// The file offset for a target time, or -1.
int64_t seek_offset(media_object_t* mo, mpa_stream_info_t* s, uint32_t t, bool* stay) {
  *stay = false;
  switch (s->vbr_kind) {
    case MPA_VBR_NONE: {
      if (s->duration_ms == 0) return -1;  // t / 0: no offset a seek can go to
      double off = static_cast<double>(t) / s->duration_ms * s->audio_bytes;
      if (!(off < kFarOffset)) return -1;
      return static_cast<int64_t>(s->first_frame) + static_cast<int64_t>(off);
    }
    case MPA_VBR_XING: {
      if (!(s->xing_flags & 4)) {
        *stay = true;
        return 0;
      }
      if (mo->duration <= 0) return -1;  // no length: no percentage
      double p = static_cast<double>(t) / (static_cast<double>(mo->duration) * 10.0);
      int i = p >= 99.0 ? 99 : static_cast<int>(p);
      double a = s->xing_toc[i];
      double b = i < 99 ? s->xing_toc[i + 1] : 256.0;
      // A header without a byte count scales the table by the audio data
      // bytes: scaled by 0, every seek would land on the first frame.
      uint32_t bytes = s->xing_bytes ? s->xing_bytes : s->audio_bytes;
      double off = (a + (b - a) * (p - i)) / 256.0 * bytes;
      if (!(off < kFarOffset)) return -1;
      // The table counts from the first frame, where the "Xing" header
      // stands. Counted from the file's start, a seek behind a large ID3v2
      // tag (a cover picture) would land early, for the first targets inside
      // the tag, and the header hunt would then play from the first frame
      // while the clock gives the target: the wrong part of the song.
      return static_cast<int64_t>(s->first_frame) + static_cast<int64_t>(off);
    }
    case MPA_VBR_VBRI: {
      if (!s->vbri_table) {
        *stay = true;
        return 0;
      }
      uint32_t size = s->vbri_entry_size;
      if (size != 1 && size != 2 && size != 4) return -1;
      uint32_t divisor = s->channel_mode == 1 ? 2000u : 1000u;
      uint64_t fpe = s->vbri_frames_per_entry;
      uint64_t period = static_cast<uint32_t>(s->frame_period);
      // Each entry adds its own truncated time; the step back inside the last
      // entry works with the untruncated one.
      uint64_t entry_sum_ms = fpe * period / divisor;
      double entry_ms = static_cast<double>(fpe) * static_cast<double>(period) / divisor;
      if (entry_ms <= 0) return -1;
      uint64_t byte_sum = 0;
      uint64_t time_sum = 0;
      uint64_t entry_bytes = 0;
      bool passed = false;
      for (uint32_t e = 0; e < s->vbri_entries; ++e) {
        const uint8_t* p = s->vbri_table + e * size;
        uint32_t v = size == 1 ? p[0] : (size == 2 ? mio_be16(p) : mio_be32(p));
        entry_bytes = static_cast<uint64_t>(v) * s->vbri_scale;
        byte_sum += entry_bytes;
        time_sum += entry_sum_ms;
        if (time_sum > t) {
          passed = true;
          break;
        }
      }
      if (!passed) return -1;  // beyond the time the table covers
      double f = static_cast<double>(fpe);
      double over = static_cast<double>(time_sum - t);
      double frames_back = static_cast<double>(static_cast<uint64_t>(f * (over / entry_ms + 1.0 / (2.0 * f))));
      uint64_t bytes_back = static_cast<uint64_t>(static_cast<double>(entry_bytes) * frames_back / f);
      uint64_t off = byte_sum > bytes_back ? byte_sum - bytes_back : 0;
      // Like the "Xing" table, the sizes count from the first frame: an offset
      // from the start of the file would land inside any leading tag.
      return static_cast<int64_t>(s->first_frame + off);
    }
    default:
      return -1;
  }
}

}  // namespace

int mpa_reader_seek(media_object_t* mo, uint32_t* ms) {
  mpa_stream_info_t* s = info_of(mo);
  if (!s) return -1;
  int slot = mo->handle;
  uint32_t t = *ms;
  if (t == 0) {
    g_mpa.clock = 0;
    mio_seek(slot, static_cast<int64_t>(s->first_frame), SEEK_SET);
    reader_ring_empty();
    g_mpa.consumed = 0;
    return 1;
  }
  int64_t here = mio_tell(slot);
  bool stay = false;
  int64_t offset = seek_offset(mo, s, t, &stay);
  if (stay) return 1;
  if (offset < 0 || static_cast<uint64_t>(offset) >= mo->file_size) {
    mio_seek(slot, here, SEEK_SET);
    return -1;
  }
  // The first header at or after the offset, one candidate offset at a time.
  uint8_t h[4];
  for (;;) {
    bool placed = mio_seek(slot, offset, SEEK_SET) == offset;
    reader_ring_empty();
    if (!placed || reader_ring_read(slot, h, 4) < 4) {
      mio_seek(slot, here, SEEK_SET);
      return -1;
    }
    if (mpa_header_matches(mio_be32(h), s->ref_header)) break;
    ++offset;
  }
  mpa_frame_header(h, s);
  uint64_t rel = static_cast<uint64_t>(offset) - s->first_frame;
  if (s->vbr_kind != MPA_VBR_NONE)
    g_mpa.clock = t;
  else
    g_mpa.clock = s->audio_bytes ? static_cast<uint32_t>(static_cast<double>(rel) / s->audio_bytes * s->duration_ms) : 0;
  g_mpa.consumed = rel;
  mio_seek(slot, offset, SEEK_SET);
  reader_ring_empty();
  *ms = g_mpa.clock;
  return 1;
}

int mpa_reader_close(media_object_t* mo) {
  mpa_info_close(mo);
  if (mo->handle >= 0) hdd_close(mo->handle);
  mo->handle = -1;
  return 1;
}

stream_reader_t mpa_reader = {
    {63, 64, 69, 74, 0, 0, 0, 0}, mpa_reader_open, mpa_reader_read, mpa_reader_seek, mpa_reader_close, nullptr};
stream_reader_t m4a_reader = {
    {215, 0, 0, 0, 0, 0, 0, 0}, mpa_reader_open, mpa_reader_read, mpa_reader_seek, mpa_reader_close, nullptr};
