// WMA decoder set-up: everything derived from the stream format before the
// first packet is read (frame and sub-frame sizes, band layout per block size,
// coefficient code-table set, noise substitution and its bands).
#pragma once

#include <cstdint>

namespace wma {

// Result words used throughout the decoder.
constexpr uint32_t WMA_OK = 0x00000000u;
constexpr uint32_t WMA_NEW_PACKET = 0x00000003u;
constexpr uint32_t WMA_NO_MORE_FRAMES = 0x00000004u;
constexpr uint32_t WMA_E_INVALIDARG = 0x80070057u;
constexpr uint32_t WMA_E_OUTOFMEMORY = 0x8007000Eu;
constexpr uint32_t WMA_E_FAIL = 0x80004005u;
constexpr uint32_t WMA_E_NOTSUPPORTED = 0x80040000u;
constexpr uint32_t WMA_E_LOSTSYNC = 0x80040001u;
constexpr uint32_t WMA_E_BROKEN_FRAME = 0x80040002u;
constexpr uint32_t WMA_E_NOMOREDATA = 0x80040004u;
constexpr uint32_t WMA_E_ONHOLD = 0x8004000Au;

inline bool wma_failed(uint32_t r) { return (r & 0x80000000u) != 0; }

// Encoder-option bits.
constexpr uint16_t WMA_OPT_EXPONENTS = 0x0001;
constexpr uint16_t WMA_OPT_SUPERFRAME = 0x0002;
constexpr uint16_t WMA_OPT_VARIABLE = 0x0004;
constexpr uint16_t WMA_OPT_HALVINGS = 0x0018;
constexpr uint16_t WMA_OPT_LSP_CURRENT = 0x0020;

// Static capacities.
constexpr int WMA_MAX_CHANNELS = 2;
constexpr int WMA_SPECTRAL_WORDS = 4096;  // N x channels 32-bit words
constexpr int WMA_OVERLAP_BYTES = 9224;
constexpr int WMA_MAX_BLOCK_SIZES = 5;
constexpr int WMA_MAX_BANDS = 32;
constexpr int WMA_MAX_EDGES = 26;
constexpr int WMA_MAX_NOISE_ENTRIES = 50;

struct wma_format_t {
    uint16_t sample_rate = 0;
    uint16_t avg_bytes_per_sec = 0;
    uint16_t block_align = 0;
    uint16_t version = 0;
    uint16_t channels = 0;
    uint16_t options = 0;
};

// The values the set-up derives from the format.
struct wma_setup_t {
    int frame_size = 0;        // N
    int frame_bits = 0;        // log2(N)
    double bps = 0;            // bits per sample and channel
    double bps1 = 0;           // bps, x 1.6 with two channels
    int max_subframes = 1;     // M
    int block_sizes = 1;       // log2(M) + 1
    int first_coef = 0;        // at the frame size
    int coef_limit = 0;        // at the frame size
    int bytes_per_frame = 0;
    int offset_bits = 0;       // bit-offset width of the packet header
    int table_set = 3;         // coefficient code-table set, 1 to 3
    bool noise_coding = true;
    double noise_factor = 0;   // of half the sample rate
    double high_freq = 0;      // noise substitution starts here (Hz)
    bool superframes = false;
    bool variable_sizes = false;
    bool exponent_mode = true;
    // Band layout per block size k (n = N >> k): edges[k][0] = 0 .. edges[k][bands[k]] = n.
    int bands[WMA_MAX_BLOCK_SIZES] = {};
    int edges[WMA_MAX_BLOCK_SIZES][WMA_MAX_EDGES] = {};
    int first_noise_band[WMA_MAX_BLOCK_SIZES] = {};
};

// Derives the set-up; WMA_OK, WMA_E_INVALIDARG for a format outside the
// accepted ranges (more than two channels and block align 0 included),
// WMA_E_OUTOFMEMORY when a static capacity would be exceeded.
uint32_t wma_derive_setup(const wma_format_t& f, wma_setup_t& s);

// The high-band start coefficient of a sub-frame of n coefficients.
int wma_high_band_start(const wma_format_t& f, const wma_setup_t& s, int n);

// Escape level width from the total gain.
int wma_escape_width(int total_gain);

}  // namespace wma
