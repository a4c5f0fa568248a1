// Mapping of the device's paths onto the host folder that simulates it.
//
// Every path the system hands to a file call goes through plat_map_path before
// it reaches the host. The device folder is DEVICE_ROOT (default ./device):
//   /mnt/hdd/...    -> DEVICE_ROOT/hdd/...      (while the disk volume is mounted)
//   /mnt/mrums/...  -> DEVICE_ROOT/usb/...      (while a USB stick is attached and mounted)
//   /dev/<node>     -> DEVICE_ROOT/dev/<node>   (device nodes that are plain files, e.g. the font image)
//   anything else   -> DEVICE_ROOT/root/...     (other absolute paths of the device)
#pragma once
#include <string>

// The host folder of the simulated device (DEVICE_ROOT, made absolute).
const std::string& plat_device_root();
// Sets the device folder explicitly (tests); an empty string returns to DEVICE_ROOT.
void plat_set_device_root(const std::string& root);

// Host path for a device path, or an empty string when the path does not resolve
// (a relative path, ".." that leaves the volume, or a volume that is not mounted).
std::string plat_map_path(const char* device_path);

// Simulated mount state of the two volumes (mount point "/mnt/hdd" or "/mnt/mrums").
bool plat_volume_mounted(const char* mount_point);
void plat_volume_set_mounted(const char* mount_point, bool mounted);
