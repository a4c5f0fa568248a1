// The BSAC codec plug-in of the playback engine: cuts the incoming elementary
// stream into 64-byte blocks of big-endian words for the decoder and hands on
// interleaved 16-bit stereo (a mono stream in both channels).
#pragma once

#include <cstdint>

#include "codecs/codec_api.hpp"

// Sets the decoder up for the stream: two channels (one when the audio format
// record says mono), the sampling rate of the record, and the layer cap from
// its bit rate (bsac_plugin_decode_kbps). 1.
int bsac_plugin_open(media_object_t* m, audio_format_t* fmt);

// Decodes every frame the chunk's 64-byte blocks complete and appends its PCM
// at the output record's data address (4,096 bytes per frame, never past the
// capacity given in the record's length); bytes short of a block wait for the
// next call. While live reception waits for its sound (engine_live_wait) the
// tail of each frame is trimmed. 1.
int bsac_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out);

// The decoding rate per channel (kbit/s, selecting the top layer decoded) for
// an audio format record's bit rate: the rate itself when it lies in 32..64,
// else 32.
int bsac_plugin_decode_kbps(int32_t bit_rate);
