// The simulated display: an RGB565 framebuffer at one fixed address for every
// output mode, the coprocessor's video layer beneath it, the composed panel,
// PNG screenshots, and the device window that shows the panel and takes keys.
#pragma once
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr size_t PLAT_FB_BYTES = 0xB4000;  // 640 x 576 x 2, the largest mode
constexpr int PLAT_FB_MAX_W = 640;
constexpr int PLAT_FB_MAX_H = 576;

// The framebuffer memory (RGB565, stride = width of the current mode).
uint16_t* plat_fb_pixels();
int plat_fb_width();
int plat_fb_height();
int plat_fb_stride();  // in pixels
// Switches to 480x272, 640x480 or 640x576; -1 for any other size (mode kept).
int plat_fb_set_mode(int width, int height);
// Held while writing the framebuffer from more than one thread: the
// composition of the panel (window, screenshots) reads it under this lock.
// Nothing else is taken while it is held.
// A SIGALRM handler may take it as well (the boot splash draws its progress
// line from one): the holding thread keeps SIGALRM blocked until it lets go,
// so a handler never waits on a lock its own thread holds, and one in another
// thread waits only for a holder that is not waiting on anything.
class plat_fb_guard {
 public:
  plat_fb_guard();
  ~plat_fb_guard();
  plat_fb_guard(const plat_fb_guard&) = delete;
  plat_fb_guard& operator=(const plat_fb_guard&) = delete;

 private:
  sigset_t saved_mask_;
};
plat_fb_guard plat_fb_lock();
// Counts changes; the device window repaints when it moves.
void plat_fb_touch();
uint32_t plat_fb_generation();

// Writes an RGB or RGBA rectangle (x, y, w, h of the source image) into the
// framebuffer at (dst_x + x, dst_y + y), clipped to the current mode.
void plat_fb_mirror(int dst_x, int dst_y, const uint8_t* pixels, int rowstride, int channels, int x, int y, int w,
                    int h);

// The coprocessor's video and picture layer, RGB565 with the framebuffer's
// geometry; it shows where the framebuffer holds 0.
uint16_t* plat_video_layer();
void plat_video_clear();
// 1 while the video layer holds a picture (a pixel that is not black), 0 once
// it is clear.
int plat_video_layer_lit();

// The panel as the user sees it: width x height RGB888 rows.
void plat_display_compose(uint8_t* rgb, int* width, int* height);
// True while the output is the panel and its light or the panel itself is
// off: the composed panel is black then.
bool plat_display_dark();
// Writes the composed panel as a PNG file; 0 on success, -1 on failure.
int plat_display_screenshot(const char* host_path);
// The same for the periodic refresh of a headless run: the file is written
// only when the panel differs from what the last refresh wrote there (or the
// file is gone), so an unchanging panel costs no disk writes.
int plat_display_refresh_screenshot(const char* host_path);

// The physical memory the boot splash maps: the panel framebuffer's address
// gives the simulated framebuffer, anything else null.
constexpr uint32_t PLAT_PANEL_FB_PHYS = 0x28bb000;
void* plat_display_map_phys(uint32_t phys, size_t length);

// --- Device window (runs in the toolkit loop of the GUI thread) ---
// Key codes the window reports: 1 select, 2 back, 3 left, 4 right, 5 up,
// 6 down, 7/8/9 soft keys; remote = Shift held.
using plat_key_sink_t = void (*)(int key, bool down, bool remote);
// Device controls: 'H' hold, 'P' power, 'U' USB, 'T' AV, 'E' earphones,
// 'B' battery (shift: up), 'C' charger, 'S' screenshot.
using plat_control_sink_t = void (*)(char control, bool shift);
void plat_window_set_key_sink(plat_key_sink_t sink);
void plat_window_set_control_sink(plat_control_sink_t sink);

// Opens the device window on DEVICE_DISPLAY (a second display of the toolkit)
// or, with DEVICE_HEADLESS or no user display, starts the once-a-second PNG
// of the panel (DEVICE_ROOT/screen.png). Call after the toolkit is initialised,
// before its loop runs. Returns 1 with a window, 0 headless, -1 on failure.
int plat_window_start();
// The device window's toplevel (a GtkWidget*), null while headless.
struct _GtkWidget;
_GtkWidget* plat_window_widget();
// Headless: writes the panel PNG now (after every key).
void plat_window_key_screenshot();
// The device's last picture before it goes dark: headless, the panel PNG;
// with a window, the window repainted at once (the toolkit's loop may have
// ended) and kept up for about a second.
void plat_window_show_last_picture();
// The same picture put up at once, without waiting: the device shows it as
// soon as it begins to shut down, and the hold above counts from then.
void plat_window_put_up_last_picture();
// Reports a key from the window as if pressed (tests).
void plat_window_inject_key(unsigned keyval, bool down, bool shift);

// The framebuffer device as its driver presents it to the toolkit's display:
// the mode records and requests of the Linux framebuffer interface (only the
// fields the display reads), one shared mapping of the pixels. The driver
// accepts 480x272, 640x480 and 640x576 at 16 bits a pixel; its line length
// is the width x 2 bytes. A stand-in for the device node: no host file.
struct plat_fb_var_screeninfo {
  uint32_t xres, yres, xres_virtual, yres_virtual, bits_per_pixel;
};
struct plat_fb_fix_screeninfo {
  uint32_t smem_len, line_length;
};
constexpr unsigned long PLAT_FBIOGET_VSCREENINFO = 0x4600;
constexpr unsigned long PLAT_FBIOPUT_VSCREENINFO = 0x4601;
constexpr unsigned long PLAT_FBIOGET_FSCREENINFO = 0x4602;
int plat_fb_open();                                          // a handle, or -1
int plat_fb_ioctl(int fd, unsigned long request, void* arg);  // 0, or -1 on failure
// The pixels from offset 0 for length bytes (at most PLAT_FB_BYTES), shared:
// the same memory as plat_fb_pixels. Null when the length does not fit.
void* plat_fb_map(int fd, size_t length);
int plat_fb_unmap(void* pixels, size_t length);
int plat_fb_close(int fd);
// Tests: the next request of this number fails (0 = none).
void plat_fb_fail_next(unsigned long request);

// /dev/mem for the boot splash: a simulated descriptor (never a host file).
// Returns a positive number, or -1 while the device is made to fail (tests).
int plat_display_mem_open();
void plat_display_mem_close(int fd);
void plat_display_set_mem_missing(bool missing);
