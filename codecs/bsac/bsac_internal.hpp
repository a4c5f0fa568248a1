// Internals of the BSAC decoder shared by its source files and its tests.
#pragma once

#include <cstdint>

#include "codecs/bsac/bsac_decoder.hpp"

namespace bsac {

constexpr int kMaxLongBands = 51;
constexpr int kMaxShortBands = 15;
constexpr int kMaxLayers = 100;
constexpr int kBandValues = 136;  // 8 window groups x 17 bands

// Window sequences.
enum : int { ONLY_LONG = 0, LONG_START = 1, EIGHT_SHORT = 2, LONG_STOP = 3 };

// ---- tables (bsac_tables.cpp) ----
struct band_row_t {
    int32_t rate;
    int16_t long_count;
    int16_t long_tops[kMaxLongBands];
    int16_t short_count;
    int16_t short_tops[kMaxShortBands];
};
extern const band_row_t kBandRows[13];  // indices 0..11 and a closing row of zeros
extern const int32_t kPow43Scale[16];    // 2^28 x 2^(-4k/3)
extern const int8_t kTnsMaxBandLong[13];
extern const int8_t kTnsMaxBandShort[13];
// Equiprobable stand-in models: a multi-symbol model for an alphabet of
// 2^bits symbols (bits 1..9) with decreasing cumulative frequencies ending in 0.
const uint16_t* uniform_model(int bits);

// Window and twiddle tables, built once per process.
struct filter_tables_t {
    int16_t sine_long[1024];
    int16_t sine_short[128];
    int16_t kbd_long[1024];
    int16_t kbd_short[128];
    int16_t edge[2][1024];  // long-start / long-stop half: zeros, short half, ones
    int16_t pre_long[512][2];
    int16_t pre_short[64][2];
    int16_t fft512[384][2];  // exp(-2 pi i n / 512), n < 3/4 of the turn (radix-4 stages)
    int16_t fft64[48][2];
    int16_t tns_coef[2][16];  // [coef_res 3 or 4 bits][code + 8], Q15 reflection coefficients
    int32_t gain[128];        // floor(8 x 2^(i/4)), capped at 2^31 - 1
    int16_t pow43[129];       // (256 + 2i)^(4/3), one octave
    int16_t intensity[64];    // Q14 2^(-(e - 3)/4)
};
const filter_tables_t& filter_tables();
// Self-checks of the constant tables: 0 when they hold, else the number of the failed check.
int check_tables();

// ---- per-frame state (bsac_layers.cpp) ----
struct tns_filter_t {
    int32_t bottom, top, length, order, direction, compress;
    int16_t coef[31];
    uint16_t raw[31];
};
struct tns_window_t {
    int32_t n_filt;
    int32_t coef_res;
    tns_filter_t filt[3];
};
struct tns_record_t {
    int32_t windows;
    tns_window_t win[8];
};
static_assert(sizeof(tns_record_t) <= kBsacTnsRecordBytes);

struct frame_t {
    int nch;
    int frame_bits;
    int header_length;
    int top_layer;
    int base_snf_thr;
    int max_scalefactor[2];
    int base_band;
    int cband_si_type[2];
    int base_scf_model[2];
    int enh_scf_model[2];
    int max_sfb_si_len[2];
    int window_sequence;
    int window_shape;
    int max_sfb;
    int groups;
    int group_len[8];
    int pns_present;
    int pns_start;
    int ms_mask;
    int tns_present[2];
    int ltp_present[2];
    // band tables of the rate
    int long_count, short_count;
    int16_t long_off[52];
    int16_t short_off[16];
};
extern frame_t g_frame;

// Per-frame side information, kept at the start of the caller's work area.
struct side_t {
    int16_t band_value[2][kBandValues];
    uint8_t ms_flag[kBandValues];
    uint8_t is_flag[kBandValues];
    uint8_t noise_flag[2][kBandValues];
    uint8_t noise_mode[kBandValues];
    uint8_t stereo_done[kBandValues];
    int16_t max_noise_energy[2];
    uint8_t noise_seen[2];
    int8_t cband_si[2][8][32];   // per channel, group, coding band
    int8_t plane[2][1024];       // bit planes still to decode per line (decode order)
    uint8_t started[2][1024];    // line reached by a layer
    int32_t layer_bits[kMaxLayers + 1];
};
static_assert(sizeof(side_t) <= 8180);

// quantised values in decode order, per channel
extern int16_t g_quant[2][1024];

// Arithmetic decoder registers.
struct arith_t {
    uint32_t value;
    uint32_t range;
    int32_t renorm_bits;
};
extern arith_t g_arith;
void arith_init(arith_t* slot);
int decode_symbol(bsac_ring_t* r, const uint16_t* cum, int* symbol_out);
int decode_bit(bsac_ring_t* r, int p0, int* bit_out);
int bsac_norm(int32_t x);

int decode_raw_frame(bsac_decoder_t* d);
// Quantised values (decoding order) into both spectra (window order).
void copy_to_spectrum(bsac_decoder_t* d);
int parse_tns_data(bsac_ring_t* r, int window_sequence, tns_record_t* t);
int tns_max_band(int window_sequence);

// ---- reconstruction (bsac_tools.cpp) ----
int32_t mul_q31(int32_t a, int32_t b);
int32_t inv_quant(int32_t gain, int32_t q);
int32_t band_gain(int sf);
void dequantise(int window_sequence, const int16_t* band_values, int groups, const int* group_len, int32_t* spec,
                int max_sfb, const uint8_t* is_flags, int channel);
void ms_stereo(int window_sequence, int groups, const int* group_len, int32_t* left, int32_t* right,
               const uint8_t* ms_flags, int max_sfb);
void pns(int max_sfb, const uint8_t (*noise_flags)[kBandValues], const uint8_t* noise_modes, int32_t* const* spec,
         const int16_t (*band_values)[kBandValues], int nch);
void noise_band(int32_t* dst, int width, uint32_t* seed, int32_t gain);
void intensity(int window_sequence, int groups, const int* group_len, const int32_t* left, int32_t* right,
               const int16_t* band_values, const uint8_t* is_flags, int max_sfb);
int tns_decode(int window_sequence, int max_sfb, int32_t* spec, const tns_record_t* t, int rate_index);
uint32_t& noise_seed();

// ---- synthesis (bsac_synth.cpp) ----
void rate_tables(int32_t sample_rate, int frame_size);
extern int32_t g_layer_rate[kMaxLayers];
int16_t sat16(int32_t x);
void imdct_block(const int32_t* in, int16_t* out, int n);  // n/2 values in, n samples out (half scale)
void synthesis(bsac_decoder_t* d, int ch);

}  // namespace bsac
