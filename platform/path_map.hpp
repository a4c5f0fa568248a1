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

// The host folder of the simulated device (DEVICE_ROOT, made absolute): a copy,
// since tests set it while other threads (the headless refresh) read it.
std::string plat_device_root();
// Sets the device folder explicitly (tests); an empty string returns to DEVICE_ROOT.
void plat_set_device_root(const std::string& root);

// Host path for a device path, or an empty string when the path does not resolve
// (a relative path, ".." that leaves the volume, or a volume that is not mounted).
std::string plat_map_path(const char* device_path);

// Host file names that a FAT long name cannot hold as they are (bytes that are
// not UTF-8, characters outside the basic plane, control characters and
// "*:<>?\|) reach the device with each such byte as the private-use character
// U+F700 + byte; plat_map_path turns those characters back into the bytes, so
// that every host file can be listed, played, copied and deleted.
constexpr char16_t PLAT_NAME_BYTE_BASE = 0xF700;
std::u16string plat_host_name_to_device(const std::string& host_name);
// The same device name in UTF-8.
std::string plat_host_name_to_device_utf8(const std::string& host_name);
// The host bytes of a device path component or path (UTF-8, with the
// characters above turned back into their bytes).
std::string plat_device_name_to_host(const std::string& device_name);

// Simulated mount state of the two volumes (mount point "/mnt/hdd" or "/mnt/mrums").
bool plat_volume_mounted(const char* mount_point);
void plat_volume_set_mounted(const char* mount_point, bool mounted);
// The stick left the host port with its volume mounted: paths under the
// volume stop resolving until it is unmounted (as reads of a gone device fail).
void plat_usb_volume_pulled();
