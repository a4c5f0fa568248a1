// Reflow view: the page's glyphs laid out again in reading order in lines of the view's width.
#include <cstring>

#include "docview/engine/pagedoc.hpp"

pagedoc_bitmap_t* pagedoc_render_page_alt(pagedoc_t*, int, int, int, int, int, int, int, pagedoc_bitmap_t*) {
  return nullptr;
}
