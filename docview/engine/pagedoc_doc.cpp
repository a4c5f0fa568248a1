// Document interface: open (front matter, page block index, glyph run lists), close, info.
#include <cstdio>
#include <cstring>

#include "docview/engine/pagedoc.hpp"

namespace {

// Indexed by version - 12, so version 15 takes entry 3, which is 300. pagedoc_open rejects
// versions outside 12 to 27 before it looks here.
const uint16_t kVersionDpi[16] = {120, 180, 75, 300, 180, 300, 180, 300,
                                  180, 300, 180, 300, 180, 300, 180, 300};

// Pool use above which pagedoc_open builds no glyph run lists and keeps the atlas instead.
constexpr uint32_t kLowMemoryMark = 2000000;

// Bounds-checked reading of the front matter stream: any short read sets bad.
struct reader_t {
  pagedoc_memstream_t* s;
  // Once set it stays set, and later reads give 0 without moving. A caller may therefore read
  // several fields and test it once, as long as no value is trusted as a size or index before
  // that.
  bool bad;
  bool take(void* out, uint32_t n) {
    if (bad) return false;
    if (pagedoc_mem_left(s) < n) { bad = true; return false; }
    pagedoc_mem_read(out, n, s);
    return true;
  }
  // Takes 64 bits so that products such as 10 * n reach the comparison unwrapped.
  bool skip(uint64_t n) {
    if (bad) return false;
    if (pagedoc_mem_left(s) < n) { bad = true; return false; }
    s->position += n;
    return true;
  }
  const uint8_t* here() const { return s->position; }
  uint32_t left() const { return pagedoc_mem_left(s); }
  uint8_t u8() { uint8_t b[1] = {0}; take(b, 1); return b[0]; }
  uint16_t u16() { uint8_t b[2] = {0, 0}; take(b, 2); return pagedoc_le16(b); }
  uint32_t u32() { uint8_t b[4] = {0, 0, 0, 0}; take(b, 4); return pagedoc_le32(b); }
};

// A copy of n bytes of the stream into a pool block (null for n 0). *nomem on failure.
uint8_t* keep_bytes(reader_t& r, uint64_t n, bool* nomem) {
  if (r.bad) return nullptr;
  if (r.left() < n) { r.bad = true; return nullptr; }
  if (n == 0) return nullptr;
  auto* p = static_cast<uint8_t*>(pagedoc_alloc(static_cast<long>(n)));
  if (!p) { *nomem = true; return nullptr; }
  r.take(p, static_cast<uint32_t>(n));
  return p;
}

// Reads a stored block (u32 U, u32 S, S bytes) from the stream and unpacks it into a new
// pool block. Returns 0, -1 out of memory or -3 bad data.
int read_stored_block(pagedoc_t* doc, reader_t& r, uint8_t** out, uint32_t* out_len) {
  *out = nullptr;
  *out_len = 0;
  // A braced list is evaluated left to right, so the unpacked size is read first, as stored.
  const pvx_block_t head{r.u32(), r.u32()};
  const uint32_t u = head.unpacked, s = head.stored;
  if (r.bad || r.left() < s) return PAGEDOC_BAD_DOCUMENT;
  const uint8_t* src = r.here();
  // The stream moves past the stored bytes before they are unpacked, so on success it stands at
  // the next item whichever branch is taken.
  r.skip(s);
  // An empty block succeeds with a null pointer and length 0, which callers have to allow for.
  if (u == 0) return 0;
  // Blocks of up to 50 unpacked bytes are stored as they are; from 51 on they are deflated.
  if (u <= 50) {
    if (s < u) return PAGEDOC_BAD_DOCUMENT;
    *out = static_cast<uint8_t*>(pagedoc_alloc(u));
    if (!*out) return PAGEDOC_NO_MEMORY;
    pagedoc_memcpy(*out, src, u);
    *out_len = u;
    return 0;
  }
  *out = static_cast<uint8_t*>(pagedoc_alloc(u));
  if (!*out) return PAGEDOC_NO_MEMORY;
  // got goes in as the room available and comes back as the length produced, which is the length
  // the caller must use.
  uint32_t got = u;
  int z = pagedoc_inflate_block(doc, *out, &got, src, s);
  if (z != 0) {
    pagedoc_free(*out);
    *out = nullptr;
    // -4 from the inflater is its out-of-memory result; other failures are put down to the data.
    return z == -4 ? PAGEDOC_NO_MEMORY : PAGEDOC_BAD_DOCUMENT;
  }
  *out_len = got;
  return 0;
}

// Inflates a section that is always compressed (u32 U, u32 S, S bytes of zlib).
int read_zlib_section(pagedoc_t* doc, reader_t& r, uint8_t** out, uint32_t* out_len) {
  *out = nullptr;
  *out_len = 0;
  uint32_t u = r.u32(), s = r.u32();
  // Sizes with the top bit set are refused, so both stay positive as signed 32-bit values.
  if (r.bad || static_cast<int32_t>(u) < 0 || static_cast<int32_t>(s) < 0 || r.left() < s)
    return PAGEDOC_BAD_DOCUMENT;
  const uint8_t* src = r.here();
  r.skip(s);
  // As with a stored block, an empty section is a success with a null pointer.
  if (u == 0) return 0;
  *out = static_cast<uint8_t*>(pagedoc_alloc(u));
  if (!*out) return PAGEDOC_NO_MEMORY;
  uint32_t got = u;
  int z = pagedoc_inflate_block(doc, *out, &got, src, s);
  if (z != 0) {
    pagedoc_free(*out);
    *out = nullptr;
    return z == -4 ? PAGEDOC_NO_MEMORY : PAGEDOC_BAD_DOCUMENT;
  }
  *out_len = got;
  return 0;
}

void report(pagedoc_t* doc, int value) {
  if (doc && doc->progress) doc->progress(value);
}

// Only a return of exactly 1 from the callback stops the work; without a callback nothing is
// cancelled.
bool cancelled(pagedoc_t* doc) { return doc && doc->cancel && doc->cancel() == 1; }

void free_tables(pagedoc_t* doc);

}  // namespace

// Judges by the size of the pool block behind the pointer, which must hold the record plus the
// block's own head. The contents are not looked at.
int pagedoc_valid(const pagedoc_t* doc) {
  if (!doc) return 0;
  uint32_t len = pagedoc_pool_block_size(doc);
  return len >= sizeof(pagedoc_t) + PAGEDOC_BLOCK_HEAD ? 1 : 0;
}

uint32_t pagedoc_password_sum(const char* text) {
  // First weight 1, each next weight 31 times the previous. This is a gate for the viewer, not
  // a security control: the document is not encrypted and the sum is easily reversed.
  uint32_t sum = 0, weight = 1;
  // Characters after the eighth do not count, and a null text gives 0. "ab" gives 97 + 98 * 31 =
  // 3135. The cast to unsigned char keeps bytes above 127 from being sign-extended, and the sum
  // wraps at 32 bits.
  for (int i = 0; text && i < 8 && text[i]; ++i) {
    sum += static_cast<uint32_t>(static_cast<uint8_t>(text[i])) * weight;
    weight *= 31u;
  }
  return sum;
}

// Reads the front matter into tables, indexes the page blocks and prepares the glyphs; the objects
// themselves stay unloaded. Returns the page count, or an error code with *handle null. The
// sections must be read in stream order, since most positions follow from the sizes of earlier
// items.
int pagedoc_open(pagedoc_t** handle, const char* path, pagedoc_progress_fn progress, pagedoc_cancel_fn cancel,
                 const char*, const char*, int cartoon) {
  if (!handle) return PAGEDOC_BAD_DOCUMENT;
  *handle = nullptr;
  pagedoc_pool_init();
  auto* doc = static_cast<pagedoc_t*>(pagedoc_alloc(sizeof(pagedoc_t)));
  if (!doc) return PAGEDOC_NO_MEMORY;
  // Marks the file as not open, so finish can be called before pagedoc_fopen has succeeded.
  doc->file = -1;
  doc->cartoon = cartoon;
  doc->progress = progress;
  doc->cancel = cancel;
  // -1 stands for no page; 0 would name the first one.
  doc->loaded_page = -1;
  doc->reflow_page = -1;

  // The common way out on failure. Releasing the pool drops all tables at once, so the error paths
  // below free nothing themselves. doc lies in the pool too, so its callback and file are used
  // before the release.
  auto finish = [&](int r) {
    report(doc, r);
    if (doc->file >= 0) pagedoc_fclose(doc->file);
    pagedoc_pool_release();
    *handle = nullptr;
    return r;
  };

  report(doc, 0);
  if (cancelled(doc)) return finish(PAGEDOC_CANCELLED);
  doc->rotation = 0;
  doc->file = pagedoc_fopen(path, "r+b");
  if (doc->file < 0) return finish(PAGEDOC_BAD_DOCUMENT);
  // strncpy adds no terminator when the path fills all 255 characters, hence the next line.
  std::strncpy(doc->path, path, 255);
  doc->path[255] = 0;

  uint8_t head[8];
  if (pagedoc_fread(head, 1, 8, doc->file) != 8) return finish(PAGEDOC_BAD_DOCUMENT);
  // Only the low 16 bits of the first word are the page count; the second word is where the page
  // blocks begin.
  const uint32_t head_pages = pagedoc_le32(head) & 0xFFFF;
  const uint32_t data_offset = pagedoc_le32(head + 4);
  // Steps over 4 bytes per page after the 8-byte head: 10 pages put the front matter at 48.
  const uint32_t front_start = 8 + 4 * head_pages;
  if (data_offset < front_start) return finish(PAGEDOC_BAD_DOCUMENT);
  // This seek returns the new position, unlike the C library's fseek, so seeking to the end gives
  // the file size.
  const long file_size = pagedoc_fseek(doc->file, 0, SEEK_END);
  if (file_size < 0 || static_cast<uint64_t>(data_offset) > static_cast<uint64_t>(file_size))
    return finish(PAGEDOC_BAD_DOCUMENT);
  if (pagedoc_fseek(doc->file, front_start, SEEK_SET) != static_cast<long>(front_start))
    return finish(PAGEDOC_BAD_DOCUMENT);
  report(doc, 20);
  if (cancelled(doc)) return finish(PAGEDOC_CANCELLED);

  const uint32_t front_len = data_offset - front_start;
  if (front_len < 25) return finish(PAGEDOC_BAD_DOCUMENT);
  auto* front = static_cast<uint8_t*>(pagedoc_alloc(front_len));
  if (!front) return finish(PAGEDOC_NO_MEMORY);
  if (pagedoc_fread(front, 1, front_len, doc->file) != static_cast<long>(front_len))
    return finish(PAGEDOC_BAD_DOCUMENT);
  reader_t r{pagedoc_mem_open(front, front_len), false};
  if (!r.s) return finish(PAGEDOC_NO_MEMORY);
  bool nomem = false;

  // Header.
  pvx_header_t header;
  r.take(header.bytes, sizeof header.bytes);
  // The version comes from two digit characters, at bytes 5 and 7: '2' and '4' make 24.
  doc->version = 10 * (header.bytes[5] - '0') + (header.bytes[7] - '0');
  // Also keeps the index into kVersionDpi within its 16 entries.
  if (doc->version < 12 || doc->version > 27) return finish(PAGEDOC_BAD_DOCUMENT);
  doc->version_dpi = kVersionDpi[doc->version - 12];

  // Text table.
  {
    uint8_t* table;
    uint32_t len;
    report(doc, 20);
    int rc = read_zlib_section(doc, r, &table, &len);
    if (rc) return finish(rc);
    report(doc, 25);
    uint32_t count;
    const uint8_t* units;
    // Up to version 21 the whole section is 16-bit units; later a 32-bit count comes first. A
    // section of 100 bytes thus holds 50 units in the old form and at most 48 in the new.
    if (doc->version <= 21) {
      count = len / 2;
      units = table;
    } else {
      if (len < 4) return finish(PAGEDOC_BAD_DOCUMENT);
      count = pagedoc_le32(table);
      if (count > (len - 4) / 2) return finish(PAGEDOC_BAD_DOCUMENT);
      units = table + 4;
    }
    if (count > 0) {
      doc->text = static_cast<uint16_t*>(pagedoc_calloc(count, 2));
      if (!doc->text) return finish(PAGEDOC_NO_MEMORY);
      // Units are assembled from bytes, so the result does not depend on the machine's byte order.
      for (uint32_t i = 0; i < count; ++i) doc->text[i] = pagedoc_le16(units + 2 * i);
    }
    doc->text_count = count;
    if (table) pagedoc_free(table);
  }
  report(doc, 40);
  if (cancelled(doc)) return finish(PAGEDOC_CANCELLED);

  // Glyph atlas.
  {
    r.skip(17);
    uint8_t* c;
    uint32_t len;
    int rc = read_zlib_section(doc, r, &c, &len);
    if (rc) return finish(rc);
    report(doc, 35);
    // 12 bytes of sizes and 6 of field widths are the least a section without a picture can hold.
    if (len < 18) return finish(PAGEDOC_BAD_DOCUMENT);
    doc->atlas_width = pagedoc_le16(c);
    doc->atlas_height = pagedoc_le16(c + 2);
    const int32_t image_len = static_cast<int32_t>(pagedoc_le32(c + 4));
    uint32_t decoder_len = pagedoc_le32(c + 8);
    uint32_t widths_at = 12;
    if (image_len > 0) {
      // Layout: 12 bytes of sizes, the picture, 2 bytes, 8 bytes per glyph box, 6 field widths. A
      // 1000-byte picture with 10 glyphs needs 1100, with boxes at 1014 and widths at 1094. Once
      // this 64-bit sum fits len, the 32-bit offsets below cannot wrap.
      uint64_t need = 12 + static_cast<uint64_t>(image_len) + 2 + 8ull * doc->text_count + 6;
      if (need > len) return finish(PAGEDOC_BAD_DOCUMENT);
      // Keeps the decoder from reading past the picture into the glyph boxes.
      if (decoder_len > static_cast<uint32_t>(image_len)) decoder_len = static_cast<uint32_t>(image_len);
      if (doc->text_count > 0) {
        doc->glyph_boxes = static_cast<uint16_t*>(pagedoc_calloc(doc->text_count, 8));
        if (!doc->glyph_boxes) return finish(PAGEDOC_NO_MEMORY);
        const uint8_t* b = c + 14 + image_len;
        for (uint32_t i = 0; i < doc->text_count * 4; ++i) doc->glyph_boxes[i] = pagedoc_le16(b + 2 * i);
      }
      widths_at = 14 + static_cast<uint32_t>(image_len) + 8 * doc->text_count;
    } else {
      // No atlas: no text.
      doc->text_count = 0;
    }
    pagedoc_memcpy(doc->field_widths, c + widths_at, 6);
    // A coordinate field wider than 14 bits would spill into the group flags.
    // The other fields keep their low 16 bits; a field wider than 32 bits
    // cannot be read into a word at all.
    if (doc->field_widths[0] > 14) return finish(PAGEDOC_BAD_DOCUMENT);
    for (int i = 1; i < 6; ++i)
      if (doc->field_widths[i] > 32) return finish(PAGEDOC_BAD_DOCUMENT);
    report(doc, 40);
    if (doc->text_count > 0) {
      if (doc->atlas_width == 0 || doc->atlas_height == 0) return finish(PAGEDOC_BAD_DOCUMENT);
      // An atlas whose picture is not the announced one is a bad document; a decode that
      // fails after that has run out of memory.
      if (!pagedoc_bilevel_header_ok(c + 12, decoder_len, doc->atlas_width, doc->atlas_height))
        return finish(PAGEDOC_BAD_DOCUMENT);
      doc->atlas = pagedoc_decode_bilevel(doc, c + 12, decoder_len, doc->atlas_width, doc->atlas_height);
      if (!doc->atlas) return finish(PAGEDOC_NO_MEMORY);
    }
    if (c) pagedoc_free(c);
  }
  report(doc, 60);
  if (cancelled(doc)) return finish(PAGEDOC_CANCELLED);

  // Colours.
  r.skip(17);
  doc->colour_count = r.u16();
  // Three bytes per colour, copied because the front buffer is freed before open returns.
  doc->colours = keep_bytes(r, 3ull * doc->colour_count, &nomem);
  if (nomem) return finish(PAGEDOC_NO_MEMORY);
  if (r.bad) return finish(PAGEDOC_BAD_DOCUMENT);
  report(doc, 80);
  if (cancelled(doc)) return finish(PAGEDOC_CANCELLED);

  // Page directory.
  r.skip(17);
  doc->page_count = r.u16();
  doc->default_page_value = r.u16();
  // Holds the sum made by pagedoc_password_sum, not the text; 0 means no password.
  doc->password = r.u32();
  report(doc, 45);
  if (r.bad) return finish(PAGEDOC_BAD_DOCUMENT);
  const uint32_t pages = doc->page_count;
  if (pages > 0) {
    doc->page_sizes = static_cast<uint16_t*>(pagedoc_calloc(pages, 4));
    if (!doc->page_sizes) return finish(PAGEDOC_NO_MEMORY);
    // Width and height alternate. A short read yields zeros here and is caught by the test of
    // r.bad after the object count.
    for (uint32_t i = 0; i < pages * 2; ++i) doc->page_sizes[i] = r.u16();
  }
  // The object count grew from 16 to 32 bits with version 22.
  doc->object_count = doc->version >= 22 ? r.u32() : r.u16();
  if (r.bad) return finish(PAGEDOC_BAD_DOCUMENT);
  if (cancelled(doc)) return finish(PAGEDOC_CANCELLED);

  // Flags and optional items.
  r.take(doc->flags, 15);
  // Each flag byte tells whether an optional item is present. The items follow one another without
  // markers, so the tests below must stay in this order and unused items must still be stepped
  // over.
  const uint8_t* f = doc->flags;
  if (f[0] == 1) {
    doc->page_values = keep_bytes(r, pages, &nomem);
  }
  // After a failure the remaining items are left unread; nomem and r.bad are turned into a return
  // code once, after the last of them.
  if (f[1] == 1 && !r.bad && !nomem) {
    uint32_t n = r.u32();
    // Entries are 112 bytes. Checking the count against the bytes left, in 64 bits, stops a wild
    // count before anything is allocated.
    if (static_cast<uint64_t>(n) * 112 > r.left()) return finish(PAGEDOC_BAD_DOCUMENT);
    doc->outline = reinterpret_cast<pvx_outline_entry_t*>(keep_bytes(r, 112ull * n, &nomem));
    doc->outline_count = n;
  }
  if (f[4] == 2 && !r.bad && !nomem) {
    uint8_t* b;
    uint32_t len;
    int rc = read_stored_block(doc, r, &b, &len);
    if (rc) return finish(rc);
    // u16 group count; per group u16 key, u16 count, count x 4 u16.
    if (len >= 2) {
      uint32_t groups = pagedoc_le16(b), at = 2;
      // At least one element is asked for, so an empty list still gives a table and null can only
      // mean no memory.
      doc->box_groups = static_cast<pagedoc_box_group_t*>(pagedoc_calloc(groups ? groups : 1, sizeof(pagedoc_box_group_t)));
      if (!doc->box_groups) return finish(PAGEDOC_NO_MEMORY);
      for (uint32_t g = 0; g < groups; ++g) {
        // at cannot pass len, because each advance is checked first; len - at therefore does not
        // wrap.
        if (len - at < 4) return finish(PAGEDOC_BAD_DOCUMENT);
        pagedoc_box_group_t& bg = doc->box_groups[g];
        bg.key = pagedoc_le16(b + at);
        bg.count = pagedoc_le16(b + at + 2);
        at += 4;
        // A box is four 16-bit values, so a group of 3 boxes takes 4 + 24 = 28 bytes with its
        // head.
        if (static_cast<uint64_t>(bg.count) * 8 > len - at) return finish(PAGEDOC_BAD_DOCUMENT);
        if (bg.count) {
          bg.boxes = static_cast<uint16_t*>(pagedoc_calloc(bg.count, 8));
          if (!bg.boxes) return finish(PAGEDOC_NO_MEMORY);
          for (uint32_t k = 0; k < bg.count * 4u; ++k) bg.boxes[k] = pagedoc_le16(b + at + 2 * k);
        }
        at += bg.count * 8u;
      }
      doc->box_group_count = static_cast<uint16_t>(groups);
    }
    if (b) pagedoc_free(b);
  }
  if (f[5] == 1 && !r.bad && !nomem) {
    // The offset is taken before the length is read, so it points at the length field.
    doc->f5_item.offset = pagedoc_mem_tell(r.s);
    doc->f5_item.length = r.u32();
    doc->f5_item.bytes = keep_bytes(r, doc->f5_item.length, &nomem);
  }
  if (f[6] == 1 && !r.bad && !nomem) {
    uint8_t* b;
    uint32_t len;
    int rc = read_stored_block(doc, r, &b, &len);
    if (rc) return finish(rc);
    if (len < 16) return finish(PAGEDOC_BAD_DOCUMENT);
    doc->wm_scale = pagedoc_le32(b);
    doc->wm_position = pagedoc_le32(b + 4);
    doc->wm_width = pagedoc_le32(b + 8);
    doc->wm_height = pagedoc_le32(b + 12);
    uint64_t cells = static_cast<uint64_t>(doc->wm_width) * doc->wm_height;
    // paint_watermark reads width * height cells without further checks, so the block must hold
    // them all after its 16-byte head.
    if (cells > len - 16 || doc->wm_width > 0xFFFF || doc->wm_height > 0xFFFF) return finish(PAGEDOC_BAD_DOCUMENT);
    // The document takes over the block, which is why b is not freed here.
    doc->wm_picture = b;  // the picture starts 16 bytes in
  }
  if (f[8] == 1 && !r.bad && !nomem) {
    uint32_t u = r.u32(), s = r.u32();
    (void)u;
    // Nothing is kept from this item; its stored size is needed only to reach the next one.
    r.skip(s);
  }
  if (f[9] == 1 && !r.bad && !nomem) {
    uint32_t n = r.u32();
    // 16 bytes is the smallest possible item, 12 skipped and 4 of length, so this bounds the table
    // allocated below.
    if (static_cast<uint64_t>(n) * 16 > r.left()) return finish(PAGEDOC_BAD_DOCUMENT);
    if (n) {
      doc->f9_items = static_cast<pagedoc_kept_t*>(pagedoc_calloc(n, sizeof(pagedoc_kept_t)));
      if (!doc->f9_items) return finish(PAGEDOC_NO_MEMORY);
    }
    for (uint32_t i = 0; i < n && !r.bad && !nomem; ++i) {
      doc->f9_items[i].offset = pagedoc_mem_tell(r.s);
      r.skip(12);
      doc->f9_items[i].length = r.u32();
      doc->f9_items[i].bytes = keep_bytes(r, doc->f9_items[i].length, &nomem);
    }
    doc->f9_count = n;
  }
  if (f[12] == 1 && !r.bad && !nomem) {
    uint32_t n = r.u32();
    r.u32();
    r.skip(10ull * n);
  }
  if (pages > 0 && !nomem) {
    // Built even when the document stores no resolutions, so later code finds one for each page.
    doc->page_dpi = static_cast<uint16_t*>(pagedoc_calloc(pages, 2));
    if (!doc->page_dpi) return finish(PAGEDOC_NO_MEMORY);
    for (uint32_t i = 0; i < pages; ++i) {
      uint16_t d = f[13] == 1 ? r.u16() : 0;
      // A resolution of 0 would divide by zero: such pages take the version's.
      doc->page_dpi[i] = d ? d : static_cast<uint16_t>(doc->version_dpi);
    }
  }
  if (f[14] == 1 && !r.bad && !nomem) {
    r.take(doc->ext, 100);
    if (doc->ext[0] == 1) {
      uint32_t start = pagedoc_mem_tell(r.s);
      // The records have no total length: each page gives a 16-bit count and then 10 bytes per
      // record. A first walk measures them, then the stream goes back and the span is copied
      // whole. Two pages with 1 and 3 records make 12 + 32 = 44 bytes.
      for (uint32_t i = 0; i < pages && !r.bad; ++i) r.skip(10ull * r.u16());
      if (r.bad) return finish(PAGEDOC_BAD_DOCUMENT);
      uint32_t span = pagedoc_mem_tell(r.s) - start;
      pagedoc_mem_seek(r.s, start, 0);
      doc->ext_page_records = keep_bytes(r, span, &nomem);
      doc->ext_page_records_len = span;
    }
    if (doc->ext[1] == 1 && !r.bad && !nomem) {
      uint32_t s = r.u32(), k = r.u32();
      r.u32();
      // Size times count is formed in 64 bits, so it cannot wrap below the bytes left.
      uint64_t span = static_cast<uint64_t>(s) * k;
      if (span > r.left()) return finish(PAGEDOC_BAD_DOCUMENT);
      doc->ext_records = keep_bytes(r, span, &nomem);
      doc->ext_records_len = static_cast<uint32_t>(span);
    }
  }
  // Memory is tested first, so running out of it is not reported as a damaged document.
  if (nomem) return finish(PAGEDOC_NO_MEMORY);
  if (r.bad) return finish(PAGEDOC_BAD_DOCUMENT);
  if (cancelled(doc)) return finish(PAGEDOC_CANCELLED);

  // Object ranges.
  if (pages > 0) {
    doc->page_ranges = static_cast<int32_t*>(pagedoc_calloc(pages, 8));
    if (!doc->page_ranges) return finish(PAGEDOC_NO_MEMORY);
    for (uint32_t i = 0; i < pages; ++i) {
      int32_t first, last;
      if (doc->version >= 24) {
        first = static_cast<int32_t>(r.u32());
        last = static_cast<int32_t>(r.u32());
      } else {
        // The cast through int16_t turns a stored 0xFFFF into -1, the mark for a page without
        // objects.
        first = static_cast<int16_t>(r.u16());
        last = static_cast<int16_t>(r.u16());
      }
      if (r.bad) return finish(PAGEDOC_BAD_DOCUMENT);
      // A range names objects of the directory's count, or none.
      if (first != -1 && last >= first &&
          (first < 0 || static_cast<uint32_t>(last) >= doc->object_count))
        return finish(PAGEDOC_BAD_DOCUMENT);
      if (first < -1) return finish(PAGEDOC_BAD_DOCUMENT);
      // Each page takes two entries, first and last object, both inclusive.
      doc->page_ranges[2 * i] = first;
      doc->page_ranges[2 * i + 1] = last;
    }
  }
  if (doc->object_count > 0) {
    doc->objects = static_cast<pagedoc_object_t*>(pagedoc_calloc(doc->object_count, sizeof(pagedoc_object_t)));
    if (!doc->objects) return finish(PAGEDOC_NO_MEMORY);
    // Compose passes over objects in this state, so a page can be painted only after its objects
    // are loaded.
    for (uint32_t i = 0; i < doc->object_count; ++i) doc->objects[i].type = PAGEDOC_OBJ_NOT_LOADED;
  }

  // Extension tail.
  if (f[14] == 1) {
    // Of the whole tail only the second password is kept, but the lengths vary, so the items
    // before it must be walked to find it.
    const uint8_t* e = doc->ext;
    if (e[2] == 1) r.skip(128);
    if (e[3] == 1) r.skip(768);
    if (e[4] == 1) { r.u32(); r.skip(r.u32()); }
    if (e[5] == 1) {
      uint32_t n = r.u32();
      for (uint32_t i = 0; i < n && !r.bad; ++i) { r.u32(); r.skip(r.u32()); }
    }
    if (e[6] == 1) {
      doc->password2 = r.u32();
      doc->has_password2 = 1;
    }
    // Three length-prefixed items for each unit of e[7].
    for (uint32_t i = 0; i < 3u * e[7] && !r.bad; ++i) r.skip(r.u32());
    if (e[8] == 1) r.skip(80);
    if (r.bad) return finish(PAGEDOC_BAD_DOCUMENT);
  }
  pagedoc_mem_close(r.s);
  // Everything kept from the front matter was copied into blocks of its own, so the buffer can go.
  pagedoc_free(front);

  // Page block index.
  if (pages > 0) {
    doc->blocks = static_cast<pagedoc_block_index_t*>(pagedoc_calloc(pages, sizeof(pagedoc_block_index_t)));
    if (!doc->blocks) return finish(PAGEDOC_NO_MEMORY);
    // Blocks lie one after another, each with an 8-byte head. With the first head at 1000 and 200
    // stored bytes, the data starts at 1008 and the next head is at 1208. at has 64 bits, so a
    // large stored size cannot wrap it back into the file.
    uint64_t at = data_offset;
    for (uint32_t i = 0; i < pages; ++i) {
      uint8_t b[8];
      // A block header past the end of the file cannot be read: its sizes
      // would be whatever the buffer held. A block cut short is indexed as
      // it claims; loading that page fails on its own.
      if (at + 8 > static_cast<uint64_t>(file_size)) return finish(PAGEDOC_BAD_DOCUMENT);
      if (pagedoc_fseek(doc->file, static_cast<long>(at), SEEK_SET) != static_cast<long>(at) ||
          pagedoc_fread(b, 1, 8, doc->file) != 8)
        return finish(PAGEDOC_BAD_DOCUMENT);
      const pvx_block_t head{pagedoc_le32(b), pagedoc_le32(b + 4)};
      const uint32_t u = head.unpacked, s = head.stored;
      doc->blocks[i] = pagedoc_block_index_t{u, s, static_cast<uint32_t>(at + 8)};
      at += 8 + static_cast<uint64_t>(s);
    }
  }

  // Glyph run lists, unless memory is already tight.
  if (doc->text_count > 0) {
    // The two cases exclude each other: either the atlas stays and low_memory is set, or each
    // glyph gets a run list and the atlas is freed.
    if (pagedoc_pool_in_use() > kLowMemoryMark) {
      doc->low_memory = 1;
    } else {
      doc->glyph_runs = static_cast<uint8_t**>(pagedoc_calloc(doc->text_count, sizeof(uint8_t*)));
      if (!doc->glyph_runs) return finish(PAGEDOC_NO_MEMORY);
      const int row_bytes = (doc->atlas_width + 7) / 8;
      for (uint32_t g = 0; g < doc->text_count; ++g) {
        // Tested for each glyph, because a large text table makes this a long loop.
        if (cancelled(doc)) return finish(PAGEDOC_CANCELLED);
        const uint16_t* box = doc->glyph_boxes + 4 * g;
        int status = 0;
        doc->glyph_runs[g] = pagedoc_build_run_list(doc->atlas, row_bytes, doc->atlas_width, doc->atlas_height,
                                                    box[0], box[1], box[2], box[3], &status);
        // The status decides, not the pointer: a null list with a status of 0 or more is accepted.
        if (status < 0) return finish(PAGEDOC_NO_MEMORY);
      }
      pagedoc_free(doc->atlas);
      doc->atlas = nullptr;
    }
  }

  *handle = doc;
  report(doc, 100);
  // A document without pages opens successfully and returns 0.
  return doc->page_count;
}

namespace {
template <class T>
void drop(T*& p) {
  if (p) pagedoc_free(p);
  // Clearing the pointer makes a second drop of the same field harmless.
  p = nullptr;
}

// Every table of the record, one by one, before the pool goes back whole.
void free_tables(pagedoc_t* doc) {
  drop(doc->text);
  drop(doc->glyph_boxes);
  // Inner blocks go before the table that points to them, and text_count must still be the value
  // the table was made with.
  if (doc->glyph_runs)
    for (uint32_t g = 0; g < doc->text_count; ++g) drop(doc->glyph_runs[g]);
  drop(doc->glyph_runs);
  drop(doc->atlas);
  drop(doc->colours);
  drop(doc->page_sizes);
  drop(doc->page_values);
  drop(doc->page_dpi);
  drop(doc->page_ranges);
  drop(doc->blocks);
  drop(doc->objects);
  drop(doc->outline);
  if (doc->box_groups)
    for (uint16_t i = 0; i < doc->box_group_count; ++i) drop(doc->box_groups[i].boxes);
  drop(doc->box_groups);
  // Frees the whole watermark block, since the pointer is to its 16-byte head and not to the
  // cells.
  drop(doc->wm_picture);
  drop(doc->f5_item.bytes);
  if (doc->f9_items)
    for (uint32_t i = 0; i < doc->f9_count; ++i) drop(doc->f9_items[i].bytes);
  drop(doc->f9_items);
  drop(doc->ext_page_records);
  drop(doc->ext_records);
  drop(doc->cartoon_pixels);
}
}  // namespace

int pagedoc_close(pagedoc_t* doc) {
  if (!pagedoc_valid(doc)) return 0;
  if (doc->file >= 0) pagedoc_fclose(doc->file);
  doc->file = -1;
  // The loaded page is released while the objects table still exists; free_tables drops that
  // table, and the record itself goes after both.
  pagedoc_release_page(doc);
  free_tables(doc);
  pagedoc_free(doc);
  pagedoc_pool_release();
  return 1;
}

int pagedoc_free_page(pagedoc_t* doc, pagedoc_bitmap_t* page) {
  if (!pagedoc_valid(doc) || !page) return 0;
  // The pixels go first, because their address is stored in the page block freed next.
  if (page->pixels) pagedoc_free(page->pixels);
  pagedoc_free(page);
  // The cartoon buffer goes together with the page, and its size is cleared so that it matches the
  // null pointer.
  if (doc->cartoon_pixels) pagedoc_free(doc->cartoon_pixels);
  doc->cartoon_pixels = nullptr;
  doc->cartoon_w = doc->cartoon_h = 0;
  return 1;
}

// Returns 1 with the size filled in. On an unknown page it returns 0, and on a failed reflow the
// reflow code, with both outputs untouched.
int pagedoc_get_page_size(pagedoc_t* doc, int page, int zoom, int* width, int* height) {
  if (!pagedoc_valid(doc) || page < 0 || page >= doc->page_count) return 0;
  if (doc->reflow && doc->reflow_w > 0) {
    // Every page's size is its reflowed one while the alternate view is shown.
    int w = 0, h = 0;
    const int r = pagedoc_reflow_page_size(doc, page, &w, &h);
    if (r != 1) return r;
    *width = doc->rotation == 0 ? w : h;
    *height = doc->rotation == 0 ? h : w;
    return 1;
  }
  // Stored sizes are pixels at zoom 100: a width of 612 at zoom 150 gives 918. Any rotation other
  // than 0 swaps the sides.
  long w = doc->page_sizes[2 * page], h = doc->page_sizes[2 * page + 1];
  long zw = zoom * w / 100, zh = zoom * h / 100;
  if (doc->rotation == 0) {
    *width = static_cast<int>(zw);
    *height = static_cast<int>(zh);
  } else {
    *width = static_cast<int>(zh);
    *height = static_cast<int>(zw);
  }
  return 1;
}

int pagedoc_get_info(pagedoc_t* doc, pagedoc_info_t* info) {
  if (!pagedoc_valid(doc) || !info) return 0;
  pagedoc_memcpy(info->path, doc->path, sizeof(info->path));
  info->path[255] = 0;
  info->page_count = doc->page_count;
  info->dpi = static_cast<uint16_t>(doc->version_dpi);
  info->dpi_again = static_cast<uint16_t>(doc->version_dpi);
  info->flag10 = doc->flags[10];
  info->flag3 = doc->flags[3];
  info->flag4 = doc->flags[4];
  // text_count was set to 0 for a document without an atlas, so this means text that has glyphs.
  info->has_text = doc->text_count > 0 ? 1 : 0;
  return 1;
}

// Stores the value unchecked; page sizes and painting tell only 0 from other values here.
int pagedoc_set_rotation(pagedoc_t* doc, int rotation) {
  if (!pagedoc_valid(doc)) return 0;
  doc->rotation = rotation;
  return 1;
}

int pagedoc_get_flag3(pagedoc_t* doc) { return doc ? doc->flags[3] : 0; }

int pagedoc_has_password(pagedoc_t* doc) { return pagedoc_valid(doc) && doc->password != 0 ? 1 : 0; }

int pagedoc_check_password(pagedoc_t* doc, const char* text) {
  if (!pagedoc_valid(doc)) return 0;
  // Compares sums, since the text of the password is not stored.
  return pagedoc_password_sum(text) == doc->password ? 1 : 0;
}

int pagedoc_check_password_alt(pagedoc_t* doc, const char* text) {
  if (!pagedoc_valid(doc)) return 0;
  // Without a second password any text is accepted, whereas pagedoc_check_password compares in
  // every case.
  if (!doc->has_password2) return 1;
  return pagedoc_password_sum(text) == doc->password2 ? 1 : 0;
}
