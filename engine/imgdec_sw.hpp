// Pictures decoded on the main processor into the engine's picture buffer: a
// JPEG file with libjpeg, scaled by a power of two within a pixel budget, or
// any picture through the toolkit's loaders (which decode into the buffer
// while their flags are on), and a JPEG held in memory into a caller's rows.
#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>

// With use_libjpeg 0 the toolkit's loader for the file's format; otherwise
// libjpeg at 1/d (d = 1, 2, 4, 8: halved while width x height is at least the
// budget) into the JPEG loader's target buffer, the engine's picture buffer,
// as a pixbuf over it (rowstride width x 3) that never frees it. Width and
// height are the picture's own size. None when the file cannot be opened or
// decoded, no buffer is set, or the decoded rows would not fit the buffer.
GdkPixbuf* jpeg_load_file(const char* path, int use_libjpeg, int width, int height, int pixel_budget);
struct jpeg_decompress_struct;
// Installs the memory source on a decompressor: the whole data at once, then
// end-of-image markers (0xFF 0xD9) whenever the decoder asks for more; a skip
// past the end leaves the source empty.
void photo_jpeg_mem_src(jpeg_decompress_struct* cinfo, const uint8_t* data, size_t length);
// Decodes the JPEG in data at full size into rows stride bytes apart; 1, or -1
// when it cannot be decoded or its rows would pass capacity bytes.
int jpeg_load_memory(uint8_t* out, int stride, const uint8_t* data, unsigned length, size_t capacity);
