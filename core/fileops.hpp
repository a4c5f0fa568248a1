// Copying files and folder trees from the USB storage device to the disk, and
// deleting folder trees from the disk while keeping the media file database,
// the play queues and the play lists in step.
#pragma once
#include <atomic>
#include <cstdint>

// Shared with the delete dialog: files to delete (set by the dialog) and percent done.
// The percent is read by the progress box's timer in the toolkit thread.
struct fileops_progress_t {
  std::atomic<int> total;
  std::atomic<int32_t> percent;
};
extern fileops_progress_t fileops_progress;

using fileops_progress_fn = void (*)(const char* name);

constexpr int FILEOPS_MAX_FOLDERS = 8128;  // folders one tree copy handles

int fileops_copy(const char* name, int tree, const char* source, const char* destination,
                 fileops_progress_fn progress);
// out holds 512 bytes; -1 when the joined path does not fit (out is then empty).
int fileops_path_join(char* out, const char* folder, const char* name);
int fileops_copy_file(const char* name, const char* source, const char* destination);
int fileops_copy_tree(const char* relative, const char* source, const char* destination);
int fileops_delete_tree(const char* path);
int fileops_delete_walk(const char* path);
int fileops_forget_entry();
// Files deleted by the running or last deletion.
int fileops_deleted_count();

// What a deletion asks of the floors above: the power-off when the power key
// stops a deletion (with the exit code) and the Recent Files list's refresh
// after one. Set once at start-up; an empty entry is skipped.
struct fileops_hooks_t {
  void (*power_off)(int exit_code);
  void (*recent_refresh)();
};
// The table stays the caller's (a static one); nullptr takes the hooks out.
void fileops_set_hooks(const fileops_hooks_t* hooks);
