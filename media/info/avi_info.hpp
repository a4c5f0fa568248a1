// AVI information: stream headers, codecs, duration and the interleave check.
#pragma once
#include <cstdint>

#include "media/info/minfo.hpp"

struct avi_info_t {
  uint32_t largest_buffer;  // largest suggested buffer size of the first streams
  char video_fourcc[4];
  uint32_t video_frames;
  uint16_t audio_tag;
  uint8_t audio_stream;  // the number of the first audio stream (its chunks' "NNwb")
  uint64_t movi_data;   // file offset of the "movi" list's data
  uint8_t interleaved;  // 1 = the index shows mixed streams or was not read
};

enum : int {
  AVI_INFO_ERR_SHORT = -1301,
  AVI_INFO_ERR_NOT_AVI = -1302,
  AVI_INFO_ERR_NO_LIST = -1303,
  AVI_INFO_ERR_NO_MEMORY = -1304,
};

int avi_info_open(media_object_t* mo);
int avi_info_parse(media_object_t* mo, int flags);
int avi_info_close(media_object_t* mo);

extern minfo_parser_t avi_info_parser;
