/*
 * Reduces the tree under the disk folder to one short line of text and keeps it in a note file, so
 * two states can be compared without storing a listing. The check at start computes the line
 * afresh, compares it with the note, deletes the database file on a difference and then replaces
 * the note. The call at shutdown just replaces it.
 */
#include "platform/disk_watch.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/path_map.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemFolder = ".system";
constexpr const char* kDatabaseFile = ".system/R7_ENTRY.SYS";
constexpr const char* kNoteFile = "/dev/hdd.content";  // under the device root, beside the disk image

uint64_t fnv(uint64_t h, const std::string& s) {
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return (h ^ 0xff) * 0x100000001b3ull;  // a separator, so that "ab"+"c" differs from "a"+"bc"
}

std::string note_path() { return plat_device_root() + kNoteFile; }

// Gives an empty string when there is no note. A signature has at least a count and a dash, so a
// missing note counts as a change.
std::string read_note() {
  std::ifstream in(note_path());
  std::string s;
  std::getline(in, s);
  return s;
}

void write_note(const std::string& signature) {
  const std::string path = note_path(), tmp = path + ".new";
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return;
    out << signature << '\n';
    if (!out) return;
  }
  fs::rename(tmp, path, ec);
}

}  // namespace

std::string plat_disk_content_signature(const std::string& folder) {
  std::error_code ec;
  std::vector<std::string> lines;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(folder);
    // The depth is tested too: a .system folder further down is hashed like other folders.
    if (it.depth() == 0 && rel == kSystemFolder) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code e2;
    const fs::file_status st = it->symlink_status(e2);
    std::string line = rel.string();
    if (fs::is_directory(st)) {
      line += "/d";
    } else if (fs::is_regular_file(st)) {
      const auto size = it->file_size(e2);
      const auto mtime = it->last_write_time(e2).time_since_epoch().count();
      line += "/f " + std::to_string(size) + " " + std::to_string(mtime);
    } else {
      continue;  // links and devices are not on a FAT disk
    }
    lines.push_back(std::move(line));
  }
  // Directory order is unspecified and the hash depends on order, so the lines are sorted first.
  std::sort(lines.begin(), lines.end());
  uint64_t h = 0xcbf29ce484222325ull;
  for (const std::string& l : lines) h = fnv(h, l);
  char out[40];
  // At most 20 digits, a dash, 16 hex digits and the terminator: 38 of the 40 bytes. An empty
  // folder gives 0-cbf29ce484222325.
  std::snprintf(out, sizeof out, "%zu-%016llx", lines.size(), static_cast<unsigned long long>(h));
  return out;
}

int plat_disk_check_offline_changes() {
  const std::string hdd = plat_device_root() + "/hdd";
  std::error_code ec;
  if (!fs::is_directory(hdd, ec)) return 0;
  const std::string now = plat_disk_content_signature(hdd), before = read_note();
  int removed = 0;
  const std::string db = hdd + "/" + kDatabaseFile;
  if (now != before && fs::exists(db, ec)) {
    if (fs::remove(db, ec)) {
      removed = 1;
      std::fprintf(stderr, "device: the disk folder changed while the player was off; its files are scanned again\n");
    }
  }
  // The deleted file lies in the folder the signature leaves out, so the value computed before the
  // removal still fits.
  write_note(now);
  return removed;
}

void plat_disk_note_content() {
  const std::string hdd = plat_device_root() + "/hdd";
  std::error_code ec;
  if (fs::is_directory(hdd, ec)) write_note(plat_disk_content_signature(hdd));
}
