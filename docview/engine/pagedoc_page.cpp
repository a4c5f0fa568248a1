// Page loading: page blocks into objects, placements and glyph regions; glyph run lists.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "docview/engine/pagedoc.hpp"

namespace {

// Bounds-checked cursor over an unpacked page block.
struct cursor_t {
  const uint8_t* p;
  uint32_t len;
  uint32_t at;
  // Once set it stays set, and later reads return 0 or null. Parsing can therefore run through
  // several fields and test it once at the end.
  bool bad;
  bool has(uint64_t n) {
    // Since at never exceeds len, the subtraction cannot wrap, while at + n could in 32 bits.
    if (bad || n > len - at) { bad = true; return false; }
    return true;
  }
  uint8_t u8() { if (!has(1)) return 0; return p[at++]; }
  uint16_t u16() { if (!has(2)) return 0; uint16_t v = pagedoc_le16(p + at); at += 2; return v; }
  uint32_t u32() { if (!has(4)) return 0; uint32_t v = pagedoc_le32(p + at); at += 4; return v; }
  // The pointer leads into the block itself and is valid only until the block is freed.
  const uint8_t* take(uint64_t n) {
    if (!has(n)) return nullptr;
    const uint8_t* q = p + at;
    at += static_cast<uint32_t>(n);
    return q;
  }
};

// Frees what the object owns and resets it to not loaded, keeping only spare. It also copes with
// half-built objects, because missing parts are null.
void free_object(pagedoc_object_t* o) {
  if (o->type == PAGEDOC_OBJ_NOT_LOADED && !o->header && !o->colours && !o->data && !o->rows) return;
  if (o->header) pagedoc_free(o->header);
  if (o->colours) pagedoc_free(o->colours);
  if (o->rows) {
    // The row count comes from height, so the rows must go before the object is reset.
    for (int r = 0; r < o->height; ++r)
      if (o->rows[r]) pagedoc_free(o->rows[r]);
    pagedoc_free(o->rows);
  }
  if (o->data) pagedoc_free(o->data);
  uint32_t spare = o->spare;
  *o = pagedoc_object_t{};
  o->type = PAGEDOC_OBJ_NOT_LOADED;
  o->spare = spare;
}

// A length of 0 would give null, which callers read as out of memory, so they test for empty
// content first.
uint8_t* copy_bytes(const uint8_t* src, uint64_t n) {
  auto* p = static_cast<uint8_t*>(pagedoc_alloc(static_cast<long>(n)));
  if (p) pagedoc_memcpy(p, src, n);
  return p;
}

// Decodes (or, with keep false, steps over) one object entry. Returns 1, -1 out of memory,
// -3 a block that ends inside the entry.
int decode_entry(pagedoc_t* doc, cursor_t& c, pagedoc_object_t* o, bool keep) {
  uint8_t type = c.u8();
  const uint8_t* head = nullptr;
  uint64_t head_len = 0;
  const uint8_t* colours = nullptr;
  uint32_t colour_count = 0;
  if (type == PAGEDOC_OBJ_SEGMENTS) {
    uint16_t a = c.u16(), b = c.u16();
    const uint8_t* seg = c.take(10ull * a);
    colours = c.take(3ull * b);
    colour_count = b;
    // The header copy starts at the two counts, 4 bytes before the segments: a = 3 gives 34 bytes.
    head = seg ? seg - 4 : nullptr;
    head_len = 4 + 10ull * a;
  } else if (type == PAGEDOC_OBJ_PALETTE) {
    uint16_t b = c.u16();
    // Steps back over the count just read, so that the header holds those 2 bytes.
    head = c.bad ? nullptr : c.p + c.at - 2;
    head_len = 2;
    colours = c.take(3ull * b);
    colour_count = b;
  } else if (type != PAGEDOC_OBJ_JPEG) {
    // Other types carry no count, just two colours of 3 bytes.
    colours = c.take(6);
    colour_count = 2;
    type = type == PAGEDOC_OBJ_BILEVEL2 ? PAGEDOC_OBJ_BILEVEL2 : PAGEDOC_OBJ_BILEVEL;
  }
  uint16_t w = c.u16(), h = c.u16();
  // Read as signed: zero or a negative size means that no data bytes follow.
  int32_t size = static_cast<int32_t>(c.u32());
  const uint8_t* data = size > 0 ? c.take(static_cast<uint32_t>(size)) : nullptr;
  // The whole entry has been read by now, so an entry cut short leaves the object as it was.
  if (c.bad) return PAGEDOC_BAD_DOCUMENT;
  if (!keep) return 1;

  // From here on a failure may leave the object partly filled; what it holds is freed by a later
  // free_object.
  free_object(o);
  o->type = static_cast<int8_t>(type);
  o->width = w;
  o->height = h;
  o->size = size > 0 ? size : 0;
  if (head && head_len) {
    if (!(o->header = copy_bytes(head, head_len))) return PAGEDOC_NO_MEMORY;
  }
  if (colours && colour_count) {
    if (!(o->colours = copy_bytes(colours, 3ull * colour_count))) return PAGEDOC_NO_MEMORY;
  }
  o->colour_count = static_cast<uint16_t>(colour_count);
  if (data) {
    if (!(o->data = copy_bytes(data, static_cast<uint32_t>(size)))) return PAGEDOC_NO_MEMORY;
  }
  // JPEG data stays as stored, and an empty picture needs no rows.
  if (type == PAGEDOC_OBJ_JPEG || !data || w == 0 || h == 0) return 1;

  // Rows are padded to whole bytes: 9 pixels take 2 bytes.
  const uint32_t row_bytes = (w + 7u) / 8u;
  const uint64_t bitmap_len = static_cast<uint64_t>(row_bytes) * h;
  const uint8_t* bitmap = nullptr;
  uint8_t* decoded = nullptr;
  // Bitmaps below 101 bytes are stored raw, larger ones are encoded. At 32 pixels wide, 25 rows
  // make 100 bytes and are copied as they are, while 26 rows make 104 and are decoded.
  if (bitmap_len >= 101) {
    decoded = pagedoc_decode_bilevel(doc, data, static_cast<uint32_t>(size), w, h);
    // A picture the pool cannot hold is out of memory like every other allocation of
    // the load: a blank object would otherwise be drawn and the page reported as done.
    if (!decoded && pagedoc_bilevel_out_of_memory()) return PAGEDOC_NO_MEMORY;
    bitmap = decoded;
  } else if (static_cast<uint64_t>(size) >= bitmap_len) {
    bitmap = data;
  }
  if (!bitmap) return 1;  // undecodable picture: the object stays without rows and is not drawn
  // The table starts zeroed, so if a later row cannot be allocated, free_object skips the unfilled
  // slots.
  o->rows = static_cast<uint8_t**>(pagedoc_calloc(h, sizeof(uint8_t*)));
  if (!o->rows) {
    if (decoded) pagedoc_free(decoded);
    return PAGEDOC_NO_MEMORY;
  }
  for (uint32_t r = 0; r < h; ++r) {
    o->rows[r] = static_cast<uint8_t*>(pagedoc_alloc(row_bytes));
    if (!o->rows[r]) {
      if (decoded) pagedoc_free(decoded);
      return PAGEDOC_NO_MEMORY;
    }
    pagedoc_memcpy(o->rows[r], bitmap + static_cast<size_t>(r) * row_bytes, row_bytes);
  }
  if (decoded) pagedoc_free(decoded);
  return 1;
}

}  // namespace

// Reads and unpacks a page's block into a new pool block. 0, -1 or -3.
int pagedoc_read_page_block(pagedoc_t* doc, int page, uint8_t** out, uint32_t* out_len) {
  *out = nullptr;
  *out_len = 0;
  // The page number is not tested here; callers must pass one within the document.
  if (doc->file < 0 || !doc->blocks) return PAGEDOC_BAD_DOCUMENT;
  const pagedoc_block_index_t& b = doc->blocks[page];
  // An empty page is a success with a null block and length 0, so callers test the pointer before
  // freeing it.
  if (b.unpacked == 0) return 0;
  // A raw block (50 bytes or fewer) must hold its whole content: a shorter
  // one would be read past its end.
  if (b.unpacked <= 50 && b.stored < b.unpacked) return PAGEDOC_BAD_DOCUMENT;
  // The seek is expected to return the position reached, so anything but the offset counts as
  // failure.
  if (pagedoc_fseek(doc->file, b.offset, SEEK_SET) != static_cast<long>(b.offset)) return PAGEDOC_BAD_DOCUMENT;
  // The pool refuses size 0, so at least one byte is requested.
  auto* stored = static_cast<uint8_t*>(pagedoc_alloc(b.stored ? b.stored : 1));
  if (!stored) return PAGEDOC_NO_MEMORY;
  if (pagedoc_fread(stored, 1, b.stored, doc->file) != static_cast<long>(b.stored)) {
    pagedoc_free(stored);
    return PAGEDOC_BAD_DOCUMENT;
  }
  // Short blocks are not compressed: the buffer just read becomes the result, and the caller frees
  // it.
  if (b.unpacked <= 50) {
    *out = stored;
    *out_len = b.unpacked;
    return 0;
  }
  auto* unpacked = static_cast<uint8_t*>(pagedoc_alloc(b.unpacked));
  if (!unpacked) {
    pagedoc_free(stored);
    return PAGEDOC_NO_MEMORY;
  }
  // Goes in as the capacity and comes back as the bytes produced, which may be fewer than the
  // index says.
  uint32_t got = b.unpacked;
  int z = pagedoc_inflate_block(doc, unpacked, &got, stored, b.stored);
  pagedoc_free(stored);
  if (z != 0) {
    pagedoc_free(unpacked);
    // -4 is zlib's Z_MEM_ERROR, here the pool running out. Other zlib errors mean a bad document.
    return z == -4 ? PAGEDOC_NO_MEMORY : PAGEDOC_BAD_DOCUMENT;
  }
  *out = unpacked;
  *out_len = got;
  return 0;
}

// Unpacks count regions from a bit stream in which most fields are either absolute or relative to
// the region before. The regions must be decoded in order, since one wrong field shifts those
// after it. widths gives the bit lengths of the absolute x, y, glyph, colour, width and height.
void pagedoc_decode_regions(const uint8_t* bytes, uint32_t n, const uint8_t widths[6], pagedoc_region_t* out,
                            uint32_t count) {
  uint64_t bit = 0;
  const uint64_t total = static_cast<uint64_t>(n) * 8;
  auto next = [&]() -> unsigned {
    // Past the end the stream yields zero bits, so short data still fills out without reading
    // beyond bytes.
    if (bit >= total) { ++bit; return 0; }
    unsigned v = (bytes[bit >> 3] >> (7 - (bit & 7))) & 1u;
    ++bit;
    return v;
  };
  // The two readers differ only in bit order: the bits 1, 1, 0 give 6 here and 3 with w.
  auto v = [&](int k) -> unsigned {  // first bit most significant
    unsigned r = 0;
    for (int i = 0; i < k; ++i) r = (r << 1) | next();
    return r;
  };
  auto w = [&](int k) -> unsigned {  // first bit least significant
    unsigned r = 0;
    for (int i = 0; i < k; ++i) r |= next() << i;
    return r;
  };
  // The first region has a zeroed predecessor, so relative fields there count from 0.
  pagedoc_region_t prev{};
  for (uint32_t i = 0; i < count; ++i) {
    pagedoc_region_t r{};
    unsigned flags = 0;
    if (next()) flags |= PAGEDOC_REGION_FIRST;
    if (next()) flags |= PAGEDOC_REGION_LAST;
    unsigned x, y;
    if (next()) {
      // Placed after the right edge of the previous region, shifted by -5 to 26: x 100, width 12
      // and a field of 7 give 114. The mask strips the flag bits that share prev.x.
      x = (prev.x & PAGEDOC_REGION_X_MASK) + prev.width + v(5) - 5u;
      // Shifts y by -8 to 7; a result below zero wraps when cut to 16 bits.
      y = prev.y + v(4) - 8u;
    } else {
      x = w(widths[0]);
      y = w(widths[1]);
    }
    // x is masked so that a large value cannot spill into the flag bits.
    r.x = static_cast<uint16_t>(flags | (x & PAGEDOC_REGION_X_MASK));
    r.y = static_cast<uint16_t>(y);
    r.glyph = static_cast<uint16_t>(next() ? prev.glyph + 1u : w(widths[2]));
    r.colour = static_cast<uint16_t>(next() ? prev.colour : w(widths[3]));
    // The relative form changes the size by -4 to 3.
    r.width = static_cast<uint16_t>(next() ? prev.width + v(3) - 4u : w(widths[4]));
    r.height = static_cast<uint16_t>(next() ? prev.height + v(3) - 4u : w(widths[5]));
    out[i] = r;
    prev = r;
  }
}

// Turns a rectangle with inclusive corners into runs of set pixels. A row is a list of start and
// end offsets from x0, both inclusive, closed by 0xFF: the pixels 0 1 1 0 1 give 1, 2, 4, 4, 0xFF.
// The status is 1 with a list, 0 when none can be made and -1 when the pool is full. The caller
// owns the list.
uint8_t* pagedoc_build_run_list(const uint8_t* bits, int row_bytes, int pic_w, int pic_h, int x0, int y0, int x1,
                                int y1, int* status) {
  *status = 0;
  if (!bits || x1 < x0 || y1 < y0) return nullptr;
  if (x0 < 0 || y0 < 0 || x1 >= pic_w || y1 >= pic_h) return nullptr;
  if (x1 - x0 > 254) return nullptr;  // run offsets are bytes and 0xFF ends a row
  // Shared by all calls, so two must not run at once. The finished list is copied out at its exact
  // length.
  static uint8_t scratch[65536];
  size_t n = 0;
  auto px = [&](int x, int y) { return (bits[static_cast<size_t>(y) * row_bytes + x / 8] >> (7 - x % 8)) & 1; };
  for (int y = y0; y <= y1; ++y) {
    // Tested once per row, before anything is written. The worst row alternates pixels: 255 of
    // them make 128 runs, 257 bytes with the end mark, and the test reserves 3 * (127 + 2) + 1 =
    // 388.
    if (n + 3 * ((x1 - x0) / 2 + 2) + 1 > sizeof(scratch)) return nullptr;  // does not fit the scratch
    int start = -1;
    // The first pixel has no left neighbour to compare with, so a run starting there is opened
    // here.
    if (px(x0, y)) start = 0;
    for (int x = x0 + 1; x <= x1; ++x) {
      int cur = px(x, y), left = px(x - 1, y);
      if (cur == left) continue;
      if (cur) {
        start = x - x0;
      } else {
        scratch[n++] = static_cast<uint8_t>(start);
        scratch[n++] = static_cast<uint8_t>(x - x0 - 1);
        start = -1;
      }
    }
    // A run that touches the right edge sees no falling change in the loop and is closed here.
    if (start >= 0) {
      scratch[n++] = static_cast<uint8_t>(start);
      scratch[n++] = static_cast<uint8_t>(x1 - x0);
    }
    scratch[n++] = 0xFF;
  }
  auto* list = static_cast<uint8_t*>(pagedoc_alloc(static_cast<long>(n)));
  if (!list) {
    *status = -1;
    return nullptr;
  }
  pagedoc_memcpy(list, scratch, n);
  *status = 1;
  return list;
}

// Frees what belongs to the loaded page but keeps the object table itself, whose slots return to
// not loaded. Pointers are cleared as they are freed, so a second call does no harm.
int pagedoc_release_page(pagedoc_t* doc) {
  if (!doc) return 0;
  if (doc->groups) pagedoc_free(doc->groups);
  doc->groups = nullptr;
  doc->group_count = 0;
  if (doc->repeat_marks) pagedoc_free(doc->repeat_marks);
  doc->repeat_marks = nullptr;
  if (doc->placements) pagedoc_free(doc->placements);
  if (doc->regions) pagedoc_free(doc->regions);
  doc->placements = nullptr;
  doc->regions = nullptr;
  for (uint32_t i = 0; i < doc->object_count; ++i) free_object(&doc->objects[i]);
  doc->placement_count = 0;
  doc->region_count = 0;
  doc->loaded_page = -1;
  return 1;
}

// Reads the page's own objects, then its placements, then its glyph regions, and last fetches
// objects that placements borrow from earlier pages. Returns 1, 0 for bad arguments, or a negative
// error. The lists of the previous page must be released first, because their pointers are
// overwritten; pagedoc_select_page does so.
int pagedoc_load_page(pagedoc_t* doc, int page) {
  if (!doc || doc->file < 0) return 0;
  if (page < 0 || page >= doc->page_count) return 0;
  doc->loaded_page = page;
  uint8_t* block;
  uint32_t len;
  int rc = pagedoc_read_page_block(doc, page, &block, &len);
  if (rc) return rc;
  cursor_t c{block, len, 0, false};
  // Both ends are inclusive; a negative first means the page has no objects of its own.
  const int32_t first = doc->page_ranges[2 * page], last = doc->page_ranges[2 * page + 1];
  int result = 1;
  int* visit = nullptr;
  int visits = 0;
  if (first >= 0) {
    for (int32_t i = first; i <= last && result == 1; ++i) result = decode_entry(doc, c, &doc->objects[i], true);
  }
  if (result == 1) {
    // An empty block reads as 0 here and for the region count, so a page with neither content nor
    // objects loads successfully.
    uint16_t p = c.u16();
    if (p > 0 && !c.bad) {
      doc->placements = static_cast<pagedoc_placement_t*>(pagedoc_calloc(p, sizeof(pagedoc_placement_t)));
      // A placement names two objects and can add at most two owners, so p * 2 slots are enough.
      visit = static_cast<int*>(pagedoc_calloc(p * 2 + 1, sizeof(int)));
      if (!doc->placements || !visit) result = PAGEDOC_NO_MEMORY;
    }
    uint16_t kept = 0;
    for (uint16_t k = 0; k < p && result == 1; ++k) {
      pagedoc_placement_t pl{};
      // From version 22 on, object numbers take 32 bits instead of 16.
      pl.first = doc->version >= 22 ? c.u32() : c.u16();
      pl.second = doc->version >= 22 ? c.u32() : c.u16();
      pl.x0 = c.u16();
      pl.y0 = c.u16();
      // The second position is stored only when two different objects are named; otherwise it
      // repeats the first.
      if (pl.first != pl.second) {
        pl.x1 = c.u16();
        pl.y1 = c.u16();
      } else {
        pl.x1 = pl.x0;
        pl.y1 = pl.y0;
      }
      if (c.bad) {
        result = PAGEDOC_BAD_DOCUMENT;
        break;
      }
      // A placement naming an object the document does not have is dropped.
      if (pl.first >= doc->object_count || pl.second >= doc->object_count) continue;
      doc->placements[kept++] = pl;
      for (uint32_t idx : {pl.first, pl.second}) {
        if (first >= 0 && static_cast<int64_t>(idx) >= first && static_cast<int64_t>(idx) <= last) continue;
        int owner = 0;
        // Looks for the first earlier page whose range holds the object.
        for (int q = 0; q < page; ++q) {
          int32_t f = doc->page_ranges[2 * q], l = doc->page_ranges[2 * q + 1];
          if (f >= 0 && static_cast<int64_t>(idx) >= f && static_cast<int64_t>(idx) <= l) {
            owner = q;
            break;
          }
        }
        // On page 0 there is no earlier page, owner stays 0, and the page does not borrow from
        // itself.
        if (owner == page) continue;
        bool seen = false;
        // An owner is noted once, so its block is read and unpacked a single time however many of
        // its objects are used.
        for (int v = 0; v < visits; ++v) seen |= visit[v] == owner;
        if (!seen) visit[visits++] = owner;
      }
    }
    doc->placement_count = kept;
  }
  if (result == 1) {
    uint16_t r = c.u16();
    if (r > 0 && !c.bad) {
      uint32_t n = c.u32();
      const uint8_t* bytes = c.take(n);
      if (c.bad) {
        result = PAGEDOC_BAD_DOCUMENT;
      } else {
        doc->regions = static_cast<pagedoc_region_t*>(pagedoc_calloc(r, sizeof(pagedoc_region_t)));
        if (!doc->regions) result = PAGEDOC_NO_MEMORY;
        else {
          pagedoc_decode_regions(bytes, n, doc->field_widths, doc->regions, r);
          doc->region_count = r;
        }
      }
    }
  }
  // The region bits point into this block, so it is freed only after they are decoded, and before
  // the variable is reused for the owners' blocks.
  if (block) pagedoc_free(block);
  // Objects borrowed from earlier pages.
  for (int v = 0; v < visits && result == 1; ++v) {
    int owner = visit[v];
    rc = pagedoc_read_page_block(doc, owner, &block, &len);
    if (rc) { result = rc; break; }
    cursor_t oc{block, len, 0, false};
    int32_t f = doc->page_ranges[2 * owner], l = doc->page_ranges[2 * owner + 1];
    // Entries vary in length, so the ones before a wanted object must be stepped over in order.
    for (int32_t i = f; f >= 0 && i <= l; ++i) {
      bool named = false;
      for (uint16_t k = 0; k < doc->placement_count && !named; ++k)
        named = doc->placements[k].first == static_cast<uint32_t>(i) || doc->placements[k].second == static_cast<uint32_t>(i);
      // Cleared before decoding, so an entry that turns out cut short leaves the object empty
      // rather than holding earlier content.
      if (named) free_object(&doc->objects[i]);
      int er = decode_entry(doc, oc, &doc->objects[i], named);
      if (er == PAGEDOC_NO_MEMORY) { result = er; break; }
      // A damaged entry ends the reading of this owner but does not fail the page; the objects not
      // reached stay unloaded.
      if (er != 1) break;
    }
    if (block) pagedoc_free(block);
  }
  if (visit) pagedoc_free(visit);
  return result;
}

// Returns 1 at once if the page is already loaded. Otherwise the old page is released before the
// new one is read, so its pool room can be used again.
int pagedoc_select_page(pagedoc_t* doc, int page) {
  if (!doc) return 0;
  if (page == doc->loaded_page && page >= 0) return 1;
  pagedoc_release_page(doc);
  int r = pagedoc_load_page(doc, page);
  if (r == 0) {
    pagedoc_release_page(doc);
    return 0;
  }
  // After an error, what was built so far stays allocated until the next pagedoc_release_page,
  // which the next selection runs first.
  if (r > 0) return 1;
  // A page that failed to load is not the loaded page: asking for it again
  // loads it again rather than answering 1 over half-built lists.
  doc->loaded_page = -1;
  return r;
}
