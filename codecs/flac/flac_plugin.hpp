// The FLAC plug-in: libFLAC's stream decoder reading the media file itself.
#pragma once

#include <cstdint>

#include "codecs/codec_api.hpp"

int flac_plugin_open(media_object_t* m, audio_format_t* fmt);
int flac_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out);
int flac_plugin_close(media_object_t* m);
// True once the decoder has nothing more to give (the stream's end, or a
// failure it cannot go on from): an empty decode before that is a metadata
// block passed over.
bool flac_plugin_at_end();
// True when a frame of a sample size or channel count the player does not
// take (32 bits, more than two channels) was met since the last open.
bool flac_plugin_unsupported();
// Moves the decoder to ms; the reader's seek of a FLAC file lands here.
int flac_plugin_seek(media_object_t* m, int32_t ms);
