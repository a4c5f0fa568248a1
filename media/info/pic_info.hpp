// Picture information: JPEG (with its JFIF and EXIF segments), BMP, GIF and
// PNG. Width, height, bit depth, the progressive flag and the camera's EXIF
// texts for the file browser's info panel.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/info/minfo.hpp"

struct jpeg_info_t {
  uint8_t progressive;
  int64_t tiff_base;   // file offset of the TIFF header
  int64_t exif_end;    // end of the EXIF segment
  uint32_t exif_w, exif_h;
  char make[32];
  char model[64];
  char date_time[20];
  char exposure[16];
  char f_number[8];
  char shutter[16];
  char iso[8];
};

enum : int {
  PIC_ERR_JPEG_SHORT = -1601,
  PIC_ERR_JPEG_NO_SOI = -1602,
  PIC_ERR_JPEG_NO_FF = -1603,
  PIC_ERR_JPEG_MARKER = -1604,
  PIC_ERR_JFIF_SHORT = -1610,
  PIC_ERR_EXIF_SHORT = -1620,
  PIC_ERR_EXIF_ORDER = -1621,
  PIC_ERR_EXIF_IFD = -1622,
  PIC_ERR_EXIF_VALUE = -1623,
  PIC_ERR_BMP_SHORT = -1631,
  PIC_ERR_BMP_MAGIC = -1632,
  PIC_ERR_GIF_SHORT = -1633,
  PIC_ERR_GIF_MAGIC = -1634,
  PIC_ERR_PNG_SHORT = -1637,
  PIC_ERR_PNG_MAGIC = -1638,
};

int jpeg_info_open(media_object_t* mo);
int jpeg_info_parse(media_object_t* mo, int flags);
int jpeg_info_close(media_object_t* mo);
int bmp_info_open(media_object_t* mo);
int bmp_info_parse(media_object_t* mo, int flags);
int gif_info_open(media_object_t* mo);
int gif_info_parse(media_object_t* mo, int flags);
int png_info_open(media_object_t* mo);
int png_info_parse(media_object_t* mo, int flags);
int pic_info_close_nothing(media_object_t* mo);

// The marker walk on a JPEG held in memory (broadcast slides).
int jpeg_scan_markers(media_brief_image_t* record, const uint8_t* data, unsigned length);

// Texts of the EXIF formats (exposure "1/125 sec", aperture "F2.8", shutter
// from the APEX value); empty when the value has none.
void pic_format_exposure(char* out, size_t n, uint32_t num, uint32_t den);
void pic_format_aperture(char* out, size_t n, uint32_t num, uint32_t den);
void pic_format_shutter(char* out, size_t n, int32_t num, int32_t den);

extern minfo_parser_t jpeg_info_parser;
extern minfo_parser_t bmp_info_parser;
extern minfo_parser_t gif_info_parser;
extern minfo_parser_t png_info_parser;
