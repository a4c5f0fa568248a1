// The body of the picture-information fuzz target, shared by the libFuzzer
// binary and the bounded replay in the unit tests: the input as a file on the
// simulated disk through each picture parser the way the brief runs it, and
// the memory marker walk.
#pragma once
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "core/hdd.hpp"
#include "media/info/minfo.hpp"
#include "media/info/pic_info.hpp"

namespace fuzz_media {

inline void run_picture(const std::string& hdd_dir, const uint8_t* data, size_t size) {
  std::string host = hdd_dir + "/fuzz_picture";
  FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  const minfo_parser_t* parsers[] = {&jpeg_info_parser, &bmp_info_parser, &gif_info_parser, &png_info_parser};
  for (const minfo_parser_t* p : parsers) {
    media_object_t mo{};
    mo.handle = hdd_open("/mnt/hdd/fuzz_picture", O_RDONLY, 0);
    if (mo.handle < 0) return;
    mo.type = p->types[0];
    if (p->open(&mo) >= 0) p->parse(&mo, MINFO_ALL);
    p->close(&mo);
    hdd_close(mo.handle);
  }
  media_brief_image_t brief;
  jpeg_scan_markers(&brief, data, unsigned(size));
}

}  // namespace fuzz_media
