// libFuzzer target: the picture-information parsers (JPEG markers, EXIF/TIFF,
// PNG, GIF, BMP) and the memory marker walk.
#include <sys/stat.h>

#include <cstdlib>

#include "platform/path_map.hpp"
#include "tools/fuzz_media/fuzz_picture_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string hdd = [] {
    char tmpl[] = "/tmp/fuzz_picture_XXXXXX";
    std::string root = mkdtemp(tmpl) ? tmpl : "/tmp";
    mkdir((root + "/hdd").c_str(), 0700);
    plat_set_device_root(root);
    return root + "/hdd";
  }();
  fuzz_media::run_picture(hdd, data, size);
  return 0;
}
