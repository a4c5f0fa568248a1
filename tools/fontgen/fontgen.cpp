// Builds the font device image and the built-in 10-pixel ASCII font.
//
//   fontgen <unifont.hex> <byte-font.pcf.gz> <ascii-font.ttf|.pcf.gz> <out.img> <out_ascii10.inc>
//
// Image layout (0x220000 bytes): 65536 glyphs of 32 bytes for the UCS-2 font,
// its 65536 advance widths at 0x200000, 256 glyphs of 8 bytes for the byte font
// at 0x210000 and their widths at 0x210800. Glyphs are stored column by column,
// bit 0 the top pixel: byte c rows 0-7 of column c, byte 16 + c rows 8-15.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/lib/out_file.hpp"

namespace {

constexpr size_t kImageSize = 0x220000;
constexpr size_t kWidths1 = 0x200000;
constexpr size_t kGlyphs0 = 0x210000;
constexpr size_t kWidths0 = 0x210800;
constexpr int kByteFontSpace = 2;  // advance of the byte font's space and other blank glyphs

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "fontgen: %s\n", msg.c_str());
  std::exit(1);
}

// Control codes, and the invisible format characters (zero-width space and
// joiners, direction marks and embeddings, word joiner, the byte-order mark):
// no width and no pixels. The source font draws the latter as dashed boxes
// with their abbreviation, so a text that begins with a byte-order mark would
// start with a box.
bool is_control(unsigned c) {
  return c < 0x20 || (c >= 0x7f && c < 0xa0) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206f) || c == 0xfeff;
}

int hexval(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// One line of a .hex file: "CODE:BITS", 16 rows of 8 or 16 pixels, most significant bit left.
void load_unifont(const char* path, std::vector<uint8_t>& img) {
  std::ifstream in(path);
  if (!in) die(std::string("cannot open ") + path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    unsigned code = std::strtoul(line.substr(0, colon).c_str(), nullptr, 16);
    std::string bits = line.substr(colon + 1);
    while (!bits.empty() && (bits.back() == '\r' || bits.back() == ' ')) bits.pop_back();
    if (code > 0xffff) continue;
    int width;
    if (bits.size() == 32) width = 8;
    else if (bits.size() == 64) width = 16;
    else die("bad glyph line for " + line.substr(0, colon));
    uint8_t* g = &img[code * 32];
    int hex_per_row = width / 4;
    for (int row = 0; row < 16; ++row) {
      uint32_t v = 0;
      for (int k = 0; k < hex_per_row; ++k) {
        int h = hexval(bits[row * hex_per_row + k]);
        if (h < 0) die("bad hex digit in " + line.substr(0, colon));
        v = v << 4 | unsigned(h);
      }
      for (int col = 0; col < width; ++col) {
        if (v >> (width - 1 - col) & 1) {
          if (row < 8) g[col] |= uint8_t(1u << row);
          else g[16 + col] |= uint8_t(1u << (row - 8));
        }
      }
    }
    img[kWidths1 + code] = is_control(code) ? 0 : uint8_t(width);
    if (is_control(code)) std::memset(g, 0, 32);
    ++count;
  }
  if (count < 50000) die("too few glyphs in the unifont file");
  // The simulated disk names a file-name byte it cannot store as a character
  // U+F700 + byte (platform/path_map.hpp): those draw as the replacement character.
  for (unsigned code = 0xF700; code <= 0xF7FF; ++code) {
    std::memcpy(&img[code * 32], &img[0xFFFD * 32], 32);
    img[kWidths1 + code] = img[kWidths1 + 0xFFFD];
  }
}

// A bitmap font in the X11 portable compiled format, read as far as the
// glyph cells: metrics, bitmaps and encodings.
struct pcf_glyph {
  int lsb = 0, rsb = 0, advance = 0, ascent = 0, descent = 0;
  std::vector<std::vector<bool>> rows;  // ascent + descent rows of rsb - lsb pixels
};
struct pcf_font {
  int ascent = 0, descent = 0;
  std::map<unsigned, pcf_glyph> glyphs;  // by code
};

std::vector<uint8_t> read_gz(const char* path) {
  gzFile f = gzopen(path, "rb");
  if (!f) die(std::string("cannot open ") + path);
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  gzclose(f);
  return out;
}

struct reader {
  const std::vector<uint8_t>& d;
  size_t pos;
  bool msb = false;
  uint32_t u8() {
    if (pos >= d.size()) die("PCF file truncated");
    return d[pos++];
  }
  uint32_t u32le() {
    uint32_t a = u8(), b = u8(), c = u8(), e = u8();
    return a | b << 8 | c << 16 | e << 24;
  }
  uint32_t u32() {
    uint32_t a = u8(), b = u8(), c = u8(), e = u8();
    return msb ? (a << 24 | b << 16 | c << 8 | e) : (a | b << 8 | c << 16 | e << 24);
  }
  int32_t i32() { return int32_t(u32()); }
  int16_t i16() {
    uint32_t a = u8(), b = u8();
    return int16_t(msb ? (a << 8 | b) : (a | b << 8));
  }
  uint16_t u16() { return uint16_t(i16()); }
};

enum : uint32_t { PCF_METRICS = 1u << 2, PCF_BITMAPS = 1u << 3, PCF_BDF_ENCODINGS = 1u << 5 };
enum : uint32_t { PCF_BYTE_MASK = 1u << 2, PCF_BIT_MASK = 1u << 3, PCF_COMPRESSED_METRICS = 0x100 };

pcf_font load_pcf(const char* path) {
  std::vector<uint8_t> d = read_gz(path);
  reader r{d, 0};
  if (r.u32le() != 0x70636601u) die(std::string(path) + ": not a PCF font");
  uint32_t ntables = r.u32le();
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> toc;  // type -> (format, offset)
  for (uint32_t i = 0; i < ntables && i < 64; ++i) {
    uint32_t type = r.u32le(), format = r.u32le();
    r.u32le();  // size
    uint32_t offset = r.u32le();
    toc[type] = {format, offset};
  }
  for (uint32_t t : {PCF_METRICS, PCF_BITMAPS, PCF_BDF_ENCODINGS})
    if (!toc.count(t)) die(std::string(path) + ": missing PCF table");

  std::vector<pcf_glyph> glyphs;
  {
    reader m{d, toc[PCF_METRICS].second};
    uint32_t format = m.u32le();
    m.msb = format & PCF_BYTE_MASK;
    if (format & PCF_COMPRESSED_METRICS) {
      int n = m.u16();
      glyphs.resize(n);
      for (auto& g : glyphs) {
        g.lsb = int(m.u8()) - 0x80;
        g.rsb = int(m.u8()) - 0x80;
        g.advance = int(m.u8()) - 0x80;
        g.ascent = int(m.u8()) - 0x80;
        g.descent = int(m.u8()) - 0x80;
      }
    } else {
      uint32_t n = m.u32();
      if (n > 100000) die("PCF metrics count");
      glyphs.resize(n);
      for (auto& g : glyphs) {
        g.lsb = m.i16();
        g.rsb = m.i16();
        g.advance = m.i16();
        g.ascent = m.i16();
        g.descent = m.i16();
        m.u16();
      }
    }
  }
  {
    reader b{d, toc[PCF_BITMAPS].second};
    uint32_t format = b.u32le();
    b.msb = format & PCF_BYTE_MASK;
    bool bit_msb = format & PCF_BIT_MASK;
    uint32_t pad = 1u << (format & 3);
    uint32_t n = b.u32();
    if (n != glyphs.size()) die("PCF bitmap count differs from metrics");
    std::vector<uint32_t> offs(n);
    for (auto& o : offs) o = b.u32();
    uint32_t sizes[4];
    for (auto& s : sizes) s = b.u32();
    size_t base = b.pos;
    if ((format >> 4 & 3) != 0 && !bit_msb) die("unsupported PCF scan unit");
    for (uint32_t i = 0; i < n; ++i) {
      pcf_glyph& g = glyphs[i];
      int w = g.rsb - g.lsb, h = g.ascent + g.descent;
      if (w < 0 || h < 0 || w > 64 || h > 64) die("PCF glyph too big");
      uint32_t stride = ((uint32_t(w) + 7) / 8 + pad - 1) / pad * pad;
      g.rows.assign(h, std::vector<bool>(w));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          size_t at = base + offs[i] + y * stride + x / 8;
          if (at >= d.size()) die("PCF bitmap out of range");
          int bit = bit_msb ? 7 - x % 8 : x % 8;
          g.rows[y][x] = d[at] >> bit & 1;
        }
    }
    (void)sizes;
  }
  pcf_font font;
  for (auto& g : glyphs) {
    font.ascent = std::max(font.ascent, g.ascent);
    font.descent = std::max(font.descent, g.descent);
  }
  {
    reader e{d, toc[PCF_BDF_ENCODINGS].second};
    uint32_t format = e.u32le();
    e.msb = format & PCF_BYTE_MASK;
    int min2 = e.i16(), max2 = e.i16(), min1 = e.i16(), max1 = e.i16();
    e.i16();  // default char
    for (int b1 = min1; b1 <= max1; ++b1)
      for (int b2 = min2; b2 <= max2; ++b2) {
        uint16_t idx = e.u16();
        if (idx != 0xffff && idx < glyphs.size()) font.glyphs[unsigned(b1 << 8 | b2)] = glyphs[idx];
      }
  }
  return font;
}

// Sets pixel (x, y) of a column-major glyph of 8 or 32 bytes.
void put_pixel(uint8_t* g, bool big, int x, int y) {
  if (!big) {
    if (x >= 0 && x < 8 && y >= 0 && y < 8) g[x] |= uint8_t(1u << y);
    return;
  }
  if (x < 0 || x >= 16 || y < 0 || y >= 16) return;
  if (y < 8) g[x] |= uint8_t(1u << y);
  else g[16 + x] |= uint8_t(1u << (y - 8));
}

// Draws glyph g of font f into a cell whose top row is the font's top, shifted right by dx.
void render(const pcf_font& f, const pcf_glyph& g, uint8_t* out, bool big, int dx) {
  int top = f.ascent - g.ascent;
  for (size_t y = 0; y < g.rows.size(); ++y)
    for (size_t x = 0; x < g.rows[y].size(); ++x)
      if (g.rows[y][x]) put_pixel(out, big, dx + g.lsb + int(x), top + int(y));
}

// Advance widths of the built-in ASCII font, space to tilde.
const uint8_t kAscii10Widths[95] = {3, 3, 6, 9, 7, 11, 8, 4, 5, 5, 7, 7, 4, 5, 3, 6, 6, 5, 6, 6, 7, 6, 6, 6,
                                    6, 6, 3, 4, 8, 8, 8, 6, 10, 8, 7, 8, 8, 7, 7, 8, 8, 5, 5, 7, 6, 9, 8, 9,
                                    7, 9, 7, 7, 7, 8, 7, 11, 7, 7, 7, 5, 6, 5, 8, 7, 4, 6, 7, 6, 7, 6, 4, 7,
                                    7, 3, 4, 7, 3, 9, 7, 7, 7, 7, 5, 5, 4, 7, 7, 9, 6, 7, 5, 6, 5, 6, 8};

// The ASCII font from a scalable font rendered to one-bit glyphs at 10
// pixels (baseline on row 8), each centred in its fixed advance.
void render_ttf_ascii(const char* path, std::vector<uint8_t>& ascii) {
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, path, 0, &face)) die(std::string("cannot load ") + path);
  if (FT_Set_Pixel_Sizes(face, 0, 10)) die("cannot size the ASCII font");
  for (unsigned c = 0x21; c <= 0x7e; ++c) {
    if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) continue;
    const FT_Bitmap& bm = face->glyph->bitmap;
    const int adv = kAscii10Widths[c - 0x20];
    const int ft_adv = int(face->glyph->advance.x >> 6);
    int dx = face->glyph->bitmap_left + (adv - ft_adv) / 2;
    if (dx < 0) dx = 0;
    if (dx + int(bm.width) > adv) dx = std::max(0, adv - int(bm.width));
    const int top = 8 - face->glyph->bitmap_top;
    uint8_t* g = &ascii[(c - 0x20) * 32];
    for (unsigned y = 0; y < bm.rows; ++y)
      for (unsigned x = 0; x < bm.width; ++x) {
        if (!(bm.buffer[y * unsigned(std::abs(bm.pitch)) + x / 8] >> (7 - x % 8) & 1)) continue;
        int col = dx + int(x), row = top + int(y);
        if (col < adv && row >= 0 && row < 10) put_pixel(g, true, col, row);
      }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) die("usage: fontgen unifont.hex byte-font.pcf.gz ascii-font.pcf.gz out.img out.inc");
  std::vector<uint8_t> img(kImageSize, 0);
  load_unifont(argv[1], img);

  pcf_font f0 = load_pcf(argv[2]);
  if (f0.ascent + f0.descent > 8) die("byte font taller than 8 pixels");
  // The byte font is set proportionally so that short counters fit their
  // narrow fields: each glyph's ink is moved to column 0 and followed by one
  // blank column; the digits share one width so numbers keep their places.
  auto ink_columns = [](const uint8_t* g, int& first, int& last) {
    first = 8;
    last = -1;
    for (int col = 0; col < 8; ++col)
      if (g[col]) first = std::min(first, col), last = col;
  };
  int digit_ink = 0;
  for (unsigned c = 0; c < 256; ++c) {
    auto it = f0.glyphs.find(c);
    if (it == f0.glyphs.end() || is_control(c)) continue;
    uint8_t* g = &img[kGlyphs0 + c * 8];
    render(f0, it->second, g, false, 0);
    int first = 0, last = 0;
    ink_columns(g, first, last);
    int adv = kByteFontSpace;
    if (last >= 0) {
      std::memmove(g, g + first, size_t(8 - first));
      std::memset(g + 8 - first, 0, size_t(first));
      adv = std::min(last - first + 2, 8);
      if (c >= '0' && c <= '9') digit_ink = std::max(digit_ink, last - first + 1);
    }
    img[kWidths0 + c] = uint8_t(adv);
  }
  for (unsigned c = '0'; c <= '9'; ++c) img[kWidths0 + c] = uint8_t(std::min(digit_ink + 1, 8));

  std::vector<uint8_t> ascii(95 * 32, 0);
  std::string ascii_path = argv[3];
  if (ascii_path.size() > 4 && ascii_path.substr(ascii_path.size() - 4) == ".ttf") {
    render_ttf_ascii(argv[3], ascii);
  } else {
    pcf_font f2 = load_pcf(argv[3]);
    if (f2.ascent + f2.descent > 10) die("ASCII font taller than 10 pixels");
    for (unsigned c = 0x20; c <= 0x7e; ++c) {
      auto it = f2.glyphs.find(c);
      if (it == f2.glyphs.end()) continue;
      int adv = kAscii10Widths[c - 0x20];
      // Centre the ink in the advance.
      int ink_l = it->second.lsb, ink = it->second.rsb - ink_l;
      int dx = std::max(0, (adv - ink) / 2) - ink_l;
      render(f2, it->second, &ascii[(c - 0x20) * 32], true, dx);
      for (int col = adv; col < 16; ++col) ascii[(c - 0x20) * 32 + col] = ascii[(c - 0x20) * 32 + 16 + col] = 0;
    }
  }

  {
    tool_output::out_file image_file("fontgen", argv[4]);
    if (!image_file.open()) return 1;
    image_file.write(img.data(), img.size());
    if (!image_file.commit()) return 1;
  }
  tool_output::out_file inc_file("fontgen", argv[5]);
  if (!inc_file.open()) return 1;
  std::FILE* inc = inc_file.get();
  std::fprintf(inc, "// Generated by tools/fontgen: glyphs of the built-in 10-pixel ASCII font.\n");
  for (size_t i = 0; i < ascii.size(); ++i) std::fprintf(inc, "0x%02x,%s", ascii[i], i % 16 == 15 ? "\n" : "");
  return inc_file.commit() ? 0 : 1;
}
