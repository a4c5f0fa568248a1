#include "media/info/ogg_info.hpp"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "media/media_charset.hpp"
#include "media/media_io.hpp"

namespace {

constexpr int kSearchBytes = 10240;
constexpr size_t kValueMax = 255;

ogg_info_t* info_of(media_object_t* mo) { return static_cast<ogg_info_t*>(mo->priv); }

void set_mode_text(media_object_t* mo) {
  if (mo->channels == 1) minfo_copy_text(mo->channel_mode, sizeof(mo->channel_mode), "mono");
  if (mo->channels == 2) minfo_copy_text(mo->channel_mode, sizeof(mo->channel_mode), "stereo");
}

// The offset of the last "OggS" at or after lowest, searching back from the end.
int64_t find_last_page(int slot, int64_t file_size, int64_t lowest) {
  uint8_t buf[4096 + 3];
  int64_t end = file_size - 27 + 4;  // the scan starts 27 bytes before the end
  while (end - 4 >= lowest) {
    int64_t start = end - static_cast<int64_t>(sizeof(buf));
    if (start < lowest) start = lowest;
    size_t n = static_cast<size_t>(end - start);
    if (mio_seek(slot, start, SEEK_SET) < 0 || !mio_read(slot, buf, n)) return -1;
    for (size_t i = n - 4 + 1; i-- > 0;)
      if (std::memcmp(buf + i, "OggS", 4) == 0) return start + static_cast<int64_t>(i);
    if (start == lowest) break;
    end = start + 3;
  }
  return -1;
}


// The length in ms of a chain of Vorbis streams (files joined one after the
// other, each link opening with its own beginning-of-stream page), each
// link's last granule position counted at that link's own sample rate; -1
// when the file holds one link only, or a link that is not Vorbis or a page
// that cannot be read (the length is then left as the last page gives it).
int64_t chained_length_ms(int slot, int64_t first_page, int64_t audio_serial, int32_t first_rate) {
  constexpr uint64_t kNoGranule = ~uint64_t{0};
  int64_t pos = first_page, total_ms = 0;
  int64_t serial = audio_serial;
  uint32_t rate = first_rate > 0 ? static_cast<uint32_t>(first_rate) : 0;
  uint64_t last = 0;
  int links = 1;
  auto close_link = [&] {
    if (rate) total_ms += static_cast<int64_t>(last / rate * 1000 + last % rate * 1000 / rate);
  };
  for (;;) {
    uint8_t h[27];
    uint8_t table[255];
    if (mio_seek(slot, pos, SEEK_SET) < 0 || !mio_read(slot, h, 27)) break;  // the file's end
    if (std::memcmp(h, "OggS", 4) != 0 || !mio_read(slot, table, h[26])) return -1;
    int64_t body = 0;
    for (int i = 0; i < h[26]; ++i) body += table[i];
    const uint64_t granule = mio_le64(h + 6);
    const int64_t page_serial = mio_le32(h + 14);
    if ((h[5] & 2) && pos != first_page) {
      // A new link: its identification header is the first packet of this page.
      uint8_t id[16];
      if (body < 16 || !mio_read(slot, id, 16) || id[0] != 1 || std::memcmp(id + 1, "vorbis", 6) != 0) return -1;
      close_link();
      ++links;
      serial = page_serial;
      rate = mio_le32(id + 12);
      last = 0;
      if (!rate) return -1;
    } else if (page_serial == serial && granule != kNoGranule) {
      last = granule;
    }
    pos += 27 + h[26] + body;
  }
  if (links < 2 || !rate) return -1;
  close_link();
  return total_ms;
}

}  // namespace

int ogg_info_open(media_object_t* mo) {
  auto* ogg = static_cast<ogg_info_t*>(minfo_alloc_priv(mo, sizeof(ogg_info_t)));
  if (!ogg) return OGG_ERR_NO_MEMORY;
  int slot = mo->handle;
  uint8_t b[kSearchBytes + 3];
  if (mio_seek(slot, 0, SEEK_SET) < 0) return OGG_ERR_NO_OGGS;
  size_t n = mio_read_some(slot, b, sizeof(b));
  int64_t found = -1;
  for (size_t i = 0; i + 4 <= n && i < static_cast<size_t>(kSearchBytes); ++i)
    if (std::memcmp(b + i, "OggS", 4) == 0) {
      found = static_cast<int64_t>(i);
      break;
    }
  if (found < 0) return OGG_ERR_NO_OGGS;
  ogg->first_page = static_cast<uint64_t>(found);
  int64_t size = mio_seek(slot, 0, SEEK_END);
  if (size > 0) mo->file_size = static_cast<uint64_t>(size);
  mio_seek(slot, found, SEEK_SET);
  return 1;
}

int ogg_info_vorbis_id(media_object_t* mo, ogg_info_t* ogg) {
  uint8_t b[23];
  if (!mio_read(mo->handle, b, sizeof(b))) return OGG_ERR_SHORT;
  ogg->vorbis_version = mio_le32(b);
  mo->channels = b[4];
  set_mode_text(mo);
  mo->sample_rate = static_cast<int32_t>(mio_le32(b + 5));
  ogg->bitrate_max = static_cast<int32_t>(mio_le32(b + 9));
  ogg->bitrate_nominal = static_cast<int32_t>(mio_le32(b + 13));
  ogg->bitrate_min = static_cast<int32_t>(mio_le32(b + 17));
  ogg->blocksizes = b[21];
  ogg->framing = b[22];
  mo->bits_per_sample = 16;
  int32_t rate = mo->audio_bit_rate;
  if (ogg->bitrate_max == 0 && ogg->bitrate_nominal == 0 && ogg->bitrate_min == 0) {
    // No rate given at all: no mode, and the bit rate already known stays.
  } else if (ogg->bitrate_max == ogg->bitrate_nominal && ogg->bitrate_nominal == ogg->bitrate_min) {
    minfo_copy_text(mo->rate_mode, sizeof(mo->rate_mode), "CBR");
    rate = ogg->bitrate_nominal;
  } else if (ogg->bitrate_nominal != 0) {
    minfo_copy_text(mo->rate_mode, sizeof(mo->rate_mode), "VBR");
    rate = ogg->bitrate_nominal;
  } else if (ogg->bitrate_max != 0) {
    minfo_copy_text(mo->rate_mode, sizeof(mo->rate_mode), "VBR");
    rate = ogg->bitrate_max;
  } else if (ogg->bitrate_min != 0) {
    minfo_copy_text(mo->rate_mode, sizeof(mo->rate_mode), "VBR");
    rate = 0;
  }
  mo->audio_bit_rate = rate;
  mo->bit_rate = rate;
  return 1;
}

int ogg_info_vorbis_comments(media_object_t* mo, ogg_info_t* ogg) {
  int slot = mo->handle;
  media_ucs2_unknown(ogg->artist);
  media_ucs2_unknown(ogg->title);
  media_ucs2_unknown(ogg->album);
  uint8_t b[4];
  if (!mio_read(slot, b, 4)) return OGG_ERR_SHORT;
  uint32_t vendor_len = mio_le32(b);
  std::memset(ogg->vendor, 0, sizeof(ogg->vendor));
  if (vendor_len < 31) {
    if (!mio_read(slot, ogg->vendor, vendor_len)) return OGG_ERR_SHORT;
  } else {
    if (!mio_read(slot, ogg->vendor, 30) || !mio_skip(slot, vendor_len - 30)) return OGG_ERR_SHORT;
  }
  if (!mio_read(slot, b, 4)) return OGG_ERR_SHORT;
  uint32_t count = mio_le32(b);
  for (uint32_t c = 0; c < count; ++c) {
    if (!mio_read(slot, b, 4)) return OGG_ERR_SHORT;
    uint32_t len = mio_le32(b);
    char name[256];
    uint32_t used = 0;
    bool has_eq = false;
    while (used < len && used < 255) {
      char ch;
      if (!mio_read(slot, &ch, 1)) return OGG_ERR_SHORT;
      ++used;
      if (ch == '=') {
        has_eq = true;
        break;
      }
      name[used - 1] = ch;
    }
    uint32_t name_len = has_eq ? used - 1 : used;
    name[name_len] = 0;
    uint32_t value_len = len - used;
    if (!has_eq) {
      if (!mio_skip(slot, value_len)) return OGG_ERR_SHORT;
      continue;
    }
    struct target_t {
      const char* name;
      uint16_t* field;
      size_t units;
    };
    const target_t targets[] = {{"TITLE", ogg->title, 31},   {"ARTIST", ogg->artist, 31},
                                {"ALBUM", ogg->album, 31},   {"GENRE", ogg->genre, 31},
                                {"DATE", ogg->date, 31},     {"TRACKNUMBER", ogg->track, 10}};
    const target_t* hit = nullptr;
    // Field names are compared without regard to case: oggenc and ffmpeg
    // both write them in lower case ("title=", "artist="), and compared
    // exactly in upper case every such file would show "Unknown" for the
    // artist, title and album its tags hold.
    for (const target_t& t : targets)
      if (strcasecmp(name, t.name) == 0) hit = &t;
    if (!hit) {
      if (!mio_skip(slot, value_len)) return OGG_ERR_SHORT;
      continue;
    }
    char value[kValueMax];
    size_t n = value_len < kValueMax ? value_len : kValueMax;
    if (!mio_read(slot, value, n)) return OGG_ERR_SHORT;
    if (value_len > n && !mio_skip(slot, value_len - n)) return OGG_ERR_SHORT;
    media_to_ucs2(value, n, "UTF-8", hit->field, hit->units);
  }
  uint8_t framing;
  if (!mio_read(slot, &framing, 1)) return OGG_ERR_SHORT;
  return 1;
}

int ogg_info_parse(media_object_t* mo, int flags) {
  ogg_info_t* ogg = info_of(mo);
  if (!ogg) return OGG_ERR_NO_MEMORY;
  int slot = mo->handle;
  const bool stream = flags == 1 || flags == 3;
  const bool tags = flags == 2 || flags == 3;
  int64_t video_serial = -1, audio_serial = -1;
  int seen = 0;
  uint16_t audio_tag = 0;
  char fourcc[4] = {0, 0, 0, 0};
  bool have_fourcc = false;

  if (mio_seek(slot, static_cast<int64_t>(ogg->first_page), SEEK_SET) < 0) return OGG_ERR_SHORT;
  for (;;) {
    int64_t page_start = mio_tell(slot);
    uint8_t h[27];
    if (page_start < 0 || !mio_read(slot, h, 27)) break;
    if (std::memcmp(h, "OggS", 4) != 0) return OGG_ERR_BAD_PAGE;
    ogg->granule = mio_le64(h + 6);
    ogg->serial = mio_le32(h + 14);
    ogg->sequence = mio_le32(h + 18);
    ogg->checksum = mio_le32(h + 22);
    ogg->segments = h[26];
    if (!mio_read(slot, ogg->segment_table, ogg->segments)) return OGG_ERR_SHORT;
    if (ogg->granule != 0) {
      ogg->first_data_page = static_cast<uint64_t>(page_start) - ogg->first_page;
      break;
    }
    ++ogg->header_pages;
    // Packets are runs of segments ending with one shorter than 255 bytes; a
    // packet continued from the previous page is not looked at again. Taken
    // a segment at a time, a long comment header would give its tags from
    // its first 255 bytes only, and a setup header segment that happens to
    // begin with byte 3 or 1 would be read as a comment or identification
    // header of its own: the song's title and format replaced by garbage.
    int64_t pos = page_start + 27 + ogg->segments;
    int seg = 0;
    if (h[5] & 1) {
      while (seg < ogg->segments && ogg->segment_table[seg] == 255) pos += ogg->segment_table[seg++];
      if (seg < ogg->segments) pos += ogg->segment_table[seg++];
    }
    while (seg < ogg->segments) {
      int64_t packet_start = pos;
      int64_t packet_len = 0;
      while (seg < ogg->segments) {
        uint8_t l = ogg->segment_table[seg++];
        packet_len += l;
        if (l < 255) break;
      }
      pos += packet_len;
      uint8_t p[3];
      if (packet_len < 3 || mio_seek(slot, packet_start, SEEK_SET) < 0) continue;
      if (!mio_read(slot, p, 3)) return OGG_ERR_SHORT;
      if (p[0] == 1) {
        ++seen;
        if (!stream) continue;
        if (p[1] == 'v' && p[2] == 'i') {
          uint8_t b[4];
          if (!mio_skip(slot, 6) || !mio_read(slot, fourcc, 4) || !mio_skip(slot, 4) || !mio_read(slot, b, 4))
            return OGG_ERR_SHORT;
          have_fourcc = true;
          uint32_t unit = mio_le32(b);
          mo->frame_rate = unit ? 10000000.0 / unit : 0.0;
          uint8_t wh[8];
          if (!mio_skip(slot, 24) || !mio_read(slot, wh, 8)) return OGG_ERR_SHORT;
          mo->width = static_cast<int32_t>(mio_le32(wh));
          mo->height = static_cast<int32_t>(mio_le32(wh + 4));
          video_serial = ogg->serial;
        } else if (p[1] == 'a' && p[2] == 'u') {
          char sub[4];
          uint8_t b[4], c[8];
          if (!mio_skip(slot, 6) || !mio_read(slot, sub, 4)) return OGG_ERR_SHORT;
          audio_tag = 0;
          for (char d : sub) {
            unsigned v = (d >= '0' && d <= '9') ? static_cast<unsigned>(d - '0') : 0u;
            audio_tag = static_cast<uint16_t>(audio_tag << 4 | v);
          }
          if (!mio_skip(slot, 12) || !mio_read(slot, b, 4)) return OGG_ERR_SHORT;
          mo->sample_rate = static_cast<int32_t>(mio_le32(b));
          if (!mio_skip(slot, 16) || !mio_read(slot, c, 8)) return OGG_ERR_SHORT;
          mo->channels = c[0];
          set_mode_text(mo);
          mo->audio_bit_rate = static_cast<int32_t>(mio_le32(c + 4) * 8u);
          audio_serial = ogg->serial;
        } else if (p[1] == 'v' && p[2] == 'o') {
          if (!mio_skip(slot, 4)) return OGG_ERR_SHORT;
          int r = ogg_info_vorbis_id(mo, ogg);
          if (r < 0) return r;
          static const uint16_t kTags[6] = {0x674F, 0x6750, 0x6751, 0x676F, 0x6770, 0x6771};
          audio_tag = ogg->vorbis_version < 6 ? kTags[ogg->vorbis_version] : 0;
          audio_serial = ogg->serial;
        }
      } else if (p[0] == 3) {
        ++seen;
        if (tags) {
          if (!mio_skip(slot, 4)) return OGG_ERR_SHORT;
          int r = ogg_info_vorbis_comments(mo, ogg);
          if (r < 0) return r;
          if (flags == 2) return 1;
        }
      } else if (p[0] == 5) {
        ++seen;
      }
    }
    if (mio_seek(slot, pos, SEEK_SET) < 0) return OGG_ERR_SHORT;
  }

  // The duration from the last page's granule position.
  int64_t size = static_cast<int64_t>(mo->file_size);
  int64_t last = find_last_page(slot, size, static_cast<int64_t>(ogg->first_page));
  uint64_t granule = 0;
  int64_t serial = -2;
  uint8_t t[14];
  if (last >= 0 && mio_seek(slot, last + 4, SEEK_SET) >= 0 && mio_read(slot, t, 14)) {
    granule = mio_le64(t + 2);
    serial = mio_le32(t + 10);
  }
  uint64_t duration = 0;
  if (serial == video_serial && mo->frame_rate > 0) {
    double d = static_cast<double>(granule) / mo->frame_rate;
    duration = d < 2147483647.0 ? static_cast<uint64_t>(d) : 0;
  } else if (serial == audio_serial && mo->sample_rate > 0) {
    duration = granule / static_cast<uint64_t>(mo->sample_rate);
  }
  // A chained Vorbis file (links joined one after the other, each with its own
  // serial and sample rate) was timed by its last page alone: the last link's
  // granule over the first link's rate (or no length at all when the serials
  // differ), so 3 s at 44.1 kHz followed by 3 s at 22.05 kHz showed 1 s or
  // none. Each link's samples now count at that link's rate; a file of one
  // link keeps the length above.
  if (video_serial < 0 && audio_serial >= 0 && stream) {
    int64_t chain_ms = chained_length_ms(slot, static_cast<int64_t>(ogg->first_page), audio_serial, mo->sample_rate);
    if (chain_ms >= 0) duration = static_cast<uint64_t>(chain_ms / 1000);
  }
  mo->duration = static_cast<int32_t>(duration > 0x7FFFFFFF ? 0x7FFFFFFF : duration);
  if (video_serial >= 0 && duration > 0) mo->bit_rate = static_cast<int32_t>(mo->file_size * 8u / duration);

  const minfo_audio_row_t* arow = audio_tag ? minfo_audio_lookup(audio_tag) : nullptr;
  if (arow) {
    mo->audio_format = arow->id;
    minfo_copy_text(mo->audio_codec, sizeof(mo->audio_codec), arow->name);
  }
  const minfo_video_row_t* vrow = have_fourcc ? minfo_video_lookup(fourcc, true) : nullptr;
  if (vrow) {
    mo->video_format = vrow->id;
    minfo_copy_text(mo->video_codec, sizeof(mo->video_codec), vrow->name);
  }
  mio_seek(slot, static_cast<int64_t>(ogg->first_page + ogg->first_data_page), SEEK_SET);
  return seen < 3 ? OGG_ERR_FEW_HEADERS : 1;
}

int ogg_info_close(media_object_t* mo) {
  minfo_free_priv(mo);
  return 1;
}

minfo_parser_t ogg_info_parser = {{65, 0, 0, 0, 0, 0, 0, 0}, ogg_info_open, ogg_info_parse, ogg_info_close, nullptr};
