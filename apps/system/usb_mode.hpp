// USB modes: the board as a charger or device (1), the disk handed to a PC
// (2), or the board as a USB host for a storage device (3) or for the DMB/DAB
// receiver (5), with the mass-storage keep-alive and the host poll.
#pragma once

#include <glib.h>

enum : int {
  USB_MODE_NONE = 0,
  USB_MODE_DEVICE = 1,
  USB_MODE_MASS_STORAGE = 2,
  USB_MODE_HOST = 3,
  USB_MODE_HOST_DMB = 5,
  USB_TIMER_MS = 500,
  USB_TIMER_PRIORITY = 200,
  USB_HOST_POLL_TICKS = 120,
  USB_DMB_NO_SIGNAL = -600,
};

// The USB storage volume: its first partition, else the whole device.
constexpr const char* USB_VOLUME_NODE_FIRST = "/dev/mrusb1";
constexpr const char* USB_VOLUME_NODE_SECOND = "/dev/mrusb";
constexpr const char* USB_VOLUME_MOUNT_POINT = "/mnt/mrums";
constexpr const char* USB_VOLUME_FSTYPE = "vfat";
constexpr const char* USB_VOLUME_DATA = "utf8=true";
// The mount magic, read-only, no access-time updates.
constexpr unsigned long USB_MS_RDONLY = 0x1, USB_MS_NOATIME = 0x400;
constexpr unsigned long USB_VOLUME_FLAGS = 0xC0ED0000UL | USB_MS_NOATIME | USB_MS_RDONLY;

int usb_mode_get();
int usb_mode_set(int mode);
int usb_enter_mode(int mode);
int usb_leave_mode(int mode);
int usb_mount_volume();
int usb_unmount_volume(int sync_first);
void usb_mark_mount_failed();
int usb_controller_on();
int usb_controller_off();
gboolean usb_keepalive_tick(gpointer data);
gboolean usb_host_poll_tick(gpointer data);
void usb_host_poll_stop();

// Observers (tests and the status line).
int usb_volume_mounted();
int usb_mount_failed();
int usb_controller_is_on();
int usb_host_poll_countdown();
guint usb_keepalive_timer();
guint usb_host_poll_timer();
int usb_last_host_flags();

// Reports of the mode switches to the applications above: the file browser
// (an OTG event, a refresh after the storage device came or went) and the DMB
// player (no signal when the receiver is gone). Set once at start-up; an
// empty entry is skipped.
struct usb_mode_hooks_t {
  int (*browser_otg_event)(int event);
  int (*browser_refresh)(int result);
  int (*dmb_report_result)(int code, int stop_reason);
};
// The table stays the caller's (a static one); nullptr takes the hooks out.
void usb_mode_set_hooks(const usb_mode_hooks_t* hooks);

// Back to the words of a fresh start (tests); removes running timeouts.
void usb_reset_for_test();
