#include "media/readers/avi_reader.hpp"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/hdd.hpp"
#include "media/info/minfo.hpp"
#include "media/info/minfo_formats.hpp"
#include "media/media_io.hpp"
#include "media/readers/readers.hpp"

namespace {

constexpr uint32_t kNearEnd = 30000;
constexpr uint32_t kStep = 1000;

struct avi_reader_state_t {
  avi_demux_t* ctx = nullptr;
  int slot = -1;
  uint16_t audio_track = 0;
  uint16_t subtitle = 0;
  int family = 2;  // 0 DivX 4/5, 1 XviD, 2 other
  uint32_t last_ms = 0;
  uint32_t duration_ms = 0;
  bool prepared = false;
  avi_video_list_t video{};
  avi_audio_list_t audio{};
  uint32_t subtitles = 0;
};
avi_reader_state_t g_avi;

int read_cb(void* user, void* dst, uint32_t n) {
  int slot = *static_cast<int*>(user);
  if (engine_shared.abort.load()) return -1;
  // Fewer bytes than asked (a cut file) fail the read: the chunk would
  // otherwise be handed on with whatever the buffer held before.
  return reader_ring_read(slot, dst, n) == n ? 0 : -1;
}

int seek_cb(void* user, uint64_t offset) {
  int slot = *static_cast<int*>(user);
  if (offset > 0x7FFFFFFFu) return -1;
  int64_t at = mio_seek(slot, static_cast<int64_t>(offset), SEEK_SET);
  reader_ring_empty();
  return at == static_cast<int64_t>(offset) ? 0 : -1;
}

int audio_kind_for(uint32_t tag) {
  switch (tag) {
    case 0x55:
    case 0x50:
      return AKIND_MPA;
    case 0x1:
      return AKIND_PCM;
    case 0x161:
      return AKIND_ASF_B;
    case 0x2000:
      return AKIND_AC3;
    case AVI_TAG_NONE:
      return AKIND_NONE;
    default:
      return AKIND_UNDECODED;
  }
}

void fill_audio_format(const avi_audio_track_t& t) {
  engine_audio_fmt.bytes_per_sec = static_cast<int32_t>(t.bytes_per_sec);
  engine_audio_fmt.sample_rate = static_cast<int32_t>(t.sample_rate);
  engine_audio_fmt.channels = static_cast<uint8_t>(t.channels);
}

void set_audio_names(media_object_t* mo, uint32_t tag) {
  const minfo_audio_row_t* a = minfo_audio_lookup(static_cast<uint16_t>(tag));
  mo->audio_format = a ? a->id : 0;
  minfo_copy_text(mo->audio_codec, sizeof(mo->audio_codec), a ? a->name : "");
}

bool same4(uint32_t code, const char* s) { return std::memcmp(&code, s, 4) == 0; }

// After a selection: where the header gave a track 0 bytes a second (or a
// figure no MP3 stream has, from damage) and the demultiplexer took the
// first MP3 frame's bit rate instead, the track's record and the audio
// format carry that figure too, so that the sound's bit rate shown and the
// engine's second of sound agree with the timing.
void take_found_byte_rate(int track) {
  avi_audio_track_t& t = g_avi.audio.t[track];
  const uint32_t found = g_avi.ctx->audio_bps[track];
  if (t.bytes_per_sec == found || found <= 1) return;
  t.bytes_per_sec = found;
  if (engine_audio_fmt.kind >= 0 && engine_audio_fmt.kind != AKIND_NONE) engine_audio_fmt.bytes_per_sec = static_cast<int32_t>(found);
}

// Status -10, "Can't play this file." (the playback default).
constexpr int kCannotPlay = -10;

// The film's length in ms from its first video stream (0 when unknown), as
// the preparation computes it.
uint32_t film_ms() {
  if (g_avi.video.count == 0) return 0;
  const avi_video_entry_t& v = g_avi.video.v[0];
  if (v.rate == 0) return 0;
  const float secs = static_cast<float>(v.frames) * static_cast<float>(v.scale) / static_cast<float>(v.rate);
  return secs >= 4.0e6f ? 0xFFFFFFFFu : static_cast<uint32_t>(secs) * 1000u;
}

// Whether the data lets anything play: read from the start until a second
// of the film came whole. Damaged data before that, so close to the end that
// the skip-ahead would end the film at once, leaves nothing to play.
bool first_second_plays() {
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(AVI_READER_CAPACITY));
  if (!buf) return true;  // no judgement without memory: playing will tell
  uint32_t none = 0, last = 0;
  avi_demux_select(g_avi.ctx, 0, 0, 0, &none);
  bool plays = true;
  for (;;) {
    uint32_t len = 0, t = 0;
    uint8_t key = 0;
    int kind = 0;
    const int r = avi_demux_fetch(g_avi.ctx, buf, AVI_READER_CAPACITY, &len, &t, &key, &kind);
    if (engine_shared.abort.load() || (r & AVI_END)) break;
    if (r != 0) {
      plays = uint64_t{last} + kNearEnd < film_ms();
      break;
    }
    if (kind != AVI_KIND_SUBTITLE) last = t;
    if (last >= kStep) break;
  }
  std::free(buf);
  return plays;
}

}  // namespace

const avi_video_list_t* avi_reader_video_list() { return &g_avi.video; }
const avi_audio_list_t* avi_reader_audio_list() { return &g_avi.audio; }
uint32_t avi_reader_subtitle_count() { return g_avi.subtitles; }

int avi_reader_open(media_object_t* mo, int, void*) {
  mo->handle = -1;
  g_avi.slot = -1;
  g_avi.prepared = false;
  int slot = hdd_open(mo->path, O_RDONLY, 0);
  if (slot < 0) return reader_open_failure();
  mo->handle = slot;
  g_avi.slot = slot;
  int64_t size = mio_size(slot);
  if (size < 0) return READER_ERR_FORMAT;
  mo->file_size = static_cast<uint64_t>(size);
  if (!g_avi.ctx) {
    g_avi.ctx = static_cast<avi_demux_t*>(std::calloc(1, avi_demux_context_size(AVI_READER_INDEX)));
    if (!g_avi.ctx) return READER_ERR_FORMAT;
  }
  reader_ring_empty();
  int r = avi_demux_open(g_avi.ctx, read_cb, seek_cb, &g_avi.slot, &g_avi.video, &g_avi.audio, &g_avi.subtitles,
                         AVI_READER_INDEX);
  if (r != 0) return READER_ERR_FORMAT;
  if (!first_second_plays()) return kCannotPlay;
  // The look moved the demultiplexer: it starts again from the headers.
  if (seek_cb(&g_avi.slot, 0) != 0) return READER_ERR_FORMAT;
  r = avi_demux_open(g_avi.ctx, read_cb, seek_cb, &g_avi.slot, &g_avi.video, &g_avi.audio, &g_avi.subtitles,
                     AVI_READER_INDEX);
  if (r != 0) return READER_ERR_FORMAT;
  mo->audio_track_count = static_cast<int16_t>(g_avi.audio.count);
  if (g_avi.audio_track >= g_avi.audio.count) g_avi.audio_track = 0;
  mo->audio_track = static_cast<int16_t>(g_avi.audio_track);
  mo->subtitle_streams = static_cast<int16_t>(g_avi.subtitles);
  g_avi.subtitle = 0;
  g_avi.last_ms = 0;
  return 0;
}

namespace {

// The decoder kind of the first video stream's FourCC (and the MPEG-4 family
// word); VKIND_NONE for a FourCC the coprocessor has no program for.
int fourcc_kind(const avi_video_entry_t& v, int* family) {
  *family = 2;
  if (same4(v.fourcc, "DIV3") || same4(v.fourcc, "div3") || same4(v.fourcc, "MP43")) return VKIND_DIVX311;
  if (same4(v.fourcc, "DX50") || same4(v.fourcc, "DIVX")) {
    *family = 0;
    return VKIND_MPEG4;
  }
  if (same4(v.fourcc, "XVID")) {
    *family = 1;
    return VKIND_MPEG4;
  }
  // "FMP4" is the tag ffmpeg writes by default for MPEG-4 video in AVI. The
  // video inside is the same MPEG-4 the "XVID" and "DX50" rows play; without
  // this row every such film would be refused as an unsupported codec (or
  // play as sound alone), a plainly wrong result for a film the decoder
  // plays. Its family is "other": short video chunks are handed on. Other
  // spellings (lower case, as with "xvid") are not ffmpeg's and stay refused.
  if (same4(v.fourcc, "FMP4")) return VKIND_MPEG4;
  if (same4(v.fourcc, "WMV3")) return VKIND_WMV;
  return VKIND_NONE;
}

}  // namespace

int avi_check_video_fourcc(media_object_t*, int, int) {
  if (!g_avi.ctx) return -1;
  if (g_avi.video.count == 0) {
    engine_video_cfg.kind = VKIND_NONE;
    return VKIND_NONE;
  }
  int family = 2;
  const int kind = fourcc_kind(g_avi.video.v[0], &family);
  if (kind == VKIND_NONE) return -40;
  engine_video_cfg.kind = kind;
  return kind;
}

int avi_prepare_playback(media_object_t* mo) {
  if (!g_avi.ctx) return -1;
  int vkind = VKIND_NONE;
  g_avi.family = 2;
  float dur_ms = 0.0f;
  if (g_avi.video.count > 0) {
    const avi_video_entry_t& v = g_avi.video.v[0];
    int family = 2;
    vkind = fourcc_kind(v, &family);
    g_avi.family = family;
    engine_video_cfg.width = static_cast<int32_t>(v.size & 0xFFFFu);
    engine_video_cfg.height = static_cast<int32_t>(v.size >> 16);
    if (v.rate != 0) {
      float secs = static_cast<float>(v.frames) * static_cast<float>(v.scale) / static_cast<float>(v.rate);
      dur_ms = secs >= 4.0e6f ? 4.0e9f : static_cast<float>(static_cast<uint32_t>(secs)) * 1000.0f;
    }
  }
  engine_video_cfg.kind = vkind;
  engine_video_cfg.reader_words[0] = g_avi.video.count > 0 ? static_cast<int32_t>(g_avi.video.v[0].fourcc) : 0;
  engine_video_cfg.reader_words[1] = 0;  // the codec's headers travel in the frames
  engine_video_cfg.reader_words[2] = 0;
  engine_video_cfg.size_valid = 1;
  uint32_t tag = g_avi.audio.count ? g_avi.audio.t[g_avi.audio_track].tag : AVI_TAG_NONE;
  engine_audio_fmt.kind = audio_kind_for(tag);
  if (engine_audio_fmt.kind >= 0 && engine_audio_fmt.kind != AKIND_NONE && g_avi.audio.count)
    fill_audio_format(g_avi.audio.t[g_avi.audio_track]);
  if (g_avi.subtitle >= g_avi.subtitles) g_avi.subtitle = 0;
  uint32_t none = 0;
  avi_demux_select(g_avi.ctx, 0, g_avi.audio_track, g_avi.subtitle, &none);
  if (g_avi.audio.count) take_found_byte_rate(g_avi.audio_track);
  // the file's index is what seeking jumps by
  engine_video_cfg.seekable = g_avi.ctx->entries > 0 ? 1 : 0;
  uint32_t ms = static_cast<uint32_t>(dur_ms);
  engine_video_cfg.duration_ms = static_cast<int32_t>(ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : ms);
  if (ms != 0) {
    mo->duration = static_cast<int32_t>(ms / 1000);
    if (mo->duration > 0) {
      uint64_t bits = mo->file_size * 8 / static_cast<uint64_t>(mo->duration);
      mo->bit_rate = static_cast<int32_t>(bits > 0x7FFFFFFF ? 0x7FFFFFFF : bits);
    }
  }
  if (g_avi.video.count > 0) {
    const avi_video_entry_t& v = g_avi.video.v[0];
    mo->frame_rate = static_cast<double>(v.rate) / 100.0;
    mo->width = static_cast<int32_t>(v.size & 0xFFFFu);
    mo->height = static_cast<int32_t>(v.size >> 16);
    char code[4];
    std::memcpy(code, &v.fourcc, 4);
    const minfo_video_row_t* row = minfo_video_lookup(code, true);
    mo->video_format = row ? row->id : 0;
    minfo_copy_text(mo->video_codec, sizeof(mo->video_codec), row ? row->name : "");
  }
  if (g_avi.audio.count) {
    const avi_audio_track_t& t = g_avi.audio.t[g_avi.audio_track];
    mo->audio_bit_rate = static_cast<int32_t>(t.bytes_per_sec > 0x0FFFFFFFu ? 0x7FFFFFFFu : t.bytes_per_sec * 8);
    mo->channels = static_cast<int16_t>(t.channels);
    mo->sample_rate = static_cast<int32_t>(t.sample_rate);
    set_audio_names(mo, t.tag);
  }
  g_avi.last_ms = 0;
  g_avi.prepared = true;
  return 0;
}

int avi_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind) {
  *kind = READER_KIND_NONE;
  uint8_t* data = dec_buffer_data(buf);
  uint32_t capacity = buf->length < AVI_READER_CAPACITY ? buf->length : AVI_READER_CAPACITY;
  buf->length = 0;
  if (!g_avi.ctx || !data) return READER_END;
  if (!g_avi.prepared) avi_prepare_playback(mo);
  uint32_t duration = mo->duration > 0 ? static_cast<uint32_t>(mo->duration) * 1000u : 0;
  for (;;) {
    uint32_t len = 0, t = 0;
    uint8_t key = 0;
    int k = 0;
    int r = avi_demux_fetch(g_avi.ctx, data, capacity, &len, &t, &key, &k);
    if (r & AVI_END) return READER_END;
    if (r != 0) {
      // Damaged data: skip ahead a second at a time; near the end, stop.
      uint32_t last = g_avi.last_ms;
      if (uint64_t{last} + kNearEnd >= duration) return READER_END;
      last += kStep;
      g_avi.last_ms = last;
      if (uint64_t{last} + kNearEnd >= duration) return -1;
      for (uint32_t target = last; uint64_t{target} + kNearEnd < duration && !engine_shared.abort.load();
           target += kStep) {
        uint32_t reached = target;
        if (avi_reader_seek(mo, &reached) >= 0 && reached > last) {
          g_avi.last_ms = reached;
          break;
        }
      }
      return -1;
    }
    buf->key_frame = key;
    if (k == AVI_KIND_AUDIO) {
      *kind = READER_KIND_AUDIO;
      g_avi.last_ms = t;
    } else if (k == AVI_KIND_SUBTITLE) {
      *kind = READER_KIND_SUBTITLE;
    } else {
      g_avi.last_ms = t;
      if (g_avi.family != 2 && len <= 8) continue;  // a dropped-frame placeholder
      *kind = READER_KIND_VIDEO;
    }
    buf->length = len;
    buf->time_ms = static_cast<int32_t>(g_avi.last_ms);
    buf->sec = static_cast<int32_t>(g_avi.last_ms / 1000);
    return READER_OK;
  }
}

int avi_reader_seek(media_object_t* mo, uint32_t* ms) {
  if (!g_avi.ctx) return -1;
  uint32_t duration = mo->duration > 0 ? static_cast<uint32_t>(mo->duration) * 1000u : 0;
  if (*ms >= duration) return -1;
  uint32_t t = *ms;
  if (avi_demux_seek(g_avi.ctx, &t) != 0) return -1;
  *ms = t;
  return 0;
}

int avi_reader_close(media_object_t* mo) {
  if (mo->handle >= 0) hdd_close(mo->handle);
  mo->handle = -1;
  g_avi.slot = -1;
  std::free(g_avi.ctx);
  g_avi.ctx = nullptr;
  g_avi.prepared = false;
  return 0;
}

int avi_audio_tag_supported(int track) {
  if (track < 0 || static_cast<uint32_t>(track) >= g_avi.audio.count) return 0;
  switch (g_avi.audio.t[track].tag) {
    case 0x1:
    case 0x45:
    case 0x50:
    case 0x55:
    case 0x161:
    case 0x2000:
      return 1;
    default:
      return 0;
  }
}

int avi_select_audio(media_object_t* mo, int track) {
  if (!g_avi.ctx || track < 0 || static_cast<uint32_t>(track) >= g_avi.audio.count) return -1;
  const avi_audio_track_t& t = g_avi.audio.t[track];
  engine_audio_fmt.kind = audio_kind_for(t.tag);
  if (engine_audio_fmt.kind >= 0 && engine_audio_fmt.kind != AKIND_NONE) fill_audio_format(t);
  avi_demux_select(g_avi.ctx, 0, track, g_avi.subtitle, nullptr);
  take_found_byte_rate(track);
  set_audio_names(mo, t.tag);
  g_avi.audio_track = static_cast<uint16_t>(track);
  mo->audio_track = static_cast<int16_t>(track);
  return 0;
}

int avi_select_xsub(int n) {
  if (!g_avi.ctx) return 0;
  g_avi.subtitle = static_cast<uint16_t>(n > 0 ? n - 1 : 0);
  avi_demux_select(g_avi.ctx, 0, g_avi.audio_track, g_avi.subtitle, nullptr);
  return 0;
}

int avi_reader_nop() { return 0; }

stream_reader_t avi_reader = {{11, 16, 18, 0, 0, 0, 0, 0}, avi_reader_open,  avi_reader_read,
                              avi_reader_seek,           avi_reader_close, nullptr};
