// The WMA frame decoder: sub-frame headers, coefficients, spectral
// reconstruction in fixed point, the inverse transform, windowing and PCM.
// It is fed whole packets; frames that cross packets (superframes) are
// completed from the next packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/wma/wma_bits.hpp"
#include "codecs/wma/wma_setup.hpp"

namespace wma {

// Pseudo-float: m / 2^e, m normalised into [2^30, 2^31) (0 for zero).
struct wma_float_t {
    int32_t e = 0;
    int32_t m = 0;
};

wma_float_t wma_fmul(wma_float_t a, wma_float_t b);
wma_float_t wma_normalise(int64_t m, int32_t e);
// 10^(g/20), any g (clamped to the table's range).
wma_float_t wma_pow20(int g);

struct wma_channel_t {
    bool coded = false;
    int exps[WMA_MAX_BANDS] = {};  // band exponents of the stored envelope
    int exp_k = -1;                // block-size index the envelope was decoded at
    int exp_max = 0;
    int coded_count = 0;
    bool noise_band[WMA_MAX_BANDS] = {};
    int noise_power[WMA_MAX_BANDS] = {};
    int32_t lsp_rel[4096] = {};    // LSP mode: envelope over its maximum, Q31, at size N >> exp_k
    int32_t levels[4096] = {};     // decoded levels of the coded positions
    int32_t level_top = 0;         // no level's magnitude exceeds it
    int64_t spec_top = 0;          // no spectral value's magnitude exceeds it
    int32_t spec[4096] = {};       // spectrum, then transform output
    int32_t out[2 * 4096] = {};    // frame output with overlap (1/8 PCM step)
};

class wma_core_t {
public:
    // Builds the state from the format; a result word.
    uint32_t open(const wma_format_t& f);

    // Decodes one packet of block-align bytes. Frames that complete append PCM
    // (channels interleaved) that pcm() hands out. WMA_OK, or a failure word
    // after which the next packet starts afresh (a discontinuity).
    uint32_t decode_packet(const uint8_t* data, size_t size);
    // The end of the stream: in superframe mode the last frame of the last
    // packet waits for a packet that does not come; it is decoded now when its
    // bits are all there. WMA_OK, or a failure word for an incomplete frame
    // (which yields nothing).
    uint32_t finish_stream();

    // PCM waiting: sample frames, channels interleaved.
    size_t pcm_frames() const { return pcm_len_ / fmt_.channels; }
    // Copies up to count sample frames out; the number copied.
    size_t take_pcm(int16_t* dst, size_t count);

    const wma_setup_t& setup() const { return su_; }
    // Bits the last frame of a plain packet took (for stream tools).
    size_t last_frame_bits() const { return last_frame_bits_; }
    const wma_format_t& format() const { return fmt_; }

private:
    uint32_t decode_frame(wma_bitreader_t& br);
    uint32_t decode_subframe(wma_bitreader_t& br);
    uint32_t decode_coefs(wma_bitreader_t& br, wma_channel_t& c, int table, int count, int esc_bits);
    void reconstruct(wma_channel_t& c, int k, int n, wma_float_t q);
    void lsp_envelope(wma_channel_t& c, const int* codes, int n);
    void window_add(wma_channel_t& c, int n);
    void emit_frame();
    int32_t noise_draw();
    void discontinuity();

    wma_format_t fmt_;
    wma_setup_t su_;
    wma_channel_t ch_[WMA_MAX_CHANNELS];
    wma_float_t scale_[WMA_MAX_BLOCK_SIZES];  // transform scale in our units per block size
    // Sub-frame sizes (as block-size indices) and position in the frame.
    int prev_k_ = 0, cur_k_ = 0, next_k_ = 0;
    bool resend_sizes_ = true;
    int pos_ = 0;
    bool frame_done_ = false;
    bool pcm_done_ = false;  // the frame's PCM is out already (wma_window_pcm)
    bool ms_ = false;
    // Noise generator.
    uint32_t seed_ = 0;
    int32_t last_v_ = 0;
    // Superframe carry: the bytes of a frame that continues in the next packet.
    uint8_t carry_[2 * 32768] = {};
    size_t carry_len_ = 0;
    int carry_skip_ = 0;
    int last_seq_ = -2;
    int discard_ = 0;  // samples per channel still to drop
    bool first_subframe_ = true;  // the next sub-frame is the first after open
    size_t last_frame_bits_ = 0;
    // PCM out.
    int16_t pcm_[2 * 4096 * 18] = {};
    size_t pcm_len_ = 0;
    size_t pcm_pos_ = 0;
    // Working areas of one call, kept here so that every decoder has its own.
    uint8_t packet_bits_[2 * 32768 + 8];           // carried frame start + packet payload
    int32_t rel_of_[4096];                         // envelope step of each coefficient
    int32_t lsp_mant_[4096], lsp_expo_[4096];      // envelope before normalising
    alignas(32) int32_t unfolded_[2 * 4096];       // transform output before windowing
    alignas(32) int32_t dct_scratch_[2 * 4096];    // complex points of the transform
};

}  // namespace wma
