#include "media/info/id3.hpp"

#include <cstdio>
#include <cstring>

#include "core/env_store.hpp"
#include "media/media_types.hpp"
#include "media/media_charset.hpp"
#include "media/media_io.hpp"

namespace {

// The extended ID3v1 genre list, one name per index.
const char* const kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",
    "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "Synthpop",
};
static_assert(sizeof(kGenres) / sizeof(kGenres[0]) == ID3_GENRE_COUNT, "148 genre names");

constexpr size_t kTextUnits = 31;
constexpr size_t kMaxTextRead = 1024;
constexpr size_t kRawCopyBytes = 60;

bool eq_nocase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Kinds of frame the reader acts on.
enum frame_kind_t { F_OTHER, F_TITLE, F_ARTIST, F_ALBUM, F_TRACK, F_YEAR, F_GENRE, F_LYRICS, F_PICTURE };

frame_kind_t frame_kind(const char* id, int version) {
  struct row_t {
    const char* v2;
    const char* v3;
    const char* v4;
    frame_kind_t kind;
  };
  static const row_t kRows[] = {
      {"TT2", "TIT2", "TIT2", F_TITLE}, {"TP1", "TPE1", "TPE1", F_ARTIST}, {"TAL", "TALB", "TALB", F_ALBUM},
      {"TRK", "TRCK", "TRCK", F_TRACK}, {"TYE", "TYER", "TDRC", F_YEAR},   {"TCO", "TCON", "TCON", F_GENRE},
      {"ULT", "USLT", "USLT", F_LYRICS}, {"SLT", "SYLT", "SYLT", F_LYRICS}, {"PIC", "APIC", "APIC", F_PICTURE},
  };
  size_t len = version == 2 ? 3 : 4;
  for (const row_t& r : kRows) {
    const char* want = version == 2 ? r.v2 : (version == 3 ? r.v3 : r.v4);
    if (std::memcmp(id, want, len) == 0) return r.kind;
  }
  return F_OTHER;
}

// The code set of an encoding-0 text: the text code-page setting.
const char* setting_code_set() {
  const char* name = media_code_page_name(env_get(ENV_CODE_PAGE));
  return name ? name : "CP949";
}

class frame_reader_t {
 public:
  frame_reader_t(int slot, id3_tag_t* tag, int version, const char* code_set)
      : slot_(slot), tag_(tag), version_(version), code_set_(code_set) {}

  int run();

 private:
  int read_text(uint32_t text_len, char* buf, size_t cap, size_t* got);
  void decode(uint8_t enc, const char* buf, size_t got, uint16_t* out, size_t cap);
  int short_text(uint8_t enc, uint32_t text_len, char* out, size_t cap, size_t* n);
  int text_frame(uint16_t* field, uint8_t enc, uint32_t text_len);
  int track_frame(uint8_t enc, uint32_t text_len);
  int year_frame(uint8_t enc, uint32_t text_len);
  int genre_frame(uint8_t enc, uint32_t text_len);
  int picture_frame(uint8_t enc, uint32_t size);
  bool read_until_zero(int64_t end, char* buf, size_t cap, bool wide = false);

  int slot_;
  id3_tag_t* tag_;
  int version_;
  const char* code_set_;
};

// Reads min(text_len, cap) bytes into buf and skips the rest of the text.
int frame_reader_t::read_text(uint32_t text_len, char* buf, size_t cap, size_t* got) {
  size_t n = text_len < cap ? text_len : cap;
  if (!mio_read(slot_, buf, n)) return ID3_ERR_READ;
  if (text_len > n && !mio_skip(slot_, text_len - n)) return ID3_ERR_READ;
  *got = n;
  return 1;
}

// Decodes a frame text into UCS-2 units (at most cap - 1, so that the field
// always ends with its 0 unit, which its readers look for) by its
// encoding byte: 0 the code page of the setting, 1 UTF-16 with a byte-order
// mark, 2 UTF-16BE, 3 UTF-8; unknown encodings are taken byte for byte.
// The three Unicode encodings are converted, not copied: their bytes taken
// as little-endian units would show a UTF-8 or big-endian title as a row of
// unrelated characters, and a UTF-16 one with its byte-order mark in front.
void frame_reader_t::decode(uint8_t enc, const char* buf, size_t got, uint16_t* out, size_t cap) {
  std::memset(out, 0, cap * 2);
  switch (enc) {
    case 0:
      media_to_ucs2(buf, strnlen(buf, got), code_set_, out, cap);
      break;
    case 1:
    case 2:
    case 3: {
      const char* from = enc == 1 ? "UTF-16" : (enc == 2 ? "UTF-16BE" : "UTF-8");
      size_t n = got;
      if (enc == 3) {
        n = strnlen(buf, got);
      } else {
        for (size_t i = 0; i + 1 < got; i += 2)
          if (buf[i] == 0 && buf[i + 1] == 0) {
            n = i;
            break;
          }
      }
      media_to_ucs2(buf, n, from, out, cap);
      break;
    }
    default: {
      size_t n = got < kRawCopyBytes ? got : kRawCopyBytes;
      if (n > (cap - 1) * 2) n = (cap - 1) * 2;
      for (size_t i = 0; i + 1 < n; i += 2)
        out[i / 2] = static_cast<uint16_t>(static_cast<uint8_t>(buf[i]) | (static_cast<uint8_t>(buf[i + 1]) << 8));
      break;
    }
  }
}

int frame_reader_t::text_frame(uint16_t* field, uint8_t enc, uint32_t text_len) {
  char buf[kMaxTextRead];
  size_t got = 0;
  std::memset(field, 0, kTextUnits * 2);
  int r = read_text(text_len, buf, sizeof(buf), &got);
  if (r < 0) return r;
  decode(enc, buf, got, field, kTextUnits);
  return 1;
}

// The short texts (track, year) are read only in encoding 0, as stored; in
// any other encoding the frame is skipped.
int frame_reader_t::short_text(uint8_t enc, uint32_t text_len, char* out, size_t cap, size_t* n) {
  *n = 0;
  if (enc != 0) return mio_skip(slot_, text_len) ? 0 : ID3_ERR_READ;
  return read_text(text_len, out, cap, n);
}

int frame_reader_t::track_frame(uint8_t enc, uint32_t text_len) {
  tag_->track = 0;
  tag_->track_total = 0;
  char buf[10];
  size_t got = 0;
  int r = short_text(enc, text_len, buf, sizeof(buf), &got);
  if (r <= 0) return r < 0 ? r : 1;
  bool total = false;
  for (size_t i = 0; i < got; ++i) {
    char c = buf[i];
    if (c == '/') {
      total = true;
    } else if (c >= '0' && c <= '9') {
      uint8_t& v = total ? tag_->track_total : tag_->track;
      v = static_cast<uint8_t>(v * 10u + static_cast<unsigned>(c - '0'));
    }
  }
  return 1;
}

int frame_reader_t::year_frame(uint8_t enc, uint32_t text_len) {
  char buf[7];
  size_t got = 0;
  int r = short_text(enc, text_len, buf, sizeof(buf), &got);
  if (r <= 0) return r < 0 ? r : 1;
  std::memset(tag_->year, 0, sizeof(tag_->year));
  std::memcpy(tag_->year, buf, got);
  return 1;
}

int frame_reader_t::genre_frame(uint8_t enc, uint32_t text_len) {
  char buf[256];
  size_t got = 0;
  int r = read_text(text_len, buf, sizeof(buf) - 1, &got);
  if (r < 0) return r;
  buf[got] = 0;
  size_t limit = text_len;
  if (enc == 1 || enc == 2) {
    // UTF-16 genres are taken as single-byte text ('?' above 0xFF): expanded
    // as stored, their zero bytes would cut every name after its first letter.
    uint16_t units[128];
    decode(enc, buf, got, units, 128);
    size_t k = 0;
    for (; units[k] != 0; ++k) buf[k] = units[k] < 0x100 ? static_cast<char>(units[k]) : '?';
    buf[k] = 0;
    limit = k + 1;
  }
  id3_expand_genre(buf, limit, tag_->genre);
  // Drop half of a double-byte character at the end of the field.
  for (int i = 29; i >= 0; --i) {
    if (static_cast<uint8_t>(tag_->genre[i]) < 0x80) {
      if (i != 0 && i % 2 == 0) tag_->genre[29] = 0;
      break;
    }
  }
  tag_->genre[30] = 0;
  return 1;
}

// Reads up to and including a terminator (a 0 byte, or a 0 pair for UTF-16),
// not beyond end; false when none came. Unbounded, a MIME type or
// description without its terminator would be read on through the next
// frames and the sound, and the picture's length, counted back from the
// frame's end, would wrap below zero: a "picture" of some four gigabytes.
bool frame_reader_t::read_until_zero(int64_t end, char* buf, size_t cap, bool wide) {
  size_t n = 0;
  const size_t unit = wide ? 2 : 1;
  for (;;) {
    int64_t here = mio_tell(slot_);
    if (here < 0 || here + static_cast<int64_t>(unit) > end) return false;
    char c[2] = {0, 0};
    if (!mio_read(slot_, c, unit)) return false;
    if (c[0] == 0 && c[1] == 0) break;
    if (n + 1 < cap) buf[n++] = c[0];
  }
  if (cap) buf[n] = 0;
  return true;
}

int frame_reader_t::picture_frame(uint8_t enc, uint32_t size) {
  int64_t p = mio_tell(slot_);  // after the encoding byte
  if (p < 0) return ID3_ERR_READ;
  int64_t end = p + size - 1;
  // The MIME type or image format is always single-byte; the description is in
  // the frame's encoding, whichever it is: pictures whose description is
  // Unicode (ffmpeg writes UTF-8 in version 4 tags) are found too. Taking
  // encoding-0 pictures only would lose the cover of every such song
  // (RealFilesAgreeWithExiftool holds ffmpeg's tags).
  bool jpeg = false;
  if (version_ == 2) {
    char fmt[3];
    if (!mio_read(slot_, fmt, 3)) return ID3_ERR_READ;
    jpeg = eq_nocase(fmt, "jpg", 3);
  } else {
    char mime[64];
    if (mio_skip(slot_, 6) && read_until_zero(end, mime, sizeof(mime)))
      jpeg = eq_nocase(mime, "jpg", 3) || eq_nocase(mime, "jpeg", 4);
  }
  char desc[64];
  if (jpeg && mio_skip(slot_, 1) && read_until_zero(end, desc, sizeof(desc), enc == 1 || enc == 2)) {
    int64_t offset = mio_tell(slot_);
    if (offset >= p && offset < end) {
      tag_->picture_offset = static_cast<uint32_t>(offset);
      tag_->picture_length = static_cast<uint32_t>(end - offset);
    }
  }
  return mio_seek(slot_, end, SEEK_SET) >= 0 ? 1 : ID3_ERR_READ;
}

int frame_reader_t::run() {
  uint8_t hdr[6];
  if (!mio_read(slot_, hdr, 6)) return ID3_ERR_READ;
  uint8_t flags = hdr[1];
  uint32_t tag_size = mio_syncsafe(hdr + 2);
  if (version_ == 2) {
    if (flags != 0) return ID3_ERR_V22_FLAGS;
  } else if (version_ == 3) {
    if ((flags & 0x80) || (flags & 0x1F)) return ID3_ERR_V23_FLAGS;
  } else {
    if ((flags & 0x80) || (flags & 0x0F)) return ID3_ERR_V24_FLAGS;
  }
  if (version_ != 2 && (flags & 0x40)) {
    uint8_t b[4];
    if (!mio_read(slot_, b, 4)) return ID3_ERR_READ;
    if (version_ == 3) {
      uint32_t ext = mio_be32(b);
      // An extended header larger than the tag would wrap the tag size round
      // to about 4 GiB, and the walk would read the audio as frames.
      if ((ext != 6 && ext != 10) || ext + 4 > tag_size) return ID3_ERR_V23_EXTENDED;
      if (!mio_skip(slot_, ext)) return ID3_ERR_READ;
      tag_size -= ext + 4;
    } else {
      uint32_t ext = mio_syncsafe(b);
      uint8_t cf[2];
      // Below 6 bytes or beyond the tag the size cannot hold its own count
      // and flags, and the lowered tag size would wrap round.
      if (ext < 6 || ext > tag_size) return ID3_ERR_V24_EXTENDED;
      if (!mio_read(slot_, cf, 2)) return ID3_ERR_READ;
      if (cf[0] != 1) return ID3_ERR_V24_EXTENDED;
      uint32_t used = 6;
      struct bit_t {
        uint8_t bit, len, first;
      };
      static const bit_t kBits[] = {{0x40, 1, 0}, {0x20, 6, 5}, {0x10, 2, 1}};
      for (const bit_t& bit : kBits) {
        if (!(cf[1] & bit.bit)) continue;
        uint8_t data[6];
        if (!mio_read(slot_, data, bit.len)) return ID3_ERR_READ;
        if (data[0] != bit.first) return ID3_ERR_V24_EXTENDED;
        used += bit.len;
      }
      if (used > ext) return ID3_ERR_V24_EXTENDED;  // flag data past the header: the skip below would go back
      if (!mio_skip(slot_, ext - used)) return ID3_ERR_READ;
      tag_size -= ext;
    }
  }

  const uint32_t head = version_ == 2 ? 6 : 10;
  uint32_t processed = 0;
  while (processed < tag_size) {
    uint8_t fh[10];
    if (!mio_read(slot_, fh, head)) return ID3_ERR_READ;
    if (fh[0] == 0) {
      // Padding: one byte processed, and the next header read one byte on.
      ++processed;
      if (!mio_skip(slot_, 1 - static_cast<int64_t>(head))) return ID3_ERR_READ;
      continue;
    }
    char id[4];
    std::memcpy(id, fh, 4);
    uint32_t size = version_ == 2 ? mio_be24(fh + 3) : (version_ == 3 ? mio_be32(fh + 4) : mio_syncsafe(fh + 4));
    // A frame that claims more than the rest of the tag ends the walk: read
    // as it claims, its text would be taken from the sound after the tag
    // (garbage for an artist or title), and its skip would carry the walk,
    // and its byte count, past the file's end, failing the whole tag with
    // the frames already read.
    uint32_t remaining = tag_size - processed;
    if (remaining < head || size > remaining - head) break;
    processed += size + head;
    // A frame of size 0 has not even its encoding byte: reading one would
    // take the next frame header's first byte, and every frame after it
    // would be read one byte off (the texts after it lost).
    if (size == 0) continue;
    uint8_t enc;
    if (!mio_read(slot_, &enc, 1)) return ID3_ERR_READ;
    uint32_t text_len = size - 1;
    int r = 1;
    switch (frame_kind(id, version_)) {
      case F_TITLE: r = text_frame(tag_->title, enc, text_len); break;
      case F_ARTIST: r = text_frame(tag_->artist, enc, text_len); break;
      case F_ALBUM: r = text_frame(tag_->album, enc, text_len); break;
      case F_TRACK: r = track_frame(enc, text_len); break;
      case F_YEAR: r = year_frame(enc, text_len); break;
      case F_GENRE: r = size > 1 ? genre_frame(enc, text_len) : 1; break;
      case F_LYRICS:
        tag_->lyrics = 1;
        r = mio_skip(slot_, text_len) ? 1 : ID3_ERR_READ;
        break;
      case F_PICTURE: r = picture_frame(enc, size); break;
      case F_OTHER: r = mio_skip(slot_, text_len) ? 1 : ID3_ERR_READ; break;
    }
    if (r < 0) return r;
  }
  return 1;
}

int read_v1(int slot, id3_tag_t* tag, const char* code_set) {
  uint8_t b[128];
  if (!mio_read(slot, b, 128)) return ID3_ERR_READ;
  if (!eq_nocase(reinterpret_cast<const char*>(b), "TAG", 3)) return ID3_ERR_V1_TAG;
  uint16_t* fields[3] = {tag->title, tag->artist, tag->album};
  for (int i = 0; i < 3; ++i) {
    const char* text = reinterpret_cast<const char*>(b + 3 + 30 * i);
    media_to_ucs2(text, strnlen(text, 30), code_set, fields[i], kTextUnits);
  }
  std::memset(tag->year, 0, sizeof(tag->year));
  std::memcpy(tag->year, b + 93, 4);
  const char* name = id3_genre_name(b[127]);
  if (name) std::snprintf(tag->genre, sizeof(tag->genre), "%s", name);
  return 1;
}

bool genre_blank(const char* genre) {
  for (size_t i = 0; i + 1 < 31; i += 2) {
    uint16_t u = static_cast<uint16_t>(static_cast<uint8_t>(genre[i]) | (static_cast<uint8_t>(genre[i + 1]) << 8));
    if (u == 0) break;
    if (u > 0x20) return false;
  }
  return true;
}

}  // namespace

const char* id3_genre_name(unsigned index) { return index < ID3_GENRE_COUNT ? kGenres[index] : nullptr; }

int id3_expand_genre(const char* text, size_t limit, char* genre) {
  if (limit > 30) return 0;
  constexpr size_t kField = 30;  // characters; genre[30] stays the terminator
  size_t out = 0;
  size_t i = 0;
  int result = 0;
  auto put = [&](size_t at, char c) {
    if (at < kField) genre[at] = c;
  };
  while (i < limit && text[i] != 0) {
    char c = text[i];
    if (c != '(') {
      put(out, c);
      if (out < kField) ++out;
      ++i;
      continue;
    }
    // A reference.
    if (i + 1 < limit && text[i + 1] == '(') {
      put(out, '(');
      if (out < kField) ++out;
      i += 2;
      continue;
    }
    size_t j = i + 1;
    const char* name = nullptr;
    if (j + 3 <= limit && std::memcmp(text + j, "RX)", 3) == 0) {
      name = "Remix";
      j += 3;
    } else if (j + 3 <= limit && std::memcmp(text + j, "CR)", 3) == 0) {
      name = "Cover";
      j += 3;
    } else {
      unsigned number = 0;
      size_t digits = 0;
      while (j < limit && text[j] >= '0' && text[j] <= '9') {
        if (number < 1000) number = number * 10 + static_cast<unsigned>(text[j] - '0');
        ++j;
        ++digits;
      }
      if (digits == 0 || j >= limit || text[j] != ')' || number >= ID3_GENRE_COUNT) {
        result = ID3_ERR_GENRE;
        break;
      }
      ++j;
      name = kGenres[number];
    }
    size_t n = std::strlen(name);
    for (size_t k = 0; k < n; ++k) put(out + k, name[k]);
    bool last = j >= limit || text[j] == 0;
    if (last) out = out + n < kField ? out + n : kField;
    i = j;
  }
  if (out < limit && out <= kField) {
    genre[out] = 0;
  } else {
    result = ID3_ERR_GENRE;
  }
  genre[kField] = 0;
  return result;
}

int id3_read_slot(int slot, id3_tag_t* tag) {
  std::memset(tag, 0, sizeof(*tag));
  const char* code_set = setting_code_set();
  char magic[3];
  if (!mio_read(slot, magic, 3)) return ID3_ERR_READ;
  tag->lyrics = 0;
  int result = 0;
  if (std::memcmp(magic, "ID3", 3) == 0) {
    uint8_t version;
    if (!mio_read(slot, &version, 1)) return ID3_ERR_READ;
    if (version < 2 || version > 4) return ID3_ERR_VERSION;
    frame_reader_t reader(slot, tag, version, code_set);
    result = reader.run();
    if (result == ID3_ERR_READ) return result;
  }
  if (media_ucs2_blank(tag->title, kTextUnits) && media_ucs2_blank(tag->artist, kTextUnits) &&
      media_ucs2_blank(tag->album, kTextUnits)) {
    // A file shorter than 128 bytes has no ID3v1 tag.
    if (mio_seek(slot, -128, SEEK_END) >= 0) {
      if (!mio_read(slot, magic, 3)) return ID3_ERR_READ;
      if (std::memcmp(magic, "TAG", 3) == 0) {
        if (!mio_skip(slot, -3)) return ID3_ERR_READ;
        result = read_v1(slot, tag, code_set);
        if (result == ID3_ERR_READ) return result;
      }
    }
  }
  uint16_t* fields[3] = {tag->title, tag->artist, tag->album};
  for (uint16_t* f : fields)
    if (media_ucs2_blank(f, kTextUnits)) media_ucs2_unknown(f);
  if (genre_blank(tag->genre)) std::snprintf(tag->genre, sizeof(tag->genre), "%s", "Unknown");
  return result;
}

int id3_read(media_object_t* mo, id3_tag_t* tag) { return id3_read_slot(mo->handle, tag); }
