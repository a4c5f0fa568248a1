// The FLAC plug-in: libFLAC's decoder reading the media file itself through
// the disk file layer, at most one frame of 16-bit stereo PCM per decode call.
//
// The installed libFLAC (1.4) no longer has the seekable stream decoder; its
// stream decoder, given seek, tell, length and end-of-file callbacks, does the
// same work and stands in for it. Its init takes every callback and the client
// data at once, so the separate setter steps and their failure codes map onto
// that one call (see flac_plugin_open).
#include <FLAC/stream_decoder.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/flac/flac_plugin.hpp"
#include "core/hdd.hpp"

namespace {

struct flac_client_t {
    uint64_t bytes_read = 0;
    dec_buffer_t* out = nullptr;
    uint32_t capacity = 0;
    FLAC__StreamDecoder* decoder = nullptr;
    media_object_t* media = nullptr;
    bool frame_written = false;
    // A frame written while no decode call is waiting (the seek decodes the
    // frame holding its target): kept for the next decode call. Written
    // through the last call's output record instead, it would land in a
    // buffer already handed to the coprocessor; dropped, the first frame
    // after every jump would be lost.
    std::vector<int16_t> held;
    int32_t held_rate = 0;
    int32_t held_time_ms = 0;
};

flac_client_t* g_client = nullptr;
// A frame of a sample size or channel count the player does not take was met
// since the last open.
bool g_unsupported_frame = false;

bool has_file(const flac_client_t* c) { return c && c->media && c->media->handle >= 0; }

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
    auto* c = static_cast<flac_client_t*>(data);
    if (!has_file(c) || *bytes == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    ssize_t n = hdd_read(c->media->handle, buffer, *bytes);
    // A failed or empty read is an error. The decoder asks the end-of-file
    // callback before reading, so a file read to its size never gets here.
    if (n <= 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = static_cast<size_t>(n);
    c->bytes_read += static_cast<uint64_t>(n);
    uint64_t size = c->media->file_size;
    if ((size >> 32) != 0 || c->bytes_read <= size) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
}

FLAC__StreamDecoderSeekStatus seek_cb(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
    auto* c = static_cast<flac_client_t*>(data);
    if (!has_file(c)) return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    auto low = static_cast<int32_t>(static_cast<uint32_t>(offset & 0xffffffffu));
    if (hdd_lseek(c->media->handle, low, SEEK_SET) < 0) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    c->bytes_read = offset;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus tell_cb(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
    auto* c = static_cast<flac_client_t*>(data);
    if (!has_file(c)) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    int32_t pos = hdd_lseek(c->media->handle, 0, SEEK_CUR);
    if (pos < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *offset = static_cast<uint32_t>(pos);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus length_cb(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data) {
    auto* c = static_cast<flac_client_t*>(data);
    if (!c || !c->media) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    *length = c->media->file_size;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool eof_cb(const FLAC__StreamDecoder*, void* data) {
    auto* c = static_cast<flac_client_t*>(data);
    if (!c || !c->media) return true;
    uint64_t size = c->media->file_size;
    return (size >> 32) == 0 && c->bytes_read >= size;
}

int16_t to16(FLAC__int32 v, unsigned bits) {
    if (bits == 8) return static_cast<int16_t>(v * 256);
    if (bits == 16) return static_cast<int16_t>(v);
    // 24 bits: rounded to the nearest 16-bit value
    int32_t r = (v + 128) >> 8;
    return static_cast<int16_t>(std::clamp<int32_t>(r, -32768, 32767));
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
    auto* c = static_cast<flac_client_t*>(data);
    if (!c) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    unsigned bits = frame->header.bits_per_sample;
    unsigned channels = static_cast<uint16_t>(frame->header.channels);
    unsigned block = static_cast<uint16_t>(frame->header.blocksize);
    if ((bits != 8 && bits != 16 && bits != 24) || channels < 1 || channels > 2) {
        g_unsupported_frame = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // The coprocessor is told 16-bit stereo: mono is doubled, 8 and 24 bits are
    // brought to 16 (mono or 8-bit values written as they come would play at
    // the wrong speed as noise). Only what fits the room the decode call gives
    // is written, since a large block would run past the end of the buffer;
    // the rest waits for the next call.
    unsigned rate = frame->header.sample_rate;
    int32_t time_ms = 0;
    if (frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER && c->media) {
        uint64_t first = frame->header.number.sample_number;
        uint64_t total = c->media->stream_samples;
        if (total > 0)
            time_ms = static_cast<int32_t>(first * 1000 / total * static_cast<uint64_t>(std::max(c->media->duration, 0)));
        else if (rate > 0)
            // Guard only: a stream information block without a total would
            // divide by zero, so the time comes from the sample rate instead.
            time_ms = static_cast<int32_t>(first * 1000 / rate);
    }
    if (!c->out) {
        c->held.resize(static_cast<size_t>(block) * 2);
        for (unsigned i = 0; i < block; ++i) {
            c->held[2 * i] = to16(buffer[0][i], bits);
            c->held[2 * i + 1] = channels == 2 ? to16(buffer[1][i], bits) : c->held[2 * i];
        }
        c->held_rate = static_cast<int32_t>(rate);
        c->held_time_ms = time_ms;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    unsigned room = c->capacity / 4;
    unsigned n = std::min(block, room);
    auto* d = reinterpret_cast<int16_t*>(dec_buffer_data(c->out));
    for (unsigned i = 0; i < n; ++i) {
        int16_t l = to16(buffer[0][i], bits);
        int16_t r = channels == 2 ? to16(buffer[1][i], bits) : l;
        d[2 * i] = l;
        d[2 * i + 1] = r;
    }
    // A frame larger than the buffer: the rest is kept for the next decode call.
    if (n < block) {
        c->held.resize(static_cast<size_t>(block - n) * 2);
        for (unsigned i = n; i < block; ++i) {
            c->held[2 * (i - n)] = to16(buffer[0][i], bits);
            c->held[2 * (i - n) + 1] = channels == 2 ? to16(buffer[1][i], bits) : c->held[2 * (i - n)];
        }
        c->held_rate = static_cast<int32_t>(rate);
        c->held_time_ms = rate > 0 ? time_ms + static_cast<int32_t>(uint64_t{n} * 1000 / rate) : time_ms;
    }
    c->out->length = n * 4;
    c->out->sample_rate = static_cast<int32_t>(rate);
    c->out->bytes_per_sec = static_cast<int32_t>(rate * 4);
    if (frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER) c->out->time_ms = time_ms;
    c->frame_written = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata_cb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}
void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

}  // namespace

bool flac_plugin_unsupported() { return g_unsupported_frame; }

int flac_plugin_open(media_object_t* m, audio_format_t* fmt) {
    if (!g_client) {
        auto* c = new (std::nothrow) flac_client_t;
        if (!c) return -2;
        c->decoder = FLAC__stream_decoder_new();
        if (!c->decoder) {
            delete c;
            return -3;
        }
        if (!FLAC__stream_decoder_set_metadata_ignore_all(c->decoder)) {
            FLAC__stream_decoder_delete(c->decoder);
            delete c;
            return -4;
        }
        // The callbacks and the client data are handed over by the init: a
        // refusal of the callbacks is -4, one of the client data would be -5
        // (this decoder takes any pointer, so it never happens), anything
        // else -6.
        FLAC__StreamDecoderInitStatus st = FLAC__stream_decoder_init_stream(
            c->decoder, read_cb, seek_cb, tell_cb, length_cb, eof_cb, write_cb, metadata_cb, error_cb, c);
        if (st != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            FLAC__stream_decoder_delete(c->decoder);
            delete c;
            return st == FLAC__STREAM_DECODER_INIT_STATUS_INVALID_CALLBACKS ? -4 : -6;
        }
        g_client = c;
    }
    g_client->media = m;
    g_client->bytes_read = 0;
    g_unsupported_frame = false;
    // The file is where the reader left it (at its start: the reader reads
    // the stream information and goes back); an open while decoding (the
    // engine restarting its decoders after a seek) keeps the decoder's place.
    (void)fmt;
    return 0;
}

int flac_plugin_decode(audio_format_t* fmt, const uint8_t*, int, dec_buffer_t* out) {
    flac_client_t* c = g_client;
    if (!c || !out) return -1;
    c->out = out;
    c->capacity = out->length;
    out->length = 0;
    c->frame_written = false;
    if (!c->held.empty()) {
        size_t n = std::min(c->held.size() / 2, static_cast<size_t>(c->capacity / 4));
        memcpy(dec_buffer_data(out), c->held.data(), n * 4);
        out->length = static_cast<uint32_t>(n * 4);
        out->sample_rate = c->held_rate;
        out->bytes_per_sec = c->held_rate * 4;
        out->time_ms = c->held_time_ms;
        c->held.erase(c->held.begin(), c->held.begin() + static_cast<std::ptrdiff_t>(n * 2));
        if (c->held_rate > 0) c->held_time_ms += static_cast<int32_t>(uint64_t{n} * 1000 / static_cast<uint64_t>(c->held_rate));
        c->out = nullptr;
        return 0;
    }
    // One step of the decoder: a frame, or one metadata block (which writes
    // nothing) before the first frame.
    bool ok = FLAC__stream_decoder_process_single(c->decoder);
    c->out = nullptr;
    if (!ok) return -1;
    if (fmt && out->sample_rate == 0) {
        out->sample_rate = fmt->sample_rate;
        out->bytes_per_sec = fmt->sample_rate * 4;
    }
    return 0;
}

bool flac_plugin_at_end() {
    if (!g_client) return true;
    if (!g_client->held.empty()) return false;
    return FLAC__stream_decoder_get_state(g_client->decoder) >= FLAC__STREAM_DECODER_END_OF_STREAM;
}

int flac_plugin_close(media_object_t*) {
    if (!g_client) return 0;
    g_client->bytes_read = 0;
    g_client->media = nullptr;
    g_client->held.clear();
    FLAC__stream_decoder_reset(g_client->decoder);
    return 0;
}

int flac_plugin_seek(media_object_t* m, int32_t ms) {
    if (!g_client || !g_client->decoder) return -1;
    int rate = m && m->sample_rate > 0 ? m->sample_rate : engine_audio_fmt.sample_rate;
    uint64_t target = static_cast<uint64_t>(std::max(rate, 0)) * static_cast<uint64_t>(std::max(ms, 0) / 1000);
    g_client->held.clear();
    g_client->out = nullptr;
    if (!FLAC__stream_decoder_seek_absolute(g_client->decoder, target)) {
        // A refused jump leaves the decoder in its seek-error state, in which
        // it decodes nothing more: the song would end at the jump. The flush
        // lets it go on from the next frame it finds.
        FLAC__stream_decoder_flush(g_client->decoder);
        return -2;
    }
    return 0;
}
