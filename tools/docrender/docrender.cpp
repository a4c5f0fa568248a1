// docrender: renders one view of a page-image document to a PNG file.
//
//   docrender DOC PAGE OUT.png [--zoom Z] [--rotation R] [--view W H] [--scroll X Y]
//             [--cartoon] [--reflow] [--steps DX DY N] [--region BYTES]
//
// Without --view the whole page is rendered. --steps renders the view, then scrolls it N
// times by (DX, DY) reusing the previous picture, and writes the last one. --region lends the
// engine more memory than the viewer's 0x570000 bytes (whole pages at large zooms). An OUT of
// "none" renders without writing a file (benchmarks).
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "docview/engine/pagedoc.hpp"
#include "tools/lib/open_input.hpp"
#include "tools/lib/out_file.hpp"

namespace {

constexpr size_t kRegion = 0x570000;

// Writes the page as a PNG file; false (with the reason printed) when it cannot.
bool write_png(const char* path, const pagedoc_bitmap_t* bm) {
  tool_output::out_file out("docrender", path);
  if (!out.open()) return false;
  FILE* f = out.get();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out.commit();  // says why, and leaves nothing behind
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, bm->width, bm->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<unsigned char> row(static_cast<size_t>(bm->width) * 3);
  for (int y = 0; y < bm->height; ++y) {
    const uint8_t* src = bm->pixels + static_cast<size_t>(y) * bm->row_bytes;
    for (int x = 0; x < bm->width; ++x) {
      unsigned p = src[2 * x] | (src[2 * x + 1] << 8);
      row[3 * x] = static_cast<unsigned char>((p >> 8) & 0xF8);
      row[3 * x + 1] = static_cast<unsigned char>((p >> 3) & 0xFC);
      row[3 * x + 2] = static_cast<unsigned char>((p << 3) & 0xF8);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.commit();
}

int usage() {
  std::fprintf(stderr,
               "usage: docrender DOC PAGE OUT.png [--zoom Z] [--rotation 0|1|2] [--view W H] [--scroll X Y]\n"
               "                 [--cartoon] [--reflow] [--steps DX DY N] [--region BYTES]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const char* path = argv[1];
  const int page = std::atoi(argv[2]);
  const char* out = argv[3];
  int zoom = 100, rotation = 0, vw = -1, vh = -1, sx = 0, sy = 0, cartoon = 0, reflow = 0;
  int step_x = 0, step_y = 0, steps = 0;
  size_t region_size = kRegion;
  for (int i = 4; i < argc; ++i) {
    auto need = [&](int n) { if (i + n >= argc) { std::exit(usage()); } };
    if (!std::strcmp(argv[i], "--zoom")) { need(1); zoom = std::atoi(argv[++i]); }
    else if (!std::strcmp(argv[i], "--rotation")) { need(1); rotation = std::atoi(argv[++i]); }
    else if (!std::strcmp(argv[i], "--view")) { need(2); vw = std::atoi(argv[++i]); vh = std::atoi(argv[++i]); }
    else if (!std::strcmp(argv[i], "--scroll")) { need(2); sx = std::atoi(argv[++i]); sy = std::atoi(argv[++i]); }
    else if (!std::strcmp(argv[i], "--cartoon")) cartoon = 1;
    else if (!std::strcmp(argv[i], "--reflow")) reflow = 1;
    else if (!std::strcmp(argv[i], "--region")) { need(1); region_size = std::strtoul(argv[++i], nullptr, 0); }
    else if (!std::strcmp(argv[i], "--steps")) {
      need(3);
      step_x = std::atoi(argv[++i]);
      step_y = std::atoi(argv[++i]);
      steps = std::atoi(argv[++i]);
    } else return usage();
  }
  if (region_size < 65536) return usage();
  if (!tool_input::usable("docrender", path)) return 1;
  std::vector<unsigned char> region(region_size);
  pagedoc_set_memory_region(region.data(), region.size());
  pagedoc_t* doc = nullptr;
  int pages = pagedoc_open(&doc, path, nullptr, nullptr, nullptr, nullptr, cartoon);
  if (pages < 0) {
    std::fprintf(stderr, "docrender: cannot open %s (%d)\n", path, pages);
    return 1;
  }
  if (page < 0 || page >= pages) {
    std::fprintf(stderr, "docrender: no page %d (the document has %d)\n", page, pages);
    pagedoc_close(doc);
    return 1;
  }
  pagedoc_set_rotation(doc, rotation);
  if (vw < 0) {
    pagedoc_get_page_size(doc, page, zoom < 6 ? 6 : zoom, &vw, &vh);
  }
  pagedoc_bitmap_t* bm = reflow ? pagedoc_render_page_alt(doc, page, 0, zoom, vw, vh, sx, sy, nullptr)
                                : pagedoc_render_page(doc, page, zoom, vw, vh, sx, sy, nullptr);
  for (int k = 0; k < steps && bm; ++k) {
    sx += step_x;
    sy += step_y;
    bm = reflow ? pagedoc_render_page_alt(doc, page, 0, zoom, vw, vh, sx, sy, bm)
                : pagedoc_render_page(doc, page, zoom, vw, vh, sx, sy, bm);
  }
  if (!bm) {
    std::fprintf(stderr, "docrender: page %d did not render\n", page);
    if (pagedoc_valid(doc)) pagedoc_close(doc);
    return 1;
  }
  bool ok = std::strcmp(out, "none") == 0 || write_png(out, bm);
  pagedoc_free_page(doc, bm);
  pagedoc_close(doc);
  return ok ? 0 : 1;
}
