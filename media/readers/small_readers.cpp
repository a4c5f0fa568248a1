// The Ogg, WAV, FLAC and raw H.264 readers.
#include <cstring>
#include <fcntl.h>

// The FLAC plug-in decodes the file itself; the reader's seek moves it.
#include "codecs/flac/flac_plugin.hpp"
#include "core/hdd.hpp"
#include "core/result.hpp"
#include "media/info/flac_info.hpp"
#include "media/info/ogg_info.hpp"
#include "media/info/small_info.hpp"
#include "media/media_io.hpp"
#include "media/readers/readers.hpp"


namespace {

constexpr uint64_t kNoGranule = ~uint64_t{0};
constexpr int64_t kOggBackStep = 0x40000;
constexpr int64_t kOggSeekStart = 0x3FFFF;

void set_tracks(media_object_t* mo) {
  mo->audio_track = 0;
  mo->audio_track_count = 1;
}

void close_file(media_object_t* mo) {
  if (mo->handle >= 0) hdd_close(mo->handle);
  mo->handle = -1;
}

// Milliseconds of a granule position at a sample rate.
uint32_t granule_ms(uint64_t granule, uint32_t rate) {
  if (rate == 0) return 0;
  uint64_t sec = granule / rate;
  if (sec >= 4294967u) return 0xFFFFFFFFu;
  uint64_t rem = granule % rate;
  uint64_t ms = sec * 1000u + rem * 1000u / rate;
  return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

struct ogg_reader_state_t {
  uint32_t last_ms;
};
ogg_reader_state_t g_ogg;

// Bytes of damage (a junk prefix, a torn page) passed over while looking for
// the next page start before the stream counts as ended.
constexpr uint32_t kOggResyncLimit = 1u << 20;

// Reads a 27-byte page header into h. When the bytes at the read position are
// not a page start, moves on to the next "OggS" within the resync limit, so a
// damaged stretch costs its own pages only: ended at the first foreign byte,
// a song with one damaged page would stop there and lose all the sound after
// it. False at the end of the data.
bool ogg_next_header(int slot, uint8_t* h) {
  if (reader_ring_read(slot, h, 27) < 27) return false;
  uint32_t skipped = 0;
  while (std::memcmp(h, "OggS", 4) != 0) {
    size_t at = 1;
    while (at + 4 <= 27 && std::memcmp(h + at, "OggS", 4) != 0) ++at;
    if (at + 4 > 27) {
      // Keep a tail that may begin a capture pattern cut by the window.
      at = 24;
      while (at < 27 && std::memcmp(h + at, "OggS", 27 - at) != 0) ++at;
    }
    skipped += static_cast<uint32_t>(at);
    if (skipped > kOggResyncLimit) return false;
    std::memmove(h, h + at, 27 - at);
    if (reader_ring_read(slot, h + 27 - at, at) < at) return false;
  }
  return true;
}

}  // namespace

// ---- Ogg ----

int ogg_reader_open(media_object_t* mo, int, void*) {
  mo->handle = -1;
  int slot = hdd_open(mo->path, O_RDONLY, 0);
  if (slot < 0) return reader_open_failure();
  mo->handle = slot;
  if (ogg_info_open(mo) < 0 || ogg_info_parse(mo, MINFO_STREAM) < 0) return READER_ERR_FORMAT;
  engine_audio_fmt.kind = AKIND_VORBIS;
  engine_audio_fmt.channels = static_cast<uint8_t>(mo->channels);
  engine_audio_fmt.bytes_per_sec = mo->bit_rate;
  engine_audio_fmt.sample_rate = mo->sample_rate;
  engine_video_cfg.kind = VKIND_NONE;
  set_tracks(mo);
  g_ogg = {};
  mio_seek(slot, 0, SEEK_SET);
  return 0;
}

int ogg_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind) {
  auto* ogg = static_cast<ogg_info_t*>(mo->priv);
  uint8_t* data = dec_buffer_data(buf);
  uint32_t capacity = buf->length;
  buf->length = 0;
  if (!ogg || !data) return READER_END;
  int slot = mo->handle;
  uint8_t h[27 + 255];
  if (!ogg_next_header(slot, h)) return READER_END;
  *kind = READER_KIND_AUDIO;
  ogg->granule = mio_le64(h + 6);
  ogg->serial = mio_le32(h + 14);
  ogg->sequence = mio_le32(h + 18);
  ogg->checksum = mio_le32(h + 22);
  ogg->segments = h[26];
  if (reader_ring_read(slot, ogg->segment_table, ogg->segments) < ogg->segments) return READER_ERR_SHORT;
  uint32_t body = 0;
  for (int i = 0; i < ogg->segments; ++i) body += ogg->segment_table[i];
  uint32_t page = 27u + ogg->segments + body;
  if (page > capacity) {
    // A page larger than the buffer is passed over whole.
    uint8_t sink[4096];
    for (uint32_t rest = body; rest > 0;) {
      uint32_t n = rest < sizeof(sink) ? rest : static_cast<uint32_t>(sizeof(sink));
      if (reader_ring_read(slot, sink, n) < n) break;
      rest -= n;
    }
    *kind = READER_KIND_NONE;
    return READER_OK;
  }
  std::memcpy(data, h, 27);
  std::memcpy(data + 27, ogg->segment_table, ogg->segments);
  size_t got = reader_ring_read(slot, data + 27 + ogg->segments, body);
  buf->length = static_cast<uint32_t>(27 + ogg->segments + got);
  uint32_t rate = static_cast<uint32_t>(mo->sample_rate);
  // A page on which no packet ends (granule position -1) carries no time:
  // read as one, its time would lie far beyond the song's end. It keeps the
  // previous page's time.
  const bool own_time = ogg->granule != kNoGranule;
  if (own_time) g_ogg.last_ms = granule_ms(ogg->granule, rate);
  buf->time_ms = static_cast<int32_t>(g_ogg.last_ms);
  buf->sec = static_cast<int32_t>(own_time && rate ? ogg->granule / rate : g_ogg.last_ms / 1000u);
  buf->bytes_per_sec = engine_audio_fmt.bytes_per_sec;
  return READER_OK;
}

int ogg_reader_seek(media_object_t* mo, uint32_t* ms) {
  auto* ogg = static_cast<ogg_info_t*>(mo->priv);
  // Without a length the estimate divides by 0, without a rate every page
  // time does: such a file cannot be sought.
  if (!ogg || mo->duration <= 0 || mo->sample_rate <= 0) return -1;
  int slot = mo->handle;
  uint32_t t = *ms;
  int64_t here = mio_tell(slot);
  auto fail = [&]() {
    mio_seek(slot, here, SEEK_SET);
    return -1;
  };
  uint64_t estimate = static_cast<uint64_t>(t) * mo->file_size / (static_cast<uint64_t>(mo->duration) * 1000u);
  int64_t start = estimate > static_cast<uint64_t>(kOggSeekStart)
                      ? static_cast<int64_t>(estimate) - kOggBackStep
                      : static_cast<int64_t>(ogg->first_page + ogg->first_data_page);
  if (start < 0 || static_cast<uint64_t>(start) >= mo->file_size) return fail();  // nothing to search there
  // The first page start at or after the estimate, one byte at a time.
  int64_t page = start;
  for (;;) {
    uint8_t b[4];
    if (mio_seek(slot, page, SEEK_SET) < 0 || !mio_read(slot, b, 4)) return fail();
    if (std::memcmp(b, "OggS", 4) == 0) break;
    ++page;
  }
  uint32_t page_ms = 0;
  for (;;) {
    uint8_t h[27];
    if (mio_seek(slot, page, SEEK_SET) < 0 || !mio_read(slot, h, 27) || std::memcmp(h, "OggS", 4) != 0)
      return fail();
    uint64_t granule = mio_le64(h + 6);
    // A page on which no packet ends (granule position -1) has no time of its
    // own: taken as one, it would stop the walk on a page that begins inside a
    // packet and report a time far beyond the end. It is passed over.
    if (granule != kNoGranule) {
      page_ms = granule_ms(granule, static_cast<uint32_t>(mo->sample_rate));
      if (page_ms >= t) break;
    }
    uint8_t table[255];
    if (!mio_read(slot, table, h[26])) return fail();
    int64_t body = 0;
    for (int i = 0; i < h[26]; ++i) body += table[i];
    page += 27 + h[26] + body;
  }
  mio_seek(slot, page, SEEK_SET);
  reader_ring_empty();
  g_ogg.last_ms = page_ms;
  *ms = page_ms;
  return 1;
}

int ogg_reader_header_pages(const media_object_t* mo) {
  const auto* ogg = static_cast<const ogg_info_t*>(mo->priv);
  return ogg ? static_cast<int>(ogg->header_pages) : 0;
}

int ogg_reader_close(media_object_t* mo) {
  ogg_info_close(mo);
  close_file(mo);
  return 1;
}

// ---- WAV ----

int wav_reader_open(media_object_t* mo, int, void*) {
  mo->handle = -1;
  int slot = hdd_open(mo->path, O_RDONLY, 0);
  if (slot < 0) return reader_open_failure();
  mo->handle = slot;
  if (wav_info_open(mo) < 0 || wav_info_parse(mo, MINFO_STREAM) < 0) return READER_ERR_FORMAT;
  // The data is handed on as PCM. Sound of another coding in a WAV (MP3 or
  // MP2 as ffmpeg writes them into one) would come out as a burst of noise
  // a fraction of the song long, then stop without a word: it is refused
  // as a codec this reader does not play.
  const auto* w = static_cast<const wav_info_t*>(mo->priv);
  if (!w || w->format_tag != 1) return MINFO_ERR_CODEC;
  engine_audio_fmt.kind = AKIND_PCM;
  engine_audio_fmt.channels = static_cast<uint8_t>(mo->channels);
  engine_audio_fmt.bytes_per_sec = mo->sample_rate * 4;
  engine_audio_fmt.sample_rate = mo->sample_rate;
  engine_video_cfg.kind = VKIND_NONE;
  set_tracks(mo);
  return 0;
}

int wav_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind) {
  *kind = READER_KIND_AUDIO;
  auto* w = static_cast<wav_info_t*>(mo->priv);
  uint8_t* data = dec_buffer_data(buf);
  uint32_t capacity = buf->length;
  buf->length = 0;
  if (!w || !data) return READER_END;
  int64_t p = mio_tell(mo->handle);
  if (p < 0 || static_cast<uint64_t>(p) >= w->data_end) return READER_END;
  uint64_t n = w->data_end - static_cast<uint64_t>(p);
  if (n > WAV_PIECE_SIZE) n = WAV_PIECE_SIZE;
  if (n > capacity) {
    // Never more than the buffer holds, in whole sample frames.
    n = capacity;
    if (w->block_align > 1 && n >= w->block_align) n -= n % w->block_align;
  }
  size_t got = mio_read_some(mo->handle, data, static_cast<size_t>(n));
  if (got == 0) return READER_END;
  buf->length = static_cast<uint32_t>(got);
  uint64_t rel = static_cast<uint64_t>(p) >= w->data_start ? static_cast<uint64_t>(p) - w->data_start : 0;
  double ms = w->avg_bytes_per_sec ? static_cast<double>(rel) * 1000.0 / w->avg_bytes_per_sec : 0.0;
  uint32_t time_ms = ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
  buf->time_ms = static_cast<int32_t>(time_ms);
  buf->sec = static_cast<int32_t>(time_ms / 1000u);
  buf->bytes_per_sec = engine_audio_fmt.bytes_per_sec;
  buf->sample_rate = static_cast<int32_t>(w->sample_rate);
  return READER_OK;
}

int wav_reader_seek(media_object_t* mo, uint32_t* ms) {
  auto* w = static_cast<wav_info_t*>(mo->priv);
  if (!w) return -1;
  uint64_t off = w->data_start + static_cast<uint64_t>(*ms / 1000u) * w->sample_rate * w->block_align;
  mio_seek(mo->handle, static_cast<int64_t>(off), SEEK_SET);
  return 1;
}

int wav_reader_close(media_object_t* mo) {
  wav_info_close(mo);
  close_file(mo);
  return 1;
}

// ---- FLAC ----

int flac_reader_open(media_object_t* mo, int, void*) {
  if (!mo) return -1;
  mo->handle = -1;
  int slot = hdd_open(mo->path, O_RDONLY, 0);
  if (slot < 0) return -2;
  mo->handle = slot;
  if (flac_info_open(mo) < 0) return -3;
  if (flac_info_parse(mo, MINFO_STREAM) < 0) return READER_ERR_FORMAT;
  // Frames that do not match the stream information would be cut or played at
  // the wrong speed: such a stream is not played.
  if (!flac_info_blocks_match(mo)) return READER_ERR_UNSUPPORTED;
  engine_audio_fmt.kind = AKIND_FLAC;
  engine_audio_fmt.channels = static_cast<uint8_t>(mo->channels);
  engine_audio_fmt.bytes_per_sec = mo->sample_rate * 4;
  engine_audio_fmt.sample_rate = mo->sample_rate;
  engine_video_cfg.kind = VKIND_NONE;
  set_tracks(mo);
  return 0;
}

int flac_reader_read(media_object_t*, dec_buffer_t*, int* kind) {
  *kind = READER_KIND_AUDIO;
  return 0;
}

int flac_reader_seek(media_object_t* mo, uint32_t* ms) {
  return flac_plugin_seek(mo, static_cast<int32_t>(*ms));
}

int flac_reader_close(media_object_t* mo) {
  flac_info_close(mo);
  close_file(mo);
  return 0;
}

// ---- raw H.264 ----

int h264_reader_open(media_object_t* mo, int, void*) {
  mo->handle = -1;
  int slot = hdd_open(mo->path, O_RDONLY, 0);
  if (slot < 0) return reader_open_failure();
  mo->handle = slot;
  int r = h264_info_open(mo);
  if (r < 0) return r;
  r = h264_info_parse(mo, MINFO_STREAM);
  if (r < 0) return r;
  mio_seek(slot, 0, SEEK_SET);
  return 0;
}

int h264_reader_read(media_object_t*, dec_buffer_t*, int*) {
  // Nothing of a raw H.264 file reaches the decoder through this reader.
  sleep_sec_usec(1, 0);
  return 1;
}

int h264_reader_seek(media_object_t*, uint32_t*) { return 1; }

int h264_reader_close(media_object_t* mo) {
  h264_info_close(mo);
  close_file(mo);
  return 1;
}

stream_reader_t ogg_reader = {
    {65, 0, 0, 0, 0, 0, 0, 0}, ogg_reader_open, ogg_reader_read, ogg_reader_seek, ogg_reader_close, nullptr};
stream_reader_t wav_reader = {
    {66, 0, 0, 0, 0, 0, 0, 0}, wav_reader_open, wav_reader_read, wav_reader_seek, wav_reader_close, nullptr};
stream_reader_t flac_reader = {
    {73, 0, 0, 0, 0, 0, 0, 0}, flac_reader_open, flac_reader_read, flac_reader_seek, flac_reader_close, nullptr};
stream_reader_t h264_reader = {
    {212, 0, 0, 0, 0, 0, 0, 0}, h264_reader_open, h264_reader_read, h264_reader_seek, h264_reader_close, nullptr};
