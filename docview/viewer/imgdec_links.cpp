// Weak fallbacks for the picture decoder's services that the document viewer
// uses: until the picture viewer's decoder brings its own, the work area the
// engine borrows is a region of the simulated coprocessor's memory kept here.
#include <cstdint>
#include <new>

#include "docview/viewer/docview.hpp"

#define IMGDEC_FALLBACK __attribute__((weak))

IMGDEC_FALLBACK void* imgdec_work_buffer() {
  static void* region = ::operator new(DOCVIEW_REGION_SIZE, std::align_val_t{16});
  return region;
}
IMGDEC_FALLBACK void imgosd_icon_small(int) {}
IMGDEC_FALLBACK void imgdec_stop() {}
