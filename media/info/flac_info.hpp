// FLAC information through libFLAC's level-0 metadata calls.
#pragma once
#include <cstdint>

#include "media/info/minfo.hpp"

struct flac_info_t {
  uint16_t min_block, max_block;
  uint32_t min_frame, max_frame;  // 24-bit fields of the stream information
  uint64_t total_samples;
  char artist[62];  // UTF-8, 0-terminated
  char title[62];
  char album[62];
  char genre[82];
};

enum : int {
  FLAC_ERR_NO_MEMORY = -1,
  FLAC_ERR_STREAMINFO = -1,
};

int flac_info_open(media_object_t* mo);
int flac_info_parse(media_object_t* mo, int flags);
int flac_info_close(media_object_t* mo);

extern minfo_parser_t flac_info_parser;
