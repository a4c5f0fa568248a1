// The MPEG audio codec plug-in of the playback engine (mpa_plugin.cpp).
#pragma once

#include <cstdint>

#include "codecs/codec_api.hpp"

// Starts a new stream on the decoder (its one instance). Returns 1.
int mpa_plugin_open(media_object_t* m, audio_format_t* fmt);

// Decodes the input (with what earlier calls kept) into interleaved 16-bit
// stereo at the output record's data address; out->length gives the room on
// entry (0: no limit) and the bytes placed on return. No input: the end of the
// stream, what is still buffered comes out.
int mpa_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out);
