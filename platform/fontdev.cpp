#include "platform/fontdev.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/path_map.hpp"

namespace {
constexpr off_t kFontImageSize = 0x220000;
std::mutex g_lock;
std::string g_source;

bool copy_file(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string tmp = to + ".tmp";
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0) ok = false;
  if (ok) ok = rename(tmp.c_str(), to.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}
}  // namespace

void plat_fontdev_set_source(const char* image_path) {
  std::lock_guard<std::mutex> g(g_lock);
  g_source = image_path ? image_path : "";
}

int plat_fontdev_open() {
  std::string path = plat_map_path("/dev/mrfont");
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(g_lock);
    struct stat st, src;
    bool stale = stat(path.c_str(), &st) != 0 || st.st_size != kFontImageSize;
    // A newer build of the image replaces the installed one.
    if (!stale && !g_source.empty() && stat(g_source.c_str(), &src) == 0 && src.st_mtime > st.st_mtime) stale = true;
    if (stale && !g_source.empty()) {
      std::string dir = path.substr(0, path.rfind('/'));
      mkdir(plat_device_root().c_str(), 0755);
      mkdir(dir.c_str(), 0755);
      copy_file(g_source, path);
    }
  }
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}
