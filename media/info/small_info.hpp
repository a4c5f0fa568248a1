// WAV, AC-3 and raw H.264 information.
#pragma once
#include <cstdint>

#include "media/info/minfo.hpp"

struct wav_info_t {
  // For an extensible format block this holds the tag taken from its sub-format.
  uint16_t format_tag;
  uint16_t channels;
  uint32_t sample_rate;
  uint32_t avg_bytes_per_sec;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint64_t data_start;
  // First file offset after the sound: data_start 44 and data_size 1000 give 1044.
  uint32_t data_end;
  // Counts no byte past the end of the file; 0 when the walk met no data chunk.
  uint32_t data_size;
};

// The AC-3 record: what the first sync frame says.
struct ac3_info_t {
  uint32_t unused;
};

struct h264_info_t {
  uint32_t unused;
};

enum : int {
  // Positive codes go through result_new; the negative ones are returned as they stand.
  WAV_ERR_SHORT = 1901,  // codes of the packed result words
  WAV_ERR_NOT_WAVE = 1902,
  WAV_ERR_FORMAT_CUT = -1901,
  WAV_ERR_NO_MEMORY = -1904,
  AC3_ERR_NO_MEMORY = -1101,
  H264_ERR_NO_MEMORY = -1403,
};

int wav_info_open(media_object_t* mo);
int wav_info_parse(media_object_t* mo, int flags);
int wav_info_close(media_object_t* mo);
int ac3_info_open(media_object_t* mo);
int ac3_info_parse(media_object_t* mo, int flags);
int ac3_info_close(media_object_t* mo);
int h264_info_open(media_object_t* mo);
int h264_info_parse(media_object_t* mo, int flags);
int h264_info_close(media_object_t* mo);

extern minfo_parser_t wav_info_parser;
extern minfo_parser_t ac3_info_parser;
extern minfo_parser_t h264_info_parser;
