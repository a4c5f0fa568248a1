#include "media/info/pic_info.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/media_io.hpp"

namespace {

// Copies at most n - 1 bytes of a field that may lack its terminator.
void copy_text(char* out, size_t n, const uint8_t* src, size_t len) {
  size_t k = std::min(len, n - 1);
  size_t i = 0;
  for (; i < k && src[i]; ++i) out[i] = char(src[i]);
  out[i] = 0;
}

struct tiff_t {
  int slot;
  bool le;
  int64_t base;
  int64_t file_size;
  uint16_t u16(const uint8_t* p) const { return le ? mio_le16(p) : mio_be16(p); }
  uint32_t u32(const uint8_t* p) const { return le ? mio_le32(p) : mio_be32(p); }
};

struct ifd_entry_t {
  uint8_t raw[12];
};

int item_size(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: return 4;
    default: return 0;
  }
}

// Reads an entry's value: from the entry itself when it fits 4 bytes, else from
// its offset. -1 for an offset at or beyond the end of the file, the EXIF value
// code on a short read (a value that begins in the file and runs past its end).
int read_value(const tiff_t& t, const ifd_entry_t& e, uint8_t* out, size_t size) {
  uint16_t type = t.u16(e.raw + 2);
  int is = item_size(type);
  if (is && size <= 4) {
    std::memcpy(out, e.raw + 8, size);
    return 1;
  }
  int64_t at = t.base + int64_t(t.u32(e.raw + 8));
  if (at >= t.file_size) return -1;
  if (mio_seek(t.slot, at, SEEK_SET) < 0 || !mio_read(t.slot, out, size)) return PIC_ERR_EXIF_VALUE;
  return 1;
}

int read_entries(const tiff_t& t, std::vector<ifd_entry_t>* list) {
  uint8_t c2[2];
  if (!mio_read(t.slot, c2, 2)) return PIC_ERR_EXIF_SHORT;
  uint16_t count = t.u16(c2);
  list->resize(count);
  for (auto& e : *list)
    if (!mio_read(t.slot, e.raw, 12)) return PIC_ERR_EXIF_IFD;
  return 1;
}

int handle_entries(const tiff_t& t, media_object_t* mo, jpeg_info_t* j, const std::vector<ifd_entry_t>& list) {
  for (const auto& e : list) {
    uint16_t tag = t.u16(e.raw), type = t.u16(e.raw + 2);
    uint32_t count = t.u32(e.raw + 4);
    switch (tag) {
      case 0x0100: case 0xA002:
        j->exif_w = type == 3 ? t.u16(e.raw + 8) : t.u32(e.raw + 8);
        continue;
      case 0x0101: case 0xA003:
        j->exif_h = type == 3 ? t.u16(e.raw + 8) : t.u32(e.raw + 8);
        continue;
      case 0x8827:
        std::snprintf(j->iso, sizeof j->iso, "%ld", long(t.u16(e.raw + 8)));
        continue;
      default:
        break;
    }
    int is = item_size(type);
    uint64_t size = is ? uint64_t(count) * unsigned(is) : uint64_t(count) * 8u;
    uint8_t buf[64];
    int r = 1;
    switch (tag) {
      case 0x010F: case 0x0110: case 0x0132: {
        size_t cap = tag == 0x010F ? 31 : tag == 0x0110 ? 63 : 20;
        size_t n = size_t(std::min<uint64_t>(size, cap));
        if (n == 0) break;
        std::memset(buf, 0, sizeof buf);
        // The value is read whole when it lies in the entry, else its first n bytes.
        r = read_value(t, e, buf, size <= 4 ? size_t(size) : n);
        if (r < 0) return r;
        char* out = tag == 0x010F ? j->make : tag == 0x0110 ? j->model : j->date_time;
        size_t outn = tag == 0x010F ? sizeof j->make : tag == 0x0110 ? sizeof j->model : sizeof j->date_time;
        copy_text(out, outn, buf, n);
        break;
      }
      case 0x0102: {
        // Bits per sample: three 16-bit values. A writer that stores fewer
        // (count 1 or 2) holds them inside the entry, where its value field is
        // no offset: only those are summed, not bytes from wherever that
        // field would point.
        uint32_t n = std::min<uint32_t>(count, 3);
        if (n == 0) break;
        r = read_value(t, e, buf, count <= 2 ? size_t(count) * 2 : 6);
        if (r < 0) return r;
        int sum = 0;
        for (uint32_t i = 0; i < n; ++i) sum += t.u16(buf + 2 * i);
        mo->picture_depth = int16_t(std::min(sum, 0x7fff));
        break;
      }
      case 0x829A: case 0x829D: case 0x9201: {
        r = read_value(t, e, buf, 8);
        if (r < 0) return r;
        uint32_t num = t.u32(buf), den = t.u32(buf + 4);
        if (tag == 0x829A) pic_format_exposure(j->exposure, sizeof j->exposure, num, den);
        if (tag == 0x829D) pic_format_aperture(j->f_number, sizeof j->f_number, num, den);
        if (tag == 0x9201) pic_format_shutter(j->shutter, sizeof j->shutter, int32_t(num), int32_t(den));
        break;
      }
      default: {
        // Any other tag's value is read too (and not kept): one that points
        // past the file, or runs past its end, fails the segment like the
        // values above. Read in pieces, so a huge count asks for no memory.
        if (size <= 4 && is) break;
        int64_t at = t.base + int64_t(t.u32(e.raw + 8));
        if (at >= t.file_size) return -1;
        if (mio_seek(t.slot, at, SEEK_SET) < 0) return PIC_ERR_EXIF_VALUE;
        for (uint64_t left = size; left > 0;) {
          size_t k = size_t(std::min<uint64_t>(left, sizeof buf));
          if (!mio_read(t.slot, buf, k)) return PIC_ERR_EXIF_VALUE;
          left -= k;
        }
        break;
      }
    }
  }
  return 1;
}

int read_exif(media_object_t* mo, jpeg_info_t* j, int64_t n) {
  uint8_t head[8];
  if (!mio_read(mo->handle, head, 6)) return PIC_ERR_EXIF_SHORT;
  if (std::memcmp(head, "Exif", 4) != 0) {
    mio_skip(mo->handle, n - 6);
    return 1;
  }
  tiff_t t{mo->handle, true, mio_tell(mo->handle), int64_t(mo->file_size)};
  if (!mio_read(mo->handle, head, 8)) return PIC_ERR_EXIF_SHORT;
  if (head[0] == 'I' && head[1] == 'I') t.le = true;
  else if (head[0] == 'M' && head[1] == 'M') t.le = false;
  else return PIC_ERR_EXIF_ORDER;
  j->tiff_base = t.base;
  j->exif_end = t.base + n - 6;
  if (mio_seek(mo->handle, t.base + int64_t(t.u32(head + 4)), SEEK_SET) < 0) return PIC_ERR_EXIF_SHORT;
  std::vector<ifd_entry_t> ifd0;
  int r = read_entries(t, &ifd0);
  if (r < 0) return r == PIC_ERR_EXIF_SHORT ? PIC_ERR_EXIF_IFD : r;
  r = handle_entries(t, mo, j, ifd0);
  if (r < 0) return r;
  for (auto it = ifd0.rbegin(); it != ifd0.rend(); ++it) {
    if (t.u16(it->raw) != 0x8769) continue;
    if (mio_seek(mo->handle, t.base + int64_t(t.u32(it->raw + 8)), SEEK_SET) < 0) return PIC_ERR_EXIF_SHORT;
    std::vector<ifd_entry_t> sub;
    r = read_entries(t, &sub);
    if (r < 0) return r;
    r = handle_entries(t, mo, j, sub);
    if (r < 0) return r;
  }
  mio_seek(mo->handle, j->exif_end, SEEK_SET);
  return 1;
}

}  // namespace

void pic_format_exposure(char* out, size_t n, uint32_t num, uint32_t den) {
  if (!num || !den) return;
  if (num < den) std::snprintf(out, n, "1/%ld sec", long(den / num));
  else if (num == den) std::snprintf(out, n, "1 sec");
  else std::snprintf(out, n, "%.2f sec", double(num) / den);
}

void pic_format_aperture(char* out, size_t n, uint32_t num, uint32_t den) {
  if (!num || !den) return;
  std::snprintf(out, n, "F%.1f", double(num) / den);
}

void pic_format_shutter(char* out, size_t n, int32_t num, int32_t den) {
  if (den == 0) return;
  // APEX: the exposure is 2^-value. Above 2^62 the power would not fit the
  // long it is printed as (an undefined conversion); below, it is taken as
  // it is (far below 0 it comes out as 0, and nothing is given).
  double e = std::min(double(num) / den, 62.0);
  double v = std::pow(2.0, e);
  if (v <= 0) return;
  if (v < 1) std::snprintf(out, n, "%.2f sec", 1 / v);
  else if (v == 1) std::snprintf(out, n, "1 sec");
  else std::snprintf(out, n, "1/%ld sec", long(v));
}

int jpeg_info_open(media_object_t* mo) {
  uint8_t m[2];
  if (!mio_read(mo->handle, m, 2)) return PIC_ERR_JPEG_SHORT;
  if (m[0] != 0xFF || m[1] != 0xD8) return PIC_ERR_JPEG_NO_SOI;
  if (!minfo_alloc_priv(mo, sizeof(jpeg_info_t))) return -1;
  mo->picture_depth = 24;
  int64_t size = mio_size(mo->handle);
  if (size > 0) mo->file_size = uint64_t(size);
  mio_seek(mo->handle, 0, SEEK_SET);
  return 1;
}

int jpeg_info_parse(media_object_t* mo, int flags) {
  auto* j = static_cast<jpeg_info_t*>(mo->priv);
  if (!j) return -1;
  int depth = 0;
  do {
    uint8_t m[2];
    if (!mio_read(mo->handle, m, 2)) break;
    if (m[0] != 0xFF) return PIC_ERR_JPEG_NO_FF;
    if (m[1] < 0xC0 || m[1] == 0xFF) return PIC_ERR_JPEG_MARKER;
    if (m[1] == 0xD8) {
      ++depth;
      continue;
    }
    if (m[1] == 0xD9) {
      --depth;
      continue;
    }
    uint8_t l2[2];
    if (!mio_read(mo->handle, l2, 2)) return PIC_ERR_JPEG_SHORT;
    // A length below its own two bytes (or below a frame header's fixed part)
    // moves the walk back by at most two bytes, onto bytes that are not a
    // marker: the next turn stops it.
    int64_t L = mio_be16(l2);
    switch (m[1]) {
      case 0xC0: case 0xC2: {
        if (m[1] == 0xC2) j->progressive = 1;
        uint8_t f[6];
        if (!mio_read(mo->handle, f, 6)) return PIC_ERR_JPEG_SHORT;
        mo->height = mio_be16(f + 1);
        mo->width = mio_be16(f + 3);
        mio_skip(mo->handle, L - 8);
        break;
      }
      case 0xDA:
        --depth;
        break;
      case 0xE0:
        if (flags == 2) {
          mio_skip(mo->handle, L - 2);
        } else {
          uint8_t jf[14];
          if (L < 16 || !mio_read(mo->handle, jf, 14)) return PIC_ERR_JFIF_SHORT;
          mio_skip(mo->handle, L - 16);
        }
        break;
      case 0xE1:
        if (flags == 1) {
          mio_skip(mo->handle, L - 2);
        } else {
          int64_t at = mio_tell(mo->handle);
          int r = read_exif(mo, j, L - 2);
          if (r < 0) return r;
          mio_seek(mo->handle, at + L - 2, SEEK_SET);
        }
        break;
      default:
        mio_skip(mo->handle, L - 2);
        break;
    }
  } while (depth != 0);
  if (mo->width == 0) mo->width = int32_t(j->exif_w);
  if (mo->height == 0) mo->height = int32_t(j->exif_h);
  return depth == 0 ? 1 : PIC_ERR_JPEG_SHORT;
}

int jpeg_info_close(media_object_t* mo) {
  minfo_free_priv(mo);
  return 1;
}

int pic_info_close_nothing(media_object_t*) { return 1; }

int bmp_info_open(media_object_t* mo) {
  uint8_t h[14];
  if (!mio_read(mo->handle, h, 14)) return PIC_ERR_BMP_SHORT;
  if (h[0] != 'B' || h[1] != 'M') return PIC_ERR_BMP_MAGIC;
  mo->file_size = mio_le32(h + 2);
  return 1;
}

int bmp_info_parse(media_object_t* mo, int) {
  uint8_t h[40];
  if (!mio_read(mo->handle, h, 40)) return PIC_ERR_BMP_SHORT;
  mo->width = int32_t(mio_le32(h + 4));
  mo->height = int32_t(mio_le32(h + 8));
  mo->picture_depth = int16_t(mio_le16(h + 14));
  mio_seek(mo->handle, 0, SEEK_SET);
  return 1;
}

int gif_info_open(media_object_t* mo) {
  uint8_t h[6];
  if (!mio_read(mo->handle, h, 6)) return PIC_ERR_GIF_SHORT;
  if (std::memcmp(h, "GIF", 3) != 0) return PIC_ERR_GIF_MAGIC;
  int64_t size = mio_size(mo->handle);
  if (size > 0) mo->file_size = uint64_t(size);
  mio_seek(mo->handle, 6, SEEK_SET);
  return 1;
}

int gif_info_parse(media_object_t* mo, int) {
  uint8_t d[5];
  if (!mio_read(mo->handle, d, 5)) return PIC_ERR_GIF_SHORT;
  mo->width = mio_le16(d);
  mo->height = mio_le16(d + 2);
  mo->picture_depth = int16_t(((d[4] >> 4) & 7) + 1);
  return 1;
}

int png_info_open(media_object_t* mo) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t h[8];
  if (!mio_read(mo->handle, h, 8)) return PIC_ERR_PNG_SHORT;
  if (std::memcmp(h, sig, 8) != 0) return PIC_ERR_PNG_MAGIC;
  int64_t size = mio_size(mo->handle);
  if (size > 0) mo->file_size = uint64_t(size);
  if (mio_seek(mo->handle, 12, SEEK_SET) < 0 || !mio_read(mo->handle, h, 4)) return PIC_ERR_PNG_SHORT;
  if (std::memcmp(h, "IHDR", 4) != 0) return PIC_ERR_PNG_MAGIC;
  return 1;
}

int png_info_parse(media_object_t* mo, int) {
  uint8_t d[13];
  if (!mio_read(mo->handle, d, 13)) return PIC_ERR_PNG_SHORT;
  mo->width = int32_t(mio_be32(d));
  mo->height = int32_t(mio_be32(d + 4));
  int bits = d[8];
  mo->picture_depth = int16_t(d[9] == 2 || d[9] == 6 ? bits * 3 : bits);
  return 1;
}

int jpeg_scan_markers(media_brief_image_t* rec, const uint8_t* data, unsigned length) {
  if (!rec || !data) return -1;
  std::memset(rec, 0, sizeof *rec);
  rec->size = length;
  if (length < 2 || data[0] != 0xFF || data[1] != 0xD8) return PIC_ERR_JPEG_NO_SOI;
  size_t pos = 0;
  int depth = 0;
  while (length - pos >= 2) {
    if (data[pos] != 0xFF) return PIC_ERR_JPEG_NO_FF;
    uint8_t code = data[pos + 1];
    if (code < 0xC0 || code == 0xFF) return PIC_ERR_JPEG_MARKER;
    pos += 2;
    if (code == 0xD8) ++depth;
    else if (code == 0xD9) --depth;
    else {
      if (length - pos < 2) break;
      size_t L = mio_be16(data + pos);
      if (code == 0xC0 || code == 0xC2) {
        if (length - pos < 8) break;
        if (code == 0xC2) rec->progressive = 1;
        rec->height = mio_be16(data + pos + 3);
        rec->width = mio_be16(data + pos + 5);
      }
      if (code == 0xDA) {
        // The scan is not skipped: the walk goes on after the length.
        --depth;
        pos += 2;
      } else {
        // A skip past the end leaves fewer than 2 bytes: the walk ends.
        if (L > length - pos) break;
        pos += L;
      }
    }
    if (depth == 0) break;
  }
  if (rec->width && rec->height) return depth == 0 ? 1 : PIC_ERR_JPEG_SHORT;
  return -1;
}

minfo_parser_t jpeg_info_parser = {{112, 0, 0, 0, 0, 0, 0, 0}, jpeg_info_open, jpeg_info_parse, jpeg_info_close,
                                   nullptr};
minfo_parser_t bmp_info_parser = {{111, 0, 0, 0, 0, 0, 0, 0}, bmp_info_open, bmp_info_parse, pic_info_close_nothing,
                                  nullptr};
minfo_parser_t gif_info_parser = {{219, 0, 0, 0, 0, 0, 0, 0}, gif_info_open, gif_info_parse, pic_info_close_nothing,
                                  nullptr};
minfo_parser_t png_info_parser = {{113, 0, 0, 0, 0, 0, 0, 0}, png_info_open, png_info_parse, pic_info_close_nothing,
                                  nullptr};
