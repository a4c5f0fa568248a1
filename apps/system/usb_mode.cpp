// USB modes with their request sequences, keep-alive and host poll.
//
// Both timeouts run in the GUI thread; the status monitor calls in from the
// main thread. The words are plain; each timeout stops itself before it
// leaves the mode.
#include "apps/system/usb_mode.hpp"

#include <atomic>
#include <ctime>

#include "apps/system/app_status.hpp"
#include "core/hdd.hpp"
#include "core/hook_table.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "core/tvout.hpp"
#include "core/volume.hpp"
#include "screen/ui_text.hpp"
#include "platform/mount.hpp"

namespace {

struct usb_words_t {
  std::atomic<int> mode{USB_MODE_NONE};
  std::atomic<int> controller_on{0};
  std::atomic<int> volume_mounted{0};
  std::atomic<int> mount_failed{0};
  std::atomic<guint> keepalive_timer{0};
  std::atomic<int> keepalive_state{3};
  std::atomic<guint> poll_timer{0};
  std::atomic<int> poll_countdown{USB_HOST_POLL_TICKS};
  std::atomic<int> last_host_flags{0};
};

usb_words_t g_usb;
hook_table<usb_mode_hooks_t> g_hooks;

// The browser draws its answer and changes its view: under the toolkit lock,
// which the host poll's timer does not hold (a key handler already does).
void otg_event(int event) {
  if (auto report = g_hooks.get(&usb_mode_hooks_t::browser_otg_event)) {
    ui_lock_section lock;
    report(event);
  }
}

void browser_refresh(int result) {
  if (auto refresh = g_hooks.get(&usb_mode_hooks_t::browser_refresh)) refresh(result);
}

void dmb_no_signal() {
  if (auto report = g_hooks.get(&usb_mode_hooks_t::dmb_report_result)) report(USB_DMB_NO_SIGNAL, -1);
}

void remove_timer(std::atomic<guint>& timer) {
  guint id = timer.exchange(0);
  if (id) g_source_remove(id);
}

void keepalive_start() {
  remove_timer(g_usb.keepalive_timer);
  g_usb.keepalive_state = 3;
  g_usb.keepalive_timer = g_timeout_add_full(USB_TIMER_PRIORITY, USB_TIMER_MS, usb_keepalive_tick, nullptr, nullptr);
}

void host_poll_start() {
  g_usb.poll_countdown = USB_HOST_POLL_TICKS;
  g_usb.poll_timer = g_timeout_add_full(USB_TIMER_PRIORITY, USB_TIMER_MS, usb_host_poll_tick, nullptr, nullptr);
}

void fail_clear() {
  g_usb.mode = USB_MODE_NONE;
  g_usb.last_host_flags = 0;
}

}  // namespace

int usb_mode_get() { return g_usb.mode.load(); }

int usb_mode_set(int mode) {
  // Only the modes usb_enter_mode knows: another value would be recorded as
  // the mode in force, which no entry or leave ever clears, and every later
  // request for a real mode would then be ignored.
  if (mode != USB_MODE_DEVICE && mode != USB_MODE_MASS_STORAGE && mode != USB_MODE_HOST && mode != USB_MODE_HOST_DMB)
    return -1;
  sysdev_req22(1);
  if (g_usb.mode.load() != USB_MODE_NONE) return 1;
  hdd_ensure_mounted();
  // Recorded before the shell is told: the shell may enter the mode at once,
  // and a failed entry clears it.
  g_usb.mode = mode;
  g_usb.mount_failed = 0;
  app_set_usb_state(mode);
  return 1;
}

int usb_enter_mode(int mode) {
  int request = 0, arg = 0;
  int controller = 1;
  switch (mode) {
    case USB_MODE_DEVICE:
      tvout_disable();
      request = SYSREQ_KEY;
      arg = 5;
      break;
    case USB_MODE_MASS_STORAGE:
      tvout_disable();
      sysdev_request(SYSREQ_OUTPUT, 1);
      sysdev_request(SYSREQ_OUTPUT, 3);
      sysdev_request(SYSREQ_USB_STORAGE, 1);
      sysdev_request(SYSREQ_OUTPUT, 12);
      keepalive_start();
      controller = usb_controller_on();
      request = SYSREQ_USB_CONTROLLER;
      arg = 1;
      break;
    case USB_MODE_HOST:
    case USB_MODE_HOST_DMB:
      controller = usb_controller_on();
      request = SYSREQ_USB_CONTROLLER;
      arg = 3;
      break;
    default:
      return -1;
  }
  if (controller < 0) {
    if (mode == USB_MODE_HOST) otg_event(-1);
    if (mode == USB_MODE_HOST_DMB) dmb_no_signal();
    // The keep-alive would otherwise go on after a failed entry.
    remove_timer(g_usb.keepalive_timer);
    fail_clear();
    return controller;
  }

  int result = 1;
  if (hdd_release_for_usb(mode) < 0) {
    result = -1;
    remove_timer(g_usb.keepalive_timer);
    fail_clear();
  } else {
    if (sysdev_request(request, arg) < 0) {
      result = -1;
      if (mode == USB_MODE_HOST_DMB) dmb_no_signal();
      remove_timer(g_usb.keepalive_timer);
      fail_clear();
    } else if (mode == USB_MODE_HOST) {
      g_usb.last_host_flags = 0;
      usb_host_poll_stop();
      host_poll_start();
    }
  }
  if (mode == USB_MODE_HOST && result < 0) otg_event(-1);
  sysdev_request(SYSREQ_INPUT, 3);
  return result;
}

int usb_leave_mode(int mode) {
  app_set_usb_leave_time(static_cast<long>(time(nullptr)));
  if (g_usb.mode.load() == USB_MODE_NONE) return 1;
  sysdev_set_system_mode(4);

  int result = 1;
  switch (mode) {
    case USB_MODE_DEVICE:
      if (sysdev_request(SYSREQ_KEY, 6) < 0) result = -1;
      break;
    case USB_MODE_MASS_STORAGE:
      plat_fs_sync();
      sleep_sec_usec(2, 0);
      if (sysdev_request(SYSREQ_USB_CONTROLLER, 2) < 0) result = -1;
      break;
    case USB_MODE_HOST:
      // The host poll is stopped first: left running, its next tick would
      // mount a stick or report "no device" to the browser for a mode
      // already left.
      usb_host_poll_stop();
      usb_unmount_volume(1);
      if (sysdev_request(SYSREQ_USB_CONTROLLER, 4) < 0) {
        result = -1;
        browser_refresh(result);
      }
      break;
    case USB_MODE_HOST_DMB:
      if (sysdev_request(SYSREQ_USB_CONTROLLER, 4) < 0) result = -1;
      break;
    default:
      break;
  }

  switch (mode) {
    case USB_MODE_DEVICE:
      if (hdd_mount(0) < 0) result = -1;
      break;
    case USB_MODE_MASS_STORAGE:
      hdd_mount(0);
      usb_controller_off();
      remove_timer(g_usb.keepalive_timer);
      sysdev_request(SYSREQ_USB_STORAGE, 4);
      break;
    case USB_MODE_HOST:
      usb_controller_off();
      if (!g_usb.mount_failed.load()) browser_refresh(result);
      break;
    case USB_MODE_HOST_DMB:
      usb_controller_off();
      break;
    default:
      break;
  }

  if (result >= 0) app_set_usb_state(USB_MODE_NONE);
  g_usb.mode = USB_MODE_NONE;
  // The system-mode lock was cleared by the mode change above.
  sysdev_request(SYSREQ_SYSTEM, SYSMODE_PANEL_ON_PRE);
  sysdev_request(SYSREQ_SYSTEM, SYSMODE_PANEL_ON);
  return result;
}

int usb_mount_volume() {
  if (g_usb.volume_mounted.load()) return 1;
  int r = plat_mount(USB_VOLUME_NODE_FIRST, USB_VOLUME_MOUNT_POINT, USB_VOLUME_FSTYPE, USB_VOLUME_FLAGS,
                     USB_VOLUME_DATA);
  if (r < 0)
    r = plat_mount(USB_VOLUME_NODE_SECOND, USB_VOLUME_MOUNT_POINT, USB_VOLUME_FSTYPE, USB_VOLUME_FLAGS,
                   USB_VOLUME_DATA);
  if (r < 0) return -1;
  g_usb.volume_mounted = 1;
  return 1;
}

int usb_unmount_volume(int sync_first) {
  if (!g_usb.volume_mounted.load()) return 1;
  if (sync_first) {
    plat_fs_sync();
    sleep_sec_usec(0, 500000);
  }
  if (plat_umount(USB_VOLUME_MOUNT_POINT) < 0) return -1;
  g_usb.volume_mounted = 0;
  return 1;
}

void usb_mark_mount_failed() { g_usb.mount_failed = 1; }

int usb_controller_on() {
  if (g_usb.controller_on.load()) return 1;
  if (sysdev_request(SYSREQ_USB_CONTROLLER, 0) < 0) return -1;
  g_usb.controller_on = 1;
  return 1;
}

int usb_controller_off() {
  if (!g_usb.controller_on.load()) return 1;
  int r = sysdev_request(SYSREQ_USB_CONTROLLER, 5);
  g_usb.controller_on = 0;
  return r;
}

gboolean usb_keepalive_tick(gpointer) {
  int next = g_usb.keepalive_state.load() == 3 ? 2 : 3;
  g_usb.keepalive_state = next;
  sysdev_request(SYSREQ_USB_STORAGE, next);
  return TRUE;
}

gboolean usb_host_poll_tick(gpointer) {
  int left = g_usb.poll_countdown.load() - 1;
  g_usb.poll_countdown = left;
  if (g_usb.mount_failed.load() || left <= 0) {
    usb_host_poll_stop();
    int r = usb_leave_mode(USB_MODE_HOST);
    otg_event(left <= 0 ? -4 : (r >= 0 ? -2 : -3));
    return FALSE;
  }
  long flags = sysdev_answer(SYSREQ_USB_CONTROLLER, 6);
  // A refused read says nothing about the device.
  if (flags < 0) return TRUE;
  if (flags == g_usb.last_host_flags.load()) return TRUE;
  if (flags & 2) otg_event(2);
  if (flags & 1) {
    sleep_sec_usec(1, 0);
    usb_host_poll_stop();
    if (usb_mount_volume() >= 0) {
      g_usb.mount_failed = 0;
      otg_event(3);
    } else {
      g_usb.mount_failed = 1;
      usb_leave_mode(USB_MODE_HOST);
      g_usb.mode = USB_MODE_NONE;
      otg_event(-1);
    }
    g_usb.last_host_flags = static_cast<int>(flags);
    return FALSE;
  }
  g_usb.last_host_flags = static_cast<int>(flags);
  return TRUE;
}

void usb_host_poll_stop() { remove_timer(g_usb.poll_timer); }

int usb_volume_mounted() { return g_usb.volume_mounted.load(); }
int usb_mount_failed() { return g_usb.mount_failed.load(); }
int usb_controller_is_on() { return g_usb.controller_on.load(); }
int usb_host_poll_countdown() { return g_usb.poll_countdown.load(); }
guint usb_keepalive_timer() { return g_usb.keepalive_timer.load(); }
guint usb_host_poll_timer() { return g_usb.poll_timer.load(); }
int usb_last_host_flags() { return g_usb.last_host_flags.load(); }

void usb_mode_set_hooks(const usb_mode_hooks_t* hooks) { g_hooks.set(hooks); }

void usb_reset_for_test() {
  remove_timer(g_usb.keepalive_timer);
  remove_timer(g_usb.poll_timer);
  g_usb.mode = USB_MODE_NONE;
  g_usb.controller_on = 0;
  g_usb.volume_mounted = 0;
  g_usb.mount_failed = 0;
  g_usb.keepalive_state = 3;
  g_usb.poll_countdown = USB_HOST_POLL_TICKS;
  g_usb.last_host_flags = 0;
}
