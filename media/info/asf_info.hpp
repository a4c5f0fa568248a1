// ASF information: the header objects of ASF, WMV and WMA files, and the probe
// that tells an ".asf" file with video from an audio-only one.
#pragma once
#include <cstdint>

#include "media/info/minfo.hpp"

// Positions in the GUID table that the parsers act on.
enum : int {
  ASF_GUID_HEADER = 1,
  ASF_GUID_DATA = 2,
  ASF_GUID_SIMPLE_INDEX = 3,
  ASF_GUID_FILE_PROPERTIES = 7,
  ASF_GUID_STREAM_PROPERTIES = 8,
  ASF_GUID_CONTENT_DESCRIPTION = 10,
  ASF_GUID_HEADER_EXTENSION = 14,
  ASF_GUID_EXT_CONTENT_DESCRIPTION = 17,
  ASF_GUID_AUDIO_MEDIA = 20,
  ASF_GUID_VIDEO_MEDIA = 21,
  ASF_GUID_COMMAND_MEDIA = 22,
  ASF_GUID_AUDIO_SPREAD = 24,
  ASF_GUID_EXT_STREAM_PROPERTIES = 33,
  ASF_GUID_COUNT = 45,
};

constexpr int ASF_STREAM_SLOTS = 23;

struct asf_audio_info_t {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t sample_rate;
  uint32_t bytes_per_sec;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint16_t extra_size;
  uint8_t extra[128];
};

struct asf_video_info_t {
  uint32_t width, height;
  uint32_t header_size;
  int32_t bmp_width, bmp_height;
  uint16_t planes, bit_count;
  char compression[4];
  uint32_t image_size;
  int32_t x_pixels_per_metre, y_pixels_per_metre;
  uint32_t colours_used, colours_important;
};

struct asf_stream_slot_t {
  uint8_t kind;  // 1 video, 2 audio, 5 command
  asf_audio_info_t* audio;
  asf_video_info_t* video;
};

struct asf_info_t {
  uint64_t data_start;
  asf_stream_slot_t slots[ASF_STREAM_SLOTS];
  uint16_t audio_slot, video_slot;
  uint8_t have_audio_slot, have_video_slot;
  uint8_t title[256], author[256], copyright[256], description[256];  // UTF-16LE as stored
  uint8_t album[128];
  uint32_t picture_length, picture_offset;
};

enum : int {
  ASF_ERR_SHORT = -1201,
  ASF_ERR_NOT_ASF = -1202,
  ASF_ERR_NO_MEMORY = -1203,
};

// 1..45, or 0.
int asf_guid_index(const uint8_t guid[16]);
// 1 video, 2 audio only, 0 neither; -1201 short read, -1202 not ASF.
int asf_probe_kind(int slot);

int asf_info_open(media_object_t* mo);
int asf_info_parse(media_object_t* mo, int flags);
int asf_info_close(media_object_t* mo);

extern minfo_parser_t asf_info_parser;
