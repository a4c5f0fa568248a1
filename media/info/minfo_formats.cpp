/*
 * Translates the codes found in media files into format ids and display names. A parser looks up
 * its raw code or tag and takes both id and name from the row, as mpa_info_parse does; the id then
 * drives the playability check. Searches run from the top, so row order matters.
 */
#include "media/info/minfo_formats.hpp"

#include <cstring>

// Where rows share an id, the first one names it: FORMAT_MPEG4 by id gives "DivX V4", while "DX50"
// by code gives "DivX V5". Short codes are padded with spaces because four bytes are compared.
const minfo_video_row_t minfo_video_table[] = {
    {FORMAT_BMP, "BMP ", "Bitmap"},    {FORMAT_GIF, "GIF ", "Gif"},       {FORMAT_JPEG, "JPEG", "Jpeg"},
    {FORMAT_MP41, "MPG4", "MP41"},     {FORMAT_MP41, "MP41", "MP41"},     {FORMAT_MP42, "MP42", "MP42"},
    {FORMAT_MP43, "MP43", "MP43"},     {FORMAT_WMV7, "WMV1", "WMV7"},     {FORMAT_WMV8, "WMV2", "WMV8"},
    {FORMAT_WMV9, "WMV3", "WMV9"},     {FORMAT_MPEG1, "MPG1", "MPEG1"},   {FORMAT_MPEG2, "MPG2", "MPEG2"},
    {FORMAT_DIVX3, "DIV3", "DivX V3"}, {FORMAT_DIVX3, "div3", "DivX V3"}, {FORMAT_MPEG4, "DIVX", "DivX V4"},
    {FORMAT_MPEG4, "DX50", "DivX V5"}, {FORMAT_MPEG4, "MP4S", "MPEG4"},
    // Two more names of the same MPEG-4 video the player decodes ("FMP4" is the
    // usual tag of such AVI files): without them those files would be refused
    // as an unsupported codec.
    {FORMAT_MPEG4, "FMP4", "MPEG4"},   {FORMAT_MPEG4, "M4S2", "MPEG4"},
    {FORMAT_XVID, "XVID", "XviD"},
    {FORMAT_MP41, "H263", "H.263"},    {FORMAT_H264, "H264", "H.264"},    {FORMAT_NONE, "", ""},
};

// FORMAT_MPA12 by id gives "MP1" even for Layer II; only the tag 0x0051 leads to "MP2".
// FORMAT_FLAC has no row, so a search for it returns nullptr.
const minfo_audio_row_t minfo_audio_table[] = {
    {FORMAT_MPA12, 0x0050, "MP1"},
    {FORMAT_MPA12, 0x0051, "MP2"},
    {FORMAT_MP3, 0x0055, "MP3"},
    {FORMAT_AC3, 0x2000, "AC3"},
    {FORMAT_DTS, 0x2001, "DTS"},
    {FORMAT_PCM, 0x0001, "PCM"},
    {FORMAT_ADPCM, 0x0002, "ADPCM"},
    {FORMAT_ACELP, 0x0130, "ACELP"},
    {FORMAT_WMA9_VOICE, 0x000A, "WMA9 Voice"},
    {FORMAT_WMA1, 0x0160, "WMA"},
    {FORMAT_WMA2, 0x0161, "WMA"},
    {FORMAT_WMA9_PRO, 0x0162, "WMA9 Pro"},
    {FORMAT_WMA9, 0x0163, "WMA9"},
    {FORMAT_VORBIS, 0x674F, "Ogg Vorbis 1"},
    {FORMAT_VORBIS, 0x676F, "Ogg Vorbis 1"},
    {FORMAT_VORBIS, 0x6750, "Ogg Vorbis 2"},
    {FORMAT_VORBIS, 0x6770, "Ogg Vorbis 2"},
    {FORMAT_VORBIS, 0x6751, "Ogg Vorbis 3"},
    {FORMAT_VORBIS, 0x6771, "Ogg Vorbis 3"},
    {FORMAT_G726, 0x0045, "G.726"},
    {FORMAT_BSAC, 0x0004, "BSAC"},
    {FORMAT_NONE, 0, ""},
};

namespace {
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// The input needs no terminator. "xvid" is found only when case is ignored.
const minfo_video_row_t* minfo_video_lookup(const char fourcc[4], bool ignore_case) {
  for (const minfo_video_row_t* r = minfo_video_table; r->id != FORMAT_NONE; ++r) {
    bool same = true;
    for (int i = 0; i < 4 && same; ++i)
      same = ignore_case ? upper(r->fourcc[i]) == upper(fourcc[i]) : r->fourcc[i] == fourcc[i];
    if (same) return r;
  }
  return nullptr;
}

const minfo_video_row_t* minfo_video_by_id(format_id_t id) {
  for (const minfo_video_row_t* r = minfo_video_table; r->id != FORMAT_NONE; ++r)
    if (r->id == id) return r;
  return nullptr;
}

// Tag 0 finds nothing, as the loop ends before comparing the last row.
const minfo_audio_row_t* minfo_audio_lookup(uint16_t tag) {
  for (const minfo_audio_row_t* r = minfo_audio_table; r->id != FORMAT_NONE; ++r)
    if (r->tag == tag) return r;
  return nullptr;
}

const minfo_audio_row_t* minfo_audio_by_id(format_id_t id) {
  for (const minfo_audio_row_t* r = minfo_audio_table; r->id != FORMAT_NONE; ++r)
    if (r->id == id) return r;
  return nullptr;
}

// A null text gives an empty field, a long one is cut to field_size - 1 characters: "CBR" just
// fills a 4-byte field. The two must not overlap, because of memcpy.
void minfo_copy_text(char* field, size_t field_size, const char* text) {
  if (field_size == 0) return;
  size_t n = text ? std::strlen(text) : 0;
  if (n >= field_size) n = field_size - 1;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}
