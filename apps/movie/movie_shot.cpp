// The BMP screenshot of the video picture: the current frame from the
// system-control device (planar YUV 4:2:2) turned into a 24-bit bottom-up BMP.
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

constexpr size_t kFrameRecord = 4 + 640 * 576 * 2;
constexpr int kTypeYuv = 231;

uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool write_all(int fd, const void* data, size_t n) {
  return hdd_write(fd, data, n) == static_cast<ssize_t>(n);
}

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

// Part of the recording path; a build with the encoders brings its own.
__attribute__((weak)) int engine_screenshot() {
  const char* path = engine_shared.shot_path;
  int fd = hdd_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC, 0644);
  if (fd < 0) return -10;
  std::vector<uint8_t> record(kFrameRecord);
  int w = 0, h = 0;
  int result = sysdev_read_u16_pair(&w, &h, record.data());
  if (result >= 0 && (w <= 0 || h <= 0 || static_cast<size_t>(w) * h * 2 > kFrameRecord - 4)) result = -20;
  if (result < 0) {
    hdd_close(fd);
    return result;
  }
  if (debug_yuv_screenshot()) {
    std::string yuv = std::string(path) + ".yuv";
    int yf = hdd_open(yuv.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_SYNC, 0644);
    if (yf >= 0) {
      bool ok = write_all(yf, record.data(), record.size());
      hdd_close(yf);
      if (ok) filedb_add_path(yuv.c_str(), kTypeYuv);
    }
  }
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
  movie_yuv422_to_bgr(record.data() + 4, w, h, bgr.data());
  uint8_t file_header[14] = {'B', 'M'};
  put32(file_header + 10, 54);
  uint8_t info[40] = {};
  put32(info, 40);
  put32(info + 4, static_cast<uint32_t>(w));
  put32(info + 8, static_cast<uint32_t>(h));
  put16(info + 12, 1);
  put16(info + 14, 24);
  put32(info + 24, 3779);
  put32(info + 28, 3779);
  if (!write_all(fd, file_header, sizeof file_header)) result = -20;
  else if (!write_all(fd, info, sizeof info)) result = -30;
  else if (!write_all(fd, bgr.data(), bgr.size())) result = -40;
  hdd_close(fd);
  return result;
}
