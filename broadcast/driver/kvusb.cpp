// The USB tuner link: three device nodes, numbered control requests on the
// control node, plain reads and writes.
#include "broadcast/driver/kvusb.hpp"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "broadcast/driver/drv_dmb.hpp"
#include "platform/plat_dev.hpp"

namespace {

constexpr const char* kNodePath[KVUSB_NODES] = {"/dev/kvusb0", "/dev/kvusb1", "/dev/kvusb2"};
constexpr int kOpenArg = 40;
constexpr int kStreamNode = 2;

// Read by the tuner pump thread while the GUI thread opens and closes the link.
std::atomic<int> g_fd[KVUSB_NODES] = {-1, -1, -1};
int g_log = 3;  // nonzero: open and CUC_ results are written

// A node number outside 0-2 has no descriptor.
int node_fd(int node) { return node >= 0 && node < KVUSB_NODES ? g_fd[node].load() : -1; }

}  // namespace

int kvusb_open() {
  drv_dmb_set_link_mode(1);
  for (int n = 0; n < KVUSB_NODES; ++n) {
    g_fd[n] = plat_open(kNodePath[n], O_RDWR);
    if (g_log) std::printf("open(%s) = %d\r\n", kNodePath[n], g_fd[n].load());
    if (g_fd[n] < 0) {
      kvusb_close();
      return -1;
    }
  }
  return 0;
}

int kvusb_close() {
  for (int n = 0; n < KVUSB_NODES; ++n) {
    // Descriptor 0 is a valid descriptor too: every open node is closed.
    int fd = g_fd[n].exchange(-1);
    if (fd >= 0) plat_close(fd);
  }
  return 0;
}

int kvusb_request(int request, int arg) {
  return static_cast<int>(plat_ioctl(g_fd[0], static_cast<unsigned long>(request), arg));
}

int kvusb_host_start(int on) {
  if (on) {
    int r = kvusb_request(KVUSB_CUC_OPEN, kOpenArg);
    if (g_log) std::printf("CUC_OPEN = %d\r\n", r);
    r = kvusb_request(KVUSB_CUC_HOST_START, 0);
    if (g_log) std::printf("CUC_HOST_START = %d\r\n", r);
  } else {
    kvusb_request(KVUSB_REQ_HOST_STOP, 0);
    kvusb_request(KVUSB_REQ_CLOSE, 0);
  }
  return 0;
}

int kvusb_device_start(int on) {
  if (on) {
    int r = kvusb_request(KVUSB_CUC_OPEN, kOpenArg);
    if (g_log) std::printf("CUC_OPEN = %d\r\n", r);
    r = kvusb_request(KVUSB_CUC_DEVICE_START, 0);
    if (g_log) std::printf("CUC_DEVICE_START = %d\r\n", r);
  } else {
    kvusb_request(KVUSB_REQ_DEVICE_STOP, 0);
    kvusb_request(KVUSB_REQ_CLOSE, 0);
  }
  return 0;
}

int kvusb_status() { return kvusb_request(KVUSB_REQ_STATUS, 0); }

int kvusb_tuner_present() {
  int s = kvusb_status();
  if (s < 0) return s;
  return (s & KVUSB_STATUS_TUNER) ? 1 : 0;
}

int kvusb_enable_ts(int on) {
  std::printf("### kvusb_enable_ts(%d) ###\r\n", on);
  return kvusb_request(on ? KVUSB_REQ_TS_ON : KVUSB_REQ_TS_OFF, kStreamNode);
}

// A negative byte count reads or writes nothing: passed on, it would become a
// count of nearly the whole address space.
int kvusb_read(int node, void* buf, int count) {
  return static_cast<int>(plat_read(node_fd(node), buf, static_cast<size_t>(count < 0 ? 0 : count)));
}

int kvusb_write(int node, const void* buf, int count) {
  return static_cast<int>(plat_write(node_fd(node), buf, static_cast<size_t>(count < 0 ? 0 : count)));
}

int kvusb_ctrl_exec(int direction) { return kvusb_request(KVUSB_REQ_CTRL_EXEC, direction); }

// A negative delay sleeps not at all: converted, it would be over an hour.
void kvusb_delay_ms(int ms) {
  if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
}

int kvusb_descriptor(int node) { return node_fd(node); }
