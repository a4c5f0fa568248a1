#include "core/hdd.hpp"

#include "core/hook_table.hpp"

#include "core/app_state.hpp"
#include "core/env_store.hpp"
#include "core/sysdev.hpp"

#include "platform/mount.hpp"
#include "platform/path_map.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Life of a slot besides the table's own fields.
enum class slot_state : uint8_t {
  live,    // descriptor open (or slot free)
  parked,  // disk file whose descriptor was closed by an unmount
  dead,    // disk file whose reopen failed; every call fails until it is closed
};

hdd_slot_t g_slots[HDD_SLOT_COUNT];
char g_paths[HDD_SLOT_COUNT][HDD_PATH_SIZE];
slot_state g_state[HDD_SLOT_COUNT];
int g_reopen_flags[HDD_SLOT_COUNT];  // flags a reopen uses (no truncation or creation)
int64_t g_saved[HDD_SLOT_COUNT];     // full saved position (the table keeps 32 bits)

std::atomic<int> g_disk_mounted{1};
std::mutex g_disk_mutex;  // mount, unmount, release for USB
std::mutex g_slot_lock;   // taking, freeing and reading slots

constexpr int kDiskPrefixLen = 8;  // strlen("/mnt/hdd")

// The power requests go to the system-control link (nothing while it is closed).
void power_on() { sysdev_disk_power_on(); }
void power_off() { sysdev_disk_power_off(); }

bool on_disk(const char* path) { return path && std::strncmp(path, HDD_MOUNT_POINT, kDiskPrefixLen) == 0; }

// A slot number of 20 or more would index past the slot table (memory
// beyond it read as a descriptor and written as the slot's state): -1, as for
// a negative one.
bool slot_ok(int slot) { return slot >= 0 && slot < HDD_SLOT_COUNT; }

// Mount on demand: true when the disk is (now) mounted.
bool need_disk() {
  if (g_disk_mounted.load()) return true;
  return hdd_mount(1) == 0;
}

// The descriptor of a usable slot, or -1 (EBADF) for a free, parked or dead one.
// A free slot holds descriptor 0, the process's standard input: used as is, a
// read would wait on the terminal or take what is typed there for file data.
// A parked or dead slot's descriptor was closed, and its number may belong to
// another file opened since: a write would land in that file.
int live_fd(int slot) {
  std::lock_guard<std::mutex> g(g_slot_lock);
  const hdd_slot_t& s = g_slots[slot];
  if (s.descriptor <= 0 || g_state[slot] != slot_state::live) {
    errno = EBADF;
    return -1;
  }
  return s.descriptor;
}

// First slot whose descriptor is 0, or -1; called with g_slot_lock held.
int hdd_free_slot() {
  for (int i = 0; i < HDD_SLOT_COUNT; ++i)
    if (g_slots[i].descriptor == 0) return i;
  return -1;
}

int take_slot(int fd, const char* path, int flags, int mode, int reopen_flags) {
  std::lock_guard<std::mutex> g(g_slot_lock);
  int i = hdd_free_slot();
  if (i >= 0) {
    g_slots[i] = hdd_slot_t{fd, 0, flags, mode, on_disk(path) ? 1 : 0};
    std::memset(g_paths[i], 0, HDD_PATH_SIZE);
    std::strncpy(g_paths[i], path, HDD_PATH_SIZE - 1);
    g_state[i] = slot_state::live;
    g_reopen_flags[i] = reopen_flags;
    g_saved[i] = 0;
  }
  return i;
}

int open_slot(const char* path, int fd, int flags, int mode, int reopen_flags) {
  int slot = take_slot(fd, path, flags, mode, reopen_flags);
  if (slot < 0) {
    plat_fs_close(fd);
    errno = EMFILE;
  }
  return slot;
}

// Reopens one parked slot at its saved position; marks it dead on failure.
// Called with g_slot_lock held.
void hdd_slot_reopen(int i) {
  int fd = plat_fs_open(g_paths[i], g_reopen_flags[i], g_slots[i].mode);
  if (fd <= 0) {
    if (fd == 0) plat_fs_close(fd);
    g_state[i] = slot_state::dead;
    return;
  }
  g_slots[i].descriptor = fd;
  g_state[i] = slot_state::live;
  plat_fs_lseek(fd, static_cast<off_t>(g_saved[i]), SEEK_SET);
}

// Current offset of a slot's descriptor; -1 for descriptors 0 to 2.
off_t hdd_slot_tell(int i) {
  int fd = g_slots[i].descriptor;
  return fd > 2 ? plat_fs_lseek(fd, 0, SEEK_CUR) : -1;
}

// Parks one live disk slot: saves its position and closes its descriptor.
// Called with g_slot_lock held.
void hdd_slot_park(int i) {
  int fd = g_slots[i].descriptor;
  off_t pos = hdd_slot_tell(i);
  if (pos >= 0) {
    g_saved[i] = pos;
    g_slots[i].saved_pos = static_cast<int32_t>(static_cast<uint32_t>(pos));
  }
  plat_fs_close(fd);
  g_state[i] = slot_state::parked;
}

bool is_disk_slot(int i) { return g_slots[i].descriptor > 0 && g_slots[i].kind > 0; }

// Frees a slot and closes what needs closing; the caller decides about locks on the disk.
int close_slot(int slot) {
  int fd;
  int kind;
  slot_state st;
  {
    std::lock_guard<std::mutex> g(g_slot_lock);
    fd = g_slots[slot].descriptor;
    kind = g_slots[slot].kind;
    st = g_state[slot];
    g_slots[slot] = hdd_slot_t{0, 0, 0, 0, 0};
    std::memset(g_paths[slot], 0, HDD_PATH_SIZE);
    g_state[slot] = slot_state::live;
    g_saved[slot] = 0;
    g_reopen_flags[slot] = 0;
  }
  if (!g_disk_mounted.load()) {
    power_on();
    if (kind == 0 && fd > 2) plat_fs_close(fd);
    return 0;
  }
  // A parked or dead slot's descriptor is closed already; its number may belong to
  // another file by now.
  if (fd > 2 && st == slot_state::live) return plat_fs_close(fd);
  return 0;
}

template <typename F>
int disk_path_call(const char* path, F f) {
  if (on_disk(path) && !need_disk()) return -1;
  return f();
}

}  // namespace

// ---- Mount state ----------------------------------------------------------------

int hdd_is_mounted() { return g_disk_mounted.load(); }

int hdd_mount(int power) {
  std::lock_guard<std::mutex> g(g_disk_mutex);
  if (g_disk_mounted.load()) return 0;
  if (power) power_on();
  int r = plat_mount(HDD_MOUNT_SOURCE, HDD_MOUNT_POINT, HDD_MOUNT_FSTYPE, HDD_MOUNT_FLAGS, HDD_MOUNT_DATA);
  if (r != 0) return r;
  {
    std::lock_guard<std::mutex> s(g_slot_lock);
    for (int i = 0; i < HDD_SLOT_COUNT; ++i)
      if (is_disk_slot(i) && g_state[i] == slot_state::parked) hdd_slot_reopen(i);
  }
  g_disk_mounted = 1;
  return r;
}

int hdd_ensure_mounted() {
  if (g_disk_mounted.load()) return 1;
  return hdd_mount(1);
}

int hdd_unmount(int power) {
  std::lock_guard<std::mutex> g(g_disk_mutex);
  if (!g_disk_mounted.load()) return 0;
  plat_fs_sync();
  std::lock_guard<std::mutex> s(g_slot_lock);
  for (int i = 0; i < HDD_SLOT_COUNT; ++i)
    if (is_disk_slot(i) && g_state[i] == slot_state::live) hdd_slot_park(i);
  int r = plat_umount(HDD_MOUNT_POINT);
  if (r == 0) {
    g_disk_mounted = 0;
    if (power) power_off();
    return r;
  }
  // The volume stays mounted: give the parked slots their descriptors back.
  int e = errno;
  for (int i = 0; i < HDD_SLOT_COUNT; ++i)
    if (is_disk_slot(i) && g_state[i] == slot_state::parked) hdd_slot_reopen(i);
  errno = e;
  return r;
}

int hdd_release_for_usb(int usb_mode) {
  std::lock_guard<std::mutex> g(g_disk_mutex);
  if (!g_disk_mounted.load()) return 0;
  plat_fs_sync();
  int r = 0;
  for (int i = 0; i < HDD_SLOT_COUNT; ++i) {
    bool disk;
    {
      std::lock_guard<std::mutex> s(g_slot_lock);
      disk = is_disk_slot(i);
    }
    if (disk) r = close_slot(i);
  }
  if (usb_mode == 1 || usb_mode == 2) {
    r = plat_umount(HDD_MOUNT_POINT);
    if (r == 0) g_disk_mounted = 0;
  }
  return r;
}

// ---- Slot operations ----------------------------------------------------------------

int hdd_open(const char* path, int flags, int mode) {
  if (!path || !*path) return -1;
  // A path longer than a slot's path field is refused (ENAMETOOLONG): copied
  // in, it would overrun the field, and cut short it would name another file.
  if (std::strlen(path) >= HDD_PATH_SIZE) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (!need_disk()) return -1;
  int fd = plat_fs_open(path, flags, mode);
  if (fd < 0) return -1;
  return open_slot(path, fd, flags, mode, flags & ~(O_TRUNC | O_CREAT | O_EXCL));
}

int hdd_creat(const char* path, int mode) {
  if (!path) return -1;
  // As hdd_open: a path that does not fit the slot's field is refused.
  if (std::strlen(path) >= HDD_PATH_SIZE) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (!need_disk()) return -1;
  int fd = plat_fs_creat(path, mode);
  if (fd < 0) return -1;
  // creat opens write-only; a reopen keeps that without truncating again.
  return open_slot(path, fd, 0, mode, O_WRONLY);
}

int hdd_close(int slot) {
  if (!slot_ok(slot)) return -1;
  return close_slot(slot);
}

ssize_t hdd_read(int slot, void* buf, size_t count) {
  if (!slot_ok(slot) || !need_disk()) return -1;
  int fd = live_fd(slot);
  return fd < 0 ? -1 : plat_fs_read(fd, buf, count);
}

ssize_t hdd_write(int slot, const void* buf, size_t count) {
  if (!slot_ok(slot) || !need_disk()) return -1;
  int fd = live_fd(slot);
  return fd < 0 ? -1 : plat_fs_write(fd, buf, count);
}

int32_t hdd_lseek(int slot, int32_t offset, int whence) {
  if (!slot_ok(slot) || !need_disk()) return -1;
  int fd = live_fd(slot);
  if (fd < 0) return -1;
  off_t r = plat_fs_lseek(fd, offset, whence);
  if (r > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<int32_t>(r);
}

int hdd_ioctl(int slot, unsigned long request, void* arg) {
  if (!slot_ok(slot)) return -1;
  int fd = live_fd(slot);
  return fd < 0 ? -1 : plat_fs_ioctl(fd, request, arg);
}

void* hdd_mmap(void* addr, size_t length, int prot, int flags, int slot, off_t offset) {
  if (!slot_ok(slot)) return MAP_FAILED;
  int fd = live_fd(slot);
  if (fd < 0) return MAP_FAILED;
  return plat_fs_mmap(addr, length, prot, flags, fd, offset);
}

int hdd_munmap(void* addr, size_t length) { return plat_fs_munmap(addr, length); }

int hdd_poll(hdd_poll_rec_t* rec, int count, int timeout_ms) {
  (void)count;  // always one record
  if (!rec || !slot_ok(rec->slot)) return -1;
  int fd = live_fd(rec->slot);
  if (fd < 0) return -1;
  struct pollfd p {};
  p.fd = fd;
  p.events = rec->events;
  return plat_fs_poll(&p, 1, timeout_ms);
}

void hdd_fd_zero(hdd_fdset_t* set) {
  if (set) std::memset(set, 0, sizeof *set);
}

namespace {
constexpr int kSetBits = 32 * 32;
int set_bit_of(int slot) {
  if (!slot_ok(slot)) return -1;
  std::lock_guard<std::mutex> g(g_slot_lock);
  int fd = g_slots[slot].descriptor;
  return fd >= 0 && fd < kSetBits ? fd : -1;
}
}  // namespace

void hdd_fd_set(int slot, hdd_fdset_t* set) {
  int b = set_bit_of(slot);
  if (set && b >= 0) set->words[b / 32] |= 1u << (b % 32);
}

void hdd_fd_clr(int slot, hdd_fdset_t* set) {
  int b = set_bit_of(slot);
  if (set && b >= 0) set->words[b / 32] &= ~(1u << (b % 32));
}

int hdd_fd_isset(int slot, const hdd_fdset_t* set) {
  int b = set_bit_of(slot);
  return set && b >= 0 && (set->words[b / 32] >> (b % 32)) & 1u;
}

int hdd_select(int slot, hdd_fdset_t* readset, hdd_fdset_t* writeset, hdd_fdset_t* exceptset,
               struct timeval* timeout) {
  if (!slot_ok(slot)) return -1;
  int fd = live_fd(slot);
  if (fd < 0) return -1;
  if (fd >= kSetBits || fd >= FD_SETSIZE) {
    errno = EINVAL;
    return -1;
  }
  fd_set sets[3];
  hdd_fdset_t* ours[3] = {readset, writeset, exceptset};
  for (int k = 0; k < 3; ++k) {
    FD_ZERO(&sets[k]);
    if (!ours[k]) continue;
    for (int b = 0; b <= fd; ++b)
      if ((ours[k]->words[b / 32] >> (b % 32)) & 1u) FD_SET(b, &sets[k]);
  }
  int r = plat_fs_select(fd + 1, readset ? &sets[0] : nullptr, writeset ? &sets[1] : nullptr,
                         exceptset ? &sets[2] : nullptr, timeout);
  if (r < 0) return r;
  for (int k = 0; k < 3; ++k) {
    if (!ours[k]) continue;
    for (int b = 0; b <= fd; ++b) {
      uint32_t bit = 1u << (b % 32);
      if (FD_ISSET(b, &sets[k]))
        ours[k]->words[b / 32] |= bit;
      else
        ours[k]->words[b / 32] &= ~bit;
    }
  }
  return r;
}

int hdd_slot_fd(int slot) {
  if (!slot_ok(slot)) return -1;
  std::lock_guard<std::mutex> g(g_slot_lock);
  return g_slots[slot].descriptor;
}

namespace {
// Descriptor for an f-call: mounts on demand only for disk slots.
int fcall_fd(int slot) {
  if (!slot_ok(slot)) return -1;
  int kind;
  {
    std::lock_guard<std::mutex> g(g_slot_lock);
    kind = g_slots[slot].kind;
  }
  if (kind == 1 && !need_disk()) return -1;
  return live_fd(slot);
}
}  // namespace

int hdd_fstat(int slot, struct stat* st) {
  int fd = fcall_fd(slot);
  return fd < 0 ? -1 : plat_fs_fstat(fd, st);
}
int hdd_fchmod(int slot, mode_t mode) {
  int fd = fcall_fd(slot);
  return fd < 0 ? -1 : plat_fs_fchmod(fd, mode);
}
int hdd_fchown(int slot, uid_t owner, gid_t group) {
  int fd = fcall_fd(slot);
  return fd < 0 ? -1 : plat_fs_fchown(fd, owner, group);
}
int hdd_ftruncate(int slot, off_t length) {
  int fd = fcall_fd(slot);
  return fd < 0 ? -1 : plat_fs_ftruncate(fd, length);
}
int hdd_fsync(int slot) {
  int fd = fcall_fd(slot);
  return fd < 0 ? -1 : plat_fs_fsync(fd);
}

// ---- Path operations ----------------------------------------------------------------

int hdd_stat(const char* path, struct stat* st) {
  if (!need_disk()) return -1;
  return plat_fs_stat(path, st);
}
int hdd_lstat(const char* path, struct stat* st) {
  return disk_path_call(path, [&] { return plat_fs_lstat(path, st); });
}
int hdd_access(const char* path, int mode) {
  return disk_path_call(path, [&] { return plat_fs_access(path, mode); });
}
int hdd_chmod(const char* path, mode_t mode) {
  return disk_path_call(path, [&] { return plat_fs_chmod(path, mode); });
}
int hdd_chown(const char* path, uid_t owner, gid_t group) {
  return disk_path_call(path, [&] { return plat_fs_chown(path, owner, group); });
}
int hdd_lchown(const char* path, uid_t owner, gid_t group) {
  return disk_path_call(path, [&] { return plat_fs_lchown(path, owner, group); });
}
int hdd_truncate(const char* path, off_t length) {
  return disk_path_call(path, [&] { return plat_fs_truncate(path, length); });
}
int hdd_remove(const char* path) {
  return disk_path_call(path, [&] { return plat_fs_remove(path); });
}
int hdd_rename(const char* from, const char* to) {
  if (on_disk(from) && !need_disk()) return -1;
  if (on_disk(to) && !need_disk()) return -1;
  return plat_fs_rename(from, to);
}
int hdd_utime(const char* path, const struct utimbuf* times) {
  return disk_path_call(path, [&] { return plat_fs_utime(path, times); });
}
int hdd_mkdir(const char* path, mode_t mode) {
  return disk_path_call(path, [&] { return plat_fs_mkdir(path, mode); });
}
int hdd_rmdir(const char* path) {
  return disk_path_call(path, [&] { return plat_fs_rmdir(path); });
}

// ---- Inspection ----------------------------------------------------------------

bool hdd_slot_get(int slot, hdd_slot_t* out) {
  if (!slot_ok(slot) || !out) return false;
  std::lock_guard<std::mutex> g(g_slot_lock);
  *out = g_slots[slot];
  return true;
}

const char* hdd_slot_path(int slot) { return slot_ok(slot) ? g_paths[slot] : ""; }

bool hdd_slot_parked(int slot) {
  if (!slot_ok(slot)) return false;
  std::lock_guard<std::mutex> g(g_slot_lock);
  return g_slots[slot].descriptor > 0 && g_state[slot] == slot_state::parked;
}

bool hdd_slot_dead(int slot) {
  if (!slot_ok(slot)) return false;
  std::lock_guard<std::mutex> g(g_slot_lock);
  return g_slots[slot].descriptor > 0 && g_state[slot] == slot_state::dead;
}

namespace {
hook_table<disk_idle_hooks_t> g_idle_hooks;
}  // namespace

void app_set_disk_idle_hooks(const disk_idle_hooks_t* hooks) { g_idle_hooks.set(hooks); }

void app_mark_disk_idle(int flag) {
  auto duration_of = g_idle_hooks.get(&disk_idle_hooks_t::duration_s);
  auto position_of = g_idle_hooks.get(&disk_idle_hooks_t::position_s);
  auto ab_of = g_idle_hooks.get(&disk_idle_hooks_t::ab_state);
  int cur = app_current_id();
  int duration = duration_of ? duration_of() : 0;
  bool allowed = (cur == APP_MOVIE || cur == APP_MUSIC) && duration > 30 && env_get(ENV_POWER_SAVE) != 0 &&
                 app_get_charge_state() == 0 && ab_of && ab_of() == 0 && app_start_flag() == 0 && position_of &&
                 duration - position_of() > 9;
  if (allowed) g_player_slots.disk_idle_mark = static_cast<uint8_t>(g_player_slots.disk_idle_mark.load() | flag);
  g_player_slots.disk_idle_companion = 0;
}

void app_disk_wake() {
  g_player_slots.disk_idle_mark = 0;
  g_player_slots.disk_idle_companion = 1;
  sysdev_disk_power_on();
}

void hdd_reset_for_tests() {
  for (int i = 0; i < HDD_SLOT_COUNT; ++i) close_slot(i);
  if (hdd_mount(0) != 0 && plat_volume_mounted(HDD_MOUNT_POINT)) g_disk_mounted = 1;
}
