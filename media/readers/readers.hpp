// Stream readers: MPEG audio, Ogg, WAV, FLAC and raw H.264, and the ring read
// they share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/media_types.hpp"

// Takes n bytes of the stream: from the engine's read-ahead ring while it holds
// enough, else what the ring holds and the rest straight from the file (slot),
// emptying the ring. Returns the bytes delivered.
size_t reader_ring_read(int slot, void* dst, size_t n);
// Empties the read-ahead ring (after a seek of the file).
void reader_ring_empty();

// The packed result of a file that cannot be opened (class 3, sub-module 11, code 10).
int32_t reader_open_failure();

// Reader results.
enum : int {
  READER_OK = 1,
  READER_END = 3,
  READER_ERR_FORMAT = -30,
  READER_ERR_UNSUPPORTED = -50,  // "Unsupported file format."
  READER_ERR_SHORT = -1042,
};

// Out kinds of read.
enum : int {
  READER_KIND_NONE = 0,
  READER_KIND_VIDEO = 1,
  READER_KIND_AUDIO = 2,
  READER_KIND_SUBTITLE = 3,
};

constexpr uint32_t WAV_PIECE_SIZE = 0x24000;

int mpa_reader_open(media_object_t* mo, int arg, void* eof_flag);
int mpa_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind);
int mpa_reader_seek(media_object_t* mo, uint32_t* ms);
int mpa_reader_close(media_object_t* mo);
// Header match against the reference header: sync, version, layer and
// sample-rate index equal.
bool mpa_header_matches(uint32_t word, uint32_t reference);

int ogg_reader_open(media_object_t* mo, int arg, void* eof_flag);
int ogg_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind);
int ogg_reader_seek(media_object_t* mo, uint32_t* ms);
int ogg_reader_close(media_object_t* mo);
// Pages at the start of the stream that carry its header packets (one read
// each); 0 when the file is not open.
int ogg_reader_header_pages(const media_object_t* mo);

int wav_reader_open(media_object_t* mo, int arg, void* eof_flag);
int wav_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind);
int wav_reader_seek(media_object_t* mo, uint32_t* ms);
int wav_reader_close(media_object_t* mo);

int flac_reader_open(media_object_t* mo, int arg, void* eof_flag);
int flac_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind);
int flac_reader_seek(media_object_t* mo, uint32_t* ms);
int flac_reader_close(media_object_t* mo);

int h264_reader_open(media_object_t* mo, int arg, void* eof_flag);
int h264_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind);
int h264_reader_seek(media_object_t* mo, uint32_t* ms);
int h264_reader_close(media_object_t* mo);

// The descriptors the engine registers.
extern stream_reader_t mpa_reader;
extern stream_reader_t ogg_reader;
extern stream_reader_t wav_reader;
extern stream_reader_t flac_reader;
extern stream_reader_t h264_reader;
// Carries the MPEG-audio operations for type 215 ("m4a", "aac"); never registered.
extern stream_reader_t m4a_reader;
