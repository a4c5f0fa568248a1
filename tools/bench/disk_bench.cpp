// Benchmark of the disk scan: synthesises a disk folder of N files in F folders,
// builds its FAT32 image, scans it into the media file database, saves and loads
// the database, and prints the rates. Not a test.
//   disk_bench [files] [folders] [work folder]
#include "core/filedb.hpp"
#include "platform/disk_image.hpp"
#include "platform/path_map.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  int folders = argc > 2 ? std::atoi(argv[2]) : 500;
  std::string root = argc > 3 ? argv[3] : (fs::temp_directory_path() / "disk_bench").string();
  if (files < 0 || folders < 1) return 2;
  fs::remove_all(root);
  for (const char* d : {"/hdd", "/dev", "/usb", "/root"}) fs::create_directories(root + d);
  static const char* const kExt[] = {"mp3", "jpg", "avi", "txt", "flac"};
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < folders; ++f) {
    std::string dir = root + "/hdd/Artist " + std::to_string(f / 20) + "/Album number " + std::to_string(f);
    fs::create_directories(dir);
    for (int i = f; i < files; i += folders) {
      std::ofstream(dir + "/" + std::to_string(i) + " Track title." + kExt[i % 5])
          .write("0123456789", 1 + i % 10);
    }
  }
  std::printf("folder made: %d files in %d folders, %.2f s\n", files, folders, seconds_since(t0));
  plat_set_device_root(root);
  t0 = std::chrono::steady_clock::now();
  plat_disk_image_stats st;
  if (plat_disk_image_build(root + "/hdd", root + "/dev/hda", {}, &st) != 0) return 1;
  double img = seconds_since(t0);
  std::printf("image: %u files, %u folders, %u clusters, %.3f s (%.0f entries/s)\n", st.files, st.folders,
              st.clusters, img, (st.files + st.folders) / img);
  if (filedb_init() != 0) return 1;
  t0 = std::chrono::steady_clock::now();
  int r = filedb_scan_disk();  // includes its own save
  double scan = seconds_since(t0);
  unsigned nodes = filedb_table()->count;
  std::printf("scan: result %d, %u nodes, %.3f s (%.0f nodes/s, save included)\n", r, nodes, scan, nodes / scan);
  t0 = std::chrono::steady_clock::now();
  filedb_set_dirty(1);
  r = filedb_save();
  double save = seconds_since(t0);
  auto size = fs::file_size(root + "/hdd/.system/R7_ENTRY.SYS");
  std::printf("save: result %d, %ju bytes, %.3f s (%.0f nodes/s)\n", r, static_cast<uintmax_t>(size), save,
              nodes / save);
  t0 = std::chrono::steady_clock::now();
  r = filedb_load();
  double load = seconds_since(t0);
  std::printf("load: result %d, %u nodes, %.3f s (%.0f nodes/s)\n", r, filedb_table()->count, load,
              filedb_table()->count / load);
  filedb_release();
  if (!(argc > 3)) fs::remove_all(root);
  return 0;
}
