#include "platform/path_map.hpp"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_root_lock;
std::string g_root;
bool g_root_set = false;
std::atomic<bool> g_hdd_mounted{true};
std::atomic<bool> g_usb_mounted{false};

std::string absolute(const std::string& p) {
  if (!p.empty() && p[0] == '/') return p;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return p;
  return std::string(cwd) + "/" + p;
}

// Splits the rest of a device path into components, refusing any ".." that
// would climb above the mapped folder. Returns false for such a path.
bool normalise(const char* rest, std::string& out) {
  std::vector<std::string> parts;
  std::string cur;
  auto flush = [&]() -> bool {
    if (cur.empty() || cur == ".") {
    } else if (cur == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else {
      parts.push_back(cur);
    }
    cur.clear();
    return true;
  };
  for (const char* c = rest; *c; ++c) {
    if (*c == '/') {
      if (!flush()) return false;
    } else {
      cur += *c;
    }
  }
  if (!flush()) return false;
  out.clear();
  for (auto& p : parts) {
    out += '/';
    out += p;
  }
  return true;
}

bool under(const char* path, const char* prefix, const char** rest) {
  size_t n = std::strlen(prefix);
  if (std::strncmp(path, prefix, n) != 0) return false;
  if (path[n] != '\0' && path[n] != '/') return false;
  *rest = path + n;
  return true;
}

}  // namespace

const std::string& plat_device_root() {
  std::lock_guard<std::mutex> g(g_root_lock);
  if (!g_root_set) {
    const char* env = std::getenv("DEVICE_ROOT");
    g_root = absolute(env && *env ? env : "device");
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
    g_root_set = true;
  }
  return g_root;
}

void plat_set_device_root(const std::string& root) {
  std::lock_guard<std::mutex> g(g_root_lock);
  if (root.empty()) {
    g_root_set = false;
    return;
  }
  g_root = absolute(root);
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
  g_root_set = true;
}

bool plat_volume_mounted(const char* mount_point) {
  if (!mount_point) return false;
  if (std::strcmp(mount_point, "/mnt/hdd") == 0) return g_hdd_mounted.load();
  if (std::strcmp(mount_point, "/mnt/mrums") == 0) return g_usb_mounted.load();
  return false;
}

void plat_volume_set_mounted(const char* mount_point, bool mounted) {
  if (!mount_point) return;
  if (std::strcmp(mount_point, "/mnt/hdd") == 0) g_hdd_mounted = mounted;
  if (std::strcmp(mount_point, "/mnt/mrums") == 0) g_usb_mounted = mounted;
}

std::string plat_map_path(const char* device_path) {
  if (!device_path || device_path[0] != '/') return {};
  const std::string& root = plat_device_root();
  const char* rest = nullptr;
  std::string tail;
  if (under(device_path, "/mnt/hdd", &rest)) {
    if (!g_hdd_mounted.load() || !normalise(rest, tail)) return {};
    return root + "/hdd" + tail;
  }
  if (under(device_path, "/mnt/mrums", &rest)) {
    if (!g_usb_mounted.load() || !normalise(rest, tail)) return {};
    return root + "/usb" + tail;
  }
  if (under(device_path, "/dev", &rest)) {
    if (!normalise(rest, tail)) return {};
    return root + "/dev" + tail;
  }
  if (!normalise(device_path, tail)) return {};
  return root + "/root" + tail;
}
