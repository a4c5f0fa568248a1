#include "media/info/small_info.hpp"

#include <cstdio>
#include <cstring>

#include "core/result.hpp"
#include "media/media_io.hpp"

namespace {

constexpr int kWavSubModule = 14;

}  // namespace

// ---- WAV ----

int wav_info_open(media_object_t* mo) {
  auto* w = static_cast<wav_info_t*>(minfo_alloc_priv(mo, sizeof(wav_info_t)));
  if (!w) return WAV_ERR_NO_MEMORY;
  uint8_t b[12];
  if (!mio_read(mo->handle, b, 12)) return result_new(0, RESULT_CLASS_ARGUMENT, 0, kWavSubModule, WAV_ERR_SHORT);
  if (!mio_same_nocase(b, "RIFF") || !mio_same_nocase(b + 8, "WAVE"))
    return result_new(0, RESULT_CLASS_ARGUMENT, 0, kWavSubModule, WAV_ERR_NOT_WAVE);
  int64_t size = mio_seek(mo->handle, 0, SEEK_END);
  if (size > 0) mo->file_size = static_cast<uint64_t>(size);
  mio_seek(mo->handle, 12, SEEK_SET);
  return 0;
}

int wav_info_parse(media_object_t* mo, int flags) {
  auto* w = static_cast<wav_info_t*>(mo->priv);
  if (!w) return WAV_ERR_FORMAT_CUT;
  int slot = mo->handle;
  uint32_t data_size = 0;
  for (;;) {
    uint8_t ch[8];
    if (!mio_read(slot, ch, 8)) break;
    uint32_t size = mio_le32(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 16) {
      // The 16-byte block; then an extensible block's sub-format, which
      // names its codec, when the chunk holds one. A chunk cut inside that
      // extension reads as any chunk cut after its 16 bytes: the skip of
      // the rest fails and the walk ends there.
      uint8_t f[40];
      if (!mio_read(slot, f, 16)) return WAV_ERR_FORMAT_CUT;
      uint32_t take = 16;
      if (size >= 40 && mio_read(slot, f + 16, 24)) take = 40;
      w->format_tag = mio_wave_tag(f, take);
      w->channels = mio_le16(f + 2);
      w->sample_rate = mio_le32(f + 4);
      w->avg_bytes_per_sec = mio_le32(f + 8);
      w->block_align = mio_le16(f + 12);
      w->bits_per_sample = mio_le16(f + 14);
      if (!mio_skip(slot, static_cast<int64_t>(size - take) + (size & 1))) break;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      int64_t start = mio_tell(slot);
      if (start < 0) break;
      // A size beyond the end of the file (a stream that was never finished)
      // counts up to the end.
      uint64_t rest = mo->file_size > static_cast<uint64_t>(start) ? mo->file_size - static_cast<uint64_t>(start) : 0;
      data_size = size < rest ? size : static_cast<uint32_t>(rest);
      w->data_start = static_cast<uint64_t>(start);
      w->data_end = static_cast<uint32_t>(static_cast<uint64_t>(start) + data_size);
      break;
    } else {
      // Chunks are padded to an even size.
      if (!mio_skip(slot, static_cast<int64_t>(size) + (size & 1))) break;
    }
  }
  w->data_size = data_size;
  mo->duration = w->avg_bytes_per_sec ? static_cast<int32_t>(data_size / w->avg_bytes_per_sec) : 0;
  mo->bit_rate = static_cast<int32_t>(w->avg_bytes_per_sec * 8u);
  mo->audio_bit_rate = mo->bit_rate;
  mo->channels = static_cast<int16_t>(w->channels);
  mo->sample_rate = static_cast<int32_t>(w->sample_rate);
  mo->bits_per_sample = static_cast<int16_t>(w->bits_per_sample);
  minfo_copy_text(mo->rate_mode, sizeof(mo->rate_mode), "CBR");
  const minfo_audio_row_t* row = minfo_audio_lookup(w->format_tag);
  if (row) {
    mo->audio_format = row->id;
    minfo_copy_text(mo->audio_codec, sizeof(mo->audio_codec), row->name);
  }
  return 0;
}

int wav_info_close(media_object_t* mo) {
  minfo_free_priv(mo);
  return 1;
}

// ---- AC-3 ----

// An empty record: nothing of an AC-3 stream is read, so its summary names no
// format (and no reader plays the type).
int ac3_info_open(media_object_t* mo) {
  if (!minfo_alloc_priv(mo, sizeof(ac3_info_t))) return AC3_ERR_NO_MEMORY;
  return 1;
}

int ac3_info_parse(media_object_t*, int) { return 1; }

int ac3_info_close(media_object_t* mo) {
  minfo_free_priv(mo);
  return 1;
}

// ---- raw H.264 ----

int h264_info_open(media_object_t* mo) {
  if (!minfo_alloc_priv(mo, sizeof(h264_info_t))) return H264_ERR_NO_MEMORY;
  return 1;
}

int h264_info_parse(media_object_t* mo, int flags) {
  if (flags == MINFO_TAGS) return 1;
  int64_t size = mio_seek(mo->handle, 0, SEEK_END);
  if (size > 0) mo->file_size = static_cast<uint64_t>(size);
  mio_seek(mo->handle, 0, SEEK_SET);
  const minfo_video_row_t* row = minfo_video_lookup("H264", true);
  mo->video_format = row->id;
  minfo_copy_text(mo->video_codec, sizeof(mo->video_codec), row->name);
  return 1;
}

int h264_info_close(media_object_t* mo) {
  minfo_free_priv(mo);
  return 1;
}

minfo_parser_t wav_info_parser = {{66, 0, 0, 0, 0, 0, 0, 0}, wav_info_open, wav_info_parse, wav_info_close, nullptr};
minfo_parser_t ac3_info_parser = {{216, 0, 0, 0, 0, 0, 0, 0}, ac3_info_open, ac3_info_parse, ac3_info_close, nullptr};
minfo_parser_t h264_info_parser = {{212, 0, 0, 0, 0, 0, 0, 0}, h264_info_open, h264_info_parse, h264_info_close,
                                   nullptr};
