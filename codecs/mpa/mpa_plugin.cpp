// The MPEG audio codec plug-in of the playback engine: pushes the stream into
// the decoder 32 bytes at a time and collects the PCM of every delivered frame
// as interleaved 16-bit stereo.
#include <algorithm>
#include <cstring>

#include "codecs/mpa/mpa_decoder.hpp"
#include "engine/engine_types.hpp"

namespace {

constexpr uint32_t kStageBytes = 32;
constexpr uint32_t kPcmBytes = 4608;

uint8_t g_stage[kStageBytes];
uint32_t g_held;
int16_t g_pcm[kPcmBytes / 2];
mpa_frame_info_t g_info;
mpa_params_t g_params;
codec_defaults_t g_defaults;

// Appends the frame just delivered to the output buffer.
void take_output(audio_format_t* fmt, dec_buffer_t* out) {
    const uint32_t samples = g_info.delivered / 2;
    if (samples != 384 && samples != 576 && samples != 1152) return;
    fmt->sample_rate = static_cast<int32_t>(g_info.sample_rate);
    fmt->bytes_per_sec = static_cast<int32_t>(g_info.sample_rate * 4);
    fmt->bit_rate = static_cast<int32_t>(g_info.bit_rate);
    uint8_t* base = dec_buffer_data(out);
    if (!base) return;
    int16_t* dst = reinterpret_cast<int16_t*>(base + out->length);
    // A one-channel stream has only its left positions written: the left
    // sample is doubled (also when the container claimed two channels).
    if (fmt->channels == 1 || g_info.channels == 1) {
        for (uint32_t i = 0; i < samples; ++i) {
            dst[2 * i] = g_pcm[2 * i];
            dst[2 * i + 1] = g_pcm[2 * i];
        }
    } else {
        std::memcpy(dst, g_pcm, samples * 4);
    }
    out->length += samples * 4;
}

void push_block(audio_format_t* fmt, dec_buffer_t* out) {
    uint16_t r = mpa_decode_frame(&g_info, g_stage, kStageBytes);
    if (r != 0 && g_info.status == 0) take_output(fmt, out);
    while (r != 0) {
        r = mpa_decode_frame(&g_info, nullptr, 0);
        if (r != 0) take_output(fmt, out);
    }
}

}  // namespace

int mpa_plugin_open(media_object_t* m, audio_format_t* fmt) {
    (void)m;
    (void)fmt;
    std::memset(g_stage, 0, sizeof g_stage);
    g_held = 0;
    std::memset(g_pcm, 0, sizeof g_pcm);
    g_params = mpa_params_t{};
    g_info = mpa_frame_info_t{};
    g_info.pcm = g_pcm;
    mpa_default_format(&g_defaults);
    mpa_init(&g_info, &g_params);
    return 1;
}

int mpa_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out) {
    out->length = 0;
    while (in && len > 0) {
        const uint32_t n = std::min<uint32_t>(kStageBytes - g_held, static_cast<uint32_t>(len));
        std::memcpy(g_stage + g_held, in, n);
        g_held += n;
        in += n;
        len -= static_cast<int>(n);
        if (g_held == kStageBytes) {
            push_block(fmt, out);
            g_held = 0;
        }
    }
    out->sample_rate = fmt->sample_rate;
    out->bytes_per_sec = fmt->bytes_per_sec;
    return 1;
}
