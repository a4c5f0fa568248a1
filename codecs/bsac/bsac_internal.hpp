// Internals of the BSAC decoder shared by its source files and its tests.
#pragma once

#include <cstdint>

#include "codecs/bsac/bsac_decoder.hpp"
#include "codecs/bsac/bsac_models.hpp"

namespace bsac {

constexpr int kMaxLongBands = 51;
constexpr int kMaxShortBands = 15;
constexpr int kMaxLayers = 100;
constexpr int kBandValues = 136;  // 8 window groups x 17 bands
// Long windows take TNS filters up to order 20: coders write them, and a
// lower limit would refuse those frames whole.
constexpr int kMaxTnsOrderLong = 20;
constexpr int kMaxTnsOrderShort = 7;

// Window sequences.
enum : int { ONLY_LONG = 0, LONG_START = 1, EIGHT_SHORT = 2, LONG_STOP = 3 };

// ---- tables (bsac_tables.cpp) ----
struct band_row_t {
    int32_t rate;
    int16_t long_count;
    int16_t long_tops[kMaxLongBands];
    int16_t short_count;
    int16_t short_tops[kMaxShortBands];
    // The same for 960-line frames: 960-line and 120-line windows.
    int16_t long960_count;
    int16_t long960_tops[kMaxLongBands];
    int16_t short120_count;
    int16_t short120_tops[kMaxShortBands];
};
extern const band_row_t kBandRows[13];  // indices 0..11 and a closing row of zeros
extern const int8_t kTnsMaxBandLong[13];
extern const int8_t kTnsMaxBandShort[13];

// Constant integer tables (bsac_filter_tables.cpp): Q15 rising window
// halves, pre/post twiddles as (cos, sin) pairs of 2 pi (n + 1/8) / N, the
// turns of the radix-2 stages of the 512- and 64-point FFTs as pairs
// (-cos, -sin) of 2 pi n / M, the 5- and 3-bit bit reversals, the 4/3-power
// table of one octave with its scales per shift, the band gains 8 x 2^(i/4),
// the Q14 intensity weights and the Q15 TNS reflection coefficients.
extern const int16_t kSineLong[1024];
extern const int16_t kSineShort[128];
extern const int16_t kKbdLong[1024];
extern const int16_t kKbdShort[128];
extern const int16_t kTwiddleLong[1024];
extern const int16_t kTwiddleShort[128];
extern const int16_t kFftTwiddle512[512];
extern const int16_t kFftTwiddle64[64];
extern const uint8_t kBitReverse5[32];
extern const uint8_t kBitReverse3[8];
extern const int16_t kPow43[129];
extern const int32_t kPowScale[16];
extern const int32_t kGain[128];
extern const int16_t kIntensity[64];
extern const int16_t kTnsCoef[32];

// Window tables derived from the constant ones, built once per process.
struct filter_tables_t {
    const int16_t* sine_long;
    const int16_t* sine_short;
    const int16_t* kbd_long;
    const int16_t* kbd_short;
    int16_t edge[2][1024];  // long-start / long-stop half: zeros, short half, full scale
    // The falling halves, per shape (0 sine, 1 KBD): the rising ones backwards.
    int16_t long_fall[2][1024];
    int16_t short_fall[2][128];
    int16_t edge_fall[2][1024];
};
const filter_tables_t& filter_tables();
// Self-checks of the constant tables and of the arithmetic models: 0 when
// they hold, else the number of the failed check.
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
    int base_snf_thr;  // the 2-bit field plus 1: the lowest plane of the base layer's new data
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
    // The frame's band offsets: long windows the long-band offsets (group
    // 0); eight short windows, per window group, the short-band offsets
    // times the group's length.
    int16_t band_off[8][52];
};
extern frame_t g_frame;

// Per-frame side information, kept at the start of the caller's work area.
struct side_t {
    int16_t band_value[2][kBandValues];
    uint8_t ms_flag[kBandValues];
    uint8_t is_flag[kBandValues];  // stereo value 2 or 3: intensity band
    uint8_t noise_flag[2][kBandValues];
    uint8_t noise_mode[kBandValues];
    uint8_t stereo_done[kBandValues];
    int16_t max_noise_energy[2];
    uint8_t noise_seen[2];
};
static_assert(sizeof(side_t) <= 8180);

// quantised values in decode order, per channel
extern int16_t g_quant[2][1024];

// One layer of the frame's layer structure.
struct layer_t {
    int grp;    // window group
    int end;    // line where it ends, in its group's decoding order
    int cb;     // coding bands reached
    int sfb;    // scale-factor bands reached (the run rule)
    int flush;  // last layer of a run sharing a coding band
};
// The caller's layer table: six arrays of kMaxLayers values, one entry per
// layer.
enum layer_array_t { kLayerGroup, kLayerEnd, kLayerCbands, kLayerSfb, kLayerFlush, kLayerStart };
inline int16_t* layer_array(int16_t* table, layer_array_t a) { return table + a * kMaxLayers; }
// Layer structure of a frame: fills the first five arrays of `layer_table`
// (window group, last line, coding bands, last scale-factor band, the flag
// of a layer whose successor has other coding bands or another group) for
// slayer + top_layer layers, the enhancement steps by the sampling rate of
// the current tables, and returns slayer, the number of base sub-layers;
// -1 (nothing written) when the frame needs more layers than the table has.
int bsac_layer_structure(int window_sequence, int groups, const int* group_len, int base_band, int top_layer,
                         int max_sfb, const int16_t (*band_off)[52], int long_bands, int16_t* layer_table);
// Side-information estimates and bit positions of the layers (pos has
// count + 1 entries) for a frame of `frame_bits` whose header ends at
// `header_bits` (after byte alignment).
void layer_positions(const layer_t* layers, int count, int slayer, int header_bits, int frame_bits, int* est, int* pos);
// Bits per channel of a frame at 16 + i kbit/s (rate_tables fills it).
extern int32_t g_layer_rate[kMaxLayers];

// Arithmetic decoder over a frame's bits.
struct arith_t {
    uint32_t value;
    uint32_t range;
    int32_t pending;      // bits the next decode shifts in
    const uint8_t* bytes;  // the frame's bits as bytes, zeros after its end
    int32_t pos;          // next bit to read
    int32_t end;          // bits of the frame; reads past it give 0
};
// Starts a decoder on the frame's words (bits MSB first) from bit_pos; the
// bits are copied into the decoder's own byte buffer (one per process). The
// registers are not touched: they come from a slot (bsac_arith_load).
void arith_start(arith_t* a, const uint16_t* words, int bit_pos, int bits);
// The saved registers of a segment (one slot; only slot 0 is used).
// bsac_arith_init stores value 0, range 1 and 30 bits to shift in;
// bsac_arith_save and bsac_arith_load copy the registers to and from it.
constexpr int kArithSlots = 1;
void bsac_arith_init(int slot);
void bsac_arith_save(int slot, const arith_t* a);
void bsac_arith_load(int slot, arith_t* a);
// The redundant sign bits of x (the leading bits equal to its sign bit,
// less 1): the shift that would normalise it; 0 for 0.
inline int bsac_norm(int32_t x) { return x == 0 ? 0 : __builtin_clrsb(x); }
// Both return the decode's cost in bits (the bits the next decode reads).
int bsac_decode_symbol(arith_t* a, const uint16_t* cum, int* symbol_out);
int decode_bit(arith_t* a, int p0, int* bit_out);

int bsac_decode_raw_frame(bsac_decoder_t* d);
// Quantised values (decoding order) into both spectra (window order).
void copy_to_spectrum(bsac_decoder_t* d);
// Parses tns_data from the frame buffer into the record.
int bsac_tns_data(int window_sequence, tns_record_t* t, bsac_ring_t* r);
int bsac_tns_max_band(int window_sequence);

// ---- reconstruction (bsac_tools.cpp) ----
// Spectra are 32-bit integers on the scale of the standard's dequantised
// spectrum.
// (a x b) >> 31 from the 64-bit product.
inline int32_t bsac_mul_q31(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 31);
}
// Gain of a scale factor: 8 x 2^((sf - 100) / 4); 0 below 100 (down to 100 -
// 127), the largest value from 128 steps away on.
int32_t band_gain(int sf);
// sign(q) |q|^(4/3) x gain / 8 for |q| < 32768.
int32_t bsac_inv_quant(int32_t gain, int32_t q);
void bsac_dequantise(int window_sequence, const int16_t* band_values, int groups, const int* group_len, int32_t* spec,
                int max_sfb, const uint8_t* is_flags, int channel);
void bsac_ms_stereo(int window_sequence, int groups, const int* group_len, int32_t* left, int32_t* right,
               const uint8_t* ms_flags, int max_sfb);
void bsac_pns(int max_sfb, const uint8_t (*noise_flags)[kBandValues], const uint8_t* noise_modes, int32_t* const* spec,
         const int16_t (*band_values)[kBandValues], int nch);
// Fills `width` (1 .. 1024) values with noise from the running seed,
// normalised to a total energy of about 2^16. `work` holds the whole band's
// values before the normalisation (it may be `dst` itself).
void bsac_noise_band(int16_t* dst, int width, uint32_t* seed, int16_t* work);
void bsac_intensity(int window_sequence, int groups, const int* group_len, const int32_t* left, int32_t* right,
               const int16_t* band_values, const uint8_t* is_flags, int max_sfb);
// The TNS filters of one channel; an order above the limit sets error 4 in
// the decoder and returns 1 (filters before it have run), else 0.
int bsac_tns_decode(int window_sequence, int max_sfb, int32_t* spec, const tns_record_t* t, bsac_decoder_t* d);
uint32_t& noise_seed();

// ---- synthesis (bsac_synth.cpp) ----
void bsac_rate_tables(int32_t sample_rate, int frame_size);
// The sampling frequency the rate tables were last built for: a frame's
// layer steps and TNS band limit follow it, as its band offsets do.
int32_t table_rate();
int16_t bsac_sat16(int32_t x);
// Kinds of block of bsac_window_block.
enum : int { BLOCK_LONG = 0, BLOCK_SHORT = 2, BLOCK_START = 6, BLOCK_STOP = 7 };
// Spectrum values as they enter the inverse transform: x 32, short windows
// x 256 (each of their transforms sums an eighth of the lines). Lines of
// line_limit or more are counted in the frame's overload record.
void scale_spectrum(int32_t* spec, int window_sequence);
// The size from which a spectrum line no longer fits the transform's 32-bit
// input: 2^26 for long windows, 2^23 for short ones.
inline int32_t line_limit(int window_sequence) { return window_sequence == EIGHT_SHORT ? 1 << 23 : 1 << 26; }
// What a frame's reconstruction and synthesis saw of its size: the
// transform's values beyond 16 bits and the largest of them, and the lines
// of line_limit or more (dequantised, or as they enter the transform).
struct overload_t {
    int32_t limited = 0;
    int64_t largest = 0;
    int32_t beyond = 0;
    int32_t misread = 0;  // side information that no coder writes
    // Values no coded signal makes: evidence that the frame is damaged,
    // kept for diagnostics (such a frame still plays, saturated).
    bool damaged() const;
};
overload_t& frame_overload();

}  // namespace bsac

// The decoder's steps by their own names, outside the namespace too.
using bsac::bsac_arith_init;
using bsac::bsac_arith_load;
using bsac::bsac_arith_save;
using bsac::bsac_decode_raw_frame;
using bsac::bsac_norm;
using bsac::bsac_decode_symbol;
using bsac::bsac_dequantise;
using bsac::bsac_intensity;
using bsac::bsac_inv_quant;
using bsac::bsac_layer_structure;
using bsac::bsac_ms_stereo;
using bsac::bsac_mul_q31;
using bsac::bsac_noise_band;
using bsac::bsac_pns;
using bsac::bsac_rate_tables;
using bsac::bsac_sat16;
using bsac::bsac_tns_data;
using bsac::bsac_tns_decode;
using bsac::bsac_tns_max_band;

// Inverse MDCT in place: size / 2 signed 32-bit spectrum values (already
// scaled, see bsac::scale_spectrum) become `size` signed 16-bit samples in
// the same storage, size 2048 or 256; half the standard's transform
// (1/N) sum X[k] cos(2 pi / N (n + n0)(k + 1/2)).
void bsac_imdct(int32_t* data, int size);
// Inverse transform and windowing of one block of kind 0 (only long), 6 (long
// start), 7 (long stop) or 2 (one short window) into `output` (2,048 or 256
// samples; may be the spectrum's own storage). With `overlap` (short windows)
// the block is also overlap-added at it: the first half summed in, the second
// stored. Sets the previous shape (shape[1]) to the current one (shape[0]).
void bsac_window_block(int32_t* spectrum, int16_t* output, int kind, int16_t* shape, int16_t* overlap,
                       bsac_decoder_t* d);
// One channel of one frame: 1,024 samples into pcm, the spectrum's storage
// used for the transform.
void bsac_synthesis(bsac_decoder_t* d, int window_sequence, int16_t* shape, int32_t* spectrum, int16_t* overlap,
                    int16_t* pcm);
