// The ASF stream reader over the ASF demultiplexer.
#pragma once
#include <cstdint>

#include "media/media_types.hpp"
#include "media/demux/asf_demux.hpp"

constexpr uint32_t ASF_READER_HEADER = 65535;
constexpr uint32_t ASF_READER_CAPACITY = 0x3FFFF;

int asf_reader_open(media_object_t* mo, int arg, void* eof_flag);
int asf_reader_read(media_object_t* mo, dec_buffer_t* buf, int* kind);
int asf_reader_seek(media_object_t* mo, uint32_t* ms);
int asf_reader_close(media_object_t* mo);
// The engine resumes an ASF file: the next video frame carries the codec data again.
void asf_reader_reset();

// What the open found (tools and tests).
const asf_video_desc_t* asf_reader_video();
const asf_audio_desc_t* asf_reader_audio();
// Packets the demultiplexer read and parsed since the open (the work of its
// searches; tests).
uint32_t asf_reader_packets_parsed();

extern stream_reader_t asf_reader;
