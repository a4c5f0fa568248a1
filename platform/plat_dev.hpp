// Simulated device nodes reached through plat_open / plat_ioctl / plat_read /
// plat_write / plat_close. Each simulated device registers a factory for its
// node path; the descriptors handed out are small positive numbers of our own.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

class PlatDevice {
 public:
  virtual ~PlatDevice() = default;
  // Requests are dispatched on the full number.
  virtual long ioctl(unsigned long request, long arg) = 0;
  virtual ssize_t read(void* buf, size_t count) = 0;
  virtual ssize_t write(const void* buf, size_t count) = 0;
};

using PlatDeviceFactory = std::function<std::shared_ptr<PlatDevice>(const char* path, int flags)>;

// Registers the factory of a device node (exact path, e.g. "/dev/mrr7").
void plat_register_device(const char* path, PlatDeviceFactory factory);

// Descriptor of the opened node, or -1 with errno ENOENT for an unknown node.
int plat_open(const char* path, int flags);
int plat_close(int fd);
long plat_ioctl(int fd, unsigned long request, long arg);
ssize_t plat_read(int fd, void* buf, size_t count);
ssize_t plat_write(int fd, const void* buf, size_t count);
