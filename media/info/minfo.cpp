/*
 * Answers requests about one media file. The path goes into a media object on the stack, the file
 * database gives its type code, and the parser registered for that code fills the object, from
 * which the results are copied into the caller's record. media_info_get produces a full summary,
 * media_info_brief one of three smaller records picked by media group. The parser list and the
 * duration-only pair are file-wide state, to be set up before the first request.
 */
#include "media/info/minfo.hpp"
#include "media/info/pic_info.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "core/ftype.hpp"
#include "core/hdd.hpp"
#include "media/info/asf_info.hpp"
#include "media/info/avi_info.hpp"
#include "media/info/flac_info.hpp"
#include "media/info/id3.hpp"
#include "media/info/minfo_node.hpp"
#include "media/info/mpa_info.hpp"
#include "media/info/ogg_info.hpp"
#include "media/info/ps_info.hpp"
#include "media/info/small_info.hpp"
#include "media/media_charset.hpp"
#include "media/media_io.hpp"

namespace {

// The list runs through the descriptors' own next fields: nothing is allocated, and a descriptor
// must stay alive while it is registered.
minfo_parser_t* g_head = nullptr;
int g_count = 0;
int g_duration_type = 0;
int (*g_duration_scan)(media_object_t* mo) = nullptr;

constexpr char kHddPrefix[] = "/mnt/hdd";
constexpr size_t kHddPrefixLen = sizeof(kHddPrefix) - 1;
constexpr size_t kCopyUnits = 30;

// Clearing first supplies the terminator, since at most 30 of the 31 units are written. An empty
// source therefore leaves an empty text, not the earlier "Unknown".
void copy_units(uint16_t* dst, const uint16_t* src) {
  std::memset(dst, 0, MINFO_TEXT_UNITS * 2);
  for (size_t i = 0; i < kCopyUnits && src[i] != 0; ++i) dst[i] = src[i];
}

void set_unknown(media_summary_t* s) {
  media_ucs2_unknown(s->artist);
  media_ucs2_unknown(s->title);
  media_ucs2_unknown(s->album);
}

// The text's end comes from the memset, so dst_size must be above 30.
void copy_first30(char* dst, size_t dst_size, const char* src) {
  std::memset(dst, 0, dst_size);
  size_t n = strnlen(src, 30);
  std::memcpy(dst, src, n);
}

// A UTF-16LE text as an ASF file stores it into a summary field.
void copy_utf16(uint16_t* dst, const uint8_t* src, size_t src_bytes) {
  std::memset(dst, 0, MINFO_TEXT_UNITS * 2);
  // Both bytes of a unit must lie inside the source: 5 bytes give 2 units and the odd one is
  // dropped.
  for (size_t i = 0; i < kCopyUnits && i * 2 + 1 < src_bytes; ++i) {
    uint16_t u = static_cast<uint16_t>(src[i * 2] | (src[i * 2 + 1] << 8));
    if (u == 0) break;
    dst[i] = u;
  }
}

// UTF-8 text of a FLAC comment into a summary field; an empty text stays "Unknown".
void flac_text(uint16_t* field, const char* utf8, size_t cap) {
  size_t n = strnlen(utf8, cap);
  if (n == 0) return;
  media_to_ucs2(utf8, n, "UTF-8", field, MINFO_TEXT_UNITS);
}

}  // namespace

int minfo_register(minfo_parser_t* parser) {
  if (!parser) return -1;
  // A descriptor already in the list stays where it is (its link is the list).
  for (minfo_parser_t* p = g_head; p; p = p->next)
    if (p == parser) return 1;
  if (g_count >= MINFO_MAX_PARSERS) return -1;
  // minfo_unregister_all resets only the head, so a descriptor registered again may still carry
  // its old link, which would pull former neighbours back in.
  parser->next = nullptr;
  if (!g_head) {
    g_head = parser;
  } else {
    // Appending keeps the order of registration, which decides in minfo_find when two parsers list
    // the same code.
    minfo_parser_t* p = g_head;
    while (p->next) p = p->next;
    p->next = parser;
  }
  ++g_count;
  return 1;
}

// Holds a single pair: a second call replaces the first, and a null scan turns the special case
// off. minfo_unregister_all leaves the pair set.
void minfo_set_duration_only(int type, int (*scan)(media_object_t* mo)) {
  g_duration_type = type;
  g_duration_scan = scan;
}

void minfo_unregister_all() {
  g_head = nullptr;
  g_count = 0;
}

// Only the low byte is compared, the form in which minfo_set_type stores a type: 319 finds the
// parser for 63. Unused slots are skipped, so they do not match a type of 0.
minfo_parser_t* minfo_find(int type) {
  uint8_t code = static_cast<uint8_t>(type);
  for (minfo_parser_t* p = g_head; p; p = p->next)
    for (int32_t t : p->types)
      if (t != 0 && static_cast<uint8_t>(t) == code) return p;
  return nullptr;
}

int minfo_group(int type) { return ftype_category(type); }

bool minfo_set_path(media_object_t* mo, const char* path) {
  // strnlen stops at the field's size, so a path that long has no room for its terminator and is
  // refused before anything is written: 511 characters fit, 512 do not.
  size_t n = strnlen(path, sizeof(mo->path));
  if (n >= sizeof(mo->path)) return false;
  std::memcpy(mo->path, path, n);
  mo->path[n] = 0;
  return true;
}

// Overwrites priv without freeing it, so an earlier record has to be released first. On failure
// the object is left as it was.
void* minfo_alloc_priv(media_object_t* mo, size_t size) {
  void* p = std::calloc(1, size);
  if (!p) return nullptr;
  mo->priv = p;
  mo->priv_size = static_cast<int32_t>(size);
  return p;
}

// Clearing the pointer lets this be called again, or after an allocation that failed: free ignores
// null.
void minfo_free_priv(media_object_t* mo) {
  std::free(mo->priv);
  mo->priv = nullptr;
  mo->priv_size = 0;
}

int minfo_set_type(media_object_t* mo) {
  if (std::strncmp(mo->path, kHddPrefix, kHddPrefixLen) != 0) return MINFO_ERR_UNKNOWN_PATH;
  const char* below = mo->path + kHddPrefixLen;
  // Without this test "/mnt/hdd2/a.mp3" would pass, as its first 8 characters match. The slash
  // stays part of the path given to the lookup.
  if (*below != '/') return MINFO_ERR_UNKNOWN_PATH;
  minfo_node_t node{};
  if (!minfo_node_lookup(below, &node)) return MINFO_ERR_UNKNOWN_PATH;
  if (node.is_folder) return MINFO_ERR_FOLDER;
  // The four bytes are read but not compared: this step only turns away a type 11 file too short
  // to hold them, with its own error code, before a parser sees it.
  if (node.type == 11) {
    int slot = hdd_open(mo->path, O_RDONLY, 0);
    if (slot < 0) return MINFO_ERR_OPEN;
    uint8_t head[4];
    bool ok = mio_read(slot, head, 4);
    hdd_close(slot);
    if (!ok) return MINFO_ERR_SHORT_AVI;
  }
  mo->type = static_cast<uint8_t>(node.type);
  return 0;
}

int minfo_check_playable(const media_object_t* mo) {
  switch (minfo_group(mo->type)) {
    case 11: {
      int f = mo->video_format;
      if (f == FORMAT_NONE || f == FORMAT_MPEG2 || f == FORMAT_MP41 || f == FORMAT_MP42 || f == FORMAT_WMV7 ||
          f == FORMAT_WMV8)
        return MINFO_ERR_CODEC;
      if (f == FORMAT_H264 && mo->type != 17) return MINFO_ERR_CODEC;
      // Multiplied in 64 bits, so large dimensions cannot wrap to a small product. 720 x 576 gives
      // 414720 and passes; 1280 x 720 gives 921600 and is refused.
      uint64_t pixels = static_cast<uint64_t>(static_cast<uint32_t>(mo->width)) * static_cast<uint32_t>(mo->height);
      if (pixels > 460800) return MINFO_ERR_RESOLUTION;
      // These two have a width limit besides the area: 800 x 480 is 384000 pixels, yet too wide.
      if ((f == FORMAT_MP43 || f == FORMAT_DIVX3) && mo->width > 720) return MINFO_ERR_RESOLUTION;
      if (mo->type == 11 && f == FORMAT_WMV9) return MINFO_ERR_CODEC;
      return 0;
    }
    case 61: {
      int f = mo->audio_format;
      if (f == FORMAT_NONE || f == FORMAT_WMA9_VOICE || f == FORMAT_ADPCM || f == FORMAT_ACELP ||
          f == FORMAT_WMA9_PRO)
        return MINFO_ERR_CODEC;
      return 0;
    }
    default:
      return 0;
  }
}

// Returns 1, the positive MINFO_AVI_NOT_INTERLEAVED, or a negative code. The summary is cleared
// and its texts set to "Unknown" before the first check, so it is defined on failure too.
int media_info_get(media_summary_t* s, const char* path) {
  std::memset(s, 0, sizeof(*s));
  set_unknown(s);
  static_assert(sizeof(media_object_t) < 4096, "media object on the stack");
  media_object_t mo{};
  if (!path) return MINFO_ERR_UNKNOWN_PATH;
  if (!minfo_set_path(&mo, path)) return MINFO_ERR_UNKNOWN_PATH;
  int r = minfo_set_type(&mo);
  if (r < 0) return r;
  minfo_parser_t* parser = minfo_find(mo.type);
  if (!parser) return MINFO_ERR_NO_PARSER;
  s->type = mo.type;
  mo.handle = hdd_open(mo.path, O_RDONLY, 0);
  if (mo.handle < 0) return MINFO_ERR_OPEN;
  // Comes after minfo_find, so this type needs a registered parser even though none of its
  // functions run. The scan's result is not used: if it sets nothing, the duration is 0 and the
  // call still returns 1.
  if (g_duration_scan && mo.type == g_duration_type) {
    // A broadcast recording: only its duration, from the time stamps; the
    // players take whatever its streams are.
    g_duration_scan(&mo);
    hdd_close(mo.handle);
    s->duration = static_cast<uint32_t>(mo.duration);
    return 1;
  }
  // Runs the parser's close after a failed open too, so close must cope with a missing private
  // record, as mpa_info_close does. Everything taken from mo.priv has to be copied before this
  // call, because close may free it.
  auto finish = [&](int result) {
    parser->close(&mo);
    hdd_close(mo.handle);
    return result;
  };
  int pr = parser->open(&mo);
  if (pr >= 0) pr = parser->parse(&mo, MINFO_ALL);
  if (pr < 0) return finish(MINFO_ERR_FORMAT);

  s->size = mo.file_size;
  s->bit_rate = static_cast<uint32_t>(mo.bit_rate);
  s->duration = static_cast<uint32_t>(mo.duration);
  s->bits_per_sample = static_cast<uint16_t>(mo.bits_per_sample);
  if (mo.type == 11) {
    s->avi_buffer_size = static_cast<uint32_t>(mo.largest_chunk);
    // Leaves before the playability check and the switch: the caller gets size, rate and duration,
    // but no codec names or dimensions.
    if (pr == MINFO_AVI_NOT_INTERLEAVED) return finish(MINFO_AVI_NOT_INTERLEAVED);
  }
  int playable = minfo_check_playable(&mo);
  if (playable < 0) return finish(playable);

  switch (mo.type) {
    case 11:
    case 12:
    case 13:
    case 14:
      minfo_copy_text(s->video_codec, sizeof(s->video_codec), mo.video_codec);
      s->width = static_cast<uint32_t>(mo.width);
      s->height = static_cast<uint32_t>(mo.height);
      s->frame_rate = mo.frame_rate;
      minfo_copy_text(s->audio_codec, sizeof(s->audio_codec), mo.audio_codec);
      s->channels = static_cast<uint16_t>(mo.channels);
      s->sample_rate = static_cast<uint32_t>(mo.sample_rate);
      break;
    case 63:
    case 64: {
      minfo_copy_text(s->audio_codec, sizeof(s->audio_codec), mo.audio_codec);
      s->sample_rate = static_cast<uint32_t>(mo.sample_rate);
      minfo_copy_text(s->channel_mode, sizeof(s->channel_mode), mo.channel_mode);
      minfo_copy_text(s->rate_mode, sizeof(s->rate_mode), mo.rate_mode);
      s->channels = static_cast<uint16_t>(mo.channels);
      // priv is untyped: the cast holds only if the parser registered for 63 and 64 attaches this
      // record. The other cases depend on their parsers in the same way.
      if (mo.priv) {
        const auto* info = static_cast<const mpa_stream_info_t*>(mo.priv);
        s->picture_length = info->tag.picture_length;
        s->picture_offset = info->tag.picture_offset;
        copy_units(s->artist, info->tag.artist);
        copy_units(s->title, info->tag.title);
        copy_units(s->album, info->tag.album);
      }
      break;
    }
    case 65:
      minfo_copy_text(s->audio_codec, sizeof(s->audio_codec), mo.audio_codec);
      s->channels = static_cast<uint16_t>(mo.channels);
      s->sample_rate = static_cast<uint32_t>(mo.sample_rate);
      if (mo.priv) {
        const auto* ogg = static_cast<const ogg_info_t*>(mo.priv);
        copy_units(s->artist, ogg->artist);
        copy_units(s->title, ogg->title);
        copy_units(s->album, ogg->album);
      }
      break;
    case 73:
      minfo_copy_text(s->audio_codec, sizeof(s->audio_codec), mo.audio_codec);
      s->channels = static_cast<uint16_t>(mo.channels);
      s->sample_rate = static_cast<uint32_t>(mo.sample_rate);
      if (mo.priv) {
        const auto* flac = static_cast<const flac_info_t*>(mo.priv);
        flac_text(s->artist, flac->artist, sizeof(flac->artist));
        flac_text(s->title, flac->title, sizeof(flac->title));
        flac_text(s->album, flac->album, sizeof(flac->album));
      }
      break;
    case 67:
    case 71:
      minfo_copy_text(s->audio_codec, sizeof(s->audio_codec), mo.audio_codec);
      s->channels = static_cast<uint16_t>(mo.channels);
      s->sample_rate = static_cast<uint32_t>(mo.sample_rate);
      if (mo.priv) {
        const auto* asf = static_cast<const asf_info_t*>(mo.priv);
        copy_utf16(s->artist, asf->author, sizeof(asf->author));
        copy_utf16(s->title, asf->title, sizeof(asf->title));
        copy_utf16(s->album, asf->album, sizeof(asf->album));
        s->picture_length = asf->picture_length;
        s->picture_offset = asf->picture_offset;
      }
      break;
    case 66:
      minfo_copy_text(s->audio_codec, sizeof(s->audio_codec), mo.audio_codec);
      s->channels = static_cast<uint16_t>(mo.channels);
      s->sample_rate = static_cast<uint32_t>(mo.sample_rate);
      break;
    default:
      set_unknown(s);
      break;
  }
  return finish(1);
}

// The caller must pass the record that fits the file's media group; it stays untouched when the
// path or type is refused. With embedded_jpeg the database is not asked for a type, and offset
// says where in the file the picture begins.
int media_info_brief(void* record, const char* path, int embedded_jpeg, int offset) {
  media_object_t mo{};
  if (!path) return MINFO_ERR_UNKNOWN_PATH;
  if (!minfo_set_path(&mo, path)) return MINFO_ERR_UNKNOWN_PATH;
  if (embedded_jpeg) {
    mo.type = 112;
  } else {
    int r = minfo_set_type(&mo);
    if (r < 0) return r;
  }
  int group = minfo_group(mo.type);
  auto* video = static_cast<media_brief_video_t*>(record);
  auto* audio = static_cast<media_brief_audio_t*>(record);
  auto* image = static_cast<media_brief_image_t*>(record);
  if (group == 11) {
    std::memset(video, 0, sizeof(*video));
    minfo_copy_text(video->audio_codec, sizeof(video->audio_codec), "Unknown");
    minfo_copy_text(video->video_codec, sizeof(video->video_codec), "Unknown");
  } else if (group == 61) {
    std::memset(audio, 0, sizeof(*audio));
    minfo_copy_text(audio->codec, sizeof(audio->codec), "Unknown");
  } else if (group == 111) {
    std::memset(image, 0, sizeof(*image));
    minfo_copy_text(image->kind, sizeof(image->kind), "Unknown");
  }
  minfo_parser_t* parser = minfo_find(mo.type);
  if (!parser) return MINFO_ERR_NO_PARSER;
  mo.handle = hdd_open(mo.path, O_RDONLY, 0);
  if (mo.handle < 0) return MINFO_ERR_OPEN;
  auto finish = [&](int result) {
    parser->close(&mo);
    hdd_close(mo.handle);
    return result;
  };
  int64_t size = mio_seek(mo.handle, 0, SEEK_END);
  mio_seek(mo.handle, 0, SEEK_SET);
  uint64_t file_size = size > 0 ? static_cast<uint64_t>(size) : 0;
  if (group == 11) video->size = file_size;
  if (group == 61) audio->size = file_size;
  if (group == 111) image->size = file_size;
  if (embedded_jpeg) mio_seek(mo.handle, offset, SEEK_SET);
  int pr = parser->open(&mo);
  if (pr < 0) return finish(MINFO_ERR_FORMAT);
  // The parser's open may have moved the position, so it is set again before parsing.
  if (embedded_jpeg) mio_seek(mo.handle, offset, SEEK_SET);
  pr = parser->parse(&mo, MINFO_ALL);
  if (pr < 0) return finish(MINFO_ERR_FORMAT);

  int result = pr;
  if (group == 11) {
    video->duration = static_cast<uint32_t>(mo.duration);
    video->audio_kbps = static_cast<uint32_t>(mo.audio_bit_rate) / 1000u;
    video->sample_khz = static_cast<uint16_t>(static_cast<uint32_t>(mo.sample_rate) / 1000u);
    video->channels = static_cast<uint16_t>(mo.channels);
    video->width = static_cast<uint16_t>(mo.width);
    video->height = static_cast<uint16_t>(mo.height);
    // A cut file's whole rate (its size over the duration its header claims)
    // can lie below its sound's own rate: the picture's share is then unknown
    // (0), not the wrapped difference.
    const uint32_t whole = static_cast<uint32_t>(mo.bit_rate), sound = static_cast<uint32_t>(mo.audio_bit_rate);
    video->video_kbps = whole > sound ? (whole - sound) / 1000u : 0u;
    video->frame_rate = mo.frame_rate;
    if (mo.audio_format != 0) copy_first30(video->audio_codec, sizeof(video->audio_codec), mo.audio_codec);
    if (mo.video_format != 0) copy_first30(video->video_codec, sizeof(video->video_codec), mo.video_codec);
    // The verdict replaces the parse result, so a playable file returns 0 here, and a refused one
    // returns its code with the record already filled.
    result = minfo_check_playable(&mo);
  } else if (group == 61) {
    audio->duration = static_cast<uint32_t>(mo.duration);
    if ((mo.type == 63 || mo.type == 64) && mo.priv)
      audio->lyrics = static_cast<const mpa_stream_info_t*>(mo.priv)->tag.lyrics;
    audio->audio_kbps = static_cast<uint32_t>(mo.audio_bit_rate) / 1000u;
    audio->sample_khz = static_cast<uint16_t>(static_cast<uint32_t>(mo.sample_rate) / 1000u);
    audio->channels = static_cast<uint16_t>(mo.channels);
    if (mo.audio_format != 0) copy_first30(audio->codec, sizeof(audio->codec), mo.audio_codec);
    result = minfo_check_playable(&mo);
  } else if (group == 111) {
    // A size of 0 or below (a BMP's sign, a damaged header) leaves 0: such a
    // picture cannot be shown.
    image->width = static_cast<uint16_t>(std::clamp<int32_t>(mo.width, 0, 0xffff));
    // The upper bound matters too: a bare cast would turn 70000 into 4464.
    image->height = static_cast<uint16_t>(std::clamp<int32_t>(mo.height, 0, 0xffff));
    image->bits_per_pixel = static_cast<uint8_t>(mo.picture_depth);
    // Stays null for a type without a name here, or a JPEG without its record, and "Unknown" is
    // kept.
    const char* kind = nullptr;
    if (mo.type == 111) kind = "BMP";
    if (mo.type == 219) kind = "GIF";
    if (mo.type == 113) kind = "PNG";
    if (mo.type == 112 && mo.priv) {
      const auto* j = static_cast<const jpeg_info_t*>(mo.priv);
      image->progressive = j->progressive;
      kind = j->progressive ? "P-JPEG" : "JPEG";
      minfo_copy_text(image->make, sizeof(image->make), j->make);
      minfo_copy_text(image->model, sizeof(image->model), j->model);
      minfo_copy_text(image->date_time, sizeof(image->date_time), j->date_time);
      minfo_copy_text(image->exposure, sizeof(image->exposure), j->exposure);
      minfo_copy_text(image->f_number, sizeof(image->f_number), j->f_number);
      minfo_copy_text(image->shutter, sizeof(image->shutter), j->shutter);
      minfo_copy_text(image->iso, sizeof(image->iso), j->iso);
    }
    if (kind) minfo_copy_text(image->kind, sizeof(image->kind), kind);
  }
  return finish(result);
}
