// The document viewer's file operations that the engine calls.
//
// In the player docview_disk_files (docview/disk_files) defines them on the disk
// file layer (hdd_open, hdd_read ...). The engine on its own (docrender, the engine's tests,
// the fuzzer) links docview_host_files (docview/host_files), which calls the host's
// POSIX file calls on the path as given.
#pragma once
#include <cstddef>

int docview_file_open(const char* path, int flags);
long docview_file_read(int handle, void* buffer, size_t count);
long docview_file_write(int handle, const void* buffer, size_t count);
int docview_file_close(int handle);
long docview_file_seek(int handle, long offset, int whence);
long docview_file_tell(int handle);
int docview_file_remove(const char* path);
int docview_file_rename(const char* old_path, const char* new_path);
