// The WMA decoder: packet starts, the frame control that decodes one
// sub-frame a call (stopping and resuming where the input ran out), sub-frame
// headers and coefficients, spectral reconstruction in fixed point, the
// inverse transform, and the windowed PCM that the caller takes out of each
// sub-frame before the next is decoded.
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
// The quantiser step 10^(g/20) of a total gain (also used for noise powers).
wma_float_t wma_quant_step(int g);

constexpr int WMA_MAX_N = 2048;

// The inverse transform of n spectral values (64 to 2048) in place: x[j] =
// s sum_k X[k] cos(pi/n (j + 1/2)(k + 1/2)), up to fixed-point rounding.
void wma_inverse_transform(int32_t* x, int n, double s);

// The LSP envelope of ten codes at w_i = pi i / E for i below n, relative to
// its maximum (Q31), into rel; WMA_E_FAIL when the maximum is 0.
uint32_t wma_lsp_envelope(const int codes[10], int E, int n, int32_t* rel);

struct wma_channel_t {
    bool coded = false;
    int coded_count = 0;
    int exps[WMA_MAX_BANDS] = {};  // band exponents of the stored envelope
    int exp_size = 0;              // the size it was decoded at (0: none yet)
    int exp_max = 0;
    uint8_t noise_flag[WMA_MAX_BANDS] = {};
    int noise_power[WMA_MAX_BANDS] = {};
    int lsp_codes[10] = {};
    bool nonzero = false;          // a level other than 0 (start-up discard)
    // Output of the current sub-frame.
    int read_pos = 0;              // in the sub-frame's 2n positions
};

class wma_decoder_t {
public:
    // Builds the decoder from the format; a result word.
    uint32_t open(const wma_format_t& f, wma_input_fn input, void* input_ctx);
    // Frees the LSP envelope buffer.
    void close();
    // Starts the next packet (API state 6).
    uint32_t packet_start();
    // One step of the frame control: 0 a sub-frame's PCM is waiting (or the
    // frame goes on), 4 the packet holds no further frame, or a result word.
    uint32_t frame_step();
    // Plain mode: the last broken frame ran into the next packet, whose first
    // block is taken but unread: nothing of that packet is to be skipped.
    bool next_packet_unread() const { return br_.next_packet_unread; }
    // After a failure: the reader is emptied and the next packet is a
    // discontinuity.
    void reset();
    // Writes up to count sample frames of the current sub-frame: channels
    // interleaved into pcm, or with two channels and pcm2 given, left into
    // pcm and right into pcm2. The number written.
    int emit(int16_t* pcm, int16_t* pcm2, int count);
    // Whether a frame-step result word moved the decoding on (a sub-frame
    // decoded or a packet finished) rather than waiting for input.
    static bool progress(uint32_t word) { return word == WMA_OK || word == WMA_NO_MORE_FRAMES; }
    // Sample frames of the current sub-frame still to be handed out.
    int waiting() const;

    const wma_setup_t& setup() const { return su_; }
    // The last decoded sub-frame: its size and the lengths of its rise and fall.
    int subframe_size() const { return n_; }
    int rise_length() const { return l1_; }
    int fall_length() const { return l2_; }
    const wma_format_t& format() const { return fmt_; }
    bool no_input() const { return br_.no_input; }
    // Bits taken from the current block but not yet read.
    size_t bits_unread() const { return static_cast<size_t>(br_.bits) + (br_.block_len - br_.pos) * size_t{8}; }
    void fetch_if_idle() {
        if (br_.no_input) (void)br_.fetch();
    }

private:
    // Frame decoders (resumable: header, coefficients, reconstruction).
    uint32_t frame_general();
    uint32_t frame_direct();
    void finish_subframe(bool any);
    uint32_t header();
    // Channel-coefficient decoders and what happens to each level.
    uint32_t channels_mono();
    uint32_t channels_stereo();
    uint32_t channel_levels(int c, int table);
    void store_level(int c, int idx, int level);
    void dequantise_level(int c, int idx, int level);
    uint32_t set_sizes();
    // Reconstruction of one coded channel.
    using rel_fn = int32_t (wma_decoder_t::*)(int c, int i);
    void reconstruct_exponent(int c, wma_float_t q);
    void reconstruct_lsp(int c, wma_float_t q);
    void rebuild(int c, wma_float_t q, rel_fn rel_of);
    int32_t rel_exponent(int c, int i);
    int32_t rel_lsp(int c, int i);
    int env_band(const wma_channel_t& ch, int i);
    uint32_t lsp_envelope(int c);
    int prepare_output();
    uint32_t store_fall(int c);
    int emit_windowed(int c, int16_t* dst, int stride, int cnt);
    void mark_drained();
    int32_t noise_draw();
    int32_t* spectrum(int c);
    int16_t* levels(int c);

    wma_format_t fmt_;
    wma_setup_t su_;
    wma_bitreader_t br_;
    wma_channel_t ch_[WMA_MAX_CHANNELS];
    int32_t* lsp_env_ = nullptr;              // heap: N x channels envelope values
    size_t lsp_env_words_ = 0;
    // Dispatch chosen at open: channel-coefficient decoder (mono or stereo),
    // frame decoder (general or direct) with its level step, reconstruction
    // (exponent or LSP envelope), transform, output preparation, the
    // overlap store of a finished sub-frame's fall, and emit.
    uint32_t (wma_decoder_t::*decode_channels_)() = nullptr;
    uint32_t (wma_decoder_t::*decode_frame_)() = nullptr;
    void (wma_decoder_t::*put_level_)(int c, int idx, int level) = nullptr;
    void (wma_decoder_t::*reconstruct_)(int c, wma_float_t q) = nullptr;
    void (*transform_)(int32_t* x, int n, double s) = nullptr;
    int (wma_decoder_t::*prepare_output_)() = nullptr;
    uint32_t (wma_decoder_t::*store_fall_)(int c) = nullptr;
    int (wma_decoder_t::*emit_channel_)(int c, int16_t* dst, int stride, int cnt) = nullptr;
    // Direct path: the quantiser step and the last band multiplier.
    wma_float_t q_step_, d_mult_;
    int d_band_ = -1, d_ch_ = -1;
    int band_cursor_[WMA_MAX_CHANNELS] = {-1, -1};

    // Frame control.
    bool discontinuity_ = true;
    int frames_left_ = 0;
    int fc_state_ = 0;
    bool frame_complete_ = false;
    int sub_index_ = 0;
    int last_counter_ = -1;       // plain mode: the packet counter last started
    bool resend_sizes_ = true;
    bool have_fall_ = false;      // a finished sub-frame's fall waits to be stored
    // Sub-frame configuration: previous frame's last size, this frame's sizes
    // and positions, the next frame's first size.
    int prev_last_ = 0;
    int cur_count_ = 0;
    int cur_size_[16] = {};
    int cur_pos_[16] = {};
    int next_first_ = 0;
    int next_size_ = 0;           // read by the sub-frame header
    // The sub-frame being decoded.
    int n_ = 0, k_ = 0, p_ = 0, q_ = 0;
    int first_ = 0, limit_ = 0, hbs_ = 0;
    bool ms_ = false;
    int gain_ = 0;
    bool env_present_ = true;
    int esc_bits_ = 13;
    // Resumable sub-state: the header step (0 to 6), then 7 coefficients, 8
    // reconstruction; channel, band, position and the value being built.
    int step_ = 0;
    int r_ch_ = 0, r_band_ = 0, r_pos_ = 0, r_val_ = 0, r_pending_ = -1;
    bool first_subframe_ = true;
    int discard_ = 0;             // samples per channel still to drop
    bool discard_from_l1_ = true; // the discard is L1 of the next sub-frame
    // Output geometry of the current sub-frame.
    int rise_start_ = 0, l1_ = 0, l2_ = 0, fall_start_ = 0;
    bool output_ready_ = false;
    // Noise generator.
    uint32_t seed_ = 0;
    int32_t last_v_ = 0;
};

}  // namespace wma
