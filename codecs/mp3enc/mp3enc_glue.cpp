// The recorder's side of the MP3 encoder: whole 4,608-byte PCM blocks go to the
// encoder, the bytes short of a block wait for the next call.
#include "codecs/mp3enc/mp3enc_glue.hpp"

#include <cstring>

#include "codecs/mp3enc/mp3enc.hpp"

namespace {

struct glue_state_t {
    mp3enc_handle_t handle;
    uint8_t held[mp3enc_glue_block_bytes];
    int32_t held_bytes;
    int32_t defaults[3];
    int16_t values[mp3enc_glue_block_bytes / 2];  // the block as samples, for the encoder
};
glue_state_t g_glue;

int16_t sample_at(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

int32_t encode_block(const uint8_t* block, uint8_t* out) {
    int16_t* const values = g_glue.values;
    for (int i = 0; i < mp3enc_glue_block_bytes / 2; ++i) values[i] = sample_at(block + 2 * i);
    return mp3enc_encode(&g_glue.handle, values, mp3enc_glue_block_bytes / 2, out);
}

}  // namespace

int32_t mp3enc_glue_open(int32_t, const mp3enc_audio_rec_t* audio) {
    g_glue.held_bytes = 0;
    g_glue.handle = nullptr;
    if (!audio) return 0;
    mp3enc_create_req_t req{nullptr, 1, audio->bit_rate, audio->sample_rate,
                            static_cast<uint16_t>(audio->channels)};
    if (audio->channels < 1 || audio->channels > 2) req.channels = 0;
    mp3enc_create(&req);
    mp3enc_default_format(g_glue.defaults);
    // an encoder that is not ready (settings that make no stream) records nothing: refuse the
    // recording; its process slot says so (-3) even for no values
    const ialg_fxns_t* const fxns = mp3enc_fxns_of(req.handle);
    g_glue.handle = fxns && fxns->process(req.handle, nullptr, 0) == 0 ? req.handle : nullptr;
    return g_glue.handle ? 1 : 0;
}

int32_t mp3enc_glue_encode(int32_t, const uint8_t* pcm, int32_t length, mp3enc_glue_out_t* out) {
    if (!out) return 0;
    out->length = 0;
    if (!g_glue.handle) return 0;
    if (!pcm || length < 0) return 1;
    while (length > 0) {
        int32_t k = mp3enc_glue_block_bytes - g_glue.held_bytes;
        if (k > length) k = length;
        if (k == mp3enc_glue_block_bytes) {
            out->length += encode_block(pcm, out->data + out->length);
        } else {
            std::memcpy(g_glue.held + g_glue.held_bytes, pcm, static_cast<size_t>(k));
            g_glue.held_bytes += k;
            if (g_glue.held_bytes == mp3enc_glue_block_bytes) {
                out->length += encode_block(g_glue.held, out->data + out->length);
                g_glue.held_bytes = 0;
            }
        }
        pcm += k;
        length -= k;
    }
    return 1;
}

int32_t mp3enc_glue_close(int32_t, mp3enc_glue_out_t* out) {
    if (out) out->length = 0;
    if (!g_glue.handle) return 1;
    if (out && out->data) {
        // the held bytes as a short last step (whole pairs only), then the
        // encoder's end: stopping without it would cut the recording's last
        // frame and more of sound off the file (mp3enc_flush)
        int16_t* const values = g_glue.values;
        const int32_t count = g_glue.held_bytes / 4 * 2;
        for (int i = 0; i < count; ++i) values[i] = sample_at(g_glue.held + 2 * i);
        if (count > 0) out->length += mp3enc_encode(&g_glue.handle, values, static_cast<uint16_t>(count), out->data);
        out->length += mp3enc_flush(&g_glue.handle, out->data + out->length);
    }
    g_glue.held_bytes = 0;
    g_glue.handle = nullptr;
    return 1;
}

int32_t mp3enc_glue_passthrough(int32_t value) { return value; }
