#include "shell/startup/media_register.hpp"

#include "broadcast/ts/dmb_info.hpp"
#include "media/info/asf_info.hpp"
#include "media/info/avi_info.hpp"
#include "media/info/flac_info.hpp"
#include "media/info/minfo.hpp"
#include "media/info/mpa_info.hpp"
#include "media/info/ogg_info.hpp"
#include "media/info/pic_info.hpp"
#include "media/info/ps_info.hpp"
#include "media/info/small_info.hpp"

int minfo_register_all() {
  // Registration order decides which parser wins a type code.
  minfo_parser_t* const order[] = {
      &ps_info_parser,  &mpa_info_parser, &asf_info_parser, &avi_info_parser, &h264_info_parser,
      &ogg_info_parser, &bmp_info_parser, &jpeg_info_parser, &gif_info_parser, &png_info_parser,
      &wav_info_parser, &ac3_info_parser, &dmb_info_parser, &flac_info_parser,
  };
  for (minfo_parser_t* p : order)
    if (minfo_register(p) != 1) return -1001;
  // A broadcast recording's summary is its duration, from the time stamps.
  minfo_set_duration_only(17, ts_info_scan);
  return 1;
}

int media_picture_summary(const char* path, int* width, int* height, int* progressive) {
  // The record's layout follows the file's media group: room for the largest,
  // read as a picture's.
  union {
    media_brief_image_t image;
    media_brief_video_t video;
    media_brief_audio_t audio;
  } brief{};
  int r = media_info_brief(&brief, path, 0, 0);
  if (r < 0) return r;
  *width = brief.image.width;
  *height = brief.image.height;
  *progressive = brief.image.progressive;
  return r;
}
