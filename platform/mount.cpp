/*
 * Routes file calls to simulated device nodes, to the plat_open device registry or to host files,
 * and keeps two simulated volumes mounted or unmounted. An open tries these three in that order
 * and records the new descriptor in g_open. Later descriptor calls look the number up there to
 * pick the node's callback, the registry call or the plain host call. Unmounting scans the same
 * table for busy descriptors, so an open made directly on the host does not hold a volume. One
 * lock guards both tables and is released before a node callback runs.
 */
#include "platform/mount.hpp"

#include "platform/disk_image.hpp"
#include "platform/path_map.hpp"
#include "platform/plat_dev.hpp"
#include "platform/sysdev_sim.hpp"

#include <atomic>
#include <cerrno>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kHddMount = "/mnt/hdd";
constexpr const char* kUsbMount = "/mnt/mrums";

enum class volume_t { none, hdd, usb };

struct node_entry {
  const plat_node_ops* ops = nullptr;
  void* user = nullptr;
};

// What a tracked descriptor is. With ops set it is a simulated node; with plat_device set it
// belongs to the registry; with neither it is a host file, stream or directory. Only that last
// kind can carry a volume other than none.
struct open_entry {
  volume_t volume = volume_t::none;
  const plat_node_ops* ops = nullptr;  // non-null for a simulated node
  void* state = nullptr;
  bool plat_device = false;  // a node of the plat_open registry
};

// Guards g_nodes and g_open, and makes the mounted check and change in plat_mount and plat_umount
// one step. It is not recursive, so find_open expects it to be held already, while node_of,
// is_plat_device and plat_fd_is_node take it themselves and must be called without it.
std::mutex g_lock;
std::map<std::string, node_entry> g_nodes;
std::map<int, open_entry> g_open;
std::atomic<bool> g_disk_powered{true};
std::atomic<bool> g_usb_attached{false};
std::atomic<int> g_hdd_mounts{0};
std::atomic<int> g_hdd_umounts{0};

// Matches whole path components: "/mnt/hdd" and "/mnt/hdd/a" match "/mnt/hdd", but "/mnt/hdd2"
// does not, because the character after the prefix is '2'. That character may be read safely in
// bounds, since the comparison before it proved the path is at least as long as the prefix.
bool has_prefix(const char* path, const char* prefix) {
  size_t n = std::strlen(prefix);
  return std::strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

volume_t volume_of(const char* path) {
  if (has_prefix(path, kHddMount)) return volume_t::hdd;
  if (has_prefix(path, kUsbMount)) return volume_t::usb;
  return volume_t::none;
}

// Host path for a device path; sets errno and returns false when it does not resolve.
bool host_path(const char* path, std::string& out) {
  if (!path) {
    errno = EFAULT;
    return false;
  }
  // An empty mapping means the path does not resolve, as for a path under an unmounted volume.
  out = plat_map_path(path);
  if (out.empty()) {
    errno = ENOENT;
    return false;
  }
  return true;
}

open_entry* find_open(int fd) {
  auto it = g_open.find(fd);
  return it == g_open.end() ? nullptr : &it->second;
}

// Looks up a node descriptor; copies its entry so the call runs without the lock.
bool node_of(int fd, open_entry& e) {
  std::lock_guard<std::mutex> g(g_lock);
  open_entry* p = find_open(fd);
  // Registry devices and host files have null ops and also end here, so callers that get false go
  // on to ask is_plat_device.
  if (!p || !p->ops) return false;
  e = *p;
  return true;
}

// Opens the node object first and then reserves a descriptor number for it. Callbacks return a
// negative errno, which is turned into -1 and errno here: a result of -16 becomes errno 16.
int open_node(const node_entry& n, int flags) {
  void* state = nullptr;
  if (n.ops->open) {
    int r = n.ops->open(n.user, flags, &state);
    if (r < 0) {
      errno = -r;
      return -1;
    }
  }
  // The eventfd carries no data. It only occupies a real number, so the host cannot give the same
  // one to another file while the node is open.
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    // The close callback may change errno, so the eventfd failure is saved across it. The state
    // made by the open callback has to be released here because no descriptor will ever refer to
    // it.
    int e = errno;
    if (n.ops->close) n.ops->close(state);
    errno = e;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  g_open[fd] = open_entry{volume_t::none, n.ops, state};
  return fd;
}

int open_common(const char* path, int flags, int mode, bool creat) {
  if (!path) {
    errno = EFAULT;
    return -1;
  }
  {
    // The entry is copied under the lock and opened after it is released, so a node's open
    // callback may itself use calls that take g_lock.
    node_entry n;
    bool is_node = false;
    {
      std::lock_guard<std::mutex> g(g_lock);
      auto it = g_nodes.find(path);
      if (it != g_nodes.end()) {
        n = it->second;
        is_node = true;
      }
    }
    // creat carries no flags of its own, so nodes and registry devices are given the flags that
    // creat(2) stands for.
    if (is_node) return open_node(n, creat ? (O_WRONLY | O_CREAT | O_TRUNC) : flags);
  }
  if (std::strncmp(path, "/dev/", 5) == 0) {
    // Devices of the plat_open registry (system-control device and the like).
    int saved = errno;
    int fd = plat_open(path, creat ? (O_WRONLY | O_CREAT | O_TRUNC) : flags);
    if (fd >= 0) {
      std::lock_guard<std::mutex> g(g_lock);
      open_entry e;
      e.plat_device = true;
      g_open[fd] = e;
      return fd;
    }
    // Only ENOENT lets the search go on to the host path; another error means the registry's open
    // failed and is reported. Restoring errno keeps that ENOENT from showing after a later
    // success.
    if (errno != ENOENT) return -1;
    errno = saved;
  }
  if (std::strcmp(path, "/dev/hda") == 0) {
    // The raw disk: the image of the disk folder, brought up to date first.
    const std::string& root = plat_device_root();
    ::mkdir((root + "/dev").c_str(), 0755);
    plat_disk_image_update(root + "/hdd", root + "/dev/hda");
  }
  std::string host;
  if (!host_path(path, host)) return -1;
  int fd = creat ? ::creat(host.c_str(), static_cast<mode_t>(mode))
                 : ::open(host.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> g(g_lock);
  // The volume comes from the device path, not the host path, as the mount points exist only in
  // device paths. Assigning also replaces an entry left under a reused number.
  g_open[fd] = open_entry{volume_of(path), nullptr, nullptr};
  return fd;
}

// Shared body of the single-path calls: resolves the device path and hands the host path to f.
// When it does not resolve, f is not run and errno is the one host_path set.
template <typename F>
int path_call(const char* path, F f) {
  std::string host;
  if (!host_path(path, host)) return -1;
  return f(host.c_str());
}

}  // namespace

// ---- Volumes ---------------------------------------------------------------

int plat_mount(const char* source, const char* target, const char* fstype, unsigned long flags,
               const void* data) {
  (void)flags;
  (void)data;
  // The arguments and the device state are checked before the mounted state, so a wrong source on
  // a mounted volume gives ENOTBLK, not EBUSY.
  if (!source || !target || !fstype) {
    errno = EFAULT;
    return -1;
  }
  if (std::strcmp(target, kHddMount) == 0) {
    if (std::strcmp(source, "/dev/hda1") != 0) {
      errno = ENOTBLK;
      return -1;
    }
    if (std::strcmp(fstype, "vfat") != 0) {
      errno = ENODEV;
      return -1;
    }
    if (!plat_disk_powered()) {
      errno = EIO;
      return -1;
    }
  } else if (std::strcmp(target, kUsbMount) == 0) {
    if (std::strcmp(source, "/dev/mrusb1") != 0 && std::strcmp(source, "/dev/mrusb") != 0) {
      errno = ENOTBLK;
      return -1;
    }
    if (!g_usb_attached.load()) {
      errno = ENXIO;
      return -1;
    }
  } else {
    errno = EINVAL;
    return -1;
  }
  // Held over both the check and the change, so of two simultaneous mounts of one target only one
  // succeeds and is counted.
  std::lock_guard<std::mutex> g(g_lock);
  if (plat_volume_mounted(target)) {
    errno = EBUSY;
    return -1;
  }
  plat_volume_set_mounted(target, true);
  if (std::strcmp(target, kHddMount) == 0) ++g_hdd_mounts;
  return 0;
}

int plat_umount(const char* target) {
  if (!target) {
    errno = EFAULT;
    return -1;
  }
  volume_t v = volume_of(target);
  // volume_of also accepts paths inside a volume, so the lengths are compared to insist on the
  // mount point itself. "/mnt/hdd/a" belongs to the disk but has 10 characters against 8, and
  // gives EINVAL.
  if (v == volume_t::none || std::strlen(target) != std::strlen(v == volume_t::hdd ? kHddMount : kUsbMount)) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(g_lock);
  if (!plat_volume_mounted(target)) {
    errno = EINVAL;
    return -1;
  }
  // Files, streams and directories of the volume all have entries here, and a single one keeps it
  // mounted.
  for (auto& [fd, e] : g_open) {
    if (e.volume == v) {
      errno = EBUSY;
      return -1;
    }
  }
  plat_volume_set_mounted(target, false);
  if (v == volume_t::hdd) ++g_hdd_umounts;
  return 0;
}

void plat_disk_set_powered(bool on) { g_disk_powered = on; }
// Both switches must be on: the one set through plat_disk_set_powered and the one of the
// system-control device.
bool plat_disk_powered() {
  if (!g_disk_powered.load()) return false;
  // The system-control device's disk power (request 18 with 10 and 11).
  return plat_sysdev_disk_powered();
}
void plat_usb_set_attached(bool attached) {
  // Cleared before the pull is reported, so a mount that starts afterwards already fails with
  // ENXIO.
  g_usb_attached = attached;
  if (!attached) plat_usb_volume_pulled();
}
bool plat_usb_attached() { return g_usb_attached.load(); }
int plat_hdd_mount_count() { return g_hdd_mounts.load(); }
int plat_hdd_umount_count() { return g_hdd_umounts.load(); }

int plat_open_count(const char* mount_point) {
  if (!mount_point) return 0;
  // Any path inside a volume counts the descriptors of the whole volume, not just those below that
  // path.
  volume_t v = volume_of(mount_point);
  if (v == volume_t::none) return 0;
  std::lock_guard<std::mutex> g(g_lock);
  int n = 0;
  for (auto& [fd, e] : g_open)
    if (e.volume == v) ++n;
  return n;
}

// Sets the state directly instead of going through plat_mount, so the mount counters neither
// change nor restart; tests should compare differences.
void plat_mount_reset() {
  g_disk_powered = true;
  g_usb_attached = false;
  plat_volume_set_mounted(kHddMount, true);
  plat_volume_set_mounted(kUsbMount, false);
}

// ---- Device nodes -----------------------------------------------------------

void plat_node_register(const char* device_path, const plat_node_ops* ops, void* user) {
  // Neither ops nor user is copied beyond its pointer, so both must outlive the registration.
  // Removing a node only stops new opens: descriptors already open keep their own ops pointer,
  // which must stay valid until they are closed.
  if (!device_path) return;
  std::lock_guard<std::mutex> g(g_lock);
  if (!ops)
    g_nodes.erase(device_path);
  else
    g_nodes[device_path] = node_entry{ops, user};
}

bool plat_fd_is_node(int fd) {
  std::lock_guard<std::mutex> g(g_lock);
  open_entry* p = find_open(fd);
  return p && (p->ops || p->plat_device);
}

namespace {
bool is_plat_device(int fd) {
  std::lock_guard<std::mutex> g(g_lock);
  open_entry* p = find_open(fd);
  return p && p->plat_device;
}
}  // namespace

// ---- Descriptor calls ----------------------------------------------------------

int plat_fs_open(const char* path, int flags, int mode) { return open_common(path, flags, mode, false); }
int plat_fs_creat(const char* path, int mode) { return open_common(path, 0, mode, true); }

int plat_fs_close(int fd) {
  open_entry e;
  bool known = false;
  {
    // The entry is removed before the number is released. The other way round, another thread
    // could be given the same number in between and its fresh entry would be erased.
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_open.find(fd);
    if (it != g_open.end()) {
      e = it->second;
      known = true;
      g_open.erase(it);
    }
  }
  if (known && e.plat_device) return plat_close(fd);
  // The node's state is released first, then the host close below frees the placeholder number. An
  // untracked descriptor goes straight to the host close.
  if (known && e.ops && e.ops->close) e.ops->close(e.state);
  return ::close(fd);
}

ssize_t plat_fs_read(int fd, void* buf, size_t count) {
  open_entry e;
  // Nodes return a count or a negative errno; only the latter is converted. The placeholder is
  // never read, as its eventfd says nothing about the node.
  if (node_of(fd, e)) {
    if (!e.ops->read) {
      errno = EINVAL;
      return -1;
    }
    ssize_t r = e.ops->read(e.state, buf, count);
    if (r < 0) {
      errno = static_cast<int>(-r);
      return -1;
    }
    return r;
  }
  if (is_plat_device(fd)) return plat_read(fd, buf, count);
  return ::read(fd, buf, count);
}

ssize_t plat_fs_write(int fd, const void* buf, size_t count) {
  open_entry e;
  if (node_of(fd, e)) {
    if (!e.ops->write) {
      errno = EINVAL;
      return -1;
    }
    ssize_t r = e.ops->write(e.state, buf, count);
    if (r < 0) {
      errno = static_cast<int>(-r);
      return -1;
    }
    return r;
  }
  if (is_plat_device(fd)) return plat_write(fd, buf, count);
  return ::write(fd, buf, count);
}

off_t plat_fs_lseek(int fd, off_t offset, int whence) {
  open_entry e;
  // Nodes and registry devices have no file position, so they answer as a pipe does.
  if (node_of(fd, e) || is_plat_device(fd)) {
    errno = ESPIPE;
    return -1;
  }
  return ::lseek(fd, offset, whence);
}

int plat_fs_ioctl(int fd, unsigned long request, void* arg) {
  open_entry e;
  if (node_of(fd, e)) {
    if (!e.ops->ioctl) {
      errno = ENOTTY;
      return -1;
    }
    int r = e.ops->ioctl(e.state, request, arg);
    if (r < 0) {
      errno = -r;
      return -1;
    }
    return r;
  }
  if (is_plat_device(fd)) return static_cast<int>(plat_ioctl(fd, request, reinterpret_cast<long>(arg)));
  return ::ioctl(fd, request, arg);
}

int plat_fs_poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
  if (count == 0 || !fds) return ::poll(fds, count, timeout_ms);
  // Simulated nodes are asked one by one; host descriptors go to the host.
  bool any_node = false;
  // Without a simulated descriptor the whole array goes to the host in one call, which keeps its
  // normal waiting. The loop below runs only for arrays with at least one.
  for (nfds_t i = 0; i < count; ++i) any_node = any_node || plat_fd_is_node(fds[i].fd);
  if (!any_node) return ::poll(fds, count, timeout_ms);
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    fds[i].revents = 0;
    open_entry e;
    if (node_of(fds[i].fd, e)) {
      // Only a node that is the sole entry receives the timeout. With several entries each is
      // asked without waiting, so that one node cannot hold up the look at the others.
      int wait = count == 1 ? timeout_ms : 0;
      // A node without a poll callback reports just what was asked for: POLLIN gives POLLIN, and
      // no requested events means not ready.
      int r = e.ops->poll ? e.ops->poll(e.state, fds[i].events, wait) : fds[i].events;
      if (r < 0) {
        errno = -r;
        return -1;
      }
      fds[i].revents = static_cast<short>(r);
    } else if (is_plat_device(fds[i].fd)) {
      fds[i].revents = fds[i].events;
    } else {
      struct pollfd one = fds[i];
      if (::poll(&one, 1, 0) < 0) return -1;
      fds[i].revents = one.revents;
    }
    // Counts descriptors, not events, as poll(2) does: one entry with both POLLIN and POLLOUT adds
    // 1.
    if (fds[i].revents) ++ready;
  }
  return ready;
}

int plat_fs_select(int nfds, fd_set* r, fd_set* w, fd_set* x, struct timeval* timeout) {
  // Simulated nodes answer through their poll call (a node without one is
  // always ready); host descriptors among them are looked at without waiting.
  bool any_node = false;
  // FD_ISSET must not go beyond FD_SETSIZE, so larger values of nfds are cut down for the loops
  // here.
  int max_fd = nfds < FD_SETSIZE ? nfds : FD_SETSIZE;
  for (int fd = 0; fd < max_fd && !any_node; ++fd)
    if ((r && FD_ISSET(fd, r)) || (w && FD_ISSET(fd, w)) || (x && FD_ISSET(fd, x)))
      any_node = plat_fd_is_node(fd);
  if (!any_node) return ::select(nfds, r, w, x, timeout);
  // The caller's sets are overwritten with results, so the requests are kept apart for the
  // repeated passes.
  fd_set want[2];
  FD_ZERO(&want[0]);
  FD_ZERO(&want[1]);
  for (int fd = 0; fd < max_fd; ++fd) {
    if (r && FD_ISSET(fd, r)) FD_SET(fd, &want[0]);
    if (w && FD_ISSET(fd, w)) FD_SET(fd, &want[1]);
  }
  using clock = std::chrono::steady_clock;
  const bool forever = timeout == nullptr;
  // The deadline is fixed once, so time spent in the passes counts against the timeout. Without a
  // timeout the value is not used.
  const auto deadline =
      clock::now() + (forever ? std::chrono::microseconds(0)
                              : std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec));
  for (;;) {
    int ready = 0;
    for (int fd = 0; fd < max_fd; ++fd) {
      bool in = FD_ISSET(fd, &want[0]), out = FD_ISSET(fd, &want[1]);
      // On this route exceptional conditions are not looked up; the set comes back empty for the
      // descriptors checked.
      if (x) FD_CLR(fd, x);
      if (!in && !out) continue;
      short events = static_cast<short>((in ? POLLIN : 0) | (out ? POLLOUT : 0));
      short got = 0;
      open_entry e;
      if (node_of(fd, e)) {
        int p = e.ops->poll ? e.ops->poll(e.state, events, 0) : events;
        if (p < 0) {
          errno = -p;
          return -1;
        }
        got = static_cast<short>(p);
      } else {
        struct pollfd one = {fd, events, 0};
        if (::poll(&one, 1, 0) < 0) return -1;
        got = one.revents;
      }
      if (r) {
        // Read and write readiness count separately, as in select(2): a descriptor ready for both
        // adds 2.
        if (in && (got & POLLIN)) FD_SET(fd, r), ++ready;
        else FD_CLR(fd, r);
      }
      if (w) {
        if (out && (got & POLLOUT)) FD_SET(fd, w), ++ready;
        else FD_CLR(fd, w);
      }
    }
    // Tested after a full pass, so a zero timeout still looks at each descriptor once. On expiry
    // the result is 0 and the caller's sets are already cleared.
    if (ready > 0 || (!forever && clock::now() >= deadline)) return ready;
    for (int fd = 0; fd < max_fd; ++fd) {
      if (r && FD_ISSET(fd, &want[0])) FD_SET(fd, r);
      if (w && FD_ISSET(fd, &want[1])) FD_SET(fd, w);
    }
    // Nodes offer no common object to wait on, so they are asked again about every 2 ms. A 5 ms
    // timeout with nothing ready gives passes near 0, 2, 4 and 6 ms, and the last one returns 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void* plat_fs_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  open_entry e;
  if (node_of(fd, e)) {
    if (!e.ops->mmap) {
      errno = ENODEV;
      return MAP_FAILED;
    }
    // The callback's result is passed on unchanged, so it must itself return MAP_FAILED and set
    // errno on failure.
    return e.ops->mmap(e.state, addr, length, prot, flags, offset);
  }
  if (is_plat_device(fd)) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  return ::mmap(addr, length, prot, flags, fd, offset);
}

int plat_fs_munmap(void* addr, size_t length) { return ::munmap(addr, length); }
int plat_fs_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int plat_fs_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int plat_fs_fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int plat_fs_ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int plat_fs_fsync(int fd) {
  // A node has nothing to flush, and its placeholder is not a file the host could sync.
  if (plat_fd_is_node(fd)) return 0;
  return ::fsync(fd);
}
// The simulated volumes live in the host's page cache like any other file and
// outlive the process; flushing the whole host here would only cost time.
void plat_fs_sync() {}

// ---- Path calls ------------------------------------------------------------------

int plat_fs_stat(const char* path, struct stat* st) {
  return path_call(path, [&](const char* h) { return ::stat(h, st); });
}
int plat_fs_lstat(const char* path, struct stat* st) {
  return path_call(path, [&](const char* h) { return ::lstat(h, st); });
}
int plat_fs_access(const char* path, int mode) {
  return path_call(path, [&](const char* h) { return ::access(h, mode); });
}
int plat_fs_chmod(const char* path, mode_t mode) {
  return path_call(path, [&](const char* h) { return ::chmod(h, mode); });
}
int plat_fs_chown(const char* path, uid_t owner, gid_t group) {
  return path_call(path, [&](const char* h) { return ::chown(h, owner, group); });
}
int plat_fs_lchown(const char* path, uid_t owner, gid_t group) {
  return path_call(path, [&](const char* h) { return ::lchown(h, owner, group); });
}
int plat_fs_truncate(const char* path, off_t length) {
  return path_call(path, [&](const char* h) { return ::truncate(h, length); });
}
int plat_fs_remove(const char* path) {
  return path_call(path, [&](const char* h) { return ::remove(h); });
}
int plat_fs_rename(const char* from, const char* to) {
  std::string a, b;
  // Both paths must resolve before the host is called, so a rename to or from an unmounted volume
  // changes nothing.
  if (!host_path(from, a) || !host_path(to, b)) return -1;
  return ::rename(a.c_str(), b.c_str());
}
int plat_fs_utime(const char* path, const struct utimbuf* times) {
  return path_call(path, [&](const char* h) { return ::utime(h, times); });
}
int plat_fs_mkdir(const char* path, mode_t mode) {
  return path_call(path, [&](const char* h) { return ::mkdir(h, mode); });
}
int plat_fs_rmdir(const char* path) {
  return path_call(path, [&](const char* h) { return ::rmdir(h); });
}

// ---- Streams and directories ----------------------------------------------------

namespace {
// Enters a descriptor that a stream or directory holds internally, so that it keeps its volume
// busy in plat_umount.
void track(int fd, const char* path) {
  std::lock_guard<std::mutex> g(g_lock);
  g_open[fd] = open_entry{volume_of(path), nullptr, nullptr};
}
void untrack(int fd) {
  std::lock_guard<std::mutex> g(g_lock);
  g_open.erase(fd);
}
}  // namespace

FILE* plat_fs_fopen(const char* path, const char* mode) {
  std::string host;
  if (!mode || !host_path(path, host)) return nullptr;
  // Streams go straight to the mapped host path; the node table and the plat_open registry are not
  // consulted here.
  FILE* f = std::fopen(host.c_str(), mode);
  if (f) track(fileno(f), path);
  return f;
}

int plat_fs_fclose(FILE* f) {
  if (!f) return EOF;
  // Done before fclose for two reasons: fileno needs the stream still open, and the number may be
  // reused as soon as it is closed.
  untrack(fileno(f));
  return std::fclose(f);
}

DIR* plat_fs_opendir(const char* path) {
  std::string host;
  if (!host_path(path, host)) return nullptr;
  DIR* d = ::opendir(host.c_str());
  if (d) track(dirfd(d), path);
  return d;
}

dirent* plat_fs_readdir(DIR* d) {
  if (!d) return nullptr;
  // One record per thread, overwritten by that thread's next call whichever directory it reads. A
  // caller that needs an entry longer must copy it.
  thread_local dirent out;
  while (dirent* de = ::readdir(d)) {
    std::string utf8 = plat_host_name_to_device_utf8(de->d_name);
    // The terminating zero needs a place too: with a 256-byte d_name, a name of 255 bytes fits and
    // one of 256 is skipped.
    if (utf8.size() >= sizeof out.d_name) continue;
    // Keeps the host's other fields, such as the inode number and type; only the name is then
    // replaced.
    out = *de;
    std::memcpy(out.d_name, utf8.c_str(), utf8.size() + 1);
    return &out;
  }
  return nullptr;
}

int plat_fs_closedir(DIR* d) {
  if (!d) return -1;
  // dirfd needs the directory still open, so the entry is removed before closedir.
  untrack(dirfd(d));
  return ::closedir(d);
}
