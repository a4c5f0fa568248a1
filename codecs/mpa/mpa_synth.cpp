// Polyphase synthesis: 32 subband samples per channel and block become 32 PCM
// samples. Each block's matrixing output (the standard's 64-entry V vector,
// divided by 4096, 16 fraction bits) goes into a 16-slot ring per channel; the
// window then sums 16 products per output sample.
#include "codecs/mpa/mpa_internal.hpp"
#include "codecs/mpa/mpa_lut.hpp"

namespace mpa {
namespace {

// The window D[n] x 16384 for n = 0..511, unfolded from the stored rows.
int16_t g_window[512];

}  // namespace

void synth_prepare() {
    for (int n = 0; n < 512; ++n) {
        const int k = n / 32;
        const int j = n % 32;
        g_window[n] = j <= 16 ? static_cast<int16_t>(-mpa_lut::window_rows[16 - j][k])
                              : mpa_lut::window_rows[j - 16][15 - k];
    }
}

void synth_run(decoder& d, int channels, int blocks) {
    for (int ch = 0; ch < channels; ++ch) {
        int32_t* ring = d.synth_v[ch];
        for (int b = 0; b < blocks; ++b) {
            const unsigned phase = (d.phase + static_cast<unsigned>(b)) & 15u;
            const unsigned slot = (16u - phase) & 15u;  // the newest vector
            const int32_t* s = &d.subband[ch][b * 32];
            int32_t* v = &ring[slot * 64];
            for (int i = 0; i < 64; ++i) {
                const int32_t* c = mpa_lut::synth_cos[i];
                int64_t acc = 0;
                for (int k = 0; k < 32; ++k) acc += static_cast<int64_t>(s[k]) * c[k];
                v[i] = static_cast<int32_t>((acc + (int64_t{1} << 37)) >> 38);
            }
            int16_t* out = d.pcm + (b * 32) * 2 + ch;
            for (int j = 0; j < 32; ++j) {
                int64_t acc = 0;
                for (int i = 0; i < 8; ++i) {
                    const int32_t* v0 = &ring[((slot + 2u * static_cast<unsigned>(i)) & 15u) * 64];
                    const int32_t* v1 = &ring[((slot + 2u * static_cast<unsigned>(i) + 1u) & 15u) * 64];
                    acc += static_cast<int64_t>(v0[j]) * g_window[64 * i + j];
                    acc += static_cast<int64_t>(v1[32 + j]) * g_window[64 * i + 32 + j];
                }
                out[2 * j] = sat16((acc + (1 << 14)) >> 15);
            }
        }
        call_hook(d, d.pcm);
    }
    d.phase = (d.phase + static_cast<unsigned>(blocks)) & 15u;
}

}  // namespace mpa
