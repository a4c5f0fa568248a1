#include "media/readers/asf_reader.hpp"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "core/hdd.hpp"
#include "media/info/minfo.hpp"
#include "media/info/minfo_formats.hpp"
#include "media/media_io.hpp"
#include "media/readers/readers.hpp"

namespace {

constexpr uint32_t kNearEnd = 30000;
constexpr uint32_t kStep = 1000;

struct asf_reader_state_t {
  asf_demux_t* ctx = nullptr;
  uint8_t* staging = nullptr;  // ASF_READER_CAPACITY bytes
  int slot = -1;
  asf_video_desc_t video{};
  asf_audio_desc_t audio{};
  uint32_t duration_ms = 0;
  uint32_t interval_ms = 0;
  uint32_t frames_out = 0;
  uint32_t last_ms = 0;
  bool use_private = true;
};
asf_reader_state_t g_asf;

int read_cb(void* user, void* dst, uint32_t n, uint32_t) {
  int slot = *static_cast<int*>(user);
  return reader_ring_read(slot, dst, n) == n ? 0 : ASF_ERR_READ;
}

int seek_cb(void* user, uint64_t offset) {
  int slot = *static_cast<int*>(user);
  if (offset > 0x7FFFFFFFu) return ASF_ERR_SEEK;
  int64_t at = mio_seek(slot, static_cast<int64_t>(offset), SEEK_SET);
  reader_ring_empty();
  return at == static_cast<int64_t>(offset) ? 0 : ASF_ERR_SEEK;
}

bool same4(uint32_t code, const char* s) { return std::memcmp(&code, s, 4) == 0; }

void release() {
  std::free(g_asf.ctx);
  g_asf.ctx = nullptr;
  std::free(g_asf.staging);
  g_asf.staging = nullptr;
}

int fail_open(media_object_t* mo) {
  if (mo->handle >= 0) hdd_close(mo->handle);
  mo->handle = -1;
  g_asf.slot = -1;
  release();
  return -1;
}

int audio_kind(const asf_audio_desc_t& a) {
  switch (a.format_tag) {
    case 0x55:
      return AKIND_MPA;
    // The WMA decoder reads version 1 too: a table that gave 0x160 no
    // decoder would play users' version-1 songs and films silent, with
    // no word (the WMA tests play ffmpeg's wmav1 files).
    case 0x160:
    case 0x161:
      return AKIND_AVI;  // the WMA decoder, both versions
    case ASF_NO_AUDIO:
      return AKIND_NONE;
    case 0x7:
      return 4;
    case 0x45:
      switch (a.bytes_per_sec) {
        case 2000:
          return 0;
        case 3000:
          return 1;
        case 4000:
          return 2;
        case 5000:
          return 3;
        default:
          return AKIND_UNDECODED;
      }
    default:
      return AKIND_UNDECODED;
  }
}

}  // namespace

const asf_video_desc_t* asf_reader_video() { return &g_asf.video; }
const asf_audio_desc_t* asf_reader_audio() { return &g_asf.audio; }
uint32_t asf_reader_packets_parsed() { return g_asf.ctx ? g_asf.ctx->packets_parsed : 0; }

void asf_reader_reset() { g_asf.frames_out = 0; }

int asf_reader_open(media_object_t* mo, int, void*) {
  mo->handle = -1;
  g_asf.slot = -1;
  int slot = hdd_open(mo->path, O_RDONLY, 0);
  if (slot < 0) return reader_open_failure();
  mo->handle = slot;
  g_asf.slot = slot;
  int64_t size = mio_size(slot);
  if (size < 0) return fail_open(mo);
  mo->file_size = static_cast<uint64_t>(size);
  release();
  // Not cleared: the initialisation clears the records, the buffers are
  // read only where they were written.
  g_asf.ctx = static_cast<asf_demux_t*>(std::malloc(asf_demux_context_size(ASF_READER_HEADER)));
  g_asf.staging = static_cast<uint8_t*>(std::malloc(ASF_READER_CAPACITY));
  if (!g_asf.ctx || !g_asf.staging) return fail_open(mo);
  reader_ring_empty();
  asf_demux_init(g_asf.ctx, read_cb, seek_cb, &g_asf.slot);
  int r = asf_demux_open(&g_asf.video, &g_asf.audio, &g_asf.duration_ms, &g_asf.interval_ms);
  if (r != 0 && r != ASF_NO_INDEX) return fail_open(mo);

  int vkind;
  uint32_t cc = g_asf.video.fourcc;
  if (cc == ASF_NO_VIDEO)
    vkind = VKIND_NONE;
  else if (same4(cc, "DX50") || same4(cc, "M4S2") || same4(cc, "XVID") || same4(cc, "MP4S"))
    vkind = VKIND_MPEG4;
  else if (same4(cc, "MP43") || same4(cc, "DIV3"))
    vkind = VKIND_DIVX311;
  else if (same4(cc, "WMV3"))
    vkind = VKIND_WMV;
  else
    return fail_open(mo);
  engine_video_cfg.kind = vkind;
  engine_video_cfg.size_valid = 1;
  engine_video_cfg.seekable = r == ASF_NO_INDEX ? 0 : 1;
  engine_video_cfg.width = static_cast<int32_t>(g_asf.video.width);
  engine_video_cfg.height = static_cast<int32_t>(g_asf.video.height);
  engine_video_cfg.duration_ms =
      static_cast<int32_t>(g_asf.duration_ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : g_asf.duration_ms);
  g_asf.use_private = !same4(cc, "XVID");
  // The video program learns the codec version from the FourCC, and how many
  // bytes in front of the first frame are the codec's private data.
  engine_video_cfg.reader_words[0] = static_cast<int32_t>(cc);
  engine_video_cfg.reader_words[1] =
      vkind == VKIND_NONE || !g_asf.use_private ? 0 : static_cast<int32_t>(g_asf.video.private_len);
  engine_video_cfg.reader_words[2] = 0;

  const asf_audio_desc_t& a = g_asf.audio;
  int akind = audio_kind(a);
  engine_audio_fmt.kind = akind;
  bool playable = akind >= 0 && akind != AKIND_NONE;
  if (playable) {
    engine_audio_fmt.channels = static_cast<uint8_t>(a.channels);
    engine_audio_fmt.bytes_per_sec = static_cast<int32_t>(a.bytes_per_sec);
    engine_audio_fmt.sample_rate = static_cast<int32_t>(a.sample_rate);
    uint64_t bit_rate = uint64_t{a.bytes_per_sec} * 8;
    engine_audio_fmt.bit_rate = static_cast<int32_t>(bit_rate > 0x7FFFFFFF ? 0x7FFFFFFF : bit_rate);
    engine_audio_fmt.asf_options = a.options;
    engine_audio_fmt.asf_block_align = a.block_align;
  }

  mo->duration = static_cast<int32_t>(g_asf.duration_ms / 1000);
  mo->bit_rate = 0;
  if (mo->duration > 0) {
    uint64_t bits = mo->file_size * 8 / static_cast<uint64_t>(mo->duration);
    mo->bit_rate = static_cast<int32_t>(bits > 0x7FFFFFFF ? 0x7FFFFFFF : bits);
  }
  if (vkind != VKIND_NONE) {
    mo->width = static_cast<int32_t>(g_asf.video.width);
    mo->height = static_cast<int32_t>(g_asf.video.height);
    char code[4];
    std::memcpy(code, &cc, 4);
    const minfo_video_row_t* v = minfo_video_lookup(code, false);
    mo->video_format = v ? v->id : 0;
    minfo_copy_text(mo->video_codec, sizeof(mo->video_codec), v ? v->name : "");
  }
  if (playable) {
    mo->channels = static_cast<int16_t>(a.channels);
    mo->sample_rate = static_cast<int32_t>(a.sample_rate);
    uint64_t bits = uint64_t{a.bytes_per_sec} * 8;
    mo->audio_bit_rate = static_cast<int32_t>(bits > 0x7FFFFFFF ? 0x7FFFFFFF : bits);
    uint64_t per = uint64_t{a.channels} * a.sample_rate;
    mo->bits_per_sample = static_cast<int16_t>(per ? bits / per : 0);
    const minfo_audio_row_t* row = minfo_audio_lookup(a.format_tag);
    mo->audio_format = row ? row->id : 0;
    minfo_copy_text(mo->audio_codec, sizeof(mo->audio_codec), row ? row->name : "");
  }
  mo->audio_track_count = playable ? 1 : 0;
  mo->audio_track = 0;
  g_asf.last_ms = 0;
  g_asf.frames_out = 0;
  return 0;
}

int asf_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind) {
  *kind = READER_KIND_NONE;
  uint8_t* data = dec_buffer_data(buf);
  uint32_t capacity = buf->length < ASF_READER_CAPACITY ? buf->length : ASF_READER_CAPACITY;
  buf->length = 0;
  if (!g_asf.ctx || !data) return READER_END;
  uint32_t len = 0, t = 0;
  uint8_t key = 0;
  int k = 0;
  int r = asf_demux_read(data, capacity, &len, &t, &key, &k);
  if (r == ASF_END) return READER_END;
  if (r != 0) {
    uint32_t duration = mo->duration > 0 ? static_cast<uint32_t>(mo->duration) * 1000u : 0;
    uint32_t last = g_asf.last_ms;
    if (uint64_t{last} + kNearEnd >= duration) return READER_END;
    last += kStep;
    g_asf.last_ms = last;
    if (uint64_t{last} + kNearEnd >= duration) return -1;
    // On past the damage: seeks a second apart from there until one lands
    // beyond it.
    for (uint32_t target = last; uint64_t{target} + kNearEnd < duration; target += kStep) {
      if (engine_shared.abort.load()) break;
      uint32_t reached = target;
      if (asf_demux_seek(&reached, g_asf.interval_ms != 0 ? 1 : 0) == 0 && reached > last) {
        g_asf.last_ms = reached;
        break;
      }
    }
    return -1;
  }
  if (k == ASF_KIND_AUDIO) {
    *kind = READER_KIND_AUDIO;
  } else {
    *kind = READER_KIND_VIDEO;
    uint32_t priv = g_asf.use_private ? g_asf.video.private_len : 0;
    if (priv > capacity) priv = capacity;
    if (g_asf.frames_out == 0 && priv > 0) {
      // The codec data goes in front of the first frame, put together in the
      // staging buffer; what does not fit is cut.
      uint32_t keep = len + priv <= capacity ? len : capacity - priv;
      std::memcpy(g_asf.staging, g_asf.video.private_data, priv);
      std::memcpy(g_asf.staging + priv, data, keep);
      len = keep + priv;
      std::memcpy(data, g_asf.staging, len);
    }
    ++g_asf.frames_out;
  }
  buf->key_frame = key;
  buf->length = len;
  g_asf.last_ms = t;
  buf->time_ms = static_cast<int32_t>(t);
  buf->sec = static_cast<int32_t>(t / 1000);
  return READER_OK;
}

int asf_reader_seek(media_object_t*, uint32_t* ms) {
  if (!g_asf.ctx) return -1;
  uint32_t value = *ms == 0 ? 0 : *ms + g_asf.interval_ms;
  int r = asf_demux_seek(&value, g_asf.interval_ms != 0 ? 1 : 0);
  if (r != 0) return -1;
  *ms = value;
  return 1;
}

int asf_reader_close(media_object_t* mo) {
  if (mo->handle >= 0) hdd_close(mo->handle);
  mo->handle = -1;
  g_asf.slot = -1;
  release();
  return 1;
}

stream_reader_t asf_reader = {
    {12, 71, 13, 67, 70, 15, 19, 0}, asf_reader_open, asf_reader_read, asf_reader_seek, asf_reader_close, nullptr};
