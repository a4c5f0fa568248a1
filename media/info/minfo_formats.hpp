// The media format vocabulary (format_id_t) and its two name tables: video by
// four-character code, audio by 16-bit format tag.
#pragma once
#include <cstddef>
#include <cstdint>

using format_id_t = int32_t;

enum : format_id_t {
  FORMAT_NONE = 0,
  FORMAT_MPEG1 = 1,
  FORMAT_MPEG2 = 2,
  FORMAT_MPA12 = 3,  // MPEG audio Layers I and II
  FORMAT_MP3 = 4,
  FORMAT_VORBIS = 6,
  FORMAT_AC3 = 7,
  FORMAT_MP41 = 10,
  FORMAT_MP42 = 11,
  FORMAT_MP43 = 12,
  FORMAT_WMV7 = 13,
  FORMAT_WMV8 = 14,
  FORMAT_WMV9 = 15,
  FORMAT_DIVX3 = 16,
  FORMAT_MPEG4 = 18,
  FORMAT_XVID = 19,
  FORMAT_WMA9_VOICE = 25,
  FORMAT_WMA1 = 26,
  FORMAT_WMA2 = 27,
  FORMAT_WMA9 = 28,
  FORMAT_H264 = 31,
  FORMAT_PCM = 34,
  FORMAT_ADPCM = 36,
  FORMAT_G726 = 37,
  FORMAT_BMP = 38,
  FORMAT_JPEG = 39,
  FORMAT_GIF = 40,
  FORMAT_DTS = 41,
  FORMAT_ACELP = 42,
  FORMAT_WMA9_PRO = 43,
  FORMAT_BSAC = 44,
  FORMAT_FLAC = 45,
};

struct minfo_video_row_t {
  format_id_t id;
  char fourcc[5];
  const char* name;
};

struct minfo_audio_row_t {
  format_id_t id;
  uint16_t tag;
  const char* name;
};

// The tables, each ending with a row of id 0.
extern const minfo_video_row_t minfo_video_table[];
extern const minfo_audio_row_t minfo_audio_table[];

// The first video row whose code equals the four bytes (exactly, or ignoring
// ASCII case), or nullptr.
const minfo_video_row_t* minfo_video_lookup(const char fourcc[4], bool ignore_case);
// The first video row with this id, or nullptr.
const minfo_video_row_t* minfo_video_by_id(format_id_t id);
// The first audio row with this format tag, or nullptr.
const minfo_audio_row_t* minfo_audio_lookup(uint16_t tag);
// The first audio row with this id, or nullptr.
const minfo_audio_row_t* minfo_audio_by_id(format_id_t id);

// Copies a name into a fixed text field (always terminated).
void minfo_copy_text(char* field, size_t field_size, const char* text);
