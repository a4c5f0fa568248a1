#include "media/info/mpa_info.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/media_io.hpp"

namespace {

constexpr int kMaxPasses = 10240;
constexpr int kMaxRiffChunks = 1023;
constexpr int kMaxRiffSync = 1023;
constexpr uint32_t kTwoGiB = 0x80000000u;

// Bit rates (kbit/s) for indices 1..14, one row per version and layer.
const uint16_t kRates[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 Layer I
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 Layers II, III
};

// Sample rates by version (MPEG-1, MPEG-2, MPEG-2.5) and index.
const int32_t kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

struct mode_row_t {
  int16_t code;
  const char* text;
};
const mode_row_t kModes[4] = {{2, "stereo"}, {3, "joint stereo"}, {4, "dual channel"}, {1, "mono"}};

mpa_stream_info_t* info_of(media_object_t* mo) { return static_cast<mpa_stream_info_t*>(mo->priv); }

// The tags that mark a header frame.
bool is_vbr_tag(const uint8_t b[4]) { return std::memcmp(b, "Xing", 4) == 0 || std::memcmp(b, "VBRI", 4) == 0; }

// Byte 3 of two headers of one stream: the mode extension may change from frame
// to frame in joint stereo. Compared whole, a joint-stereo song whose first
// frames differ there would have its real first frames passed over (their
// sound never played, the length short by them).
constexpr uint8_t kByte3Mask = 0xCF;

// Samples in one frame of this layer and version.
uint32_t samples_per_frame(const mpa_stream_info_t* s) {
  if (s->layer == 1) return 384;
  if (s->layer == 3 && s->low_sf) return 576;
  return 1152;
}

// Reads 4 bytes at an absolute offset.
bool read4_at(int slot, int64_t at, uint8_t b[4]) { return mio_seek(slot, at, SEEK_SET) >= 0 && mio_read(slot, b, 4); }

// The open's search for the first frame. Returns the frame's offset or -1.
int64_t find_first_frame(int slot, int64_t file_size) {
  bool first_id3 = true;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    int64_t start = mio_tell(slot);
    uint8_t b[4];
    if (start < 0 || !mio_read(slot, b, 4)) return -1;
    if (std::memcmp(b, "ID3", 3) == 0) {
      uint8_t sz[4];
      if (!mio_skip(slot, 2) || !mio_read(slot, sz, 4) || !mio_skip(slot, mio_syncsafe(sz))) return -1;
      if (first_id3) {
        first_id3 = false;
        // Zero padding after the tag, a byte at a time.
        uint8_t z = 0;
        do {
          if (!mio_read(slot, &z, 1)) return -1;
        } while (z == 0);
        if (!mio_skip(slot, -1)) return -1;
      }
      continue;
    }
    if (std::memcmp(b, "RIFF", 4) == 0) {
      if (!mio_skip(slot, 8)) return -1;
      int chunks = 0;
      for (;;) {
        uint8_t ch[8];
        if (!mio_read(slot, ch, 8)) return -1;
        if ((ch[0] | 0x20) == 'd' && (ch[1] | 0x20) == 'a' && (ch[2] | 0x20) == 't' && (ch[3] | 0x20) == 'a') break;
        if (++chunks > kMaxRiffChunks) return -1;
        if (!mio_skip(slot, mio_le32(ch + 4))) return -1;
      }
      int misses = 0;
      for (;;) {
        uint8_t s[4];
        if (!mio_read(slot, s, 4)) return -1;
        if (mpa_sync_ok(s)) {
          if (!mio_skip(slot, -4)) return -1;
          break;
        }
        if (++misses > kMaxRiffSync) return -1;
        if (!mio_skip(slot, -3)) return -1;
      }
      continue;
    }
    if (b[0] == 0xFF && b[1] == 0xD8) {
      if (!mio_skip(slot, 8)) return -1;
      continue;
    }
    if (mpa_sync_ok(b)) {
      mpa_stream_info_t h{};
      if (mpa_frame_header(b, &h) != 1) {
        if (mio_seek(slot, start + 1, SEEK_SET) < 0) return -1;
        continue;
      }
      int64_t next = start + 4 + h.frame_length;
      if (next < file_size || static_cast<uint64_t>(file_size) >= kTwoGiB) {
        uint8_t n[4];
        if (read4_at(slot, next, n) && n[0] == b[0] && n[1] == b[1] && (n[3] & kByte3Mask) == (b[3] & kByte3Mask))
          return start;
        uint8_t tag[4];
        if (read4_at(slot, start + 21, tag) && is_vbr_tag(tag)) return start;
        if (read4_at(slot, start + 36, tag) && is_vbr_tag(tag)) return start;
        // An MPEG-2 or 2.5 mono frame's side information is 9 bytes: its
        // "Xing" header stands at +13. A VBR header frame whose header
        // differs from the audio frames' (ffmpeg's does, in its last byte)
        // is otherwise passed over, and the length taken from the first
        // audio frame's rate.
        if (!(b[1] & 0x08) && (b[3] >> 6) == 3 && read4_at(slot, start + 13, tag) && is_vbr_tag(tag))
          return start;
      }
      if (mio_seek(slot, start + 1, SEEK_SET) < 0) return -1;
      continue;
    }
    // Not the start of anything: every byte up to the next one that can begin a
    // header ('I', 'R', 0xFF) takes a pass of its own, looked over in a block.
    uint8_t blk[512];
    size_t room = static_cast<size_t>(kMaxPasses - pass - 1);
    if (mio_seek(slot, start + 1, SEEK_SET) < 0) return -1;
    size_t got = mio_read_some(slot, blk, room < sizeof blk ? room : sizeof blk);
    size_t i = 0;
    while (i < got && blk[i] != 'I' && blk[i] != 'R' && blk[i] != 0xFF) ++i;
    pass += static_cast<int>(i);
    if (mio_seek(slot, start + 1 + static_cast<int64_t>(i), SEEK_SET) < 0) return -1;
  }
  return -1;
}

}  // namespace

int mpa_bit_rate_kbps(int low_sf, int layer, int index) {
  if (layer < 1 || layer > 3 || index < 1 || index > 14) return 0;
  int row = low_sf ? (layer == 1 ? 3 : 4) : layer - 1;
  return kRates[row][index - 1];
}

bool mpa_sync_ok(const uint8_t b[4]) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  int rate_index = b[2] >> 4;
  if (rate_index == 0 || rate_index == 15) return false;
  // Layer code 00 is reserved: such a header has no bit-rate row and no frame
  // length, so it cannot begin a frame.
  return ((b[1] >> 1) & 3) != 0;
}

int mpa_frame_header(const uint8_t bytes[4], mpa_stream_info_t* s) {
  uint32_t h = mio_be32(bytes);
  int version;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  if (!(h & (1u << 20))) {
    s->low_sf = 1;
    s->mpeg25 = 1;
    version = 2;
  } else {
    s->mpeg25 = 0;
    s->low_sf = (h & (1u << 19)) ? 0 : 1;
    version = s->low_sf;
  }
  s->layer = static_cast<uint8_t>(4 - ((h >> 17) & 3));
  int rate_index = static_cast<int>((h >> 12) & 15);
  int sr_index = static_cast<int>((h >> 10) & 3);
  if (sr_index == 3) return MPA_ERR_RESERVED_RATE;
  s->padding = static_cast<uint8_t>((h >> 9) & 1);
  s->mode = static_cast<uint8_t>((h >> 6) & 3);
  s->sample_rate = kSampleRates[version][sr_index];
  s->bit_rate = mpa_bit_rate_kbps(s->low_sf, s->layer, rate_index);
  if (s->layer == 4) return 1;  // no bit-rate row: the frame length stays
  uint32_t b = static_cast<uint32_t>(s->bit_rate);
  uint32_t r = static_cast<uint32_t>(s->sample_rate);
  uint32_t p = s->padding;
  uint32_t total;  // the whole frame, header included
  if (s->layer == 1)
    total = (12000u * b / r + p) * 4u;
  else if (s->layer == 2)
    total = 144000u * b / r + p;
  else
    total = 144000u * b / (s->low_sf ? r * 2u : r) + p;
  // Free format (bit rate 0) has no computable length.
  s->frame_length = total >= 4 ? total - 4 : 0;
  return 1;
}

int mpa_info_open(media_object_t* mo) {
  auto* s = static_cast<mpa_stream_info_t*>(minfo_alloc_priv(mo, sizeof(mpa_stream_info_t)));
  if (!s) return MPA_ERR_NO_MEMORY;
  int slot = mo->handle;
  int64_t size = mio_seek(slot, 0, SEEK_END);
  if (size < 0 || mio_seek(slot, 0, SEEK_SET) < 0) return MPA_ERR_NO_FRAME;
  mo->file_size = static_cast<uint64_t>(size);
  int64_t first = find_first_frame(slot, size);
  if (first < 0) return MPA_ERR_NO_FRAME;
  s->first_frame = static_cast<uint64_t>(first);
  size = mio_seek(slot, 0, SEEK_END);
  if (size < first) return MPA_ERR_NO_FRAME;
  mo->file_size = static_cast<uint64_t>(size);
  s->audio_bytes = static_cast<uint32_t>(size - first);
  uint8_t tag[3];
  // A file whose audio is shorter than a trailing tag's 128 bytes keeps its
  // count: lowered, the count would wrap round to about 4 GiB (a length of
  // hours for a file of bytes).
  if (size - first >= 128 && mio_seek(slot, size - 128, SEEK_SET) >= 0 && mio_read(slot, tag, 3) &&
      std::memcmp(tag, "TAG", 3) == 0)
    s->audio_bytes -= 128;
  // An APEv2 tag at the end (before an ID3v1 tag, if any) is no audio either:
  // taggers put covers there, and a 3-second song with a 1 MB cover was
  // taken for 78 seconds of audio. Its 32-byte footer ("APETAGEX", version,
  // size of the items and the footer, count, flags with bit 31 for a header
  // of another 32 bytes) tells how much to leave out.
  const int64_t end = first + static_cast<int64_t>(s->audio_bytes);
  uint8_t ape[32];
  if (end - first >= 32 && mio_seek(slot, end - 32, SEEK_SET) >= 0 && mio_read(slot, ape, 32) &&
      std::memcmp(ape, "APETAGEX", 8) == 0) {
    uint64_t bytes = uint64_t{mio_le32(ape + 12)} + ((mio_le32(ape + 20) & 0x80000000u) ? 32 : 0);
    if (bytes >= 32 && bytes < s->audio_bytes) s->audio_bytes -= static_cast<uint32_t>(bytes);
  }
  if (mio_seek(slot, first, SEEK_SET) < 0) return MPA_ERR_NO_FRAME;
  return 1;
}

namespace {

// Seconds per frame and the derived bit rate and duration of a VBR header.
void vbr_rates(media_object_t* mo, mpa_stream_info_t* s, uint32_t frames, uint32_t bytes) {
  double t = static_cast<double>(samples_per_frame(s)) / s->sample_rate;
  double duration = frames * t;
  double rate = duration > 0 ? bytes * 8.0 / duration : 0;
  uint32_t br = rate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
  uint32_t dur = duration >= 4294967.0 ? 4294967u : static_cast<uint32_t>(duration);
  mo->bit_rate = static_cast<int32_t>(br);
  mo->audio_bit_rate = static_cast<int32_t>(br);
  mo->duration = static_cast<int32_t>(dur);
  s->duration_ms = dur * 1000u;
}

// Bit rate and duration from the first header and the audio bytes.
int cbr_rates(media_object_t* mo, mpa_stream_info_t* s) {
  if (mo->audio_bit_rate <= 0) return MPA_ERR_NO_FRAME;
  mo->bit_rate = mo->audio_bit_rate;
  double ms = static_cast<double>(s->audio_bytes) * 8.0 / mo->audio_bit_rate * 1000.0;
  s->duration_ms = static_cast<uint32_t>(ms);
  mo->duration = static_cast<int32_t>(s->duration_ms / 1000u);
  minfo_copy_text(mo->rate_mode, sizeof(mo->rate_mode), "CBR");
  return 1;
}

int read_xing(media_object_t* mo, mpa_stream_info_t* s) {
  int slot = mo->handle;
  uint8_t b[4];
  s->vbr_kind = MPA_VBR_XING;
  if (mio_read(slot, b, 4)) s->xing_flags = mio_be32(b);
  if ((s->xing_flags & 1) && mio_read(slot, b, 4)) s->xing_frames = mio_be32(b);
  if ((s->xing_flags & 2) && mio_read(slot, b, 4)) s->xing_bytes = mio_be32(b);
  if (s->xing_flags & 4) mio_read_some(slot, s->xing_toc, sizeof(s->xing_toc));
  minfo_copy_text(mo->rate_mode, sizeof(mo->rate_mode), "VBR");
  // A header without a frame count cannot give a duration: the first header's
  // rate stands in. A missing byte count is the audio data size.
  if (!(s->xing_flags & 1) || s->xing_frames == 0) {
    int r = cbr_rates(mo, s);
    minfo_copy_text(mo->rate_mode, sizeof(mo->rate_mode), "VBR");
    return r;
  }
  uint32_t bytes = (s->xing_flags & 2) && s->xing_bytes ? s->xing_bytes : s->audio_bytes;
  vbr_rates(mo, s, s->xing_frames, bytes);
  return 1;
}

int read_vbri(media_object_t* mo, mpa_stream_info_t* s) {
  int slot = mo->handle;
  uint8_t b[22];
  s->vbr_kind = MPA_VBR_VBRI;
  minfo_copy_text(mo->rate_mode, sizeof(mo->rate_mode), "VBR");
  if (!mio_read(slot, b, sizeof(b))) return cbr_rates(mo, s) < 0 ? MPA_ERR_NO_FRAME : 1;
  s->vbri_bytes = mio_be32(b + 6);
  s->vbri_frames = mio_be32(b + 10);
  s->vbri_entries = mio_be16(b + 14);
  s->vbri_scale = mio_be16(b + 16);
  s->vbri_entry_size = mio_be16(b + 18);
  s->vbri_frames_per_entry = mio_be16(b + 20);
  // The table's size comes from two file fields: a table must fit in the audio
  // data. Its entry size is judged by the seek that walks it.
  uint32_t table = static_cast<uint32_t>(s->vbri_entries) * s->vbri_entry_size;
  if (table > 0 && table <= s->audio_bytes) {
    s->vbri_table = static_cast<uint8_t*>(std::malloc(table));
    if (s->vbri_table && !mio_read(slot, s->vbri_table, table)) {
      std::free(s->vbri_table);
      s->vbri_table = nullptr;
    }
  }
  if (s->vbri_frames == 0) {
    int r = cbr_rates(mo, s);
    minfo_copy_text(mo->rate_mode, sizeof(mo->rate_mode), "VBR");
    return r;
  }
  vbr_rates(mo, s, s->vbri_frames, s->vbri_bytes ? s->vbri_bytes : s->audio_bytes);
  return 1;
}

}  // namespace

int mpa_info_parse(media_object_t* mo, int flags) {
  mpa_stream_info_t* s = info_of(mo);
  if (!s) return MPA_ERR_NO_FRAME;
  int slot = mo->handle;
  if (flags & MINFO_STREAM) {
    uint8_t h[4];
    if (mio_seek(slot, static_cast<int64_t>(s->first_frame), SEEK_SET) < 0 || !mio_read(slot, h, 4))
      return MPA_ERR_NO_FRAME;
    s->ref_header = mio_be32(h);
    if (mpa_frame_header(h, s) != 1) return MPA_ERR_RESERVED_RATE;
    if (s->layer == 4 || s->bit_rate == 0) return MPA_ERR_NO_FRAME;
    const mode_row_t& m = kModes[s->mode & 3];
    minfo_copy_text(mo->channel_mode, sizeof(mo->channel_mode), m.text);
    s->channel_mode = m.code;
    mo->channels = m.code;
    mo->audio_bit_rate = s->bit_rate * 1000;
    mo->sample_rate = s->sample_rate;
    mo->bits_per_sample = 16;
    // Microseconds of one frame for two-channel output (doubled for mono, whose
    // reader divides by 2000), truncated to a multiple of 10; frames of fewer
    // than 1152 samples are shorter by their share. The period of 1152
    // samples, halved at 22,050 Hz only, would make a 576-sample frame at
    // 24 or 16 kHz last twice its time and a Layer II frame at 22,050 Hz half
    // of it: the counter and every seek would run at the wrong speed.
    int32_t per1152 = (460800000 / (s->sample_rate * (s->channel_mode == 1 ? 2 : 4))) * 10;
    s->frame_period = static_cast<int32_t>(static_cast<int64_t>(per1152) * samples_per_frame(s) / 1152);

    // The VBR header follows the side information, whose length depends on
    // the version as well as the mode (a fixed 17 or 32 bytes would miss the
    // header of every MPEG-2 file, whose side information is 9 or 17 bytes,
    // and its length would be taken from the first frame's rate).
    bool mono = s->channel_mode == 1;
    int side = s->low_sf ? (mono ? 9 : 17) : (mono ? 17 : 32);
    int64_t at = static_cast<int64_t>(s->first_frame) + 4 + side;
    uint8_t tag[4] = {0, 0, 0, 0};
    bool xing = read4_at(slot, at, tag) && std::memcmp(tag, "Xing", 4) == 0;
    int r;
    if (xing) {
      r = read_xing(mo, s);
    } else if (read4_at(slot, static_cast<int64_t>(s->first_frame) + 36, tag) && std::memcmp(tag, "VBRI", 4) == 0) {
      // "VBRI" always stands 32 bytes after the header, in mono files too.
      r = read_vbri(mo, s);
    } else {
      s->vbr_kind = MPA_VBR_NONE;
      r = cbr_rates(mo, s);
    }
    if (r < 0) return r;
    static const uint16_t kTags[3] = {0x0050, 0x0051, 0x0055};
    const minfo_audio_row_t* row = minfo_audio_lookup(kTags[s->layer - 1]);
    if (row) {
      mo->audio_format = row->id;
      minfo_copy_text(mo->audio_codec, sizeof(mo->audio_codec), row->name);
    }
  }
  if (flags & MINFO_TAGS) {
    if (mio_seek(slot, 0, SEEK_SET) >= 0) id3_read_slot(slot, &s->tag);
  }
  mio_seek(slot, static_cast<int64_t>(s->first_frame), SEEK_SET);
  return 1;
}

int mpa_info_close(media_object_t* mo) {
  mpa_stream_info_t* s = info_of(mo);
  if (s) std::free(s->vbri_table);
  minfo_free_priv(mo);
  return 1;
}

minfo_parser_t mpa_info_parser = {{63, 64, 0, 0, 0, 0, 0, 0}, mpa_info_open, mpa_info_parse, mpa_info_close, nullptr};
