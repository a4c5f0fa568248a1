// Page-image document engine: open, page loading, rendering, text layer, reflow.
//
// Results: a count or 1 for success, 0 for an invalid handle, -1 out of memory,
// -2 cancelled, -3 not a valid document. The engine takes every byte it uses from
// its pool (pagedoc_mem.hpp), which lives inside the memory region the caller lends.
#pragma once
#include <cstddef>
#include <cstdint>

#include "docview/engine/pagedoc_mem.hpp"

enum : int {
  PAGEDOC_OK = 1,
  PAGEDOC_INVALID = 0,
  PAGEDOC_NO_MEMORY = -1,
  PAGEDOC_CANCELLED = -2,
  PAGEDOC_BAD_DOCUMENT = -3,
};

// Object types of a page block.
enum : int8_t {
  PAGEDOC_OBJ_NOT_LOADED = -10,
  PAGEDOC_OBJ_BILEVEL = 0,
  PAGEDOC_OBJ_JPEG = 1,
  PAGEDOC_OBJ_BILEVEL2 = 2,
  PAGEDOC_OBJ_SEGMENTS = 3,
  PAGEDOC_OBJ_PALETTE = 4,
};

// Region x word: bits 0-13 the coordinate, bit 15 first of a group, bit 14 last.
constexpr uint16_t PAGEDOC_REGION_FIRST = 0x8000;
constexpr uint16_t PAGEDOC_REGION_LAST = 0x4000;
constexpr uint16_t PAGEDOC_REGION_X_MASK = 0x3FFF;
constexpr uint16_t PAGEDOC_NO_COLOUR = 0xFFFF;

// The file's 25-byte header: bytes 5 and 7 hold the version's two digits.
struct pvx_header_t {
  uint8_t bytes[25];
};
static_assert(sizeof(pvx_header_t) == 25);

// A stored block's head: u32 unpacked size U, u32 stored size S; S bytes of
// data follow (the content itself when U <= 50, else a zlib stream).
struct pvx_block_t {
  uint32_t unpacked;
  uint32_t stored;
};
static_assert(sizeof(pvx_block_t) == 8);

// Outline entry of the front matter: six u16 values and 100 bytes of text.
struct pvx_outline_entry_t {
  uint16_t values[6];
  uint8_t text[100];
};
static_assert(sizeof(pvx_outline_entry_t) == 112);

struct pagedoc_object_t {
  int8_t type;               // PAGEDOC_OBJ_*
  uint8_t* header;           // type 3: u16 a, u16 b, a segments; type 4: u16 b; else null
  uint8_t* colours;          // 3-byte entries
  uint16_t colour_count;     // entries in colours (2 for the two-colour types)
  uint16_t width;
  uint16_t height;
  int32_t size;              // stored data bytes
  uint8_t* data;             // stored data or null
  uint8_t** rows;            // height rows of (width + 7) / 8 bytes, or null
  uint32_t spare;
};

struct pagedoc_placement_t {
  uint32_t first;
  uint32_t second;
  uint16_t x0, y0, x1, y1;
};

struct pagedoc_region_t {
  uint16_t x;       // PAGEDOC_REGION_* bits and the coordinate
  uint16_t y;
  uint16_t glyph;
  uint16_t colour;  // PAGEDOC_NO_COLOUR: not drawn
  uint16_t width;
  uint16_t height;
};
static_assert(sizeof(pagedoc_region_t) == 12);

// Text group of the text layer and the reflow view.
struct pagedoc_group_t {
  uint16_t first, last;
  int16_t x0, y0, x1, y1;
};
static_assert(sizeof(pagedoc_group_t) == 12);

struct pagedoc_bitmap_t {
  uint8_t kind;        // 0 page view, 1 reflow view
  uint8_t rotation;
  int width;
  int height;
  int full_width;
  int full_height;
  uint8_t depth;       // 16
  uint8_t reserved;
  uint16_t row_bytes;
  uint32_t size;
  uint8_t* pixels;     // RGB565, low byte first
};

struct pagedoc_mask_t {
  uint8_t* src_bits;
  uint8_t** src_rows;
  uint8_t* dst_bits;
  uint8_t** dst_rows;
  int src_row_bytes;
  int dst_row_bytes;
  int src_width;
  int src_height;
  int dst_width;
  int dst_height;
};

struct pagedoc_info_t {
  char path[256];
  uint16_t page_count;
  uint16_t unchanged;
  uint16_t dpi;
  uint16_t dpi_again;
  uint16_t flag10;
  uint16_t flag3;
  uint16_t flag4;
  uint8_t has_text;
};

struct pagedoc_box_group_t {
  uint16_t key;
  uint16_t count;
  uint16_t* boxes;  // count x (x0, y0, x1, y1)
};

struct pagedoc_kept_t {
  uint32_t offset;  // position in the front matter
  uint32_t length;
  uint8_t* bytes;
};

struct pagedoc_block_index_t {
  uint32_t unpacked;
  uint32_t stored;
  uint32_t offset;
};

typedef void (*pagedoc_progress_fn)(int);
typedef int (*pagedoc_cancel_fn)();

struct pagedoc_t {
  // callbacks
  pagedoc_progress_fn progress;
  pagedoc_cancel_fn cancel;
  int cartoon;
  // file
  int file;
  char path[256];
  int version;
  int version_dpi;
  // text
  uint16_t* text;
  uint32_t text_count;
  uint16_t* glyph_boxes;      // text_count x 4
  uint8_t** glyph_runs;       // text_count run lists (null entries allowed)
  uint8_t* atlas;             // low memory: decoded atlas
  uint16_t atlas_width;
  uint16_t atlas_height;
  uint8_t field_widths[6];
  // colours
  uint8_t* colours;
  uint16_t colour_count;
  // pages
  uint16_t page_count;
  uint16_t* page_sizes;       // page_count x (w, h)
  uint16_t default_page_value;
  uint8_t* page_values;
  uint16_t* page_dpi;
  int32_t* page_ranges;       // page_count x (first, last)
  pagedoc_block_index_t* blocks;
  // objects
  uint32_t object_count;
  pagedoc_object_t* objects;
  // optional items
  pvx_outline_entry_t* outline;
  uint32_t outline_count;
  pagedoc_box_group_t* box_groups;
  uint16_t box_group_count;
  uint32_t wm_scale, wm_position, wm_width, wm_height;
  uint8_t* wm_picture;
  pagedoc_kept_t f5_item;
  pagedoc_kept_t* f9_items;
  uint32_t f9_count;
  uint8_t* ext_page_records;  // e0 records, kept as read
  uint32_t ext_page_records_len;
  uint8_t* ext_records;       // e1 records, kept as read
  uint32_t ext_records_len;
  // flags
  uint8_t flags[15];
  uint8_t ext[100];
  uint32_t password;
  uint32_t password2;
  int has_password2;
  int rotation;
  int low_memory;
  // loaded page
  int loaded_page;
  uint16_t placement_count;
  uint16_t region_count;
  pagedoc_placement_t* placements;
  pagedoc_region_t* regions;
  // render state
  int zoom;
  int page_w, page_h;         // unrotated page size at the zoom
  int view_x0, view_y0, view_x1, view_y1;
  int draw_x0, draw_y0, draw_x1, draw_y1;
  int view_w, view_h;
  int stride;                 // bytes per row of the pixel target
  int reflow;
  uint8_t* target;
  int cartoon_w, cartoon_h;
  uint8_t* cartoon_pixels;
  pagedoc_group_t* groups;
  int group_count;
  uint8_t* repeat_marks;
  int reflow_zoom;
  int reflow_page;
  int reflow_w, reflow_h;
  uint8_t* reflow_pixels_out;  // pixels handed from the reflow painter to its entry
};

// ---- open and close (document interface)
int pagedoc_open(pagedoc_t** handle, const char* path, pagedoc_progress_fn progress,
                 pagedoc_cancel_fn cancel, const char* unused1, const char* unused2, int cartoon);
int pagedoc_close(pagedoc_t* doc);
int pagedoc_free_page(pagedoc_t* doc, pagedoc_bitmap_t* page);
int pagedoc_get_page_size(pagedoc_t* doc, int page, int zoom, int* width, int* height);
int pagedoc_get_info(pagedoc_t* doc, pagedoc_info_t* info);
int pagedoc_set_rotation(pagedoc_t* doc, int rotation);
int pagedoc_get_flag3(pagedoc_t* doc);
int pagedoc_has_password(pagedoc_t* doc);
int pagedoc_check_password(pagedoc_t* doc, const char* text);
int pagedoc_check_password_alt(pagedoc_t* doc, const char* text);
// The 32-bit weighted sum the password checks compare with the stored value.
uint32_t pagedoc_password_sum(const char* text);
// 1 when doc is a live block of the pool.
int pagedoc_valid(const pagedoc_t* doc);

// ---- page loading
int pagedoc_select_page(pagedoc_t* doc, int page);
int pagedoc_load_page(pagedoc_t* doc, int page);
int pagedoc_release_page(pagedoc_t* doc);
// Decodes a region bit stream of n bytes into count regions.
void pagedoc_decode_regions(const uint8_t* bytes, uint32_t n, const uint8_t widths[6],
                            pagedoc_region_t* out, uint32_t count);
// Run list of a glyph box in a 1-bit picture (rows of row_bytes); null when the box is
// empty, outside the picture, wider than a run list holds, or memory is short (*status -1).
uint8_t* pagedoc_build_run_list(const uint8_t* bits, int row_bytes, int pic_w, int pic_h,
                                int x0, int y0, int x1, int y1, int* status);

// ---- page images
uint8_t* pagedoc_decode_bilevel(pagedoc_t* doc, const uint8_t* data, uint32_t length,
                                uint32_t want_width, uint32_t want_height);
// 1 when the JBIG header describes one plane of exactly the wanted size (any sane size for 0).
bool pagedoc_bilevel_header_ok(const uint8_t* data, uint32_t length, uint32_t want_width, uint32_t want_height);
// The most pool memory (bytes of the region) JBIG-KIT takes while it decodes the image whose
// 20-byte header is bih; pagedoc_decode_bilevel refuses an image the pool cannot hold.
uint64_t pagedoc_bilevel_memory_need(const uint8_t* bih);
// True when the last pagedoc_decode_bilevel of this thread gave null because the pool
// could not hold the picture (not because the picture is damaged).
bool pagedoc_bilevel_out_of_memory();
// Blocks JBIG-KIT had to take from the system heap during the engine's decodes (the pool
// ran dry after all); stays 0 while the memory need holds.
int pagedoc_jbig_heap_blocks();
typedef int (*pagedoc_plot_fn)(pagedoc_t* doc, uint8_t* pixels, int red, int green, int blue,
                               int x, int y, int dx, int dy);
int pagedoc_decode_jpeg_scaled(pagedoc_t* doc, const uint8_t* data, uint32_t size, int tw, int th,
                               int x0, int y0, int x1, int y1, int pass_x, int pass_y, uint8_t* pixels,
                               pagedoc_plot_fn plot);
// Whole JPEG as rows of width x 3 bytes in blue, green, red order (pool block), or null.
uint8_t* pagedoc_decode_jpeg_rgb(const uint8_t* data, uint32_t size, int* width, int* height,
                                 int* row_bytes);
uint8_t* pagedoc_decode_jpeg_crop(const uint8_t* data, uint32_t size, int* width, int* height,
                                  int* row_bytes, int x0, int y0, int x1, int y1);
// A window (x0..y1 in source pixels, clamped) scaled to ow x oh on a background of 255; source
// pixels that land on one output pixel are averaged pairwise. *count gets the bytes written.
uint8_t* pagedoc_decode_jpeg_window(const uint8_t* data, uint32_t size, int x0, int y0, int x1, int y1, int ow,
                                    int oh, uint32_t* count);
// The window x0..y1 (target pixels, clamped) of the picture scaled to tw x th by the renderer's maps.
uint8_t* pagedoc_decode_jpeg_window_crop(const uint8_t* data, uint32_t size, int tw, int th, int x0, int y0, int x1,
                                         int y1, int* out_w, int* out_h);
uint8_t* pagedoc_rgb565_to_bgr(const uint8_t* data, uint32_t size, int* width, int* height,
                               int* row_bytes);
uint8_t* pagedoc_rgb565_crop_to_bgr(const uint8_t* data, uint32_t size, int* width, int* height,
                                    int* row_bytes, int x0, int y0, int x1, int y1);

// ---- rendering pipeline
pagedoc_bitmap_t* pagedoc_render_page(pagedoc_t* doc, int page, int zoom, int view_w, int view_h,
                                      int scroll_x, int scroll_y, pagedoc_bitmap_t* previous);
pagedoc_bitmap_t* pagedoc_render_view(pagedoc_t* doc, int page, int zoom, int view_w, int view_h,
                                      int scroll_x, int scroll_y, pagedoc_bitmap_t* previous);
int pagedoc_page_region_count(pagedoc_t* doc, int page);
void pagedoc_rotate_box(int W, int H, int* x0, int* y0, int* x1, int* y1, int rotation);
int pagedoc_box_visible(const pagedoc_t* doc, int x0, int y0, int x1, int y1);
int pagedoc_clip_box(const pagedoc_t* doc, int* x0, int* y0, int* x1, int* y1);
int pagedoc_shift_bitmap(int dx, int dy, pagedoc_bitmap_t* picture);
pagedoc_bitmap_t* pagedoc_crop_bitmap(const pagedoc_bitmap_t* whole, pagedoc_bitmap_t* target, int x,
                                      int y, int w, int h, int rotation, int reuse);
// Writes one page pixel (zoomed page coordinates) when it falls in the draw box.
void pagedoc_put_pixel(pagedoc_t* doc, uint8_t* pixels, int px, int py, uint16_t value);
// Reads one page pixel; false when it is outside the draw box.
bool pagedoc_get_pixel(const pagedoc_t* doc, const uint8_t* pixels, int px, int py, uint16_t* value);
inline uint16_t pagedoc_rgb565(int r, int g, int b) {
  return static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | ((b & 0xFF) >> 3));
}
// Error and cancel ending of a render: report, close the file, release the pool.
void pagedoc_fail(pagedoc_t* doc, int code);

// ---- composition
int pagedoc_compose_page(pagedoc_t* doc, int reserved, uint8_t* pixels, int watermark_mode);
int pagedoc_draw_mask(pagedoc_t* doc, int reserved, uint8_t* pixels, uint8_t** rows, int width,
                      int height, int x, int y, const uint8_t* palette);
int pagedoc_fill_box(pagedoc_t* doc, uint8_t* pixels, int x0, int y0, int x1, int y1, int blue,
                     int green, int red);
int pagedoc_plot_darken(pagedoc_t* doc, uint8_t* pixels, int red, int green, int blue, int x, int y,
                        int dx, int dy);
int pagedoc_bilevel_uniform(const pagedoc_object_t* obj);
uint8_t** pagedoc_scale_bilevel(const pagedoc_object_t* obj, int tw, int th, int c0, int r0, int c1,
                                int r1, int* out_w, int* out_h);
int pagedoc_scale_mask_runs(pagedoc_mask_t* mask, int start_threshold, int end_threshold, int unused);
int pagedoc_scale_runs_vertical(uint8_t** target, uint8_t** source, int columns, int th, int sh,
                                int step, int start_threshold, int end_threshold);
int pagedoc_release_mask(pagedoc_mask_t mask);
// Frees a row table made by pagedoc_scale_bilevel.
void pagedoc_free_rows(uint8_t** rows);
// Object scale: ((z x v x 72) / 100) / dpi.
int pagedoc_scale(int zoom, int v, int dpi);
int pagedoc_page_dpi(const pagedoc_t* doc, int page);

// ---- anti-aliased text layer
int pagedoc_draw_text_layer(pagedoc_t* doc, uint8_t* pixels, int reflow, int mode);
int pagedoc_draw_coverage(pagedoc_t* doc, const uint8_t* ramp, uint8_t* pixels, uint8_t** rows,
                          int mask_w, int mask_h, int x, int y, int factor, int reflow);
uint8_t* pagedoc_glyph_runs(pagedoc_t* doc, int glyph, int* status);
int pagedoc_scale_run_list(const uint8_t* runs, pagedoc_mask_t* mask, int start_threshold,
                           int end_threshold);
int pagedoc_suppress_overlaps(pagedoc_t* doc);
// Fills 27 ramp bytes (9 blue, 9 green, 9 red) from a text colour and a background average
// (avg < 0: nothing counted).
void pagedoc_make_ramp(uint8_t* ramp, int text_r, int text_g, int text_b, int avg_r, int avg_g,
                       int avg_b, bool counted);

// ---- reflow view
pagedoc_bitmap_t* pagedoc_render_page_alt(pagedoc_t* doc, int page, int reserved, int zoom, int view_w,
                                          int view_h, int scroll_x, int scroll_y,
                                          pagedoc_bitmap_t* previous);
int pagedoc_render_reflow(pagedoc_t* doc, int view_w, int view_h, int* row_bytes, int scroll);
// Size of a page laid out by the reflow view (line length across): the reflowed page's
// own, or another page's, which loads it. 1, or the page load's result when not 1.
int pagedoc_reflow_page_size(pagedoc_t* doc, int page, int* width, int* height);
int pagedoc_scroll_reflow(pagedoc_t* doc, int x, int y, pagedoc_bitmap_t* previous);
int pagedoc_build_groups(pagedoc_t* doc, pagedoc_group_t** out);
int pagedoc_mark_repeats(pagedoc_t* doc, uint8_t* marks);
int pagedoc_order_groups(pagedoc_t* doc, pagedoc_group_t* groups, int count);
int pagedoc_max_glyph_height(pagedoc_t* doc);
int pagedoc_line_height(pagedoc_t* doc, int hmax);
void pagedoc_glyph_out_size(pagedoc_t* doc, int hmax, int zoom, int glyph, int* width, int* height);
int pagedoc_glyph_mask(pagedoc_t* doc, int glyph, int width, int height, uint8_t** rows);
int pagedoc_reflow_measure(pagedoc_t* doc, int hmax, int lh, const uint8_t* marks,
                           const pagedoc_group_t* groups, int count, int* width, int* height);
int pagedoc_char_class(uint16_t code);
// One glyph placed by the reflow flow (for tests and the reflow painter).
struct pagedoc_flow_glyph_t {
  int region;
  int x, top, w, h;
};
// Runs the reflow flow over the loaded page; calls visit for every placed glyph.
// Returns the height of the reflowed page.
int pagedoc_reflow_flow(pagedoc_t* doc, int line_length, int zoom,
                        void (*visit)(void* ctx, const pagedoc_flow_glyph_t& glyph), void* ctx);
