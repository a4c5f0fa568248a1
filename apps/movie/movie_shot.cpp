// The movie screenshot's path and the colour conversion of the frame record
// (planar YUV 4:2:2) to the bottom-up BGR rows of a BMP file.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "apps/movie/movie.hpp"
#include "core/debug_ini.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/sysdev.hpp"
#include "engine/engine_types.hpp"

namespace {

uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

int movie_screenshot_path(const char* name, char* out, size_t size) {
  int n = std::snprintf(out, size, "/mnt/hdd%s", name ? name : "");
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) out[0] = 0;
    return -400;  // "Screenshot failed": the path does not fit
  }
  return 1;
}

void movie_yuv422_to_bgr(const uint8_t* yuv, int width, int height, uint8_t* bgr) {
  const uint8_t* yp = yuv;
  const uint8_t* up = yuv + static_cast<size_t>(width) * height;
  const uint8_t* vp = up + static_cast<size_t>(width / 2) * height;
  for (int row = 0; row < height; ++row) {
    // bottom row first
    uint8_t* out = bgr + static_cast<size_t>(height - 1 - row) * width * 3;
    for (int col = 0; col < width; ++col) {
      size_t c = (static_cast<size_t>(row) * width + col) / 2;
      int y = yp[static_cast<size_t>(row) * width + col], u = up[c] - 128, v = vp[c] - 128;
      int l = 76309 * y - 1220944;
      out[3 * col + 0] = clamp8((l + 132201 * u + 32768) >> 16);
      out[3 * col + 1] = clamp8((l - 25675 * u - 53279 * v + 32768) >> 16);
      out[3 * col + 2] = clamp8((l + 104597 * v + 32768) >> 16);
    }
  }
}
