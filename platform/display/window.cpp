// The device window: the composed panel at twice its size on the user's own
// display, opened as a second display of the toolkit and served by the same
// loop; or, headless, a PNG of the panel once a second and after every key.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/display.hpp"
#include "platform/key_script.hpp"
#include "platform/kvusb_sim.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_sim.hpp"

namespace {
std::atomic<plat_key_sink_t> g_key_sink{nullptr};
std::atomic<plat_control_sink_t> g_control_sink{nullptr};
GtkWidget* g_window = nullptr;
GtkWidget* g_area = nullptr;
uint32_t g_shown_generation = ~0u;
int g_shown_w = 0, g_shown_h = 0;
bool g_headless = false;
std::atomic<bool> g_windowed{false};
constexpr int kLastPictureHoldMs = 1000;
// How long the power-off waits for the device window's last picture: a
// machine whose every core is busy may take seconds to let the painting
// thread draw; only a caller that holds the toolkit lock itself waits it out.
constexpr int kLastPictureWaitMs = 5000;
guint g_headless_timer = 0;
std::vector<uint8_t> g_rgb;

std::string screen_png_path() { return plat_device_root() + "/screen.png"; }

int key_of(unsigned keyval) {
  switch (keyval) {
    case GDK_Left: return 3;
    case GDK_Right: return 4;
    case GDK_Up: return 5;
    case GDK_Down: return 6;
    case GDK_Return:
    case GDK_KP_Enter: return 1;
    case GDK_BackSpace:
    case GDK_Escape: return 2;
    case GDK_F1: return 7;
    case GDK_F2: return 8;
    case GDK_F3: return 9;
    default: return 0;
  }
}

char control_of(unsigned keyval) {
  unsigned k = gdk_keyval_to_upper(keyval);
  switch (k) {
    case 'H': case 'P': case 'U': case 'T': case 'E': case 'B': case 'C': case 'S': case 'D': case 'M': return char(k);
    default: return 0;
  }
}

// The window's painter: a thread with a connection of its own to the user's
// display that puts the composed panel into the window whenever it changed,
// as the panel's controller scans the framebuffer on the device. It needs
// neither the toolkit's lock nor its loop: a thread that holds the lock for a
// long time (a picture decoding, the shut-down's saves) does not freeze the
// window, and the hourglass or busy mark drawn meanwhile shows.
struct painter_t {
  std::mutex lock;
  std::condition_variable cv;
  Display* display = nullptr;
  Window window = 0;
  uint64_t asked = 0;    // paints asked for (an expose, the last picture)
  uint64_t painted = 0;  // the last asked-for paint that is on the display
};
// The painter is detached and runs until the process ends: never destroyed.
painter_t& g_painter = *new painter_t;
std::atomic<bool> g_painting{false};
constexpr int kPaintPollMs = 40;

// A visual's colour channel from an 8-bit value.
unsigned long channel_bits(uint8_t v, unsigned long mask) {
  if (!mask) return 0;
  const int shift = __builtin_ctzl(mask);
  const int bits = __builtin_popcountl(mask);
  const unsigned long value = bits >= 8 ? static_cast<unsigned long>(v) << (bits - 8) : v >> (8 - bits);
  return (value << shift) & mask;
}

void paint_loop() {
  painter_t& p = g_painter;
  XWindowAttributes wa{};
  XGetWindowAttributes(p.display, p.window, &wa);
  GC gc = XCreateGC(p.display, p.window, 0, nullptr);
  std::vector<uint8_t> rgb(size_t(PLAT_FB_MAX_W) * PLAT_FB_MAX_H * 3), shown;
  XImage* image = nullptr;
  for (;;) {
    uint64_t asked = 0;
    {
      std::unique_lock<std::mutex> g(p.lock);
      p.cv.wait_for(g, std::chrono::milliseconds(kPaintPollMs), [&] { return p.asked != p.painted; });
      asked = p.asked;
    }
    int pw = 0, ph = 0;
    plat_display_compose(rgb.data(), &pw, &ph);
    const size_t bytes = size_t(pw) * size_t(ph) * 3;
    const bool changed = shown.size() != bytes || std::memcmp(shown.data(), rgb.data(), bytes) != 0;
    if (changed || asked != p.painted) {
      shown.assign(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(bytes));
      if (!image || image->width != pw * 2 || image->height != ph * 2) {
        if (image) XDestroyImage(image);  // frees its pixels too
        image = XCreateImage(p.display, wa.visual, static_cast<unsigned>(wa.depth), ZPixmap, 0, nullptr,
                             static_cast<unsigned>(pw * 2), static_cast<unsigned>(ph * 2), 32, 0);
        if (image) image->data = static_cast<char*>(std::calloc(size_t(image->bytes_per_line), size_t(ph) * 2));
      }
      if (image && image->data) {
        // Each panel pixel becomes a 2x2 block.
        for (int y = 0; y < ph; ++y)
          for (int x = 0; x < pw; ++x) {
            const uint8_t* s = &rgb[(size_t(y) * size_t(pw) + size_t(x)) * 3];
            const unsigned long v = channel_bits(s[0], wa.visual->red_mask) |
                                    channel_bits(s[1], wa.visual->green_mask) |
                                    channel_bits(s[2], wa.visual->blue_mask);
            for (int d = 0; d < 4; ++d) XPutPixel(image, 2 * x + (d & 1), 2 * y + (d >> 1), v);
          }
        XPutImage(p.display, p.window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(pw * 2),
                  static_cast<unsigned>(ph * 2));
      }
      XSync(p.display, False);
    }
    std::lock_guard<std::mutex> g(p.lock);
    p.painted = asked;
    p.cv.notify_all();
  }
}

// Starts the painter on the drawing area's window; false when the user's
// display cannot take it (no connection, a visual without colour masks), and
// the toolkit paints the window as before.
bool start_painter(const char* display, GtkWidget* area) {
  if (!area->window) return false;
  // The window must be on the server before another connection looks at it.
  gdk_display_sync(gtk_widget_get_display(area));
  Display* d = XOpenDisplay(display);
  if (!d) return false;
  const Window w = GDK_WINDOW_XID(area->window);
  XWindowAttributes wa{};
  if (!XGetWindowAttributes(d, w, &wa) || wa.visual->c_class != TrueColor) {
    XCloseDisplay(d);
    return false;
  }
  // Exposed parts are not cleared by the server: the painter puts them back.
  gdk_window_set_back_pixmap(area->window, nullptr, FALSE);
  g_painter.display = d;
  g_painter.window = w;
  g_painting = true;
  std::thread(paint_loop).detach();
  return true;
}

// Asks the painter for a paint of the panel as it is now; with a wait, until
// it is on the display or the time is up (false then).
bool ask_for_paint(int wait_ms) {
  painter_t& p = g_painter;
  std::unique_lock<std::mutex> g(p.lock);
  const uint64_t mine = ++p.asked;
  p.cv.notify_all();
  if (wait_ms <= 0) return true;
  return p.cv.wait_for(g, std::chrono::milliseconds(wait_ms), [&] { return p.painted >= mine; });
}

// Paints the composed panel at twice its size into the drawing area.
void paint_panel(GdkWindow* window, GdkGC* gc) {
  int pw = 0, ph = 0;
  g_rgb.resize(size_t(PLAT_FB_MAX_W) * PLAT_FB_MAX_H * 3);
  plat_display_compose(g_rgb.data(), &pw, &ph);
  // Each panel pixel becomes a 2x2 block.
  std::vector<uint8_t> big(size_t(pw) * 2 * size_t(ph) * 2 * 3);
  for (int y = 0; y < ph * 2; ++y)
    for (int x = 0; x < pw * 2; ++x) {
      const uint8_t* s = &g_rgb[(size_t(y / 2) * pw + x / 2) * 3];
      uint8_t* d = &big[(size_t(y) * pw * 2 + x) * 3];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  gdk_draw_rgb_image(window, gc, 0, 0, pw * 2, ph * 2, GDK_RGB_DITHER_NONE, big.data(), pw * 6);
  g_shown_generation = plat_fb_generation();
}

gboolean on_expose(GtkWidget* w, GdkEventExpose*, gpointer) {
  if (g_painting.load())
    ask_for_paint(0);
  else
    paint_panel(w->window, w->style->black_gc);
  return TRUE;
}

gboolean refresh() {
  if (!g_area) return FALSE;
  int w = plat_fb_width(), h = plat_fb_height();
  if (w != g_shown_w || h != g_shown_h) {
    g_shown_w = w;
    g_shown_h = h;
    gtk_widget_set_size_request(g_area, w * 2, h * 2);
    gtk_window_resize(GTK_WINDOW(g_window), w * 2, h * 2);
  }
  // Direct writes into the framebuffer are not counted: repaint on a change
  // of the counter, and a few times a second in any case.
  static int ticks = 0;
  if (g_painting.load()) return TRUE;  // the painter follows the panel itself
  if (plat_fb_generation() != g_shown_generation || ++ticks % 5 == 0) gtk_widget_queue_draw(g_area);
  return TRUE;
}

gboolean on_refresh(gpointer) {
  // A timeout runs without the toolkit lock: take it around the toolkit calls.
  gdk_threads_enter();
  gboolean r = refresh();
  gdk_threads_leave();
  return r;
}

// Front and remote keys typed into the window. The system polls its keys
// from the toolkit's loop, the same loop that delivers the window's events,
// and while it waits to tell a tap from a held key that loop delivers
// nothing: a release event would come only after the wait, so every tap
// looked held (one step became two, back became a long back). A watcher with
// a connection of its own to the user's display reads whether the key is
// still down, as the device reads its key lines, and lets the key go once it
// is up and the system has read it at least once, or a second after its
// press: a key the system does not poll for (the hold switch is on) must not
// act later, when polling starts again.
struct held_key_t {
  unsigned keycode = 0;  // the X key that holds it
  int key = 0;
  bool remote = false;
  bool active = false;
  bool released = false;  // the window reported its release
  unsigned seen_at = 0;   // the system's count of key reads at the press
  std::chrono::steady_clock::time_point pressed{};
};
constexpr int kKeyWatchMs = 5;
constexpr int kKeySeenWaitMs = 1000;
// The watcher thread is detached and waits on these until the process ends,
// so they are never destroyed: destroying a condition variable that a thread
// still waits on blocks the exit for good.
std::mutex& g_held_lock = *new std::mutex;
std::condition_variable& g_held_cv = *new std::condition_variable;
held_key_t g_held;
Display* g_key_probe = nullptr;  // used by the watcher only

void set_key(int key, bool remote) {
  if (remote) plat_sysdev_set_remote_key(key);
  else plat_sysdev_set_front_key(key);
}

bool physically_down(unsigned keycode) {
  char keys[32] = {};
  XQueryKeymap(g_key_probe, keys);
  return keycode < 256 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

void watch_keys() {
  std::unique_lock<std::mutex> g(g_held_lock);
  for (;;) {
    g_held_cv.wait(g, [] { return g_held.active; });
    const held_key_t held = g_held;
    g.unlock();
    const bool down = !held.released && physically_down(held.keycode);
    const bool seen = plat_sysdev_key_seen_count() != held.seen_at ||
                      std::chrono::steady_clock::now() - held.pressed > std::chrono::milliseconds(kKeySeenWaitMs);
    g.lock();
    // A new press in the meantime holds the key now.
    if (!down && seen && g_held.active && g_held.keycode == held.keycode && g_held.pressed == held.pressed) {
      set_key(0, g_held.remote);
      g_held.active = false;
      continue;
    }
    g_held_cv.wait_for(g, std::chrono::milliseconds(kKeyWatchMs));
  }
}

// Opens the watcher's own connection; without it the window's events alone
// press and release the keys.
void start_key_watch(const char* display) {
  g_key_probe = XOpenDisplay(display);
  if (g_key_probe) std::thread(watch_keys).detach();
}

// The user's display repeats a key held down past its own delay as further
// presses without releases between them. The device's keys do not repeat:
// the system makes its own repeats from a key that stays down. A repeat
// press, which the window's loop may deliver only after the watcher has let
// the key go (the loop waits while the system decides between a tap and a
// held key), pressed the key again: one press of the user counted twice.
// Which keys the window's own events hold down tells a repeat from a press.
bool g_event_down[256] = {};

// False for a press of the user's display that only repeats a key its events
// still hold down.
bool fresh_press(unsigned keycode, bool down) {
  if (keycode >= 256) return true;
  const bool repeat = down && g_event_down[keycode];
  g_event_down[keycode] = down;
  return !repeat;
}

void window_key(unsigned keyval, unsigned keycode, bool down, bool shift) {
  const int key = key_of(keyval);
  if (!fresh_press(keycode, down)) return;
  if (!key || !g_key_probe || g_key_sink.load()) {
    plat_window_inject_key(keyval, down, shift);
    return;
  }
  std::lock_guard<std::mutex> g(g_held_lock);
  if (down) {
    if (g_held.active && g_held.remote != shift) set_key(0, g_held.remote);
    g_held = {keycode, key, shift, true, false, plat_sysdev_key_seen_count(), std::chrono::steady_clock::now()};
    set_key(key, shift);
  } else if (g_held.active && g_held.keycode == keycode) {
    g_held.released = true;
  }
  g_held_cv.notify_all();
}

// A key released while the window had no focus sends its release elsewhere.
gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer) {
  std::fill(std::begin(g_event_down), std::end(g_event_down), false);
  return FALSE;
}

gboolean on_key(GtkWidget*, GdkEventKey* ev, gpointer) {
  window_key(ev->keyval, ev->hardware_keycode, ev->type == GDK_KEY_PRESS, (ev->state & GDK_SHIFT_MASK) != 0);
  return TRUE;
}

// The window's close request is the power key: the player powers off in
// order (a running recording is stopped and kept, the settings and the resume
// point are saved) and the window goes with the process. Ignoring it left
// the player running, a line-in recording going on unseen.
gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer) {
  plat_window_inject_key(GDK_p, true, false);
  return TRUE;
}

gboolean on_headless_tick(gpointer) {
  // The panel is drawn under the toolkit lock: a timeout takes it to read it.
  gdk_threads_enter();
  plat_display_refresh_screenshot(screen_png_path().c_str());
  gdk_threads_leave();
  return TRUE;
}
}  // namespace

void plat_window_set_key_sink(plat_key_sink_t sink) { g_key_sink = sink; }
void plat_window_set_control_sink(plat_control_sink_t sink) { g_control_sink = sink; }

void plat_window_inject_key(unsigned keyval, bool down, bool shift) {
  int key = key_of(keyval);
  if (key) {
    if (auto sink = g_key_sink.load()) {
      sink(key, down, shift);
    } else if (shift) {
      plat_sysdev_set_remote_key(down ? key : 0);
    } else {
      plat_sysdev_set_front_key(down ? key : 0);
    }
    if (g_headless && !down) plat_window_key_screenshot();
    return;
  }
  char c = control_of(keyval);
  if (!c || !down) return;
  if (auto sink = g_control_sink.load()) {
    sink(c, shift);
    return;
  }
  // The switches toggle; the battery steps one level down (Shift: up).
  static bool hold = false, usb = false, av = false, earphones = false, charger = false;
  static int battery = 4;
  switch (c) {
    case 'H': plat_device_control("hold", hold = !hold); break;
    case 'P': plat_device_control("power", 1); break;
    case 'U': plat_device_control("usb", usb = !usb); break;
    case 'T': plat_device_control("av", av = !av); break;
    case 'E': plat_device_control("earphones", earphones = !earphones); break;
    case 'C': plat_device_control("charger", charger = !charger); break;
    case 'B':
      battery = std::clamp(battery + (shift ? 1 : -1), 0, 4);
      plat_device_control("battery", battery);
      break;
    case 'D': plat_device_control("tuner", !plat_kvusb_plugged()); break;
    case 'M': plat_device_control("stick", !plat_usb_attached()); break;
    case 'S': plat_display_screenshot((plat_device_root() + "/screenshot.png").c_str()); break;
  }
}

void plat_window_key_screenshot() {
  if (g_headless) plat_display_screenshot(screen_png_path().c_str());
}

int plat_window_start() {
  if (g_window) return 1;
  const char* headless = std::getenv("DEVICE_HEADLESS");
  const char* user = std::getenv("DEVICE_DISPLAY");
  GdkDisplay* display = nullptr;
  if (!(headless && *headless && std::string(headless) != "0") && user && *user) {
    display = gdk_display_open(user);
    if (!display)
      std::fprintf(stderr, "device window: cannot open the display %s; running headless (the panel is in %s)\n", user,
                   screen_png_path().c_str());
  }
  // Asked for by the key script's thread, which holds no lock.
  plat_set_screenshot_handler([](const std::string& png) {
    gdk_threads_enter();
    bool ok = plat_display_screenshot(png.c_str()) == 0;
    gdk_threads_leave();
    return ok;
  });
  if (!display) {
    if (!g_headless) g_headless_timer = g_timeout_add(1000, on_headless_tick, nullptr);
    g_headless = true;
    return 0;
  }
  // A display given later replaces the headless screenshots.
  if (g_headless_timer) g_source_remove(g_headless_timer);
  g_headless_timer = 0;
  g_headless = false;
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_screen(GTK_WINDOW(g_window), gdk_display_get_default_screen(display));
  gtk_window_set_title(GTK_WINDOW(g_window), "Player");
  gtk_window_set_resizable(GTK_WINDOW(g_window), FALSE);
  g_area = gtk_drawing_area_new();
  g_shown_w = plat_fb_width();
  g_shown_h = plat_fb_height();
  gtk_widget_set_size_request(g_area, g_shown_w * 2, g_shown_h * 2);
  gtk_container_add(GTK_CONTAINER(g_window), g_area);
  g_signal_connect(g_area, "expose_event", G_CALLBACK(on_expose), nullptr);
  g_signal_connect(g_window, "key_press_event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(g_window, "key_release_event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(g_window, "focus_out_event", G_CALLBACK(on_focus_out), nullptr);
  g_signal_connect(g_window, "delete_event", G_CALLBACK(on_close_request), nullptr);
  // The painter draws the whole area: the toolkit neither clears nor buffers it.
  gtk_widget_set_double_buffered(g_area, FALSE);
  gtk_widget_set_app_paintable(g_area, TRUE);
  gtk_widget_show_all(g_window);
  start_painter(user, g_area);
  start_key_watch(user);
  g_timeout_add(50, on_refresh, nullptr);
  g_windowed = true;
  return 1;
}

GtkWidget* plat_window_widget() { return g_window; }

namespace {
struct last_paint_t {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
};

// Repaints the device window from the panel now, under the toolkit's lock,
// and waits until its display has drawn it. Nothing else repaints the window
// once the toolkit's loop has ended.
void paint_window_now(last_paint_t& state) {
  gdk_threads_enter();
  if (g_area && gtk_widget_get_realized(g_area)) {
    // Whatever the server says now must not end the process in an error.
    gdk_error_trap_push();
    paint_panel(g_area->window, g_area->style->black_gc);
    gdk_display_sync(gtk_widget_get_display(g_area));
    gdk_error_trap_pop();
  }
  gdk_threads_leave();
  std::lock_guard<std::mutex> g(state.lock);
  state.done = true;
  state.cv.notify_all();
}
}  // namespace

namespace {
// When the last picture was first put up (steady clock, ms; 0 not yet).
std::atomic<int64_t> g_last_picture_at{0};

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Paints the panel into the window now; false when it could not in time.
bool paint_last_picture() {
  if (!g_windowed.load()) {
    plat_window_key_screenshot();
    return true;
  }
  if (g_painting.load()) {
    if (ask_for_paint(kLastPictureWaitMs)) return true;
    std::fprintf(stderr, "device window: the last picture could not be drawn in time\n");
    return false;
  }
  // The caller may itself hold the toolkit's lock (it is not recursive):
  // paint from a helper and wait for it a bounded time, so that the device
  // powers off in any case. A helper still waiting then ends with the process.
  auto state = std::make_shared<last_paint_t>();
  std::thread([state] { paint_window_now(*state); }).detach();
  std::unique_lock<std::mutex> g(state->lock);
  if (!state->cv.wait_for(g, std::chrono::milliseconds(kLastPictureWaitMs), [&] { return state->done; })) {
    std::fprintf(stderr, "device window: the last picture could not be drawn in time\n");
    return false;
  }
  return true;
}
}  // namespace

void plat_window_put_up_last_picture() {
  if (paint_last_picture() && g_last_picture_at.load() == 0) g_last_picture_at = steady_ms();
}

void plat_window_show_last_picture() {
  if (!paint_last_picture() || !g_windowed.load()) return;
  // Long enough for the user to read it, counted from when it first showed.
  const int64_t since = g_last_picture_at.load() ? steady_ms() - g_last_picture_at.load() : 0;
  if (since < kLastPictureHoldMs) std::this_thread::sleep_for(std::chrono::milliseconds(kLastPictureHoldMs - since));
}
