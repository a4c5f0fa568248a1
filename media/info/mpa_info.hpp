// MPEG audio information (MPEG-1, 2 and 2.5, Layers I to III): the first real
// frame, its header, a "Xing" or "VBRI" header, bit rate and duration.
#pragma once
#include <cstdint>

#include "media/info/id3.hpp"
#include "media/info/minfo.hpp"

struct mpa_stream_info_t {
  uint8_t low_sf;   // 0 MPEG-1, 1 MPEG-2 or 2.5
  uint8_t layer;    // 1..3 (4 for the reserved code)
  uint8_t mpeg25;
  uint8_t padding;
  uint8_t mode;
  uint32_t duration_ms;
  uint32_t audio_bytes;   // from the first frame on, without a trailing 128-byte tag
  uint32_t frame_length;  // bytes of the current frame after its 4 header bytes
  int16_t channel_mode;   // 1 mono, 2 stereo, 3 joint stereo, 4 dual channel
  int32_t sample_rate;
  int32_t bit_rate;  // kbit/s of the current header
  uint32_t ref_header;
  int32_t frame_period;  // microseconds of a frame for two-channel output
  uint64_t first_frame;
  id3_tag_t tag;
  uint8_t vbr_kind;  // 0 none, 1 "Xing", 2 "VBRI"
  uint32_t xing_flags, xing_frames, xing_bytes;
  uint8_t xing_toc[100];
  uint32_t vbri_frames, vbri_bytes;
  uint16_t vbri_entries, vbri_scale, vbri_entry_size, vbri_frames_per_entry;
  uint8_t* vbri_table;  // vbri_entries x vbri_entry_size bytes, owned
};

enum : int {
  MPA_ERR_NO_FRAME = -1,
  MPA_ERR_RESERVED_RATE = -1041,
  MPA_ERR_NO_MEMORY = -1702,
  MPA_VBR_NONE = 0,
  MPA_VBR_XING = 1,
  MPA_VBR_VBRI = 2,
};

// Largest frame the headers can describe, header included (MPEG-2.5 Layer II at
// 160 kbit/s and 8 kHz with padding: 2881 bytes).
constexpr uint32_t MPA_MAX_FRAME = 2881;

int mpa_frame_header(const uint8_t bytes[4], mpa_stream_info_t* info);
int mpa_info_open(media_object_t* mo);
int mpa_info_parse(media_object_t* mo, int flags);
int mpa_info_close(media_object_t* mo);

// The quick sync test: 0xFF, the top three bits of byte 1, a bit-rate index that
// is neither 0 nor 15, a layer code that is not reserved.
bool mpa_sync_ok(const uint8_t b[4]);
// Bit rate in kbit/s for a version (0 MPEG-1, 1 low sampling frequency), layer 1..3
// and index 0..15; 0 for free format, 15 and bad arguments.
int mpa_bit_rate_kbps(int low_sf, int layer, int index);

extern minfo_parser_t mpa_info_parser;
