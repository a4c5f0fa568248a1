// The Ogg Vorbis codec plug-in of the playback engine: queues the incoming
// chunks in an input ring, lets the decoder pull them through its read
// callback and hands on interleaved 16-bit stereo with the time of the input
// it came from.
#pragma once

#include <cstdint>

#include "codecs/codec_api.hpp"

// Sets up the ring and the decoder for a new stream. 1, or -1 on failure.
int vorbis_plugin_open(media_object_t* m, audio_format_t* fmt);

// Queues the chunk (length 0 marks the end of the stream) and appends the PCM
// the decoder produced at the output record's data address. 1, or -1 when
// there is no ring or the chunk cannot be queued.
int vorbis_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out);

// Why the stream gives no sound, as the player's status: kVorbisBeyondMemory
// when its setup or a page does not fit the decoder's memory,
// kVorbisDamaged when its headers or pages are damaged, 0 when neither is
// known.
constexpr int kVorbisBeyondMemory = -10;  // "Can't play this file."
constexpr int kVorbisDamaged = -30;       // "File format is wrong."
int vorbis_plugin_failure();

// Frees the ring. 1.
int vorbis_plugin_close(media_object_t* m);

// The decoder's read callback: up to `words` 16-bit words, the earlier byte of
// each pair in the high half. Returns the words stored.
int vorbis_plugin_read(int16_t* out, int words);

// Time queue of the plug-in: when the bytes of each chunk arrived.
struct vorbis_time_queue_t {
    struct entry_t {
        uint32_t start;       // ms of the chunk's first byte
        uint32_t bytes;       // bytes not yet accounted for
        uint32_t consumed;    // of them, consumed by the decoder
        uint32_t prev_start;  // start of the entry pushed before
        uint32_t prev_bytes;  // its byte count
    };
    static constexpr int kEntries = 10;
    entry_t e[kEntries];
    int wr;
    int rd;
};
void vorbis_tq_reset(vorbis_time_queue_t* q);
void vorbis_tq_push(vorbis_time_queue_t* q, uint32_t bytes, uint32_t ms);
int vorbis_tq_consume(vorbis_time_queue_t* q, uint32_t n);
uint32_t vorbis_tq_time(vorbis_time_queue_t* q);
