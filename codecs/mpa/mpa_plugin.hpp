// The MPEG audio codec plug-in of the playback engine (mpa_plugin.cpp).
#pragma once

#include <cstdint>

#include "codecs/codec_api.hpp"

// The most input one call takes with what earlier calls kept: the engine's
// largest audio chunk (its 1,122,304-byte staging area) plus room for input
// held back by a full output. A call whose input would go past it is refused.
constexpr uint32_t kMpaPluginInputBytes = 0xe0000 + 204800 + 16384;

// Starts a new stream on the decoder (its one instance). Returns 1.
int mpa_plugin_open(media_object_t* m, audio_format_t* fmt);

// Decodes the input (with what earlier calls kept) into interleaved 16-bit
// stereo at the output record's data address; out->length gives the room on
// entry (0: no limit) and the bytes placed on return. No input: the end of the
// stream, what is still buffered comes out. Returns 1, or -1 (nothing taken,
// nothing placed) when the input does not fit beside what is kept.
int mpa_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out);
