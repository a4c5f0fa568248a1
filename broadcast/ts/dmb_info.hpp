// Information of the system's own DMB television recordings (transport
// streams): codecs of the first program and the duration from the time stamps.
#pragma once
#include <cstdint>

#include "media/info/minfo.hpp"

enum : int {
  DMB_INFO_EOF = -2101,
  DMB_INFO_NO_PROGRAM = -1,
};

int dmb_info_open(media_object_t* mo);
int dmb_info_parse(media_object_t* mo, int flags);
int dmb_info_close(media_object_t* mo);
// Sets the media object's duration from the first and last time stamps of the file; 0.
int ts_info_scan(media_object_t* mo);
// The same; also gives the first time stamp the duration counts from (90 kHz
// ticks, -1 when none was found).
int ts_info_scan(media_object_t* mo, int64_t* first_stamp);

extern minfo_parser_t dmb_info_parser;
