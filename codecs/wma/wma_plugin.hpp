// The WMA codec plug-in of the playback engine: queues the incoming ASF audio
// payloads in an input ring, runs the decoder while enough packets are queued
// and hands on interleaved 16-bit stereo with its time.
#pragma once

#include <cstdint>

#include "codecs/codec_api.hpp"

// Creates the decoder for a new stream. 1, or -1 with errno ENOMEM (no memory)
// or EINVAL (the decoder refuses the format; a block align of 0 or above
// 21845 bytes included).
int wma_plugin_open(media_object_t* m, audio_format_t* fmt);

// Queues the chunk (length 0: the end of the stream, drain what is queued),
// decodes and appends PCM at the output record's data address without going
// past its capacity; PCM that does not fit waits for the next call.
// 1; 0 for an empty call with nothing queued; -1 on failure.
int wma_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out);

// Closes the decoder and frees the ring. 1.
int wma_plugin_close(media_object_t* m);

// After a seek: empties the ring and the time queue and rebuilds the decoder.
// The argument is not used. 0 (also without a ring), or -1 with errno EINVAL.
int wma_plugin_reset(int ignored);

// The decoder's input callback: count bytes from the ring.
int wma_plugin_read(void* ctx, int count, const uint8_t** data);
