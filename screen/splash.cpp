#include "screen/splash.hpp"

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/display/display.hpp"
#include "platform/fontdev.hpp"
#include "screen/blit.hpp"
#include "screen/font.hpp"
#include "screen/gui.hpp"
#include "screen/ui_text.hpp"

const uint8_t* skin_data(const char* name);

int splash_mem_fd = -1;
uint16_t* splash_fb = nullptr;
std::atomic<int> splash_frame{0};
sem_t splash_sem;

namespace {
constexpr uint32_t kPanelPhys = 0x28bb000;
constexpr size_t kPanelLength = 0x44fff;
constexpr int kMsgX = 180, kMsgY = 224, kMsgW = 120, kMsgH = 12;
constexpr int kLineX = 181, kLineY = 238, kFrameW = 117, kFrames = 10;

uint16_t g_saved[kMsgW * kMsgH];
uint16_t g_work[kMsgW * kMsgH];
uint16_t g_progress[kFrameW * kFrames];
const uint16_t* g_progress_image = nullptr;

// The progress line's interval timer: a one-shot real-time timer that the
// SIGALRM handler arms again after each step. Read by the handler.
std::atomic<bool> g_timer_on{false};
std::atomic<long> g_timer_interval_us{0};
std::atomic<void (*)(int)> g_timer_callback{nullptr};
bool g_sem_ready = false;  // between the start's sem_init and the stop's sem_destroy
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<long>::is_always_lock_free,
              "the alarm handler reads these words");

const ucs2_t kMessages[3][24] = {
    {'s', 'y', 's', 't', 'e', 'm', ' ', 'i', 'n', 'i', 't', 'i', 'a', 'l', 'i', 'z', 'e', 0},
    {'f', 'i', 'l', 'e', ' ', 's', 'y', 's', 't', 'e', 'm', ' ', 'i', 'n', 'i', 't', 'i', 'a', 'l', 'i', 'z', 'e', 0},
    {'f', 'i', 'l', 'e', ' ', 's', 'c', 'a', 'n', 'n', 'i', 'n', 'g', 0},
};

// The progress line's ten frames, from the skin's 1170 x 1 picture.
void load_progress_line() {
  const uint8_t* d = skin_data("splash_progress");
  if (!d) return;
  auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
  uint32_t w = be32(d + 16), type = be32(d + 8);
  int n = (type & 0xff) == 2 ? 4 : 3;
  const uint8_t* px = d + 24;
  for (uint32_t i = 0; i < w && i < uint32_t(kFrameW * kFrames); ++i, px += n)
    g_progress[i] = uint16_t((px[0] >> 3) << 11 | (px[1] >> 2) << 5 | (px[2] >> 3));
}
}  // namespace

int splash_start() {
  // The toolkit's lock orders the message with the window's expose.
  gui_threads_init();
  load_progress_line();
  g_progress_image = g_progress;
  sem_init(&splash_sem, 0, 1);
  g_sem_ready = true;
  // The font serves the rest of the system whether or not the panel maps.
  font_open();
  splash_mem_fd = plat_display_mem_open();
  if (splash_mem_fd < 0) return -1;
  splash_fb = static_cast<uint16_t*>(plat_display_map_phys(kPanelPhys, kPanelLength));
  if (!splash_fb) return -1;
  {
    auto fb_lock = plat_fb_lock();
    blit_copy_rect16(splash_fb, 480, kMsgX, kMsgY, kMsgW, kMsgH, g_saved, kMsgW, 0, 0);
  }
  splash_timer_start(splash_tick, 83000);
  splash_progress_text(0);
  return 1;
}

int splash_progress_text(int type) {
  if (type < 0 || type > 2) type = 0;
  if (!splash_fb) return 1;
  // The window's expose writes the same panel from the GUI thread.
  ui_lock_section lock;
  std::memcpy(g_work, g_saved, sizeof g_work);
  const ucs2_t* msg = kMessages[type];
  int x0 = (118 - font_text_width_n(msg, 2)) / 2;
  blit_blend_text(msg, 0, g_work, kMsgW, x0, 1, -1, 2, 0);
  blit_blend_text(msg, 0, g_work, kMsgW, x0 + 2, 1, -1, 2, 0);
  blit_blend_text(msg, 0, g_work, kMsgW, x0 + 1, 0, -1, 2, 0);
  blit_blend_text(msg, 0, g_work, kMsgW, x0 + 1, 2, -1, 2, 0);
  blit_blend_text(msg, 0xffff, g_work, kMsgW, x0 + 1, 1, -1, 2, 0);
  {
    auto fb_lock = plat_fb_lock();
    blit_copy_rect16(g_work, kMsgW, 0, 0, kMsgW, kMsgH, splash_fb, 480, kMsgX, kMsgY);
  }
  plat_fb_touch();
  return 1;
}

// Runs in the SIGALRM handler, in whichever thread the signal lands. The
// window's expose writes the same panel memory and its painter reads it from
// threads of their own: the step writes under the simulator's framebuffer
// lock, which a SIGALRM handler may take (its holder keeps the signal off).
void splash_tick(int) {
  while (sem_wait(&splash_sem) != 0) {
  }
  int frame = (splash_frame.load() + 1) % kFrames;
  splash_frame = frame;
  if (splash_fb && g_progress_image) {
    auto fb_lock = plat_fb_lock();
    blit_copy_rect16(g_progress_image, kFrameW * kFrames, frame * kFrameW, 0, kFrameW, 1, splash_fb, 480, kLineX, kLineY);
  }
  plat_fb_touch();
  sem_post(&splash_sem);
}

int splash_timer_start(void (*callback)(int), long interval_us) {
  g_timer_callback = callback;
  g_timer_interval_us = interval_us;
  signal(SIGALRM, splash_alarm);
  g_timer_on = true;
  splash_timer_arm();
  return 0;
}

int splash_timer_arm() {
  if (!g_timer_on.load()) return 0;
  const long us = g_timer_interval_us.load();
  itimerval t{};
  t.it_value.tv_sec = us / 1000000;
  t.it_value.tv_usec = us % 1000000;
  return setitimer(ITIMER_REAL, &t, nullptr);
}

void splash_alarm(int signo) {
  const int saved_errno = errno;  // the interrupted thread's
  void (*callback)(int) = g_timer_callback.load();
  if (callback && g_timer_on.load()) {
    callback(signo);
    splash_timer_arm();
  }
  errno = saved_errno;
}

int splash_timer_running() { return g_timer_on.load(); }

// A timer already armed still fires once; its handler then does nothing. A
// step under way in another thread's handler ends before this returns (it
// holds the semaphore), so nothing draws after it and the semaphore is free.
void splash_timer_off() {
  g_timer_on = false;
  if (!g_sem_ready) return;
  while (sem_wait(&splash_sem) != 0) {
  }
  sem_post(&splash_sem);
}

int splash_stop(int) {
  splash_timer_off();
  if (g_sem_ready) sem_destroy(&splash_sem);
  g_sem_ready = false;
  if (splash_mem_fd >= 0) plat_display_mem_close(splash_mem_fd);
  splash_mem_fd = 0;
  return 1;
}

int splash_stop() { return splash_stop(0); }
int splash_text(int type) { return splash_progress_text(type); }
