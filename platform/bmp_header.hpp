// A BMP file's headers checked before a picture loader sees them. The
// toolkit's BMP loader reserves what the headers claim (the offset of the
// pixels, the info header's own length) before it looks at the picture's
// size, so a few bytes claiming gigabytes would cost gigabytes.
#pragma once
#include <cstddef>
#include <cstdint>

// True when the data holds at least the file header and the start of the info
// header, the offset of the pixels and the end of the info header lie within
// the data, and the picture (width x height, either as the 12-byte core header
// or the longer info headers give it) is not empty and has at most max_pixels
// pixels.
bool plat_bmp_header_fits(const uint8_t* data, size_t length, uint64_t max_pixels);
