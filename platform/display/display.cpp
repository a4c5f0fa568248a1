#include "platform/display/display.hpp"

#include "platform/display/device_screen.hpp"
#include "platform/coproc.hpp"
#include "platform/sysdev_sim.hpp"

#include <png.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {
// Both layers are allocated once, so their addresses never change.
alignas(64) uint16_t g_fb[PLAT_FB_BYTES / 2];
alignas(64) uint16_t g_video[PLAT_FB_BYTES / 2];
std::atomic<int> g_w{480}, g_h{272};
constexpr int kOutputPanel = 13;  // the display output of request 3 that is the panel
std::atomic<uint32_t> g_generation{0};
std::mutex g_fb_lock;

inline uint16_t to565(uint8_t r, uint8_t g, uint8_t b) {
  return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}
inline void from565(uint16_t v, uint8_t* out) {
  unsigned r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
  out[0] = uint8_t(r << 3 | r >> 2);
  out[1] = uint8_t(g << 2 | g >> 4);
  out[2] = uint8_t(b << 3 | b >> 2);
}
}  // namespace

uint16_t* plat_fb_pixels() { return g_fb; }
int plat_fb_width() { return g_w.load(); }
int plat_fb_height() { return g_h.load(); }
int plat_fb_stride() { return g_w.load(); }

int plat_fb_set_mode(int width, int height) {
  bool ok = (width == 480 && height == 272) || (width == 640 && height == 480) || (width == 640 && height == 576);
  if (!ok) return -1;
  if (g_w.load() != width || g_h.load() != height) {
    // The video layer is laid out in the rows of the panel's mode: a picture
    // left from the other size, read in this size's rows, shows as coloured
    // stripes wherever the next pictures do not cover it (the bands beside a
    // film after the AV cable is pulled). A new mode starts it empty.
    auto layer_lock = coproc_output_lock();
    std::memset(g_video, 0, sizeof g_video);
  }
  g_w = width;
  g_h = height;
  plat_fb_touch();
  return 1;
}

namespace {
constexpr int kFbHandle = 0x4642;
std::atomic<int> g_fb_open{0};
std::atomic<unsigned long> g_fail_request{0};

bool failing(unsigned long request) {
  unsigned long want = request;
  return g_fail_request.compare_exchange_strong(want, 0);
}
}  // namespace

int plat_fb_open() {
  g_fb_open.fetch_add(1);
  return kFbHandle;
}

int plat_fb_ioctl(int fd, unsigned long request, void* arg) {
  if (fd != kFbHandle || !arg || failing(request)) return -1;
  switch (request) {
    case PLAT_FBIOGET_VSCREENINFO: {
      auto* v = static_cast<plat_fb_var_screeninfo*>(arg);
      v->xres = v->xres_virtual = uint32_t(g_w.load());
      v->yres = v->yres_virtual = uint32_t(g_h.load());
      v->bits_per_pixel = 16;
      return 0;
    }
    case PLAT_FBIOPUT_VSCREENINFO: {
      const auto* v = static_cast<const plat_fb_var_screeninfo*>(arg);
      if (v->xres != v->xres_virtual || v->yres != v->yres_virtual) return -1;
      return plat_fb_set_mode(int(v->xres), int(v->yres)) < 0 ? -1 : 0;
    }
    case PLAT_FBIOGET_FSCREENINFO: {
      auto* f = static_cast<plat_fb_fix_screeninfo*>(arg);
      f->smem_len = uint32_t(PLAT_FB_BYTES);
      f->line_length = uint32_t(g_w.load()) * 2;
      return 0;
    }
    default: return -1;
  }
}

void* plat_fb_map(int fd, size_t length) {
  if (fd != kFbHandle || length > PLAT_FB_BYTES) return nullptr;
  return g_fb;
}

int plat_fb_unmap(void* pixels, size_t length) { return pixels == g_fb && length <= PLAT_FB_BYTES ? 0 : -1; }

int plat_fb_close(int fd) {
  if (fd != kFbHandle) return -1;
  g_fb_open.fetch_sub(1);
  return 0;
}

void plat_fb_fail_next(unsigned long request) { g_fail_request = request; }

namespace {
sigset_t alarm_only() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  return set;
}
}  // namespace

// Blocked first and unblocked last: a SIGALRM whose handler takes the lock
// never lands in this thread while it takes, holds or gives back the mutex.
plat_fb_guard::plat_fb_guard() {
  const sigset_t alarm = alarm_only();
  pthread_sigmask(SIG_BLOCK, &alarm, &saved_mask_);
  g_fb_lock.lock();
}

plat_fb_guard::~plat_fb_guard() {
  g_fb_lock.unlock();
  pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

plat_fb_guard plat_fb_lock() { return plat_fb_guard(); }

void plat_fb_touch() { g_generation.fetch_add(1, std::memory_order_relaxed); }
uint32_t plat_fb_generation() { return g_generation.load(std::memory_order_relaxed); }

void plat_fb_mirror(int dst_x, int dst_y, const uint8_t* pixels, int rowstride, int channels, int x, int y, int w,
                    int h) {
  if (!pixels || (channels != 3 && channels != 4)) return;
  const int fw = g_w.load(), fh = g_h.load();
  auto lock = plat_fb_lock();
  for (int row = 0; row < h; ++row) {
    int fy = dst_y + y + row;
    if (fy < 0 || fy >= fh) continue;
    const uint8_t* s = pixels + size_t(y + row) * size_t(rowstride) + size_t(x) * size_t(channels);
    uint16_t* d = g_fb + size_t(fy) * size_t(fw);
    for (int col = 0; col < w; ++col, s += channels) {
      int fx = dst_x + x + col;
      if (fx < 0 || fx >= fw) continue;
      d[fx] = to565(s[0], s[1], s[2]);
    }
  }
  plat_fb_touch();
}

uint16_t* plat_video_layer() { return g_video; }
void plat_video_clear() {
  std::memset(g_video, 0, sizeof g_video);
  plat_fb_touch();
}

int plat_video_layer_lit() {
  // The coprocessor draws and clears the layer under its output lock.
  auto layer_lock = coproc_output_lock();
  for (uint16_t v : g_video)
    if (v) return 1;
  return 0;
}

bool plat_display_dark() {
  return plat_sysdev_display_output() == kOutputPanel && !(plat_sysdev_backlight_on() && plat_sysdev_panel_on());
}

void plat_display_compose(uint8_t* rgb, int* width, int* height) {
  const int w = g_w.load(), h = g_h.load();
  *width = w;
  *height = h;
  if (plat_device_screen_compose(rgb, w, h)) return;
  // The panel without its light (or switched off) shows nothing, whatever the
  // framebuffer and the video layer hold; the TV output has no such light.
  if (plat_display_dark()) {
    std::memset(rgb, 0, size_t(w) * size_t(h) * 3);
    return;
  }
  // A movie frame or picture half drawn into the video layer is never composed.
  auto layer_lock = coproc_output_lock();
  auto fb_lock = plat_fb_lock();
  for (int i = 0; i < w * h; ++i) {
    uint16_t v = g_fb[i];
    from565(v ? v : g_video[i], rgb + size_t(i) * 3);
  }
}

namespace {

// Writes the composed panel rgb (w x h) as a PNG file, through a temporary
// file renamed over host_path.
int write_png(const char* host_path, const std::vector<uint8_t>& rgb, int w, int h);

// The picture the periodic refresh wrote last, and where.
std::mutex g_refresh_lock;
std::vector<uint8_t> g_refreshed;
std::string g_refreshed_path;

}  // namespace

int plat_display_screenshot(const char* host_path) {
  std::vector<uint8_t> rgb(size_t(PLAT_FB_MAX_W) * PLAT_FB_MAX_H * 3);
  int w = 0, h = 0;
  plat_display_compose(rgb.data(), &w, &h);
  return write_png(host_path, rgb, w, h);
}

int plat_display_refresh_screenshot(const char* host_path) {
  std::vector<uint8_t> rgb(size_t(PLAT_FB_MAX_W) * PLAT_FB_MAX_H * 3);
  int w = 0, h = 0;
  plat_display_compose(rgb.data(), &w, &h);
  rgb.resize(size_t(w) * size_t(h) * 3);
  std::lock_guard<std::mutex> g(g_refresh_lock);
  std::FILE* there = std::fopen(host_path, "rb");
  if (there) std::fclose(there);
  if (there && rgb == g_refreshed && g_refreshed_path == host_path) return 0;
  const int r = write_png(host_path, rgb, w, h);
  if (r == 0) {
    g_refreshed = std::move(rgb);
    g_refreshed_path = host_path;
  }
  return r;
}

namespace {

int write_png(const char* host_path, const std::vector<uint8_t>& rgb, int w, int h) {
  std::string tmp = std::string(host_path) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::remove(tmp.c_str());
    return -1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(rgb.data()) + size_t(y) * size_t(w) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) return -1;
  return std::rename(tmp.c_str(), host_path) == 0 ? 0 : -1;
}

}  // namespace

void* plat_display_map_phys(uint32_t phys, size_t length) {
  if (phys != PLAT_PANEL_FB_PHYS || length > PLAT_FB_BYTES) return nullptr;
  return g_fb;
}

namespace {
std::atomic<bool> g_mem_missing{false};
}

int plat_display_mem_open() { return g_mem_missing.load() ? -1 : 1000; }
void plat_display_mem_close(int) {}
void plat_display_set_mem_missing(bool missing) { g_mem_missing = missing; }
