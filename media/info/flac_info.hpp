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
// The block size in samples of the first audio frame (after an optional ID3v2
// tag and the metadata blocks), or -1 when no frame header is found there.
int flac_info_first_block(media_object_t* mo);
// True when the stream's blocks can be what its stream information says: a
// sane min/max pair, and a first frame inside it (equal to it for a fixed size).
bool flac_info_blocks_match(media_object_t* mo);

extern minfo_parser_t flac_info_parser;
