/*
 * Walks the top-level objects of an ASF header and gathers stream formats, texts, duration and bit
 * rates into the media object and the private record behind its priv pointer. Open checks the
 * leading GUID and leaves the handle at the first inner object; parse continues from that
 * position, so the order is open, parse, close. Parse hands recognised objects to helpers that
 * read sequentially through the shared file handle, and where a helper stops reading decides where
 * the next object header is looked for. The probe is separate: it needs only a handle, keeps no
 * record and answers whether video or audio streams are declared.
 */
#include "media/info/asf_info.hpp"

#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "media/info/asf_guid.hpp"
#include "media/info/id3.hpp"
#include "media/media_charset.hpp"
#include "media/media_io.hpp"

// Row order is part of the contract: asf_guid_index returns the row's index plus one, and the
// ASF_GUID_ constants are those numbers. Audio media sits at index 19, so it is reported as 20,
// which is ASF_GUID_AUDIO_MEDIA. A row inserted or moved without renumbering the constants makes
// the parsers act on the wrong objects.
const asf_guid_t asf_guid_table[45] = {
    asf_guid("75B22630-668E-11CF-A6D9-00AA0062CE6C"),  // header
    asf_guid("75B22636-668E-11CF-A6D9-00AA0062CE6C"),  // data
    asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB"),  // simple index
    asf_guid("D6E229D3-35DA-11D1-9034-00A0C90349BE"),  // index
    asf_guid("FEB103F8-12AD-4C64-840F-2A1D2F7AD48C"),  // media object index
    asf_guid("3CB73FD0-0C4A-4803-953D-EDF7B6228F0C"),  // timecode index
    asf_guid("8CABDCA1-A947-11CF-8EE4-00C00C205365"),  // file properties
    asf_guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365"),  // stream header
    asf_guid("7BF875CE-468D-11D1-8D82-006097C9A2B2"),  // stream bitrate properties
    asf_guid("75B22633-668E-11CF-A6D9-00AA0062CE6C"),  // content description
    asf_guid("298AE614-2622-4C17-B935-DAE07EE9289C"),  // extended content encryption
    asf_guid("1EFB1A30-0B62-11D0-A39B-00A0C90348F6"),  // script command
    asf_guid("F487CD01-A951-11CF-8EE6-00C00C205365"),  // marker
    asf_guid("5FBF03B5-A92E-11CF-8EE3-00C00C205365"),  // header extension
    asf_guid("D6E229DC-35DA-11D1-9034-00A0C90349BE"),  // bitrate mutual exclusion
    asf_guid("86D15240-311D-11D0-A3A4-00A0C90348F6"),  // codec list
    asf_guid("D2D0A440-E307-11D2-97F0-00A0C95EA850"),  // extended content description
    asf_guid("75B22635-668E-11CF-A6D9-00AA0062CE6C"),  // error correction
    asf_guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8"),  // padding
    asf_guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B"),  // audio media
    asf_guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B"),  // video media
    asf_guid("59DACFC0-59E6-11D0-A3AC-00A0C90348F6"),  // command media
    asf_guid("20FB5700-5B55-11CF-A8FD-00805F5C442B"),  // no error correction
    asf_guid("BFC3CD50-618F-11CF-8BB2-00AA00B4E220"),  // audio spread
    asf_guid("D6E22A01-35DA-11D1-9034-00A0C90349BE"),  // mutex bitrate
    asf_guid("D6E22A02-35DA-11D1-9034-00A0C90349BE"),  // mutex unknown
    asf_guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365"),  // reserved_1
    asf_guid("4B1ACBE3-100B-11D0-A39B-00A0C90348F6"),  // reserved script command
    asf_guid("4CFEDB20-75F6-11CF-9C0F-00A0C90349CB"),  // reserved marker
    asf_guid("49F1A440-4ECE-11D0-A3AC-00A0C90348F6"),  // audio conceal none
    asf_guid("86D15241-311D-11D0-A3A4-00A0C90348F6"),  // codec comment1 header
    asf_guid("D6E229D1-35DA-11D1-9034-00A0C90349BE"),  // asf 2.0 header
    asf_guid("14E6A5CB-C672-4332-8399-A96952065B5A"),  // extended stream properties
    asf_guid("A08649CF-4775-4670-8A16-6E35357566CD"),  // advanced mutual exclusion
    asf_guid("D1465A40-5A79-4338-B71B-E36B8FD6C249"),  // group mutual exclusion
    asf_guid("D4FED15B-88D3-454F-81F0-ED5C45999E24"),  // stream prioritization
    asf_guid("A69609E6-517B-11D2-B6AF-00C04FD908E9"),  // bandwidth sharing
    asf_guid("7C4346A9-EFE0-4BFC-B229-393EDE415C85"),  // language list
    asf_guid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA"),  // metadata
    asf_guid("44231C94-9498-49D1-A141-1D134E457054"),  // metadata library
    asf_guid("D6E229DF-35DA-11D1-9034-00A0C90349BE"),  // index parameters
    asf_guid("6B203BAD-3F11-48E4-ACA8-D7613DE2CFA7"),  // media object index parameters
    asf_guid("F55E496D-9797-4B5D-8C8B-604DFE9BFB24"),  // timecode index parameters
    asf_guid("26F18B5D-4584-47EC-9F5F-0E651F0452C9"),  // compatibility
    asf_guid("43058533-6981-49E6-9B74-AD12CB86D58C"),  // advanced content encryption
};

namespace {

// A 16-byte GUID followed by an 8-byte size; no valid object is smaller, so this is also the least
// step a walk may take.
constexpr uint64_t kObjectHeader = 24;
constexpr uint64_t kFileProperties = 80;
// Two GUIDs (32), a time offset (8), two data lengths (4 + 4), the flags (2) and a reserved field
// (4) make 54; the variable data follows.
constexpr uint64_t kStreamFixed = 54;
// A reserved GUID (16), a reserved number (2) and the length of the extension data (4).
constexpr uint64_t kHeaderExtFixed = 22;
constexpr uint16_t kHeaderExtReserved = 6;
// Bounds the object walks even in a file made of a great many tiny objects.
constexpr int kMaxObjects = 100000;

asf_info_t* rec(media_object_t* mo) { return static_cast<asf_info_t*>(mo->priv); }

// One object being walked. Its size is trusted: a read of its fixed fields
// goes on into the next object when the object is smaller, and fails only
// where the file ends. The objects whose fields are read leave the walk where
// their reads and skips ended; the others are skipped by their size.
struct object_t {
  int slot;
  uint64_t start, end;
  // A zero length succeeds without touching the file, so callers can pass lengths from the file
  // unchecked for zero.
  bool read(void* dst, uint64_t n) { return n == 0 || mio_read(slot, dst, n); }
  bool skip(uint64_t n) { return n == 0 || mio_skip(slot, static_cast<int64_t>(n)); }
  // Reads up to keep bytes of a field of n bytes into dst, skips the rest.
  bool read_kept(uint8_t* dst, uint64_t keep, uint64_t n) {
    // With keep 256, a field of 300 bytes is read for 256 and skipped for 44; one of 20 bytes
    // fills only 20 and leaves the rest of dst as it was. No terminator is added, so a field that
    // fills dst ends without one.
    uint64_t k = n < keep ? n : keep;
    return read(dst, k) && skip(n - k);
  }
  uint64_t left() const {
    int64_t at = mio_tell(slot);
    return at < 0 || static_cast<uint64_t>(at) > end ? 0 : end - static_cast<uint64_t>(at);
  }
};

// Compares case-sensitively from unit first_unit on; the units before it are not looked at, and
// the name may go on after the match. "Title" at unit 8 needs (8 + 5) * 2 = 26 bytes of name.
bool units_are(const uint8_t* name, size_t name_bytes, size_t first_unit, const char* ascii) {
  size_t n = std::strlen(ascii);
  if ((first_unit + n) * 2 > name_bytes) return false;  // the name is too short
  for (size_t i = 0; i < n; ++i)
    if (mio_le16(name + (first_unit + i) * 2) != static_cast<uint8_t>(ascii[i])) return false;
  return true;
}

// A stored text with no unit above a space.
bool blank_utf16(const uint8_t* text, size_t bytes) {
  // An odd last byte is ignored, and a zero-filled buffer counts as blank because its units are
  // all 0.
  for (size_t i = 0; i + 1 < bytes; i += 2)
    if (mio_le16(text + i) > 0x20) return false;
  return true;
}

// Clearing first does two jobs: it removes leftovers of the old text and supplies the zero high
// byte of each UTF-16LE unit, so only the low bytes need writing.
void unknown_utf16(uint8_t* text, size_t bytes) {
  std::memset(text, 0, bytes);
  const char* u = "Unknown";
  for (size_t i = 0; u[i] && i * 2 + 1 < bytes; ++i) text[i * 2] = static_cast<uint8_t>(u[i]);
}

// A second stream object with the same number reuses the first one's record instead of leaking it.
// New records start zeroed and belong to the slot until asf_info_close frees them; null means out
// of memory.
template <typename T>
T* slot_record(T*& p) {
  if (!p) p = static_cast<T*>(std::calloc(1, sizeof(T)));
  return p;
}

// Returns 1 or ASF_ERR_SHORT. Each successful path has to consume the type-specific data and the
// error correction data, because asf_info_parse takes the position left here as the start of the
// next object.
int parse_stream(media_object_t* mo, asf_info_t* r, object_t& o, int flags) {
  uint8_t f[kStreamFixed];
  if (!o.read(f, kStreamFixed)) return ASF_ERR_SHORT;
  int type = asf_guid_index(f);
  int ec_type = asf_guid_index(f + 16);
  uint32_t type_len = mio_le32(f + 40), ec_len = mio_le32(f + 44);
  // The sum is made in 64 bits, since two 32-bit lengths could wrap and leave the walk short of
  // the object's end.
  auto skip_both = [&] { return o.skip(uint64_t{type_len} + ec_len) ? 1 : ASF_ERR_SHORT; };
  if (flags == MINFO_TAGS) return skip_both();
  // The low seven bits hold the stream number, which counts from 1: 0x82 gives stream 2 and slot
  // 1. Number 0 and those above 23 have no slot, so their data is skipped without an error.
  int number = f[48] & 0x7F;
  if (number < 1 || number > ASF_STREAM_SLOTS) return skip_both();
  int s = number - 1;
  asf_stream_slot_t& slot = r->slots[s];
  // With several video streams the last one parsed sets video_slot and the media object's width
  // and height; audio streams behave the same way below.
  if (type == ASF_GUID_VIDEO_MEDIA) {
    slot.kind = 1;
    r->video_slot = static_cast<uint16_t>(s);
    r->have_video_slot = 1;
    asf_video_info_t* v = slot_record(slot.video);
    if (!v) return skip_both();
    // The 11 bytes before the bitmap header hold width, height, a flag byte and a 2-byte length;
    // the 40-byte header is read as 24 + 16. Together they are the 51 subtracted from type_len
    // below.
    uint8_t a[11], b[24], c[16];
    if (!o.read(a, 11) || !o.read(b, 24) || !o.read(c, 16)) return ASF_ERR_SHORT;
    v->width = mio_le32(a);
    v->height = mio_le32(a + 4);
    mo->width = static_cast<int32_t>(v->width);
    mo->height = static_cast<int32_t>(v->height);
    v->header_size = mio_le32(b);
    v->bmp_width = static_cast<int32_t>(mio_le32(b + 4));
    v->bmp_height = static_cast<int32_t>(mio_le32(b + 8));
    v->planes = mio_le16(b + 12);
    v->bit_count = mio_le16(b + 14);
    std::memcpy(v->compression, b + 16, 4);
    v->image_size = mio_le32(b + 20);
    v->x_pixels_per_metre = static_cast<int32_t>(mio_le32(c));
    v->y_pixels_per_metre = static_cast<int32_t>(mio_le32(c + 4));
    v->colours_used = mio_le32(c + 8);
    v->colours_important = mio_le32(c + 12);
    // The comparison keeps the unsigned subtraction from wrapping when type_len is below 51. A
    // type_len of 60 skips the 9 bytes left over.
    if (type_len > 51 && !o.skip(type_len - 51)) return ASF_ERR_SHORT;
    if (!o.skip(ec_len)) return ASF_ERR_SHORT;
  } else if (type == ASF_GUID_AUDIO_MEDIA) {
    slot.kind = 2;
    r->audio_slot = static_cast<uint16_t>(s);
    r->have_audio_slot = 1;
    asf_audio_info_t* a = slot_record(slot.audio);
    if (!a) return skip_both();
    uint8_t w[18];
    if (!o.read(w, 18)) return ASF_ERR_SHORT;
    a->format_tag = mio_le16(w);
    a->channels = mio_le16(w + 2);
    a->sample_rate = mio_le32(w + 4);
    a->bytes_per_sec = mio_le32(w + 8);
    a->block_align = mio_le16(w + 12);
    a->bits_per_sample = mio_le16(w + 14);
    a->extra_size = mio_le16(w + 16);
    mo->channels = static_cast<int16_t>(a->channels);
    minfo_copy_text(mo->channel_mode, sizeof(mo->channel_mode),
                    a->channels == 1   ? "mono"
                    : a->channels == 2 ? "stereo"
                                       : "");
    mo->sample_rate = static_cast<int32_t>(a->sample_rate);
    // Widened before multiplying, then capped to fit the signed field: 16000 bytes per second
    // gives 128000, and from 268435456 bytes per second on the cap applies.
    uint64_t bits = uint64_t{a->bytes_per_sec} * 8;
    mo->audio_bit_rate = static_cast<int32_t>(bits > 0x7FFFFFFF ? 0x7FFFFFFF : bits);
    mo->bits_per_sample = static_cast<int16_t>(a->bits_per_sample);
    uint64_t extra = a->extra_size;
    // extra_size keeps the length stated in the file while at most 128 bytes are stored, so code
    // reading extra must limit itself to the array's size.
    if (!o.read_kept(a->extra, sizeof(a->extra), extra)) return ASF_ERR_SHORT;
    if (type_len > 18 + extra && !o.skip(type_len - 18 - extra)) return ASF_ERR_SHORT;
    if (ec_type == ASF_GUID_AUDIO_SPREAD) {
      // Span, virtual packet and chunk lengths, silence data length, then
      // the silence data: read, nothing of it is kept.
      uint8_t spread[7];
      if (!o.read(spread, 7)) return ASF_ERR_SHORT;
      uint16_t silence = mio_le16(spread + 5);
      uint8_t scratch[256];
      // The length comes from the file and can reach 65535, so the data passes through the small
      // buffer in pieces: 600 bytes go as 256, 256 and 88.
      for (uint16_t left = silence; left > 0;) {
        uint16_t k = left < sizeof(scratch) ? left : static_cast<uint16_t>(sizeof(scratch));
        if (!o.read(scratch, k)) return ASF_ERR_SHORT;
        left = static_cast<uint16_t>(left - k);
      }
      if (ec_len > 7u + silence && !o.skip(ec_len - 7u - silence)) return ASF_ERR_SHORT;
    } else if (!o.skip(ec_len)) {
      return ASF_ERR_SHORT;
    }
  } else {
    if (type == ASF_GUID_COMMAND_MEDIA) slot.kind = 5;
    return skip_both();
  }
  return 1;
}

// All five byte lengths come first, then the five texts in the same order, so the order of fields
// must match the file. Each text keeps up to 256 bytes, or 128 UTF-16 units.
int parse_content(asf_info_t* r, object_t& o) {
  uint8_t l[10];
  if (!o.read(l, 10)) return ASF_ERR_SHORT;
  uint8_t* fields[4] = {r->title, r->author, r->copyright, r->description};
  for (int i = 0; i < 4; ++i)
    if (!o.read_kept(fields[i], 256, mio_le16(l + 2 * i))) return ASF_ERR_SHORT;
  return o.skip(mio_le16(l + 8)) ? 1 : ASF_ERR_SHORT;  // the rating
}

// Returns 1 to go on, a negative code on a short read, or 0 when the reserved number is not 6;
// asf_info_parse passes 0 and negative results straight to its caller.
int parse_header_extension(media_object_t* mo, object_t& o, int flags) {
  uint8_t h[kHeaderExtFixed];
  if (!o.read(h, kHeaderExtFixed)) return ASF_ERR_SHORT;
  uint64_t data = mio_le32(h + 18);
  int64_t at = mio_tell(o.slot);
  if (at < 0) return ASF_ERR_SHORT;
  uint64_t end = static_cast<uint64_t>(at) + data;
  // the walk goes on after the extension data
  auto leave = [&](int res) { return mio_seek(o.slot, static_cast<int64_t>(end), SEEK_SET) < 0 ? ASF_ERR_SHORT : res; };
  if (flags == MINFO_TAGS) return leave(1);
  if (mio_le16(h + 16) != kHeaderExtReserved) return 0;
  uint64_t pos = static_cast<uint64_t>(at);
  for (int guard = 0; pos < end && guard < kMaxObjects; ++guard) {
    uint8_t e[kObjectHeader];
    // Seeking to pos each time makes the walk independent of how much of the previous inner object
    // was read.
    if (mio_seek(o.slot, static_cast<int64_t>(pos), SEEK_SET) < 0 || !mio_read(o.slot, e, kObjectHeader))
      return ASF_ERR_SHORT;
    uint64_t size = mio_le32(e + 16);
    // A size below its header would walk backwards, round the same objects.
    if (size < kObjectHeader) return leave(1);
    object_t x{o.slot, pos, pos + size};
    if (asf_guid_index(e) == ASF_GUID_EXT_STREAM_PROPERTIES) {
      uint8_t sn[2], t[8];
      // The 48 bytes are times, rates, buffer sizes and flags; the stream number follows them,
      // then a 2-byte language index and the time per frame.
      if (!x.skip(48) || !x.read(sn, 2)) return ASF_ERR_SHORT;
      if (mio_le16(sn) == 2) {
        if (!x.skip(2) || !x.read(t, 8)) return ASF_ERR_SHORT;
        uint64_t per_frame = mio_le64(t);
        // The time per frame is in units of 100 ns, so 400000 gives 10000000 / 400000 = 25 frames
        // per second. Zero means no figure and must not reach the division.
        mo->frame_rate = per_frame ? 10000000.0 / static_cast<double>(per_frame) : 0.0;
      }
    }
    pos += size;
  }
  // The lambda holds end by reference, so this moves its seek target. With 100 bytes of data from
  // offset 1000 and two objects of 60 bytes, the walk resumes at 1120, not 1100.
  end = pos;  // the last object's end
  return leave(1);
}

int parse_ext_content(asf_info_t* r, object_t& o, media_object_t* mo) {
  uint8_t c[2];
  if (!o.read(c, 2)) return ASF_ERR_SHORT;
  uint16_t count = mio_le16(c);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t l[2];
    if (!o.read(l, 2)) return ASF_ERR_SHORT;
    uint16_t name_len = mio_le16(l);
    uint8_t name[256] = {};
    if (!o.read_kept(name, sizeof(name), name_len)) return ASF_ERR_SHORT;
    // A longer name is cut to the buffer, and the comparisons must be told the bytes actually
    // held, not the stated length.
    size_t kept = name_len < sizeof(name) ? name_len : sizeof(name);
    uint8_t tv[4];
    // The value's type comes first and is not consulted; the second half is the value's length in
    // bytes.
    if (!o.read(tv, 4)) return ASF_ERR_SHORT;
    uint16_t value_len = mio_le16(tv + 2);
    if (units_are(name, kept, 8, "Title")) {  // "WM/AlbumTitle"
      if (!o.read_kept(r->album, sizeof(r->album), value_len)) return ASF_ERR_SHORT;
    } else if (units_are(name, kept, 0, "ID3")) {
      // The ID3 reader works on the same handle and may leave it anywhere, so the value's start is
      // remembered and the next entry is reached by seeking to that start plus the value's length.
      int64_t at = mio_tell(o.slot);
      if (at < 0) return ASF_ERR_SHORT;
      id3_tag_t tag;
      id3_read_slot(o.slot, &tag);
      r->picture_length = tag.picture_length;
      r->picture_offset = tag.picture_offset;
      if (mio_seek(o.slot, at + value_len, SEEK_SET) < 0) return ASF_ERR_SHORT;
    } else if (!o.skip(value_len)) {
      return ASF_ERR_SHORT;
    }
  }
  (void)mo;
  return 1;
}

}  // namespace

// Returning the position from 1 keeps 0 free for an unknown GUID, which callers treat as an object
// or stream type to pass over.
int asf_guid_index(const uint8_t guid[16]) {
  for (int i = 0; i < ASF_GUID_COUNT; ++i)
    if (std::memcmp(asf_guid_table[i].data(), guid, 16) == 0) return i + 1;
  return 0;
}

int asf_probe_kind(int slot) {
  if (mio_seek(slot, 0, SEEK_SET) != 0) return ASF_ERR_SHORT;
  uint8_t h[kObjectHeader];
  if (!mio_read(slot, h, kObjectHeader)) return ASF_ERR_SHORT;
  if (asf_guid_index(h) != ASF_GUID_HEADER) return ASF_ERR_NOT_ASF;
  bool audio = false, video = false;
  // The header object's own fields take 24 + 6 bytes, and its first inner object starts right
  // after them.
  uint64_t pos = 30;
  for (int guard = 0; guard < kMaxObjects; ++guard) {
    uint8_t o[kObjectHeader];
    if (mio_seek(slot, static_cast<int64_t>(pos), SEEK_SET) < 0 || !mio_read(slot, o, kObjectHeader)) break;
    uint64_t size = mio_le32(o + 16);  // the low 32 bits of the size
    int g = asf_guid_index(o);
    if (g == ASF_GUID_DATA) break;
    // A size below its header would walk backwards (and round the same
    // objects again).
    if (size < kObjectHeader) break;
    if (g == ASF_GUID_STREAM_PROPERTIES) {
      uint8_t t[16];
      // The stream type is the first field after the object header just read, so no seek is
      // needed.
      if (!mio_read(slot, t, 16)) break;
      int k = asf_guid_index(t);
      if (k == ASF_GUID_AUDIO_MEDIA) audio = true;
      if (k == ASF_GUID_VIDEO_MEDIA) video = true;
      if (audio && video) break;
    }
    pos += size;
  }
  // A read failure inside the walk only ends it, and the answer rests on the streams seen so far;
  // video outranks audio.
  return video ? 1 : audio ? 2 : 0;
}

// Reads from the handle's current position, which must be the start of the file. The 6 bytes
// skipped are the rest of the header object's fixed fields, leaving the handle where
// asf_info_parse begins.
int asf_info_open(media_object_t* mo) {
  if (!minfo_alloc_priv(mo, sizeof(asf_info_t))) return ASF_ERR_NO_MEMORY;
  uint8_t h[kObjectHeader];
  if (!mio_read(mo->handle, h, kObjectHeader)) return ASF_ERR_SHORT;
  if (asf_guid_index(h) != ASF_GUID_HEADER) return ASF_ERR_NOT_ASF;
  if (!mio_skip(mo->handle, 6)) return ASF_ERR_SHORT;
  return 1;
}

int asf_info_parse(media_object_t* mo, int flags) {
  asf_info_t* r = rec(mo);
  if (!r) return ASF_ERR_NO_MEMORY;
  int slot = mo->handle;
  int64_t file_end = mio_size(slot);
  if (file_end < 0) return ASF_ERR_SHORT;
  int64_t at = mio_tell(slot);
  if (at < 0) return ASF_ERR_SHORT;
  uint64_t pos = static_cast<uint64_t>(at);
  for (int guard = 0; guard < kMaxObjects; ++guard) {
    uint8_t h[kObjectHeader];
    if (mio_seek(slot, static_cast<int64_t>(pos), SEEK_SET) < 0 || !mio_read(slot, h, kObjectHeader)) break;
    uint64_t size = mio_le32(h + 16);  // the low 32 bits of the size
    int g = asf_guid_index(h);
    if (g == ASF_GUID_DATA) {
      // The data object's fixed part is its 24-byte header, a 16-byte file ID, an 8-byte packet
      // count and 2 reserved bytes; packets start after these 50. An object at 5000 gives 5050.
      r->data_start = pos + 50;
      break;
    }
    object_t o{slot, pos, pos + size};
    int res = 1;
    switch (g) {
      case ASF_GUID_FILE_PROPERTIES:
        if (flags == MINFO_TAGS) {
          // Skips exactly what the other branch reads, so both leave the handle at the same place
          // for the next header.
          if (!o.skip(kFileProperties)) return ASF_ERR_SHORT;
        } else {
          uint8_t f[kFileProperties];
          if (!o.read(f, kFileProperties)) return ASF_ERR_SHORT;
          mo->file_size = mio_le64(f + 16);
          // The stored time counts units of 100 ns and the division drops fractions: 2345000000
          // becomes 234 seconds.
          uint64_t secs = mio_le64(f + 48) / 10000000u;
          mo->duration = static_cast<int32_t>(secs > 0x7FFFFFFF ? 0x7FFFFFFF : secs);
          uint32_t rate = mio_le32(f + 76);
          mo->bit_rate = static_cast<int32_t>(rate > 0x7FFFFFFF ? 0x7FFFFFFF : rate);
        }
        break;
      case ASF_GUID_STREAM_PROPERTIES:
        res = parse_stream(mo, r, o, flags);
        break;
      case ASF_GUID_CONTENT_DESCRIPTION:
        // The bit test accepts tags requested together with other information, while equality with
        // MINFO_TAGS means tags alone.
        if (flags & MINFO_TAGS) {
          res = parse_content(r, o);
          // The value 2 stays within this function: it ends the walk but, unlike 0 or an error,
          // still reaches the filling of blank texts below.
          if (res > 0 && flags == MINFO_TAGS) res = 2;  // a tags-only walk ends here
        } else {
          // Only the object's header has been read here, so it must not join the group below that
          // continues from the current position; with g cleared, pos advances by size instead.
          g = 0;  // skipped by its size
          if (size < kObjectHeader) g = -1;
        }
        break;
      case ASF_GUID_HEADER_EXTENSION:
        res = parse_header_extension(mo, o, flags);
        break;
      case ASF_GUID_EXT_CONTENT_DESCRIPTION:
        res = parse_ext_content(r, o, mo);
        break;
      default:
        // A size below its header would walk backwards, round the same
        // objects for ever.
        if (size < kObjectHeader) g = -1;
        break;
    }
    // Leaves at once, before the final seek and the filling of blank texts, with the fields parsed
    // so far kept in the record.
    if (res <= 0) return res;
    if (res == 2 || g < 0) break;
    if (g == ASF_GUID_FILE_PROPERTIES || g == ASF_GUID_STREAM_PROPERTIES || g == ASF_GUID_CONTENT_DESCRIPTION ||
        g == ASF_GUID_HEADER_EXTENSION || g == ASF_GUID_EXT_CONTENT_DESCRIPTION) {
      // The next header is read where this object's reads ended: an object
      // whose stated size is below its fixed part does not move the walk
      // into the middle of its own fields.
      int64_t here = mio_tell(slot);
      if (here < 0) break;
      pos = static_cast<uint64_t>(here);
    } else {
      pos += size;
    }
  }
  mio_seek(slot, static_cast<int64_t>(r->data_start), SEEK_SET);
  uint8_t* texts[4] = {r->title, r->author, r->copyright, r->description};
  for (uint8_t* t : texts)
    if (blank_utf16(t, 256)) unknown_utf16(t, 256);
  if (blank_utf16(r->album, sizeof(r->album))) unknown_utf16(r->album, sizeof(r->album));
  if (flags != MINFO_TAGS) {
    // The flag is set before the record is allocated, so it can be 1 while the pointer is null;
    // both need testing.
    if (r->have_audio_slot && r->slots[r->audio_slot].audio) {
      if (const minfo_audio_row_t* a = minfo_audio_lookup(r->slots[r->audio_slot].audio->format_tag)) {
        mo->audio_format = a->id;
        minfo_copy_text(mo->audio_codec, sizeof(mo->audio_codec), a->name);
      }
    }
    if (r->have_video_slot && r->slots[r->video_slot].video) {
      if (const minfo_video_row_t* v = minfo_video_lookup(r->slots[r->video_slot].video->compression, false)) {
        mo->video_format = v->id;
        minfo_copy_text(mo->video_codec, sizeof(mo->video_codec), v->name);
      }
    }
  }
  return 1;
}

// The stream records hang off the private record, so they are freed before it; afterwards their
// pointers would be gone. Unused slots hold null, which free accepts, and a missing private record
// is tolerated.
int asf_info_close(media_object_t* mo) {
  asf_info_t* r = rec(mo);
  if (r) {
    for (asf_stream_slot_t& s : r->slots) {
      std::free(s.audio);
      std::free(s.video);
    }
  }
  minfo_free_priv(mo);
  return 1;
}

minfo_parser_t asf_info_parser = {{12, 13, 67, 71, 0, 0, 0, 0}, asf_info_open, asf_info_parse, asf_info_close, nullptr};
