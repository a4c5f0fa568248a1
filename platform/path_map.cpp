/*
 * Translates device paths to host paths under one root folder and converts file names between the
 * two sides. plat_map_path picks a subfolder by prefix, checks the simulated mount flags, resolves
 * "." and "..", and turns the private-use characters back into raw bytes. The name functions do
 * the opposite for names read from the host, so a listed name can be opened again. The root string
 * has its own mutex, while the mount flags are separate atomics.
 */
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
// The stick was pulled while its volume was mounted: the mount stays until it
// is unmounted, but nothing under it can be read any more.
std::atomic<bool> g_usb_gone{false};

// If the working directory cannot be read, the path comes back unchanged and still relative.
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
  // Ends the current component: empty ones and "." vanish, and ".." removes the one before it. For
  // example, "/a/./b/../c" becomes "/a/c", and "/a/../../b" is refused at the second "..".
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
  // The last component has no slash after it, so it is handled here.
  if (!flush()) return false;
  out.clear();
  for (auto& p : parts) {
    out += '/';
    out += p;
  }
  return true;
}

// Matches whole components only: "/mnt/hdd2" is not under "/mnt/hdd", because the character after
// the prefix is neither a slash nor the end.
bool under(const char* path, const char* prefix, const char** rest) {
  size_t n = std::strlen(prefix);
  if (std::strncmp(path, prefix, n) != 0) return false;
  if (path[n] != '\0' && path[n] != '/') return false;
  *rest = path + n;
  return true;
}

}  // namespace

std::string plat_device_root() {
  std::lock_guard<std::mutex> g(g_root_lock);
  if (!g_root_set) {
    const char* env = std::getenv("DEVICE_ROOT");
    // Resolved once and then kept, so a later change of working directory or of the variable has
    // no effect until the root is set again.
    g_root = absolute(env && *env ? env : "device");
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
    g_root_set = true;
  }
  return g_root;
}

void plat_set_device_root(const std::string& root) {
  std::lock_guard<std::mutex> g(g_root_lock);
  if (root.empty()) {
    // Only the flag is cleared; the next plat_device_root call reads the environment again.
    g_root_set = false;
    return;
  }
  g_root = absolute(root);
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
  g_root_set = true;
}

// Still true after the stick is pulled, although plat_map_path already refuses its paths; only
// plat_volume_set_mounted changes this flag.
bool plat_volume_mounted(const char* mount_point) {
  if (!mount_point) return false;
  if (std::strcmp(mount_point, "/mnt/hdd") == 0) return g_hdd_mounted.load();
  if (std::strcmp(mount_point, "/mnt/mrums") == 0) return g_usb_mounted.load();
  return false;
}

void plat_volume_set_mounted(const char* mount_point, bool mounted) {
  if (!mount_point) return;
  if (std::strcmp(mount_point, "/mnt/hdd") == 0) g_hdd_mounted = mounted;
  if (std::strcmp(mount_point, "/mnt/mrums") == 0) {
    g_usb_mounted = mounted;
    // Mounting and unmounting both end the pulled state, so a newly mounted stick can be read.
    g_usb_gone = false;
  }
}

void plat_usb_volume_pulled() {
  // A pull with no volume mounted leaves nothing to mark.
  if (g_usb_mounted.load()) g_usb_gone = true;
}

std::u16string plat_host_name_to_device(const std::string& host_name) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(host_name.data());
  size_t n = host_name.size();
  auto as_bytes = [&](size_t from, size_t len) {
    for (size_t k = 0; k < len; ++k) out.push_back(static_cast<char16_t>(PLAT_NAME_BYTE_BASE + p[from + k]));
  };
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      // A zero byte is caught by the first test; strchr would otherwise match it with the end of
      // its string.
      if (c < 0x20 || c == 0x7F || std::strchr("\"*:<>?\\|", c))
        as_bytes(i, 1);
      else
        out.push_back(c);
      ++i;
      continue;
    }
    // A well-formed sequence of two or three bytes for a character of the
    // basic plane (not a surrogate, not one of the byte characters); anything
    // else goes byte by byte.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
    uint32_t cp = len == 2 ? c & 0x1Fu : c & 0x0Fu;
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      cp = cp << 6 | (p[i + k] & 0x3Fu);
    }
    if (ok && (len == 2 ? cp < 0x80 : cp < 0x800)) ok = false;  // overlong
    if (ok && cp >= 0xD800 && cp <= 0xDFFF) ok = false;
    // A host name that really holds U+F73A must be split into bytes, or the way back would turn it
    // into a single ":".
    if (ok && cp >= PLAT_NAME_BYTE_BASE && cp <= PLAT_NAME_BYTE_BASE + 0xFF) ok = false;
    if (!ok) {
      // Only one byte is consumed, so decoding resumes at the very next one and a valid character
      // after a bad byte survives.
      as_bytes(i, 1);
      ++i;
      continue;
    }
    out.push_back(static_cast<char16_t>(cp));
    i += len;
  }
  return out;
}

std::string plat_host_name_to_device_utf8(const std::string& host_name) {
  std::string utf8;
  // Three bytes are enough for each unit, since the converter emits no surrogates. The host byte
  // FF becomes U+F7FF and then EF 9F BF.
  for (char16_t c : plat_host_name_to_device(host_name)) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

std::string plat_device_name_to_host(const std::string& device_name) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(device_name.data());
  size_t n = device_name.size();
  for (size_t i = 0; i < n; ++i) {
    // U+F700..U+F7FF is EF 9C..9F xx in UTF-8.
    if (p[i] == 0xEF && i + 2 < n && p[i + 1] >= 0x9C && p[i + 1] <= 0x9F && (p[i + 2] & 0xC0) == 0x80) {
      // EF 9C BA gives 0xF000 | 0x700 | 0x3A = 0xF73A, and taking off the base leaves 0x3A, a
      // colon.
      uint32_t cp = 0xF000u | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
      out.push_back(static_cast<char>(cp - PLAT_NAME_BYTE_BASE));
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(p[i]));
  }
  return out;
}

// The prefix is matched on the path as given, and ".." is counted from the matched folder. So
// "/mnt/hdd/../x" yields an empty string and does not fall through to the root folder; neither
// does a path on an unmounted volume.
std::string plat_map_path(const char* device_path) {
  if (!device_path || device_path[0] != '/') return {};
  const std::string& root = plat_device_root();
  const char* rest = nullptr;
  std::string tail;
  if (under(device_path, "/mnt/hdd", &rest)) {
    if (!g_hdd_mounted.load() || !normalise(rest, tail)) return {};
    return root + "/hdd" + plat_device_name_to_host(tail);
  }
  if (under(device_path, "/mnt/mrums", &rest)) {
    if (!g_usb_mounted.load() || g_usb_gone.load() || !normalise(rest, tail)) return {};
    return root + "/usb" + plat_device_name_to_host(tail);
  }
  if (under(device_path, "/dev", &rest)) {
    if (!normalise(rest, tail)) return {};
    return root + "/dev" + tail;
  }
  if (!normalise(device_path, tail)) return {};
  return root + "/root" + tail;
}
