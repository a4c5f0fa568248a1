#include "media/info/avi_info.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/demux/avi_demux.hpp"
#include "media/media_io.hpp"

namespace {

// The header list is read whole; real ones hold a few kilobytes (OpenDML
// super indexes a few tens). Anything larger is cut to this.
constexpr uint32_t kIndexLook = 2400;
constexpr uint32_t kIndexEntry = 16;

bool is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

uint64_t even(uint32_t size) { return (uint64_t{size} + 1) & ~uint64_t{1}; }

uint32_t field32(const uint8_t* p, uint64_t size, uint64_t at) { return at + 4 <= size ? mio_le32(p + at) : 0; }
uint16_t field16(const uint8_t* p, uint64_t size, uint64_t at) { return at + 2 <= size ? mio_le16(p + at) : 0; }

avi_info_t* rec(media_object_t* mo) { return static_cast<avi_info_t*>(mo->priv); }

enum class current_t { none, video, audio };

struct header_walk_t {
  bool video_strh = false;
  bool audio_strh = false;
  bool video_format = false;
  bool audio_format = false;
};

// Walks the header list body: stream headers and formats of the first video
// and the first audio stream.
void walk_header_list(media_object_t* mo, avi_info_t* r, const uint8_t* body, uint64_t len, header_walk_t* w) {
  current_t cur = current_t::none;
  uint64_t at = 0;
  int streams = 0;  // stream headers so far
  while (at + 8 <= len) {
    const uint8_t* h = body + at;
    uint32_t size = mio_le32(h + 4);
    if (is(h, "LIST")) {
      at += 12;
      continue;
    }
    const uint8_t* p = h + 8;
    uint64_t room = len - at - 8;
    uint64_t n = size < room ? size : room;  // a chunk never reaches past the list
    if (is(h, "strh")) {
      ++streams;
      if (n >= 4 && is(p, "vids") && !w->video_strh) {
        w->video_strh = true;
        uint32_t scale = field32(p, n, 20), rate = field32(p, n, 24);
        if (scale != 0) mo->frame_rate = static_cast<double>(rate) / scale;
        r->video_frames = field32(p, n, 32);
        uint32_t buffer = field32(p, n, 36);
        if (buffer > r->largest_buffer) r->largest_buffer = buffer;
        cur = current_t::video;
      } else if (n >= 4 && is(p, "auds") && !w->audio_strh) {
        w->audio_strh = true;
        r->audio_stream = static_cast<uint8_t>(streams - 1);
        std::snprintf(mo->rate_mode, sizeof(mo->rate_mode), "%s", field32(p, n, 44) == 0 ? "VBR" : "CBR");
        uint32_t buffer = field32(p, n, 36);
        if (buffer > r->largest_buffer) r->largest_buffer = buffer;
        cur = current_t::audio;
      } else {
        cur = current_t::none;
      }
    } else if (is(h, "strf")) {
      if (cur == current_t::video && n >= 20) {
        mo->width = static_cast<int32_t>(mio_le32(p + 4));
        mo->height = static_cast<int32_t>(mio_le32(p + 8));
        std::memcpy(r->video_fourcc, p + 16, 4);
        w->video_format = true;
      } else if (cur == current_t::audio && n >= 12) {
        r->audio_tag = mio_wave_tag(p, static_cast<uint64_t>(n));
        uint16_t channels = field16(p, n, 2);
        uint32_t rate = field32(p, n, 4);
        uint32_t bytes = field32(p, n, 8);
        mo->channels = static_cast<int16_t>(channels);
        mo->sample_rate = static_cast<int32_t>(rate);
        uint64_t bits = uint64_t{bytes} * 8;
        mo->audio_bit_rate = static_cast<int32_t>(bits > 0x7FFFFFFF ? 0x7FFFFFFF : bits);
        uint64_t per = uint64_t{channels} * rate;
        uint64_t bps = per ? bits / per : 0;
        mo->bits_per_sample = static_cast<int16_t>(bps == 0 ? 16 : bps);
        std::snprintf(mo->channel_mode, sizeof(mo->channel_mode), "%s",
                      channels == 1   ? "mono"
                      : channels == 2 ? "stereo"
                                      : "");
        w->audio_format = true;
      }
      cur = current_t::none;
    }
    at += 8 + even(static_cast<uint32_t>(n));
  }
}

// The bit rate in kbit/s of the first MP3 frame of the first audio stream:
// the first header in that stream's first chunk among the first chunks of the
// "movi" data from at; 0 when none is found.
uint32_t first_mp3_kbps(int slot, const avi_info_t* r, uint64_t at, uint64_t end, uint32_t sample_rate) {
  constexpr int kChunksLooked = 64;
  const char id[2] = {static_cast<char>('0' + r->audio_stream / 10 % 10), static_cast<char>('0' + r->audio_stream % 10)};
  for (int n = 0; n < kChunksLooked && at + 8 <= end; ++n) {
    uint8_t h[8];
    if (mio_seek(slot, static_cast<int64_t>(at), SEEK_SET) != static_cast<int64_t>(at) || !mio_read(slot, h, 8)) return 0;
    if (is(h, "LIST")) {  // a "rec " list: its chunks follow
      at += 12;
      continue;
    }
    const uint32_t size = mio_le32(h + 4);
    if (h[0] == id[0] && h[1] == id[1] && h[2] == 'w' && h[3] == 'b') {
      uint8_t f[4];
      uint64_t frame_bytes = 0;
      return size >= 4 && mio_read(slot, f, 4) ? avi_mp3_frame_kbps(f, 4, sample_rate, &frame_bytes) : 0;
    }
    at += 8 + even(size);
  }
  return 0;
}

}  // namespace

int avi_info_open(media_object_t* mo) {
  auto* r = static_cast<avi_info_t*>(minfo_alloc_priv(mo, sizeof(avi_info_t)));
  if (!r) return AVI_INFO_ERR_NO_MEMORY;
  uint8_t b[12];
  if (!mio_read(mo->handle, b, 12)) return AVI_INFO_ERR_SHORT;
  if (!mio_same_nocase(b, "RIFF") || !mio_same_nocase(b + 8, "AVI ")) return AVI_INFO_ERR_NOT_AVI;
  int64_t size = mio_seek(mo->handle, 0, SEEK_END);
  if (size > 0) mo->file_size = static_cast<uint64_t>(size);
  if (mio_seek(mo->handle, 12, SEEK_SET) != 12) return AVI_INFO_ERR_SHORT;
  return 1;
}

int avi_info_parse(media_object_t* mo, int flags) {
  if (flags == MINFO_TAGS) return 1;
  avi_info_t* r = rec(mo);
  if (!r) return AVI_INFO_ERR_NO_MEMORY;
  int slot = mo->handle;
  r->interleaved = 1;
  std::vector<uint8_t> hdrl;
  bool have_hdrl = false, have_movi = false, have_idx1 = false;
  while (!(have_hdrl && have_movi && have_idx1)) {
    uint8_t h[8];
    if (!mio_read(slot, h, 8)) break;
    int64_t pos = mio_tell(slot);
    if (pos < 0) break;
    uint64_t size = even(mio_le32(h + 4));
    uint64_t left = mo->file_size > static_cast<uint64_t>(pos) ? mo->file_size - static_cast<uint64_t>(pos) : 0;
    if (is(h, "LIST")) {
      uint8_t type[4];
      if (!mio_read(slot, type, 4)) return AVI_INFO_ERR_SHORT;
      uint64_t body = size >= 4 ? size - 4 : 0;
      if (is(type, "hdrl") && !have_hdrl) {
        // A body the file cannot hold is a short read; nothing is allocated
        // for what of it lies beyond the file's end.
        if (body + 4 > left) return AVI_INFO_ERR_SHORT;
        hdrl.resize(body);
        if (body && !mio_read(slot, hdrl.data(), body)) return AVI_INFO_ERR_SHORT;
        have_hdrl = true;
      } else {
        if (is(type, "movi") && !have_movi) {
          have_movi = true;
          r->movi_data = static_cast<uint64_t>(pos) + 4;
        }
        if (!mio_skip(slot, static_cast<int64_t>(body))) break;
      }
    } else if (is(h, "idx1")) {
      have_idx1 = true;
      r->interleaved = 0;
      uint32_t look = size < kIndexLook ? static_cast<uint32_t>(size) : kIndexLook;
      look -= look % kIndexEntry;
      uint8_t idx[kIndexLook];
      if (look && !mio_read(slot, idx, look)) return AVI_INFO_ERR_SHORT;
      for (uint32_t e = 0; e + 2 * kIndexEntry <= look; e += kIndexEntry)
        if (idx[e] != idx[e + kIndexEntry] || idx[e + 1] != idx[e + kIndexEntry + 1]) r->interleaved = 1;
      if (!mio_skip(slot, static_cast<int64_t>(size - look))) break;
    } else {
      if (size > left) break;  // the chunk runs past the end of the file
      if (!mio_skip(slot, static_cast<int64_t>(size))) break;
    }
  }
  if (!have_hdrl || !have_movi) return AVI_INFO_ERR_NO_LIST;

  header_walk_t w;
  walk_header_list(mo, r, hdrl.data(), hdrl.size(), &w);
  mo->largest_chunk = static_cast<int32_t>(r->largest_buffer > 0x7FFFFFFF ? 0x7FFFFFFF : r->largest_buffer);
  if (!w.video_strh || !w.video_format || r->video_frames == 0) return 0;

  mio_seek(slot, static_cast<int64_t>(r->movi_data), SEEK_SET);
  if (mo->frame_rate > 0.0) {
    double d = r->video_frames / mo->frame_rate;
    mo->duration = static_cast<int32_t>(d >= 2147483647.0 ? 2147483647.0 : d);
  }
  if (mo->duration > 0) {
    uint64_t bits = mo->file_size * 8 / static_cast<uint64_t>(mo->duration);
    mo->bit_rate = static_cast<int32_t>(bits > 0x7FFFFFFF ? 0x7FFFFFFF : bits);
  }
  // MP3 sound whose header gives no byte rate (ffmpeg writes 0 unless told a
  // bit rate) or one no MP3 stream has: the header's figure showed the sound
  // as "0kbps" while the film is timed and played by its first frame's bit
  // rate. That rate is the sound's bit rate here too.
  constexpr uint16_t kMp3Tag = 0x0055;
  if (w.audio_format && r->audio_tag == kMp3Tag &&
      !avi_mp3_byte_rate_plausible(static_cast<uint32_t>(mo->audio_bit_rate) / 8)) {
    const uint32_t kbps = first_mp3_kbps(slot, r, r->movi_data, mo->file_size, static_cast<uint32_t>(mo->sample_rate));
    if (kbps) mo->audio_bit_rate = static_cast<int32_t>(kbps * 1000);
    mio_seek(slot, static_cast<int64_t>(r->movi_data), SEEK_SET);
  }
  if (w.audio_format) {
    if (const minfo_audio_row_t* a = minfo_audio_lookup(r->audio_tag)) {
      mo->audio_format = a->id;
      minfo_copy_text(mo->audio_codec, sizeof(mo->audio_codec), a->name);
    }
  }
  if (const minfo_video_row_t* v = minfo_video_lookup(r->video_fourcc, true)) {
    mo->video_format = v->id;
    minfo_copy_text(mo->video_codec, sizeof(mo->video_codec), v->name);
  }
  if (have_idx1 && r->interleaved == 0 && w.audio_format) return MINFO_AVI_NOT_INTERLEAVED;
  return 1;
}

int avi_info_close(media_object_t* mo) {
  minfo_free_priv(mo);
  return 1;
}

minfo_parser_t avi_info_parser = {{11, 0, 0, 0, 0, 0, 0, 0}, avi_info_open, avi_info_parse, avi_info_close, nullptr};
