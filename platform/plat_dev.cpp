/*
 * Keeps a table of device factories by path and a table of open devices by descriptor. plat_open
 * finds a factory, lets it build a device and files the result under a new number; the other calls
 * look that number up and forward to the device. One mutex guards both tables but is not held
 * while a factory, ioctl, read or write runs.
 */
#include "platform/plat_dev.hpp"

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/kvusb_sim.hpp"
#include "platform/sysdev_sim.hpp"

namespace {

constexpr int kFirstFd = 1000;

struct registry_t {
  std::mutex lock;
  std::map<std::string, PlatDeviceFactory> factories;
  std::map<int, std::shared_ptr<PlatDevice>> open;
  // Only counts up, so a closed descriptor is not given to a later device.
  int next_fd = kFirstFd;
};

// Never destroyed: the exit handlers still talk to the devices.
registry_t& reg() {
  static registry_t* r = new registry_t;
  return *r;
}

// The returned shared pointer keeps the device alive for the caller even if another thread closes
// the descriptor meanwhile.
std::shared_ptr<PlatDevice> find(int fd) {
  auto& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.open.find(fd);
  return it == r.open.end() ? nullptr : it->second;
}

}  // namespace

void plat_register_device(const char* path, PlatDeviceFactory factory) {
  auto& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  r.factories[path] = std::move(factory);
}

int plat_open(const char* path, int flags) {
  if (!path) {
    errno = EFAULT;
    return -1;
  }
  // Runs before the lock is taken, because plat_register_device takes the same non-recursive
  // mutex.
  plat_sysdev_register();
  plat_kvusb_register();
  PlatDeviceFactory factory;
  {
    auto& r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.factories.find(path);
    if (it == r.factories.end()) {
      errno = ENOENT;
      return -1;
    }
    // Copied so that the factory can run unlocked and may itself use the functions here.
    factory = it->second;
  }
  std::shared_ptr<PlatDevice> dev = factory(path, flags);
  if (!dev) {
    if (errno == 0) errno = ENODEV;
    return -1;
  }
  auto& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  int fd = r.next_fd++;
  r.open[fd] = std::move(dev);
  return fd;
}

int plat_close(int fd) {
  auto& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  // When this drops the last reference, the device's destructor runs under the lock, so it must
  // not call back into these functions.
  if (r.open.erase(fd) == 0) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

long plat_ioctl(int fd, unsigned long request, long arg) {
  auto dev = find(fd);
  if (!dev) {
    errno = EBADF;
    return -1;
  }
  return dev->ioctl(request, arg);
}

ssize_t plat_read(int fd, void* buf, size_t count) {
  auto dev = find(fd);
  if (!dev) {
    errno = EBADF;
    return -1;
  }
  return dev->read(buf, count);
}

ssize_t plat_write(int fd, const void* buf, size_t count) {
  auto dev = find(fd);
  if (!dev) {
    errno = EBADF;
    return -1;
  }
  return dev->write(buf, count);
}
