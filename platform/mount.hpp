// Simulated volumes and file calls of the device.
//
// The system reaches files and device nodes through these calls, never through
// host paths. They do three things the host cannot do by itself:
//  - mount/umount of "/mnt/hdd" and "/mnt/mrums" change only simulated state;
//    umount fails with EBUSY while a descriptor opened under the volume is open,
//    and a path under an unmounted volume does not resolve (ENOENT);
//  - simulated device nodes (the coprocessor's decoder nodes and the like) are
//    objects registered by their owners; opening one gives a real descriptor
//    number (a placeholder) whose calls go to the object;
//  - "/dev/hda" is the FAT32 image of the disk folder, rebuilt before an open
//    when the folder changed (platform/disk_image.hpp).
// Descriptors of plain files are host descriptors; every call reports failures
// as the host call does (-1 and errno).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <utime.h>

// ---- Volumes ---------------------------------------------------------------

// The system's mount flags word: the kernel's historical magic in the upper 16 bits.
constexpr unsigned long PLAT_MS_MGC_VAL = 0xC0ED0000UL;

// mount(2) for the simulated volumes. Accepts source "/dev/hda1" on "/mnt/hdd"
// (file system "vfat") and "/dev/mrusb1" or "/dev/mrusb" on "/mnt/mrums"; fails with
// EBUSY when already mounted, ENODEV for another file system type, EINVAL for
// another target, EIO for the disk while its power is off, and ENXIO for the USB
// volume while no stick is attached.
int plat_mount(const char* source, const char* target, const char* fstype, unsigned long flags,
               const void* data);
// umount(2): EINVAL when not mounted, EBUSY while a descriptor under it is open.
int plat_umount(const char* target);

// Disk power: on when the system-control device has it switched on (request 18
// with 10 and 11) and no test has switched it off here. The disk does not mount
// while it is off.
void plat_disk_set_powered(bool on);
bool plat_disk_powered();
// Whether a USB stick is attached (its folder DEVICE_ROOT/usb then exists for the system).
void plat_usb_set_attached(bool attached);
bool plat_usb_attached();
// Counters for tests: mounts and unmounts of "/mnt/hdd" that succeeded.
int plat_hdd_mount_count();
int plat_hdd_umount_count();
// Descriptors currently open under a mount point.
int plat_open_count(const char* mount_point);

// ---- Simulated device nodes --------------------------------------------------

// Calls of a device node object. Any entry may be null: read/write/ioctl then fail
// with ENOTTY/EINVAL, poll reports the requested events ready, mmap fails with ENODEV.
struct plat_node_ops {
  // Makes the per-open state; returns 0 or a negative errno.
  int (*open)(void* user, int flags, void** state);
  void (*close)(void* state);
  ssize_t (*read)(void* state, void* buf, size_t count);
  ssize_t (*write)(void* state, const void* buf, size_t count);
  int (*ioctl)(void* state, unsigned long request, void* arg);
  // Returns the ready events among `events` after waiting at most timeout_ms
  // (negative: no limit), or a negative errno.
  int (*poll)(void* state, short events, int timeout_ms);
  void* (*mmap)(void* state, void* addr, size_t length, int prot, int flags, off_t offset);
};

// Registers (or with ops null removes) the node at a device path such as "/dev/idecode".
void plat_node_register(const char* device_path, const plat_node_ops* ops, void* user);
// True when the descriptor belongs to a simulated node.
bool plat_fd_is_node(int fd);

// ---- File calls on device paths ------------------------------------------------

int plat_fs_open(const char* path, int flags, int mode);
int plat_fs_creat(const char* path, int mode);
int plat_fs_close(int fd);
ssize_t plat_fs_read(int fd, void* buf, size_t count);
ssize_t plat_fs_write(int fd, const void* buf, size_t count);
off_t plat_fs_lseek(int fd, off_t offset, int whence);
int plat_fs_ioctl(int fd, unsigned long request, void* arg);
int plat_fs_poll(struct pollfd* fds, nfds_t count, int timeout_ms);
int plat_fs_select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout);
void* plat_fs_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int plat_fs_munmap(void* addr, size_t length);
int plat_fs_fstat(int fd, struct stat* st);
int plat_fs_fchmod(int fd, mode_t mode);
int plat_fs_fchown(int fd, uid_t owner, gid_t group);
int plat_fs_ftruncate(int fd, off_t length);
int plat_fs_fsync(int fd);
void plat_fs_sync();

int plat_fs_stat(const char* path, struct stat* st);
int plat_fs_lstat(const char* path, struct stat* st);
int plat_fs_access(const char* path, int mode);
int plat_fs_chmod(const char* path, mode_t mode);
int plat_fs_chown(const char* path, uid_t owner, gid_t group);
int plat_fs_lchown(const char* path, uid_t owner, gid_t group);
int plat_fs_truncate(const char* path, off_t length);
int plat_fs_remove(const char* path);
int plat_fs_rename(const char* from, const char* to);
int plat_fs_utime(const char* path, const struct utimbuf* times);
int plat_fs_mkdir(const char* path, mode_t mode);
int plat_fs_rmdir(const char* path);

// Stream and directory opens on device paths; they keep their volume busy like
// descriptors do. Close them with the matching calls.
FILE* plat_fs_fopen(const char* path, const char* mode);
int plat_fs_fclose(FILE* f);
DIR* plat_fs_opendir(const char* path);
// The next entry of a folder opened with plat_fs_opendir, its name as the
// device sees it (host names a long name cannot hold carry the byte
// characters of path_map.hpp); entries whose device name would not fit are
// passed over. The record is the calling thread's until its next call.
dirent* plat_fs_readdir(DIR* d);
int plat_fs_closedir(DIR* d);

// Resets the simulated volumes to the start state (disk mounted and powered, no stick);
// for tests. Open descriptors are left alone.
void plat_mount_reset();
