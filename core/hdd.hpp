// Disk file layer: handle slots that survive unmounting the disk.
//
// Callers hold slot numbers 0..19 instead of descriptors. For every file on the
// disk (a path beginning with "/mnt/hdd") the layer remembers path, flags, mode
// and position; an unmount parks such slots (position saved, descriptor closed)
// and the next mount reopens them at the same byte. Every call that needs the
// disk mounts it on demand first (with power-on). Device nodes (kind 0) keep
// their descriptors across unmount and mount.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <utime.h>

constexpr int HDD_SLOT_COUNT = 20;
constexpr int HDD_PATH_SIZE = 512;

// One entry of the handle table, in this order.
struct hdd_slot_t {
  int32_t descriptor;  // 0: free slot; after an unmount the old (closed) number
  int32_t saved_pos;   // offset saved when the slot was parked
  int32_t flags;       // flags given to open (0 for hdd_creat)
  int32_t mode;        // mode given to open or creat
  int32_t kind;        // 1: file on the disk, 0: anything else
};
static_assert(sizeof(hdd_slot_t) == 20, "hdd_slot_t is five 32-bit words");

// Poll record: slot, requested events, returned events.
struct hdd_poll_rec_t {
  int32_t slot;
  int16_t events;
  int16_t revents;
};
static_assert(sizeof(hdd_poll_rec_t) == 8, "hdd_poll_rec_t layout");

// Descriptor set of 32 words (1024 bits); bit n is descriptor n.
struct hdd_fdset_t {
  uint32_t words[32];
};
static_assert(sizeof(hdd_fdset_t) == 128, "hdd_fdset_t layout");

// Mount parameters of the disk.
constexpr const char* HDD_MOUNT_SOURCE = "/dev/hda1";
constexpr const char* HDD_MOUNT_POINT = "/mnt/hdd";
constexpr const char* HDD_MOUNT_FSTYPE = "vfat";
constexpr const char* HDD_MOUNT_DATA = "utf8=true";
// MS_MGC_VAL | MS_NOATIME | MS_NODIRATIME, as the device's kernel numbers them.
constexpr unsigned long HDD_MOUNT_FLAGS = 0xC0ED0000UL | 0x400UL | 0x800UL;
static_assert(HDD_MOUNT_FLAGS == 0xC0ED0C00UL, "mount flags word");

// ---- Mount state ----
int hdd_is_mounted();
int hdd_mount(int power);
int hdd_ensure_mounted();
int hdd_unmount(int power);
int hdd_release_for_usb(int usb_mode);

// ---- Slot operations (a negative or out-of-range slot gives -1) ----
int hdd_open(const char* path, int flags, int mode);
int hdd_creat(const char* path, int mode);
int hdd_close(int slot);
ssize_t hdd_read(int slot, void* buf, size_t count);
ssize_t hdd_write(int slot, const void* buf, size_t count);
int32_t hdd_lseek(int slot, int32_t offset, int whence);
int hdd_ioctl(int slot, unsigned long request, void* arg);
void* hdd_mmap(void* addr, size_t length, int prot, int flags, int slot, off_t offset);
int hdd_munmap(void* addr, size_t length);
int hdd_poll(hdd_poll_rec_t* rec, int count, int timeout_ms);
int hdd_select(int slot, hdd_fdset_t* readset, hdd_fdset_t* writeset, hdd_fdset_t* exceptset,
               struct timeval* timeout);
void hdd_fd_zero(hdd_fdset_t* set);
void hdd_fd_set(int slot, hdd_fdset_t* set);
void hdd_fd_clr(int slot, hdd_fdset_t* set);
int hdd_fd_isset(int slot, const hdd_fdset_t* set);
int hdd_slot_fd(int slot);
int hdd_fstat(int slot, struct stat* st);
int hdd_fchmod(int slot, mode_t mode);
int hdd_fchown(int slot, uid_t owner, gid_t group);
int hdd_ftruncate(int slot, off_t length);
int hdd_fsync(int slot);

// ---- Path operations ----
int hdd_stat(const char* path, struct stat* st);
int hdd_lstat(const char* path, struct stat* st);
int hdd_access(const char* path, int mode);
int hdd_chmod(const char* path, mode_t mode);
int hdd_chown(const char* path, uid_t owner, gid_t group);
int hdd_lchown(const char* path, uid_t owner, gid_t group);
int hdd_truncate(const char* path, off_t length);
int hdd_remove(const char* path);
int hdd_rename(const char* from, const char* to);
int hdd_utime(const char* path, const struct utimbuf* times);
int hdd_mkdir(const char* path, mode_t mode);
int hdd_rmdir(const char* path);

// ---- Disk idle mark (engine thread) ----
// The read-ahead's "ring full" call: while the movie or the music player is
// current, the piece is longer than 30 seconds, disk saving (setting 119) is
// on, no charger is connected, A-B repeat is off, the program was started
// without arguments and more than 9 seconds are left, flag is ORed into the
// disk idle mark that the main loop's idle work turns into an unmount. The
// companion byte is cleared in every case.
void app_mark_disk_idle(int flag);
// Where the rule reads the engine's duration, position (seconds) and the
// music player's A-B repeat state; without them the disk is never marked.
struct disk_idle_hooks_t {
  int (*duration_s)();
  int (*position_s)();
  int (*ab_state)();
};
void app_set_disk_idle_hooks(const disk_idle_hooks_t* hooks);
// The read-ahead's call before it reads again: clears the mark, sets the
// companion byte and powers the disk on; the next file call mounts it.
void app_disk_wake();

// ---- Inspection (tests, state dumps) ----
// Copy of a slot's entry; false for an out-of-range slot.
bool hdd_slot_get(int slot, hdd_slot_t* out);
// The path stored in a slot ("" when free).
const char* hdd_slot_path(int slot);
// True while a slot is parked (disk unmounted) or dead (its reopen failed).
bool hdd_slot_parked(int slot);
bool hdd_slot_dead(int slot);
// Closes every slot and marks the disk mounted again (tests only).
void hdd_reset_for_tests();
