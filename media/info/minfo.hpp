// Media-information core: the parser registry, the media summary and the three
// brief records, the playability check.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/media_types.hpp"
#include "media/info/minfo_formats.hpp"

// Parse flags.
enum : int {
  MINFO_STREAM = 1,
  MINFO_TAGS = 2,
  MINFO_ALL = 3,
};

// Results of the requests.
enum : int {
  MINFO_ERR_UNKNOWN_PATH = -1,
  MINFO_ERR_FOLDER = -2,
  MINFO_ERR_NO_PARSER = -20,
  MINFO_ERR_FORMAT = -30,
  MINFO_ERR_CODEC = -40,
  MINFO_ERR_RESOLUTION = -100,
  MINFO_ERR_OPEN = -1011,
  MINFO_ERR_SHORT_AVI = -1042,
  MINFO_AVI_NOT_INTERLEAVED = 1305,
};

constexpr int MINFO_MAX_PARSERS = 1000;
constexpr size_t MINFO_TEXT_UNITS = 31;

// A parser descriptor in static data.
struct minfo_parser_t {
  int32_t types[8];  // ftype_t codes, 0 = unused
  int (*open)(media_object_t* mo);
  int (*parse)(media_object_t* mo, int flags);
  int (*close)(media_object_t* mo);
  minfo_parser_t* next;
};

struct media_summary_t {
  uint8_t type;
  uint16_t artist[MINFO_TEXT_UNITS];
  uint16_t title[MINFO_TEXT_UNITS];
  uint16_t album[MINFO_TEXT_UNITS];
  uint64_t size;
  uint32_t bit_rate;
  uint32_t duration;
  uint32_t avi_buffer_size;
  char video_codec[256];
  uint32_t width, height;
  double frame_rate;
  char audio_codec[256];
  char channel_mode[30];
  char rate_mode[4];
  uint16_t channels;
  uint32_t sample_rate;
  uint16_t bits_per_sample;
  uint32_t picture_length;
  uint32_t picture_offset;
};

struct media_brief_video_t {
  uint64_t size;
  uint32_t duration;
  uint32_t audio_kbps;
  uint16_t sample_khz;
  uint16_t channels;
  uint16_t width, height;
  uint32_t video_kbps;
  double frame_rate;
  char audio_codec[256];
  char video_codec[256];
};

struct media_brief_audio_t {
  uint64_t size;
  uint32_t duration;
  uint16_t lyrics;
  uint32_t audio_kbps;
  uint16_t sample_khz;
  uint16_t channels;
  char codec[256];
};

struct media_brief_image_t {
  uint64_t size;
  uint16_t width, height;
  uint8_t bits_per_pixel;
  uint8_t progressive;
  char kind[16];
  char f_number[8];
  char iso[8];
  char shutter[16];
  char exposure[16];
  char date_time[20];
  char make[32];
  char model[64];
};

int minfo_register(minfo_parser_t* parser);
// Every parser of the player in its order: shell/startup/media_register.hpp.
// A type whose summary holds only its duration (the broadcast recordings):
// media_info_get lets scan set the duration from the open file. Set with the
// parsers.
void minfo_set_duration_only(int type, int (*scan)(media_object_t* mo));
minfo_parser_t* minfo_find(int type);
// Empties the registry (tests).
void minfo_unregister_all();

int minfo_set_type(media_object_t* mo);
int media_info_get(media_summary_t* summary, const char* path);
int media_info_brief(void* record, const char* path, int embedded_jpeg, int offset);
int minfo_check_playable(const media_object_t* mo);

// The media group of a type code (1 folder, 11 video, 61 audio, 111 image,
// 161 text, 211 other, 231 unrecognised).
int minfo_group(int type);
// Copies a path into a media object's 512-byte path field; false when it does not fit.
bool minfo_set_path(media_object_t* mo, const char* path);
// Attaches a zeroed private record of the given type to a media object; nullptr when
// it cannot be allocated. minfo_free_priv releases it.
void* minfo_alloc_priv(media_object_t* mo, size_t size);
void minfo_free_priv(media_object_t* mo);
