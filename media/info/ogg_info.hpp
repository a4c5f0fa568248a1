// Ogg information: Ogg Vorbis and Ogg media files with "video"/"audio" headers.
#pragma once
#include <cstdint>

#include "media/info/minfo.hpp"

struct ogg_info_t {
  // The page header just read.
  uint64_t granule;
  uint32_t serial;
  uint32_t sequence;
  uint32_t checksum;
  uint8_t segments;
  uint8_t segment_table[255];
  uint64_t first_page;       // offset of the first page in the file
  uint64_t first_data_page;  // offset of the first page with a granule position, from the first page
  uint32_t header_pages;
  // Vorbis identification header.
  uint32_t vorbis_version;
  int32_t bitrate_max, bitrate_nominal, bitrate_min;
  uint8_t blocksizes;
  uint8_t framing;
  // Comment header.
  char vendor[31];
  uint16_t artist[31];  // UCS-2LE, at most 30 units
  uint16_t title[31];
  uint16_t album[31];
  uint16_t date[31];
  uint16_t genre[31];
  uint16_t track[10];
};

enum : int {
  OGG_ERR_FEW_HEADERS = -1,
  OGG_ERR_NO_OGGS = -1031,
  OGG_ERR_BAD_PAGE = -1041,
  OGG_ERR_SHORT = -1042,
  OGG_ERR_NO_MEMORY = -1802,
};

int ogg_info_open(media_object_t* mo);
int ogg_info_parse(media_object_t* mo, int flags);
int ogg_info_close(media_object_t* mo);
// Readers of the Vorbis identification (the 23 bytes after the packet type and
// "vorbis") and comment headers at the current file position.
int ogg_info_vorbis_id(media_object_t* mo, ogg_info_t* ogg);
int ogg_info_vorbis_comments(media_object_t* mo, ogg_info_t* ogg);

extern minfo_parser_t ogg_info_parser;
