#include "media/info/flac_info.hpp"

#include <FLAC/metadata.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "media/media_io.hpp"
#include "platform/path_map.hpp"

namespace {

bool prefix_nocase(const char* text, size_t len, const char* name) {
  size_t n = std::strlen(name);
  if (len < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    char d = name[i];
    if (d >= 'a' && d <= 'z') d = static_cast<char>(d - 32);
    if (c != d) return false;
  }
  return true;
}

// Copies a UTF-8 value into a field, cut at a character boundary. The cut
// keeps a byte for the terminating 0 (a value of the field's length would
// otherwise run on into the next field) and never splits a character (its
// first bytes alone convert to a '?' at the end of the shown name).
void copy_utf8(char* field, size_t field_size, const char* value, size_t len) {
  if (len >= field_size) {
    len = field_size - 1;
    while (len > 0 && (static_cast<uint8_t>(value[len]) & 0xC0) == 0x80) --len;
  }
  std::memcpy(field, value, len);
  field[len] = 0;
}


// CRC-8 (polynomial 0x07) that closes a frame header.
uint8_t crc8(const uint8_t* p, size_t n) {
  uint8_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
  }
  return c;
}

// The samples of a stream whose stream information leaves the total at 0
// ("unknown", as an encoder writing to a pipe leaves it): the last frame
// header in the file's last 64 KiB whose CRC holds tells where its block
// starts and how long it is. 0 when none is found.
uint64_t samples_from_last_frame(int slot, uint64_t file_size, uint32_t fixed_block) {
  constexpr uint64_t kTail = 65536;
  const uint64_t from = file_size > kTail ? file_size - kTail : 0;
  std::string tail(static_cast<size_t>(file_size - from), '\0');
  int64_t here = mio_tell(slot);
  bool ok = mio_seek(slot, static_cast<int64_t>(from), SEEK_SET) >= 0 &&
            mio_read(slot, reinterpret_cast<uint8_t*>(tail.data()), tail.size());
  if (here >= 0) mio_seek(slot, here, SEEK_SET);
  if (!ok) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(tail.data());
  for (size_t i = tail.size() >= 6 ? tail.size() - 6 : 0; i-- > 0;) {
    if (b[i] != 0xFF || (b[i + 1] & 0xFE) != 0xF8) continue;
    const bool variable = b[i + 1] & 1;
    const unsigned size_code = b[i + 2] >> 4, rate_code = b[i + 2] & 15;
    if (size_code == 0 || rate_code == 15 || (b[i + 3] >> 4) > 10 || (b[i + 3] & 1)) continue;
    // The frame or sample number, UTF-8 coded (up to 7 bytes).
    size_t at = i + 4;
    if (at >= tail.size()) continue;
    uint8_t lead = b[at];
    int extra = lead < 0x80 ? 0 : lead >= 0xC0 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
              : lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xF8 && lead < 0xFC ? 4 : lead >= 0xFC && lead < 0xFE ? 5
              : lead == 0xFE ? 6 : -1;
    if (extra < 0 || at + 1 + static_cast<size_t>(extra) > tail.size()) continue;
    uint64_t number = extra == 0 ? lead : lead & (0x3F >> extra);
    bool good = true;
    for (int k = 1; k <= extra; ++k) {
      if ((b[at + static_cast<size_t>(k)] & 0xC0) != 0x80) good = false;
      number = (number << 6) | (b[at + static_cast<size_t>(k)] & 0x3F);
    }
    if (!good) continue;
    at += 1 + static_cast<size_t>(extra);
    uint32_t block = 0;
    if (size_code == 1) block = 192;
    else if (size_code <= 5) block = 576u << (size_code - 2);
    else if (size_code == 6 && at + 1 <= tail.size()) block = b[at++] + 1u;
    else if (size_code == 7 && at + 2 <= tail.size()) block = ((b[at] << 8) | b[at + 1]) + 1u, at += 2;
    else if (size_code >= 8) block = 256u << (size_code - 8);
    if (block == 0) continue;
    at += rate_code == 12 ? 1 : rate_code == 13 || rate_code == 14 ? 2 : 0;
    if (at >= tail.size() || crc8(b + i, at - i) != b[at]) continue;
    if (variable) return number + block;
    return fixed_block ? number * fixed_block + block : 0;
  }
  return 0;
}

}  // namespace

int flac_info_open(media_object_t* mo) {
  if (!minfo_alloc_priv(mo, sizeof(flac_info_t))) return FLAC_ERR_NO_MEMORY;
  return 0;
}

namespace {
bool first_frame_agrees(media_object_t* mo, const FLAC__StreamMetadata_StreamInfo& si);
}  // namespace

int flac_info_parse(media_object_t* mo, int flags) {
  auto* f = static_cast<flac_info_t*>(mo->priv);
  if (!f) return FLAC_ERR_NO_MEMORY;
  mo->audio_format = FORMAT_FLAC;
  minfo_copy_text(mo->audio_codec, sizeof(mo->audio_codec), "FLAC");
  int64_t here = mio_tell(mo->handle);
  int64_t size = mio_seek(mo->handle, 0, SEEK_END);
  if (here >= 0) mio_seek(mo->handle, here, SEEK_SET);
  if (size > 0) mo->file_size = static_cast<uint64_t>(size);
  std::string host = plat_map_path(mo->path);
  if (flags != 0) {
    FLAC__StreamMetadata info;
    if (host.empty() || !FLAC__metadata_get_streaminfo(host.c_str(), &info)) return FLAC_ERR_STREAMINFO;
    const auto& si = info.data.stream_info;
    // Stream information that its own first frame contradicts (damaged bytes
    // in it) is no description of the stream: taken as it stood, the song
    // showed a length of hours and said "Unsupported codec." for a channel
    // count or sample size that no frame has. The file is damaged.
    if (!first_frame_agrees(mo, si)) return FLAC_ERR_STREAMINFO;
    mo->channels = static_cast<int16_t>(si.channels);
    mo->sample_rate = static_cast<int32_t>(si.sample_rate);
    mo->bits_per_sample = static_cast<int16_t>(si.bits_per_sample);
    // No total in the stream information: the length from the last frame,
    // rather than a song with no length, no counter's end and no seeking.
    uint64_t total = si.total_samples;
    if (total == 0 && mo->file_size > 0)
      total = samples_from_last_frame(mo->handle, mo->file_size, si.min_blocksize == si.max_blocksize ? si.max_blocksize : 0);
    mo->stream_samples = total;
    uint64_t duration = si.sample_rate ? total / si.sample_rate : 0;
    mo->duration = static_cast<int32_t>(duration > 0x7FFFFFFF ? 0x7FFFFFFF : duration);
    uint64_t rate = duration ? mo->file_size / duration * 8u : 0;
    mo->bit_rate = static_cast<int32_t>(rate > 0x7FFFFFFF ? 0x7FFFFFFF : rate);
    mo->audio_bit_rate = mo->bit_rate;
    f->min_block = static_cast<uint16_t>(si.min_blocksize);
    f->max_block = static_cast<uint16_t>(si.max_blocksize);
    f->min_frame = si.min_framesize;
    f->max_frame = si.max_framesize;
    f->total_samples = si.total_samples;
  }
  if (flags > 1) {
    // A file without a comment block simply has no tags.
    FLAC__StreamMetadata* tags = nullptr;
    if (!host.empty() && FLAC__metadata_get_tags(host.c_str(), &tags) && tags) {
      const auto& vc = tags->data.vorbis_comment;
      for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
        const char* text = reinterpret_cast<const char*>(vc.comments[i].entry);
        size_t len = vc.comments[i].length;
        if (!text) continue;
        const void* eq = std::memchr(text, '=', len);
        if (!eq) continue;
        size_t name_len = static_cast<size_t>(static_cast<const char*>(eq) - text);
        const char* value = text + name_len + 1;
        size_t value_len = len - name_len - 1;
        struct target_t {
          const char* name;
          char* field;
          size_t size;
        };
        const target_t targets[] = {{"ARTIST", f->artist, sizeof(f->artist)},
                                    {"TITLE", f->title, sizeof(f->title)},
                                    {"ALBUM", f->album, sizeof(f->album)},
                                    {"GENRE", f->genre, sizeof(f->genre)}};
        for (const target_t& t : targets)
          if (prefix_nocase(text, name_len, t.name)) {
            copy_utf8(t.field, t.size, value, value_len);
            break;
          }
      }
      FLAC__metadata_object_delete(tags);
    }
  }
  return 0;
}

int flac_info_close(media_object_t* mo) {
  minfo_free_priv(mo);
  return 1;
}

minfo_parser_t flac_info_parser = {{73, 0, 0, 0, 0, 0, 0, 0}, flac_info_open, flac_info_parse, flac_info_close, nullptr};

namespace {

// The first 16 bytes of the first frame (after the metadata blocks), read
// with the file position kept; false when they cannot be found.
bool read_first_frame(media_object_t* mo, uint8_t (&f)[16]) {
  if (!mo || mo->handle < 0) return false;
  int64_t here = mio_tell(mo->handle);
  auto done = [&](bool r) {
    if (here >= 0) mio_seek(mo->handle, here, SEEK_SET);
    return r;
  };
  uint8_t h[10];
  int64_t at = 0;
  if (mio_seek(mo->handle, 0, SEEK_SET) != 0 || !mio_read(mo->handle, h, 10)) return done(false);
  if (h[0] == 'I' && h[1] == 'D' && h[2] == '3') {
    at = 10 + (int64_t{h[6] & 0x7F} << 21 | int64_t{h[7] & 0x7F} << 14 | int64_t{h[8] & 0x7F} << 7 | (h[9] & 0x7F));
    if (h[5] & 0x10) at += 10;
    if (mio_seek(mo->handle, at, SEEK_SET) != at || !mio_read(mo->handle, h, 4)) return done(false);
  }
  if (std::memcmp(h, "fLaC", 4) != 0) return done(false);
  at += 4;
  // Metadata blocks: a 4-byte header (last flag, type, 24-bit length) each.
  for (int n = 0; n < 1024; ++n) {
    if (mio_seek(mo->handle, at, SEEK_SET) != at || !mio_read(mo->handle, h, 4)) return done(false);
    at += 4 + (int64_t{h[1]} << 16 | int64_t{h[2]} << 8 | h[3]);
    if (h[0] & 0x80) break;
  }
  if (mio_seek(mo->handle, at, SEEK_SET) != at || !mio_read(mo->handle, f, sizeof f)) return done(false);
  return done(f[0] == 0xFF && (f[1] & 0xFE) == 0xF8);
}

// Whether the first frame's header, where it states them, gives the channel
// count, sample size and sample rate of the stream information.
bool first_frame_agrees(media_object_t* mo, const FLAC__StreamMetadata_StreamInfo& si) {
  uint8_t f[16];
  if (!read_first_frame(mo, f)) return true;  // no frame to compare with: the reader decides
  static const unsigned kRates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
  static const unsigned kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
  const unsigned rate_code = f[2] & 0x0F, assignment = f[3] >> 4, size_code = (f[3] >> 1) & 7;
  if (rate_code >= 1 && rate_code <= 11 && kRates[rate_code] != si.sample_rate) return false;
  if (assignment <= 7 && assignment + 1 != si.channels) return false;
  if (assignment >= 8 && assignment <= 10 && si.channels != 2) return false;
  if (kBits[size_code] != 0 && kBits[size_code] != si.bits_per_sample) return false;
  return true;
}

}  // namespace

int flac_info_first_block(media_object_t* mo) {
  // Frame header: sync 0xFFF8/9, block-size code, rate code, channels, the
  // frame or sample number in UTF-8-like coding, then the optional sizes.
  uint8_t f[16];
  if (!read_first_frame(mo, f)) return -1;
  int code = f[2] >> 4;
  if (code == 0) return -1;
  if (code == 1) return 192;
  if (code <= 5) return 576 << (code - 2);
  if (code >= 8) return 256 << (code - 8);
  int ones = 0;  // leading one bits of the coded number's first byte give its length
  for (uint8_t b = f[4]; (b & 0x80) && ones < 8; b = static_cast<uint8_t>(b << 1)) ++ones;
  if (ones == 1 || ones == 8) return -1;
  int len = ones == 0 ? 1 : ones;
  const uint8_t* p = f + 4 + len;
  return code == 6 ? p[0] + 1 : (p[0] << 8 | p[1]) + 1;
}

bool flac_info_blocks_match(media_object_t* mo) {
  auto* f = mo ? static_cast<flac_info_t*>(mo->priv) : nullptr;
  if (!f) return false;
  if (f->min_block < 16 || f->max_block < f->min_block) return false;
  int first = flac_info_first_block(mo);
  if (first < 0) return false;
  if (f->min_block == f->max_block) return first == f->max_block || (f->total_samples > 0 && uint64_t(first) == f->total_samples);
  return first >= f->min_block && first <= f->max_block;
}
