/*
 * Copies files and folder trees, and deletes folder trees from the disk while removing their
 * database nodes and list entries. A copy enters through fileops_copy, which opens a journal entry
 * for disk targets and hands over to the tree or single-file routine. A deletion enters through
 * fileops_delete_tree, which mounts, journals, lets the recursive walk empty the folder and then
 * removes the folder itself. The folder stack, the current delete path, the last entry and the
 * counter are unguarded file-wide state, so two copies or two deletions must not overlap.
 */
#include "core/fileops.hpp"

#include "core/dirlist.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/hook_table.hpp"
#include "core/journal.hpp"
#include "core/playlist.hpp"
#include "core/result.hpp"
#include "core/sysdev.hpp"
#include "platform/mount.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

fileops_progress_t fileops_progress = {0, 0};

namespace {

hook_table<fileops_hooks_t> g_hooks;

constexpr size_t kPath = 512;
constexpr size_t kChunk = 4096;
// O_TRUNC lets a leftover temporary file from an interrupted copy be overwritten from its start.
constexpr int kCopyFlags = O_WRONLY | O_CREAT | O_TRUNC;
constexpr int kExitPowerOff = 9;

fileops_progress_fn g_progress = nullptr;
std::vector<std::string> g_stack;  // folders still to copy, relative to the copy's roots

char g_current[kPath + 4];  // folder being deleted
char g_entry[kPath];        // the entry just deleted ("/mnt/hdd/...")
// Counts only files whose database node was removed; folders and files unknown to the database do
// not add to it.
int g_deleted = 0;

bool ends_with_slash(const char* s) {
  size_t n = std::strlen(s);
  return n && s[n - 1] == '/';
}

// Some file systems leave d_type as DT_UNKNOWN, and only then is the slower lstat needed. As the
// link itself is examined, a symbolic link to a folder is not followed.
bool is_dir_entry(const dirent* de, const char* full_device_path) {
  if (de->d_type == DT_DIR) return true;
  if (de->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return hdd_lstat(full_device_path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file_entry(const dirent* de, const char* full_device_path) {
  if (de->d_type == DT_REG) return true;
  if (de->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return hdd_lstat(full_device_path, &st) == 0 && S_ISREG(st.st_mode);
}

// A write may take fewer bytes than asked, so the rest is offered again. A return of 0 counts as
// failure, otherwise the loop could spin without progress.
bool write_all(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = plat_fs_write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Parent of the current delete folder: drop one trailing '/', then the last component.
void cut_to_parent(char* path) {
  size_t n = std::strlen(path);
  if (n > 1 && path[n - 1] == '/') path[--n] = 0;
  char* slash = std::strrchr(path, '/');
  if (!slash) return;
  // Keeps the root's own slash: "/A" becomes "/", while "/mnt/hdd/A" becomes "/mnt/hdd".
  if (slash == path)
    path[1] = 0;
  else
    *slash = 0;
}

bool power_event() {
  int8_t* rec = sysdev_status_record();
  return rec && rec[0] != 0;
}

}  // namespace

// Joins with one separator: leading slashes of the name are dropped and a slash is added unless
// the folder ends in one. An empty folder therefore gives "/name". The output must not overlap
// either input, since both are read while it is written.
int fileops_path_join(char* out, const char* folder, const char* name) {
  if (!out) return -1;
  if (!folder) folder = "";
  if (!name) name = "";
  while (*name == '/') ++name;
  const char* sep = ends_with_slash(folder) ? "" : "/";
  int n = std::snprintf(out, kPath, "%s%s%s", folder, sep, name);
  // snprintf returns the length it wanted without the terminator, so 511 characters still fit and
  // 512 are refused.
  if (n < 0 || static_cast<size_t>(n) >= kPath) {
    out[0] = 0;
    return -1;
  }
  return 0;
}

// Returns 1 when the target is complete under its final name, -1 otherwise.
int fileops_copy_file(const char* name, const char* source, const char* destination) {
  char from[kPath], to[kPath], part[kPath];
  if (fileops_path_join(from, source, name) != 0 || fileops_path_join(to, destination, name) != 0) return -1;
  // The data goes to a temporary name beside the target first, so a copy that
  // fails half-way (disk full, device pulled) never destroys a file of the
  // same name that was already there.
  if (std::snprintf(part, sizeof part, "%s.part~", to) >= static_cast<int>(sizeof part)) return -1;
  int in = plat_fs_open(from, O_RDONLY, 0);
  if (in < 0) return -1;
  int out = plat_fs_open(part, kCopyFlags, 0666);
  if (out < 0) {
    plat_fs_close(in);
    return -1;
  }
  char buf[kChunk];
  int result = 1;
  for (;;) {
    ssize_t r = plat_fs_read(in, buf, sizeof buf);
    if (r < 0) {
      result = -1;
      break;
    }
    if (r == 0) break;
    if (!write_all(out, buf, static_cast<size_t>(r))) {
      result = -1;
      break;
    }
  }
  plat_fs_close(in);
  // Closing can report a write error that was held back until now, so it is checked before the
  // rename puts the new data in place of the old.
  if (plat_fs_close(out) != 0) result = -1;
  if (result > 0 && plat_fs_rename(part, to) != 0) result = -1;
  if (result < 0) plat_fs_remove(part);  // no partial file stays behind
  sleep_sec_usec(0, 100000);
  return result;
}

// Copies the files of one folder first and only notes its sub-folders, then recurses once the
// directory is closed. That keeps one directory handle open however deep the tree is. The first
// failure ends the whole copy.
int fileops_copy_tree(const char* relative, const char* source, const char* destination) {
  char dst[kPath], src[kPath];
  if (fileops_path_join(dst, destination, relative) != 0 || fileops_path_join(src, source, relative) != 0) return -1;
  plat_fs_mkdir(dst, 0777);
  DIR* d = dirlist_opendir(src);
  if (!d) return -1;
  // Entries below this mark belong to the callers; this call handles only those it pushes above
  // it.
  size_t base = g_stack.size();
  while (dirent* de = dirlist_readdir(d)) {
    if (name_is_dot_entry(de->d_name)) continue;
    char rel[kPath], full[kPath];
    if (fileops_path_join(rel, relative, de->d_name) != 0 || fileops_path_join(full, src, de->d_name) != 0) {
      dirlist_closedir(d);
      return -1;
    }
    if (is_dir_entry(de, full)) {
      // Entries are not popped after their folder is copied, so the limit applies to all
      // sub-folders found in the tree, not just to those waiting.
      if (g_stack.size() >= FILEOPS_MAX_FOLDERS) {
        dirlist_closedir(d);
        return -1;
      }
      g_stack.emplace_back(rel);
    } else if (is_file_entry(de, full)) {
      if (g_progress) g_progress(de->d_name);
      if (fileops_copy_file(rel, source, destination) != 1) {
        dirlist_closedir(d);
        return -1;
      }
    }
  }
  dirlist_closedir(d);
  for (size_t i = g_stack.size(); i > base; --i) {
    // A copy of the string is needed: the recursive call may grow the vector and move its
    // elements, which would leave a pointer into it dangling.
    std::string next = g_stack[i - 1];
    if (fileops_copy_tree(next.c_str(), source, destination) != 1) return -1;
  }
  return 1;
}

int fileops_copy(const char* name, int tree, const char* source, const char* destination,
                 fileops_progress_fn progress) {
  // A copy onto the disk cut short leaves a ".part~" file and files the
  // database does not know: the journal has the next start tidy up.
  int ticket = -1;
  if (destination && std::strncmp(destination, "/mnt/hdd", 8) == 0) ticket = journal_begin(JOURNAL_COPY, destination);
  g_stack.clear();
  g_progress = progress;
  int r;
  if (tree) {
    r = fileops_copy_tree(name, source, destination);
  } else {
    if (progress) progress(name);
    r = fileops_copy_file(name, source, destination);
  }
  g_stack.clear();
  g_progress = nullptr;
  // Closed after a failed copy as well; the entry stays open only when execution never gets here.
  if (ticket >= 0) journal_end(ticket);
  // The browser tells the user when a copy did not complete (a full disk, a
  // pulled stick): a copy that failed is not reported as done.
  return r == 1 ? 1 : -1;
}

// Works on g_entry, which the caller must fill first. "/mnt/hdd/Music/a.mp3" is looked up as
// "/Music/a.mp3". An entry outside the disk, without a node, or the root itself gives 0 and
// changes nothing.
int fileops_forget_entry() {
  if (std::strncmp(g_entry, "/mnt/hdd", 8) != 0) return 0;
  int id = filedb_find(g_entry + 8, 1);
  filedb_node_t* n = filedb_node(static_cast<unsigned>(id));
  if (id <= FILEDB_ROOT || !n) return 0;
  bool file = n->type != FTYPE_FOLDER;
  if (file) {
    int group = ftype_category(n->type);
    // Queue and list refer to the file by node id, so they are cleared while the node still
    // exists. A failure here returns before the node is removed.
    if (playlist_t* q = playq_of_group(group); q && dpl_remove_node(q, static_cast<uint16_t>(id)) < 0) return -6;
    if (playlist_t* l = dpl_list_for_kind(group); l && dpl_remove_all_of_node(l, static_cast<uint16_t>(id)) < 0)
      return -7;
  }
  int r = filedb_remove(static_cast<unsigned>(id));
  if (r == 0 && file) {
    ++g_deleted;
    int total = fileops_progress.total;
    // No total (a folder counted as empty, or counting cut short): 100 per
    // cent rather than a division by zero.
    fileops_progress.percent = total > 0 ? static_cast<int>((static_cast<int64_t>(g_deleted) * 100) / total) : 100;
  }
  return r;
}

// Empties the folder but leaves the folder itself to the caller. Returns 0 when nothing more is
// listed, or a negative code that passes straight up through all levels.
int fileops_delete_walk(const char* path) {
  if (!path || std::strlen(path) >= kPath) return -4;
  std::snprintf(g_current, sizeof g_current, "%s", path);
  DIR* d = dirlist_opendir(g_current);
  if (!d) return -4;
  for (;;) {
    if (power_event()) {
      // The directory is closed before the hook runs, as a power-off may not return.
      dirlist_closedir(d);
      if (auto power_off = g_hooks.get(&fileops_hooks_t::power_off)) power_off(kExitPowerOff);
      return -4;
    }
    dirent* de = dirlist_readdir(d);
    if (!de) {
      dirlist_closedir(d);
      return 0;
    }
    if (name_is_dot_entry(de->d_name)) continue;
    char entry[kPath];
    if (fileops_path_join(entry, g_current, de->d_name) != 0) {
      dirlist_closedir(d);
      return -2;
    }
    if (is_dir_entry(de, entry)) {
      // Closing before the descent keeps a single handle open at any depth. The listing later
      // restarts from the beginning, which still ends because each restart follows the removal of
      // a sub-folder.
      dirlist_closedir(d);
      int r = fileops_delete_walk(entry);  // makes the sub-folder current
      if (r < 0) return r;
      if (hdd_rmdir(entry) != 0) return -3;
      std::snprintf(g_entry, sizeof g_entry, "%s", entry);
      fileops_forget_entry();
      // The recursion leaves g_current at the sub-folder, so cutting one component restores this
      // level: "/mnt/hdd/A/B" goes back to "/mnt/hdd/A".
      cut_to_parent(g_current);
      d = dirlist_opendir(g_current);
      if (!d) return -4;
    } else if (is_file_entry(de, entry)) {
      if (hdd_remove(entry) != 0) {
        dirlist_closedir(d);
        return -2;
      }
      std::snprintf(g_entry, sizeof g_entry, "%s", entry);
      fileops_forget_entry();
    }
  }
}

int fileops_delete_tree(const char* path) {
  g_deleted = 0;
  if (hdd_mount(1) != 0) return -5;
  int ticket = journal_begin(JOURNAL_DELETE, path);
  int r = fileops_delete_walk(path);
  if (r == 0) {
    // The walk has only emptied the top folder; it is removed here, and its node is dropped only
    // once that succeeded.
    if (hdd_rmdir(path) != 0) {
      r = -3;
    } else {
      std::snprintf(g_entry, sizeof g_entry, "%s", path);
      fileops_forget_entry();
    }
  }
  if (ticket >= 0) journal_end(ticket);
  if (auto refresh = g_hooks.get(&fileops_hooks_t::recent_refresh)) refresh();
  // Set after a failed walk too, so whoever watches the percentage sees the run end.
  fileops_progress.percent = 100;
  return r;
}

void fileops_set_hooks(const fileops_hooks_t* hooks) { g_hooks.set(hooks); }

int fileops_deleted_count() { return g_deleted; }
