#include "media/readers/ps_reader.hpp"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "core/hdd.hpp"
#include "media/info/minfo.hpp"
#include "media/info/minfo_formats.hpp"
#include "media/info/ps_info.hpp"
#include "media/media_io.hpp"
#include "media/readers/readers.hpp"

namespace {

struct ps_reader_state_t {
  int slot = -1;
  uint8_t* work = nullptr;
  uint8_t* video = nullptr;
  uint8_t* audio = nullptr;
  MP2_streamInfo info{};
  // The times of the last picture and the last audio piece handed on. Sound
  // goes while the audio queue holds 8 KiB, but not ahead of the pictures.
  // Choosing by the queue alone hands a short film's whole prefilled sound
  // first: the decoder's audio buffers fill, the engine then waits on the
  // sound as it plays, and the pictures reach the decoder only after the
  // clock has passed their times, so most of them are dropped (PlayPs test:
  // 63 of 99 pictures of a 4 s film lost).
  uint32_t last_video_ms = 0;
  uint32_t last_audio_ms = 0;
};
ps_reader_state_t g_ps;

int read_cb(void* buf, int n) {
  if (n <= 0) return 0;
  return static_cast<int>(reader_ring_read(g_ps.slot, buf, static_cast<size_t>(n)));
}

// The file position reached, -1 when the seek failed.
int64_t seek_cb(int64_t offset, int whence) {
  int64_t r = mio_seek(g_ps.slot, offset, whence);
  reader_ring_empty();
  return r < -1 ? -1 : r;
}

int64_t tell_cb() {
  int64_t at = mio_tell(g_ps.slot);
  uint32_t held = engine_ring.data ? engine_ring.avail.load() : 0;
  return at - static_cast<int64_t>(held);
}

void release() {
  std::free(g_ps.work);
  std::free(g_ps.video);
  std::free(g_ps.audio);
  g_ps.work = g_ps.video = g_ps.audio = nullptr;
}

// The next picture into the buffer: its display time and intra flag. A
// picture larger than the buffer is dropped (flag word 2) and the next taken.
int take_picture(dec_buffer_t* buf, uint8_t* data, uint32_t capacity, int* kind) {
  for (;;) {
    uint8_t* at = nullptr;
    uint32_t size = 0, dec = 0, disp = 0;
    int intra = 0;
    int r = MP2_getVideoFrame(&at, &size, &dec, &disp, 1, 1, &intra);
    if (r != MP2_OK) return r;
    if (size > capacity) {
      buf->flags = PS_DROPPED_PICTURE;
      continue;
    }
    std::memcpy(data, at, size);
    buf->length = size;
    buf->time_ms = static_cast<int32_t>(disp);
    buf->sec = static_cast<int32_t>(disp / 1000);
    buf->key_frame = static_cast<uint8_t>(intra);
    g_ps.last_video_ms = disp;
    *kind = READER_KIND_VIDEO;
    return MP2_OK;
  }
}

// Up to 8 KiB of sound into the buffer with its time.
int take_audio(dec_buffer_t* buf, uint8_t* data, uint32_t capacity, int* kind) {
  uint32_t len = capacity < PS_READER_AUDIO_PIECE ? capacity : PS_READER_AUDIO_PIECE;
  uint32_t t = 0;
  int r = MP2_getAudioFrame(data, &len, &t);
  if (r != MP2_OK) return r;
  buf->length = len;
  buf->time_ms = static_cast<int32_t>(t);
  buf->sec = static_cast<int32_t>(t / 1000);
  g_ps.last_audio_ms = t;
  *kind = READER_KIND_AUDIO;
  return MP2_OK;
}

}  // namespace

const MP2_streamInfo* ps_reader_info() { return &g_ps.info; }

int ps_reader_open(media_object_t* mo, int, void*) {
  mo->handle = -1;
  g_ps.slot = -1;
  int slot = hdd_open(mo->path, O_RDONLY, 0);
  if (slot < 0) return reader_open_failure();
  mo->handle = slot;
  g_ps.slot = slot;
  int64_t size = mio_size(slot);
  if (size < 0) return -1;
  mo->file_size = static_cast<uint64_t>(size);
  release();
  g_ps.work = static_cast<uint8_t*>(std::calloc(1, MP2_workAreaSize));
  g_ps.video = static_cast<uint8_t*>(std::calloc(1, MP2_VIDEO_QUEUE));
  g_ps.audio = static_cast<uint8_t*>(std::calloc(1, MP2_AUDIO_QUEUE));
  if (!g_ps.work || !g_ps.video || !g_ps.audio) {
    release();
    return -1;
  }
  reader_ring_empty();
  if (MP2_open(g_ps.work, g_ps.video, MP2_VIDEO_QUEUE, MP2_VIDEO_QUEUE, g_ps.audio, MP2_AUDIO_QUEUE, read_cb,
               seek_cb, tell_cb, nullptr, &g_ps.info, size) != 0)
    return -1;
  const MP2_streamInfo& i = g_ps.info;
  bool video = i.video_type == 1 || i.video_type == 2;
  engine_video_cfg.kind = video ? VKIND_MPEG2 : VKIND_NONE;
  engine_video_cfg.seekable = 1;  // seeking goes by the stream's own time stamps
  mo->video_format = video ? FORMAT_MPEG1 : FORMAT_NONE;
  minfo_copy_text(mo->video_codec, sizeof(mo->video_codec), !video ? "" : i.video_type == 1 ? "MPEG1" : "MPEG2");
  engine_video_cfg.width = i.width;
  engine_video_cfg.height = i.height;
  engine_video_cfg.size_valid = 1;
  engine_video_cfg.duration_ms = static_cast<int32_t>(i.duration_ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : i.duration_ms);
  struct map_t {
    int kind;
    int format;
  };
  static const map_t kAudio[5] = {{AKIND_NONE, FORMAT_NONE},
                                  {AKIND_AC3, FORMAT_AC3},
                                  {AKIND_MPA_A, FORMAT_MPA12},
                                  {AKIND_MPA, FORMAT_MP3},
                                  {AKIND_PCM, FORMAT_PCM}};
  map_t a = i.audio_type < 5 ? kAudio[i.audio_type] : map_t{AKIND_UNDECODED, FORMAT_NONE};
  engine_audio_fmt.kind = a.kind;
  mo->audio_format = a.format;
  const minfo_audio_row_t* row = minfo_audio_by_id(a.format);
  minfo_copy_text(mo->audio_codec, sizeof(mo->audio_codec), a.format == FORMAT_MPA12 ? "MP2" : row ? row->name : "");
  engine_audio_fmt.channels = static_cast<uint8_t>(i.channels);
  engine_audio_fmt.bytes_per_sec = static_cast<int32_t>(i.audio_bytes_per_sec);
  engine_audio_fmt.sample_rate = static_cast<int32_t>(i.sample_rate);
  // The stamps span the film less its last picture (5.88 s of a 6 s film):
  // cut to whole seconds, a six-second film would read five, on the counter
  // and in the seek limit. To the nearest second instead.
  mo->duration = static_cast<int32_t>((uint64_t{i.duration_ms} + 500) / 1000);
  g_ps.last_video_ms = g_ps.last_audio_ms = 0;
  mo->width = i.width;
  mo->height = i.height;
  mo->audio_bit_rate = static_cast<int32_t>(uint64_t{i.audio_bytes_per_sec} * 8 / 1000);
  mo->frame_rate = video ? ps_frame_rate(MP2_frameRateCode()) : 0.0;
  mo->sample_rate = static_cast<int32_t>(i.sample_rate);
  mo->channels = static_cast<int16_t>(i.channels);
  mo->audio_track_count = i.audio_type != MP2_AUDIO_NONE ? 1 : 0;
  mo->audio_track = 0;
  return 0;
}

int ps_reader_read(media_object_t*, dec_buffer_t* buf, int* kind) {
  *kind = READER_KIND_NONE;
  uint8_t* data = dec_buffer_data(buf);
  // At most 0xE0000 bytes, and never more than the buffer handed in holds
  // (its length on entry): the engine's picture buffers are 0xE0000 bytes,
  // but a picture copied by the fixed figure alone into a smaller buffer
  // would run past its end.
  uint32_t capacity = buf->length < PS_READER_CAPACITY ? buf->length : PS_READER_CAPACITY;
  buf->length = 0;
  buf->flags = 0;
  if (!g_ps.work || !data) return READER_END;
  uint32_t held = 0;
  MP2_getAudioQueueLevel(&held);
  bool audio_first = held >= PS_READER_AUDIO_PIECE && g_ps.last_audio_ms < g_ps.last_video_ms;
  int r = audio_first ? take_audio(buf, data, capacity, kind) : take_picture(buf, data, capacity, kind);
  if (r == MP2_OK) return READER_OK;
  // The one stream ended or waits on the other: the other one. The end
  // comes when both have ended: ending with the pictures would cut off the
  // sound queued after the last of them.
  int other = audio_first ? take_picture(buf, data, capacity, kind) : take_audio(buf, data, capacity, kind);
  if (other == MP2_OK) return READER_OK;
  if (r == MP2_END && other == MP2_END) return READER_END;
  return READER_OK;  // nothing handed on this time
}

int ps_reader_seek(media_object_t* mo, uint32_t* ms) {
  uint32_t duration = mo->duration > 0 ? static_cast<uint32_t>(mo->duration) * 1000u : 0;
  if (*ms >= duration) return -1;
  uint32_t t = *ms;
  if (MP2_seek(&t) != 0) return -1;
  *ms = t;
  g_ps.last_video_ms = g_ps.last_audio_ms = t;
  return 0;
}

int ps_reader_close(media_object_t* mo) {
  if (mo->handle >= 0) hdd_close(mo->handle);
  mo->handle = -1;
  g_ps.slot = -1;
  release();
  return 1;
}

stream_reader_t ps_reader = {{14, 0, 0, 0, 0, 0, 0, 0}, ps_reader_open, ps_reader_read, ps_reader_seek,
                             ps_reader_close,           nullptr};
