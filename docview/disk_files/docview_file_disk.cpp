// The engine's file operations on the disk file layer (hdd_open, hdd_read
// ...), as the player runs the document viewer; see docview_file_shim.hpp.
#include "docview/engine/docview_file_shim.hpp"

#include <cstdint>
#include <unistd.h>

#include "core/hdd.hpp"

namespace {
constexpr int kEngineFileMode = 0200;
}
int docview_file_open(const char* path, int flags) { return hdd_open(path, flags, kEngineFileMode); }
long docview_file_read(int handle, void* buffer, size_t count) { return hdd_read(handle, buffer, count); }
long docview_file_write(int handle, const void* buffer, size_t count) { return hdd_write(handle, buffer, count); }
int docview_file_close(int handle) { return hdd_close(handle); }
long docview_file_seek(int handle, long offset, int whence) {
  return hdd_lseek(handle, static_cast<int32_t>(offset), whence);
}
long docview_file_tell(int handle) { return hdd_lseek(handle, 0, SEEK_CUR); }
int docview_file_remove(const char* path) { return hdd_remove(path); }
int docview_file_rename(const char* old_path, const char* new_path) { return hdd_rename(old_path, new_path); }
