/*
 * Maps file names to numeric type codes and codes to media groups, and offers small path helpers.
 * A name is classified by its extension through a table; an .asf file on the disk is opened
 * instead and judged by a probe installed from outside. The groups are fixed code ranges, which
 * ftype_category and ftype_in_group each spell out, so a changed range has to be changed in both.
 */
#include "core/ftype.hpp"

#include "core/disk_text.hpp"
#include "core/hdd.hpp"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

// Unused extension slots are null and skipped by the search.
struct ext_row {
  ftype_t code;
  const char* ext[3];
};

// Searched in this order; the first row naming the extension wins.
constexpr ext_row kExtTable[] = {
    {11, {"avi", "divx", nullptr}},  {212, {"264", nullptr, nullptr}},
    {14, {"mpg", "mpeg", "dat"}},    {214, {"mov", nullptr, nullptr}},
    {13, {"wmv", nullptr, nullptr}}, {215, {"m4a", "aac", nullptr}},
    {216, {"ac3", nullptr, nullptr}}, {217, {"m3u", nullptr, nullptr}},
    {62, {"mp1", nullptr, nullptr}}, {63, {"mp2", nullptr, nullptr}},
    {64, {"mp3", nullptr, nullptr}}, {66, {"wav", nullptr, nullptr}},
    {67, {"wma", nullptr, nullptr}}, {65, {"ogg", nullptr, nullptr}},
    {111, {"bmp", nullptr, nullptr}}, {219, {"gif", nullptr, nullptr}},
    {112, {"jpg", "jpeg", nullptr}}, {113, {"png", nullptr, nullptr}},
    {218, {"tif", "tiff", nullptr}}, {161, {"txt", nullptr, nullptr}},
    {211, {"smi", "smil", nullptr}}, {222, {"srt", nullptr, nullptr}},
    {223, {"sub", nullptr, nullptr}}, {162, {"pvx", nullptr, nullptr}},
    {17, {"dmb", nullptr, nullptr}}, {73, {"flac", nullptr, nullptr}},
};
static_assert(sizeof kExtTable / sizeof kExtTable[0] == 26, "26 extension rows");

// Null until a probe is installed; .asf files then come out as unknown.
std::atomic<ftype_asf_probe_fn> g_asf_probe{nullptr};

bool ends_with_asf(const char* s) {
  size_t n = std::strlen(s);
  return n >= 4 && strcasecmp(s + n - 4, ".asf") == 0;
}

}  // namespace

void ftype_set_asf_probe(ftype_asf_probe_fn probe) { g_asf_probe = probe; }

ftype_t ftype_from_name(const char* name) {
  if (!name) return FTYPE_UNKNOWN;
  // The last dot counts, so "a.b.MP3" is looked up as "MP3" and gives 64. A dot in a folder name
  // alone, as in "/a.b/c", yields "b/c", which matches no row.
  const char* dot = std::strrchr(name, '.');
  if (!dot || dot[1] == '\0') return FTYPE_UNKNOWN;
  const char* ext = dot + 1;
  for (const ext_row& row : kExtTable)
    for (const char* e : row.ext)
      if (e && strcasecmp(ext, e) == 0) return row.code;
  // Only a full disk path can be opened for probing, so a bare "x.asf" stays unknown. Negative
  // probe errors end as unknown too.
  if (std::strncmp(name, "/mnt/hdd", 8) == 0 && strcasecmp(ext, "asf") == 0) {
    int r = ftype_probe_asf(name);
    if (r == FTYPE_ASF_VIDEO || r == FTYPE_ASF_AUDIO) return static_cast<ftype_t>(r);
  }
  return FTYPE_UNKNOWN;
}

ftype_t ftype_from_ucs2_name(const uint16_t* name) {
  char buf[512];
  if (!name || disk_ucs2_to_utf8(name, buf, sizeof buf) < 0) return FTYPE_UNKNOWN;
  return ftype_from_name(buf);
}

// Negative values tell which check failed; otherwise the result is a type code. The slot is opened
// and closed here, so the probe must leave it open.
int ftype_probe_asf(const char* path) {
  if (!path) return -1;
  if (path[0] != '/') return -2;
  if (std::strlen(path) < 4) return -3;
  if (!ends_with_asf(path)) return -5;
  int slot = hdd_open(path, O_RDONLY, 0);
  if (slot < 0) return -6;
  ftype_asf_probe_fn probe = g_asf_probe.load();
  int kind = probe ? probe(slot) : -1;
  hdd_close(slot);
  if (kind == 1) return FTYPE_ASF_VIDEO;
  if (kind == 2) return FTYPE_ASF_AUDIO;
  return FTYPE_UNKNOWN;
}

// Tests run from the highest range down, so each needs only its lower bound: 64 fails 211, 161 and
// 111, then passes 61 and is audio. Codes below 11, negative ones included, give GROUP_ALL.
media_group_t ftype_category(int code) {
  if (code > 230) return GROUP_UNKNOWN;
  if (code >= 211) return GROUP_OTHER;
  if (code >= 161) return GROUP_TEXT;
  if (code >= 111) return GROUP_IMAGE;
  if (code >= 61) return GROUP_AUDIO;
  if (code >= 11) return GROUP_VIDEO;
  return GROUP_ALL;
}

int ftype_in_group(int selector, int code) {
  switch (selector) {
    case GROUP_ALL: return 1;
    case GROUP_VIDEO: return code >= 11 && code <= 60;
    case GROUP_AUDIO: return code >= 61 && code <= 110;
    case GROUP_IMAGE: return code >= 111 && code <= 160;
    case GROUP_TEXT: return code >= 161 && code <= 210;
    case GROUP_OTHER: return code >= 211 && code <= 230;
    // Any other selector is taken as one exact type code.
    default: return code == selector;
  }
}

int path_exists(const char* path) { return hdd_access(path, F_OK) == 0 ? 1 : 0; }

// Creates each missing folder from the root down: "/mnt", "/mnt/hdd", "/mnt/hdd/A". A relative
// path is also built from the root, and repeated slashes collapse. Returns 0 when everything
// existed, and stops at the first failing mkdir, leaving the folders already made.
int path_mkdirs(const char* path) {
  if (!path) return -1;
  char copy[512];
  if (std::strlen(path) >= sizeof copy) return -1;
  // strtok_r writes terminators into its input, so it works on a copy.
  std::strcpy(copy, path);
  char prefix[512] = "/";
  if (!path_exists(prefix)) {
    int r = hdd_mkdir(prefix, 0777);
    if (r < 0) return r;
  }
  bool first = true;
  int r = 0;
  char* save = nullptr;
  for (char* component = strtok_r(copy, "/", &save); component; component = strtok_r(nullptr, "/", &save)) {
    size_t need = std::strlen(prefix) + (first ? 0 : 1) + std::strlen(component);
    if (need >= sizeof prefix) return -1;
    // The prefix starts as "/", so the first component needs no separator.
    if (!first) std::strcat(prefix, "/");
    std::strcat(prefix, component);
    first = false;
    if (path_exists(prefix)) continue;
    r = hdd_mkdir(prefix, 0777);
    if (r < 0) return r;
  }
  return r;
}

int name_is_dot_entry(const char* name) {
  return name && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) ? 1 : 0;
}

int name_is_hidden(const char* name) { return name && name[0] == '.' ? 1 : 0; }

// "/a/b/" gives "/a", "/a" gives "/", and "/" gives an empty string with 0. The output needs room
// for the whole path, which is copied before being cut.
int path_dirname(const char* path, char* out) {
  if (!path || !out) return -1;
  size_t n = std::strlen(path);
  if (n == 1) {
    out[0] = 0;
    return path[0] == '/' ? 0 : -1;
  }
  std::memcpy(out, path, n + 1);
  if (n > 0 && out[n - 1] == '/') out[--n] = 0;
  char* slash = std::strrchr(out, '/');
  if (!slash) {
    out[0] = 0;
    return -1;
  }
  if (slash == out)
    out[1] = 0;
  else
    *slash = 0;
  return 0;
}

// Strips one trailing slash from the caller's own string: "/a/b/" becomes "/a/b" and the output
// "b". Without a slash it returns -1 and leaves the output untouched.
int path_basename(char* path, char* out) {
  if (!path || !out) return -1;
  if (std::strcmp(path, "/") == 0) {
    std::strcpy(out, "/");
    return 0;
  }
  size_t n = std::strlen(path);
  if (n > 0 && path[n - 1] == '/') path[n - 1] = 0;
  char* slash = std::strrchr(path, '/');
  if (!slash) return -1;
  std::strcpy(out, slash + 1);
  return 0;
}
