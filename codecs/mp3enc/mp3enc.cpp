// Layer III frame encoding: input staging, filterbank and MDCT, rate control,
// Huffman coding and the bitstream with its bit reservoir.
#include "codecs/mp3enc/mp3enc.hpp"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/mp3enc/mp3enc_glue.hpp"
#include "codecs/mpa/mpa_tables.hpp"

namespace {

constexpr int kLines = 576;
constexpr int kBufSamples = 1808;
constexpr int kStartFill = 528;
constexpr int kMaxFrameBits = 11520;
constexpr int kStreamBytes = 8192;  // main-data byte buffer (a frame plus its reservoir part)
constexpr int32_t kReadyMarker = -487877;
constexpr int32_t kInvSqrt2 = 0x5A820000;  // 0.7071 in Q31, the mid/side factor
// Headers waiting for their place in the stream. Main data can begin up to
// 255 bytes (MPEG-2) before its frame, and at 8 kbit/s and 24 kHz stereo a
// frame has 3 bytes of main data: through silence up to 86 headers wait at
// once, so a ring of 8 would overwrite headers not yet in the stream.
constexpr int kHeaderRing = 128;
// The bit total is brought back to 0 once it passes this.
constexpr int32_t kTotalBitsWrap = 1000000000;
// Position in the decoded stream of the first input sample: the staged
// silence, the filterbank of both sides and the MDCT overlap.
constexpr int kDecodedDelay = kStartFill + 1105 - 528;

// ---------------------------------------------------------------- tables

struct huff_code {
    uint16_t code;
    uint8_t len;
};

struct tables_t {
    // Analysis window, scaled so that the subband samples come out at the
    // scale the quantiser assumes (see fill_tables).
    int32_t window[512];
    // 1 / cos(pi (2i + 1) / 2N) in Q15 for the odd halves of the 32-, 16-,
    // 8- and 4-point matrixing stages (N = 32: [0..15], 16: [16..23],
    // 8: [24..27], 4: [28..29]).
    int32_t inv_cos[30];
    // The long block's sine window merged with the transform's cosine
    // factors and a factor 1/2, Q15: entries 0..35 fold the 36 inputs into
    // the mirrored sums of the 18-point transform, entries 36..71 into its
    // mirrored differences, pre-twiddled for the 9-point DCT-IV.
    int16_t win36[72];
    huff_code pair[32][16][16];   // code and length of (x, y) per table
    huff_code quad[2][16];        // count1 tables A and B (length without signs)
    // Code lengths with sign bits of the candidate tables of each largest value
    // (kCandidates), up to three tables packed in 21-bit fields so that one
    // pass sums them all; the last row packs tables 16 and 24 for escapes.
    uint64_t packed[7][16][16];
};
tables_t T;

// Candidate tables by largest value: 1; 2; 3; 4-5; 6-7; 8-15 (16 stands for
// table 16 with its linbit, written as 16); 16 and up (the escape groups,
// from 16 and 24).
constexpr int8_t kCandidates[7][3] = {{1, 0, 0}, {2, 3, 0}, {5, 6, 0}, {7, 8, 9}, {10, 11, 12}, {13, 16, 15}, {16, 24, 0}};

int hexval(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Parses "len:hex len:hex ..." into count codes.
void parse_codes(const char* s, huff_code* out, int count) {
    for (int i = 0; i < count; ++i) {
        while (*s == ' ') ++s;
        int len = 0;
        while (*s != ':') len = len * 10 + (*s++ - '0');
        ++s;
        unsigned code = 0;
        while (*s && *s != ' ') code = code * 16 + static_cast<unsigned>(hexval(*s++));
        out[i] = {static_cast<uint16_t>(code), static_cast<uint8_t>(len)};
    }
}

void fill_tables() {
    const double pi = 3.14159265358979323846;
    // The quantiser's value |x|^(3/4) x 2^-21.25 x 0.7501 reconstructs x / K
    // in a decoder, K = (2^21.25 / 0.7501)^(4/3), so a line must be K times
    // the decoder's value of the input at full scale 1.0, which is a ninth of
    // the 36-point MDCT of the subband samples (the inverse transform's
    // overlap-add gives back 9 times its input). The matrixing and the MDCT
    // keep the scale of their input, so the subband samples carry K / 9:
    // with samples at 2^13 for full scale (after the prescale) and the sums
    // taken from bit 15, the window carries 4 K / 9.
    const double K = std::pow(std::pow(2.0, 21.25) * 32768 / 0x6004, 4.0 / 3);
    for (int i = 0; i < 512; ++i)
        T.window[i] = static_cast<int32_t>(std::lround(mp3enc_analysis_window_q31(i) / 2147483648.0 * 4 * K / 9));
    for (int n = 32, at = 0; n >= 4; at += n / 2, n /= 2)
        for (int i = 0; i < n / 2; ++i)
            T.inv_cos[at + i] = static_cast<int32_t>(std::lround(32768.0 / std::cos(pi * (2 * i + 1) / (2 * n))));
    // Input i of the 36 folds into value m of the 18-point DCT-IV with the
    // sign sg: 0..8 into 9 + i (+), 9..17 into 26 - i (-), 18..26 into
    // 26 - i (-), 27..35 into i - 27 (-). Value m then enters the mirrored
    // sum or difference n = min(m, 17 - m), the difference with the sign of
    // m < 9 and the DCT-IV's pre-twiddle cos(pi/36 (2n + 1)).
    for (int i = 0; i < 36; ++i) {
        const int m = i < 9 ? 9 + i : i < 27 ? 26 - i : i - 27;
        const int n = m < 9 ? m : 17 - m;
        const double sg = i < 9 ? 1.0 : -1.0;
        const double w = sg * 0.5 * std::sin(pi / 36 * (i + 0.5)) * std::cos(pi / 72 * (2 * m + 1));
        T.win36[i] = static_cast<int16_t>(std::lround(w * 32768.0));
        T.win36[36 + i] =
            static_cast<int16_t>(std::lround((m < 9 ? 1 : -1) * w * std::cos(pi / 36 * (2 * n + 1)) * 32768.0));
    }
    std::memset(T.pair, 0, sizeof T.pair);
    for (int t = 1; t < 32; ++t) {
        const mpa_std::pair_table& p = mpa_std::pair_tables[t];
        if (!p.codes) continue;
        huff_code list[256];
        parse_codes(p.codes, list, p.dim * p.dim);
        for (int x = 0; x < p.dim; ++x)
            for (int y = 0; y < p.dim; ++y) T.pair[t][x][y] = list[x * p.dim + y];
    }
    parse_codes(mpa_std::quad_a_codes, T.quad[0], 16);
    for (int g = 0; g < 7; ++g)
        for (int x = 0; x < 16; ++x)
            for (int y = 0; y < 16; ++y) {
                uint64_t v = 0;
                for (int j = 0; j < 3; ++j) {
                    const int t = kCandidates[g][j];
                    if (t <= 0 || (t < 13 && (x >= mpa_std::pair_tables[t].dim || y >= mpa_std::pair_tables[t].dim)))
                        continue;
                    // table 16 among the candidates of 8..15 counts its linbit of a 15
                    const int esc = g == 5 && t == 16 ? (x == 15) + (y == 15) : 0;
                    v |= static_cast<uint64_t>(T.pair[t][x][y].len + (x != 0) + (y != 0) + esc) << (21 * j);
                }
                T.packed[g][x][y] = v;
            }
    for (int v = 0; v < 16; ++v) T.quad[1][v] = {static_cast<uint16_t>(15 - v), 4};
}

// The tables are built once, by the first encoder created, and only read
// after that. The encoder runs in one thread only: no lock.
bool g_tables_built = false;
void build_tables() {
    if (g_tables_built) return;
    fill_tables();
    g_tables_built = true;
}

// ---------------------------------------------------------------- state

struct granule_info_t {
    int part2_3;
    int big_values;  // lines
    int count1;      // lines in the count1 region
    int gain;
    int table[3];
    int region0, region1;
    int count1_table;
};

struct header_entry_t {
    int32_t due;   // bit position in the stream where the frame starts
    int32_t bits;  // bits written into data
    uint8_t data[40];
};

}  // namespace

// The output ring: stream bytes packed two to a word, the earlier byte in the
// high half; the partial word waits for its second byte.
struct mp3enc_out_ring_t {
    uint16_t* base;
    uint16_t* write;
    uint16_t* read;
    uint16_t size;  // words
    uint16_t spare;
    uint16_t bit_word, bit_count;  // mp3enc_read_bits: bits not yet returned (low bits of the word)
    uint16_t partial, partial_bits;
};

// Scratch of frame encoding, the used part of the work area. The leading
// part holds what the encoder needs beside the sample buffers, quantised
// values and spectrum: the input step, the subband rows of a granule, the
// trial values and x^(3/4) values of the step search and the byte buffer of
// the stream (which keeps bytes that wait for room in the output ring).
struct mp3enc_work_t {
    int16_t input[mp3enc_step_values];
    int32_t sb[18][32];
    int16_t trial[kLines];
    int32_t xrpow[kLines];
    uint8_t stream[kStreamBytes];
    int16_t buf[2][kBufSamples];
    int16_t ix[2][2][kLines];
    int32_t xr[2][kLines];
};
static_assert(sizeof(mp3enc_work_t) <= mp3enc_work_bytes, "the work area's budget");
static_assert(offsetof(mp3enc_work_t, buf) == 14080, "the frame's buffers follow the leading part");

struct mp3enc_instance_t {
    const ialg_fxns_t* fxns;
    mp3enc_out_ring_t ring;
    uint16_t ring_store[mp3enc_ring_words];
    // configuration
    int32_t channels, input_rate, output_rate, quality, mode, bit_rate, ratio, padding_type;
    int32_t lowpass_hz, lowpass_width, mpeg1, frame_size, delay;
    int64_t frames;
    int16_t fast_search, search_memory;
    uint16_t search_calls;  // calls of the adaptive search (counts to 16)
    int32_t gpf, rate_index, bitrate_index, side_bytes, lowpass_band, highpass_band, sync;
    // state
    int32_t marker;
    const uint16_t* sfb;  // long scale-factor band boundaries (23)
    uint8_t subdiv[289][2];
    int fill;
    int64_t input_pairs;  // pairs taken since creation
    int32_t prev_sb[2][18][32];
    granule_info_t gi[2][2];
    int last_gain[2], search_step[2], last_bits[2];
    int resv_size, resv_max, main_data_begin;
    int32_t frac_acc, frac_step;
    int padding;
    int mode_ext;  // of the current granule: 2 mid/side, 0 left/right
    int stream_bytes, free_bits;  // bytes in use (last may be partial), free bits in the last byte
    int32_t total_bits;
    header_entry_t headers[kHeaderRing];
    int32_t head_write, head_next;  // the entry being written, the next one due (modulo kHeaderRing)
    int toggle;
    bool flushed;
    mp3enc_work_t* w;
    int32_t quality_selector;
};
static_assert(sizeof(mp3enc_instance_t) <= mp3enc_instance_bytes, "the instance's budget");

namespace {

// The static areas of the one encoder.
alignas(mp3enc_instance_t) unsigned char g_instance_area[mp3enc_instance_bytes];
alignas(mp3enc_work_t) unsigned char g_work_area[mp3enc_work_area_bytes];

// ---------------------------------------------------------------- bitstream

void insert_due_headers(mp3enc_instance_t* e) {
    while (e->head_next != e->head_write && e->headers[e->head_next].due == e->total_bits) {
        header_entry_t& h = e->headers[e->head_next];
        std::memcpy(e->w->stream + e->stream_bytes, h.data, static_cast<size_t>(h.bits / 8));
        e->stream_bytes += h.bits / 8;
        e->total_bits += h.bits;
        e->head_next = (e->head_next + 1) & (kHeaderRing - 1);
    }
}

}  // namespace

// Empty byte buffer and header ring; entry 0 is due at bit 0.
void mp3enc_bitstream_init(mp3enc_instance_t* e) {
    e->head_write = e->head_next = 0;
    e->total_bits = 0;
    e->headers[0].due = 0;
    e->stream_bytes = 0;
    e->free_bits = 0;
}

void mp3enc_put_bits(mp3enc_instance_t* e, uint32_t value, int n) {
    while (n > 0) {
        if (e->free_bits == 0) {
            insert_due_headers(e);
            if (e->stream_bytes >= kStreamBytes) return;  // cannot happen: bounded by the reservoir
            e->w->stream[e->stream_bytes++] = 0;
            e->free_bits = 8;
        }
        const int k = n < e->free_bits ? n : e->free_bits;
        const uint32_t bits = (value >> (n - k)) & ((1u << k) - 1);
        e->w->stream[e->stream_bytes - 1] = static_cast<uint8_t>(e->w->stream[e->stream_bytes - 1] | (bits << (e->free_bits - k)));
        e->free_bits -= k;
        e->total_bits += k;
        n -= k;
    }
}

// Appends the n low bits of value, most significant first, to the header
// entry being written.
void mp3enc_put_header_bits(mp3enc_instance_t* e, uint32_t value, int n) {
    header_entry_t& h = e->headers[e->head_write];
    for (int i = n - 1; i >= 0; --i, ++h.bits)
        if ((value >> i) & 1) h.data[h.bits >> 3] = static_cast<uint8_t>(h.data[h.bits >> 3] | (0x80 >> (h.bits & 7)));
}

void mp3enc_fill_ancillary(mp3enc_instance_t* e, int n) {
    static const char marker[] = "WQZN";
    static const char version[] = "1.60";
    int i = 0;
    for (; i < 4 && n >= 8; ++i, n -= 8) mp3enc_put_bits(e, static_cast<uint8_t>(marker[i]), 8);
    if (n >= 32)
        for (i = 0; i < 4 && n >= 8; ++i, n -= 8) mp3enc_put_bits(e, static_cast<uint8_t>(version[i]), 8);
    for (; n > 0; --n) {
        mp3enc_put_bits(e, static_cast<uint32_t>(e->toggle), 1);
        e->toggle ^= 1;
    }
}

namespace {

// ---------------------------------------------------------------- output ring

int ring_fill(const mp3enc_out_ring_t& r) {
    return static_cast<int>((r.write - r.read + r.size) % r.size);
}

void ring_write(mp3enc_out_ring_t& r, uint8_t byte) {
    if (r.partial_bits == 0) {
        r.partial = static_cast<uint16_t>(byte << 8);
        r.partial_bits = 8;
        return;
    }
    *r.write = static_cast<uint16_t>(r.partial | byte);
    r.partial = r.partial_bits = 0;
    if (++r.write == r.base + r.size) r.write = r.base;
}

// Moves the finished bytes of the byte buffer into the ring, as many as it
// has room for; the rest moves to the front of the buffer and waits for the
// next step. Returns the bytes moved, -1 when some had to wait.
int mp3enc_copy_frames(mp3enc_instance_t* e) {
    mp3enc_out_ring_t& r = e->ring;
    const int finished = e->free_bits ? e->stream_bytes - 1 : e->stream_bytes;
    if (finished <= 0) return 0;
    // the last byte may stay in the partial word, which needs no slot
    const int room = 2 * (r.size - 1 - ring_fill(r)) + (r.partial_bits ? 0 : 1);
    const int k = finished < room ? finished : room;
    for (int i = 0; i < k; ++i) ring_write(r, e->w->stream[i]);
    if (k < e->stream_bytes) std::memmove(e->w->stream, e->w->stream + k, static_cast<size_t>(e->stream_bytes - k));
    e->stream_bytes -= k;
    return k < finished ? -1 : k;
}

// ---------------------------------------------------------------- analysis

// Position of subband b in a row of subband samples: the order in which the
// matrixing's butterflies leave them (odd subbands at odd positions).
constexpr uint8_t kRowPos[32] = {0, 1, 16, 17, 8, 9, 24, 25, 4, 5, 20, 21, 12, 13, 28, 29,
                                 2, 3, 18, 19, 10, 11, 26, 27, 6, 7, 22, 23, 14, 15, 30, 31};

// A matrixing butterfly: v times a Q15 coefficient of up to 32 bits, taken
// as the coefficient shifted right by 1 and bits 14..45 of the product.
int32_t butterfly(int32_t v, int32_t coef) {
    return static_cast<int32_t>((static_cast<int64_t>(v) * (coef >> 1)) >> 14);
}

// x[i] = sum_m X[m] cos(pi (2i + 1) m / 2N), doubled, for N = 32, 16, 8, 4,
// 2: the even inputs make an N/2-point transform g, the halved sums of
// neighbouring odd inputs another, which times 1 / cos(pi (2i + 1) / 2N)
// gives h; then x[i] = g[i] + h[i] and x[N - 1 - i] = g[i] - h[i]. The
// 2-point transform is 2 X[0] +- sqrt(2) X[1], with sqrt(2) = 0x5A82 in Q14.
void matrixing(const int32_t* X, int32_t* x, int n, const int32_t* inv_cos) {
    if (n == 2) {
        const int32_t r = static_cast<int32_t>((static_cast<int64_t>(X[1]) * 0x5A82) >> 14);
        x[0] = static_cast<int32_t>(2 * static_cast<int64_t>(X[0]) + r);
        x[1] = static_cast<int32_t>(2 * static_cast<int64_t>(X[0]) - r);
        return;
    }
    const int h = n / 2;
    int32_t even[16], odd[16], g[16], o[16];
    for (int r = 0; r < h; ++r) {
        even[r] = X[2 * r];
        odd[r] = static_cast<int32_t>((static_cast<int64_t>(X[2 * r + 1]) + (r ? X[2 * r - 1] : 0)) >> 1);
    }
    matrixing(even, g, h, inv_cos + h);
    matrixing(odd, o, h, inv_cos + h);
    for (int i = 0; i < h; ++i) {
        const int64_t hv = butterfly(o[i], inv_cos[i]);
        x[i] = static_cast<int32_t>(g[i] + hv);
        x[n - 1 - i] = static_cast<int32_t>(g[i] - hv);
    }
}

}  // namespace

// One row of 32 subband samples from the 512 samples of buf at positions
// p - 286 to p + 225 (the newest last; the window takes the newest first),
// subband b at kRowPos[b]. Each window sum of eight products is kept from
// bit 15; the sums fold into the 32 inputs of the matrixing, whose doubled
// results are halved at the end.
void mp3enc_polyphase(const int16_t* buf, int p, int32_t out[32]) {
    build_tables();
    const int16_t* const newest = buf + p + 225;  // the window runs back to p - 286
    int32_t y[64];
    for (int k = 0; k < 64; ++k) {
        int64_t s = 0;
        for (int j = 0; j < 8; ++j) s += static_cast<int64_t>(T.window[k + 64 * j]) * newest[-(k + 64 * j)];
        y[k] = static_cast<int32_t>(s >> 15);
    }
    // S[i] = sum_k cos((2i+1)(k-16) pi/64) y[k] = sum_m cos((2i+1) m pi/64) u[m]: cos is even in
    // (k - 16) and changes sign between (k - 16) and 64 - (k - 16); the term of k = 48 is 0
    int32_t u[32], s[32];
    u[0] = y[16];
    for (int k = 1; k <= 16; ++k) u[k] = y[16 + k] + y[16 - k];
    for (int k = 17; k < 32; ++k) u[k] = y[16 + k] - y[80 - k];
    matrixing(u, s, 32, T.inv_cos);
    for (int b = 0; b < 32; ++b) out[kRowPos[b]] = s[b] >> 1;
}

namespace {

// cos(10 m degrees) in Q15, from cos 10, 20, 30, 40, 50, 70 and 80 degrees;
// 0.5 (60 degrees) and 1 are shifts.
int32_t cos10(int m) {
    static const int32_t first[10] = {32768, 32270, 30791, 28377, 25101, 21062, 16384, 11207, 5690, 0};
    m %= 36;
    if (m > 18) m = 36 - m;
    return m <= 9 ? first[m] : -first[18 - m];
}

}  // namespace

const int16_t* mp3enc_long_window() {
    build_tables();
    return T.win36;
}

// The windowed input of one subband's 36-point MDCT (the previous granule's
// 18 samples, then the current 18) folded into the 18-point DCT-IV's
// mirrored sums (out18[0..8], window[0..35]) and pre-twiddled mirrored
// differences (out18[9..17], window[36..71]): each the sum of four inputs
// times their window values, bits 15..46 of the 64-bit sum.
void mp3enc_mdct_window(const int16_t* window, int32_t out18[18], const int32_t* previous, const int32_t* current) {
    auto in = [&](int i, int at) {
        return static_cast<int64_t>(i < 18 ? previous[i] : current[i - 18]) * window[at + i];
    };
    for (int n = 0; n < 9; ++n) {
        out18[n] = static_cast<int32_t>((in(26 - n, 0) + in(27 + n, 0) + in(8 - n, 0) + in(9 + n, 0)) >> 15);
        out18[9 + n] = static_cast<int32_t>((in(26 - n, 36) + in(27 + n, 36) + in(8 - n, 36) + in(9 + n, 36)) >> 15);
    }
}

// The 18 lines from the folded values: the DCT-IV X[k] of the 18 windowed
// values has X[k] + X[k - 1] = twice their DCT-II at k (X[-1] = X[0]); the
// even k take the 9-point DCT-II of the mirrored sums, the odd k the 9-point
// DCT-IV Y[j] of the mirrored differences, which in turn has Y[j] + Y[j - 1]
// = twice the 9-point DCT-II of the pre-twiddled differences (Y[-1] = Y[0]).
// Both 9-point transforms use the cosines of multiples of 10 degrees; the
// products keep bits 15..46, then are doubled to undo the window's factor
// 1/2. The lines keep the low 32 bits: those of 16-bit input stay far
// inside them (below 6 x 10^8 for a full-scale square or sine).
void mp3enc_mdct18(int32_t out[18], const int32_t in18[18]) {
    int64_t x_prev = 0, y_prev = 0;
    for (int j = 0; j < 9; ++j) {
        int64_t se = 0, so = 0;
        for (int n = 0; n < 9; ++n) {
            se += int64_t{in18[n]} * cos10((2 * n + 1) * j);
            so += int64_t{in18[9 + n]} * cos10((2 * n + 1) * j);
        }
        const int64_t ev = 2 * (se >> 15), od = 2 * (so >> 15);  // the window's 1/2 undone
        const int64_t y = j == 0 ? od : 2 * od - y_prev;               // Y[j], the odd part
        const int64_t xe = j == 0 ? ev : 2 * ev - x_prev;              // X[2j]
        const int64_t xo = 2 * y - xe;                                 // X[2j + 1]
        out[2 * j] = static_cast<int32_t>(xe);
        out[2 * j + 1] = static_cast<int32_t>(xo);
        x_prev = xo;
        y_prev = y;
    }
}

namespace {

// Aliasing butterflies, Q15.
constexpr int16_t kAliasCs[8] = {28098, 28892, 31117, 32221, 32621, 32740, 32764, 32767};
constexpr int16_t kAliasCa[8] = {-16858, -15457, -10268, -5960, -3099, -1342, -465, -121};

}  // namespace

// Bits 15..46 of each sum of two products.
void mp3enc_alias_reduce(int32_t* lines) {
    for (int i = 0; i < 8; ++i) {
        const int64_t h = lines[-1 - i], g = lines[i];
        lines[-1 - i] = static_cast<int32_t>((h * kAliasCs[i] + g * kAliasCa[i]) >> 15);
        lines[i] = static_cast<int32_t>((g * kAliasCs[i] - h * kAliasCa[i]) >> 15);
    }
}

namespace {

// Granule gr of every channel: the subband rows of the granule, each
// subband's windowed MDCT (or 18 zero lines from the lowpass band up), the
// aliasing butterflies above subband 0, and the rows kept for the next
// granule.
void mp3enc_analysis(mp3enc_instance_t* e, int16_t (*buffers)[kBufSamples], int32_t (*spectrum)[kLines],
                     int32_t (*subbands)[32], int gr) {
    for (int ch = 0; ch < e->channels; ++ch) {
        // Nine pairs of rows from p and p + 32; the second row of a pair has
        // its odd subbands negated.
        for (int r = 0, p = 286 + 576 * gr; r < 18; r += 2, p += 64) {
            mp3enc_polyphase(buffers[ch], p, subbands[r]);
            mp3enc_polyphase(buffers[ch], p + 32, subbands[r + 1]);
            for (int b = 1; b < 32; b += 2) subbands[r + 1][b] = -subbands[r + 1][b];  // odd positions: odd subbands
        }
        int32_t* xr = spectrum[ch];
        for (int b = 0; b < 32; ++b) {
            int32_t* out = xr + 18 * b;
            if (b >= e->lowpass_band) {
                std::memset(out, 0, 18 * sizeof(int32_t));
            } else {
                int32_t prev[18], cur[18], folded[18];
                for (int r = 0; r < 18; ++r) {
                    prev[r] = e->prev_sb[ch][r][kRowPos[b]];
                    cur[r] = subbands[r][kRowPos[b]];
                }
                mp3enc_mdct_window(T.win36, folded, prev, cur);
                mp3enc_mdct18(out, folded);
            }
            if (b > 0) mp3enc_alias_reduce(out);
        }
        std::memcpy(e->prev_sb[ch], subbands, sizeof e->prev_sb[ch]);
    }
}

// ---------------------------------------------------------------- Huffman counting


// Cheapest table for the stretch (ix non-negative); adds its bits. The
// candidates of the largest value are summed in one pass; in their order, a
// later one wins only when strictly cheaper.
int mp3enc_choose_table(const int16_t* ix_begin, const int16_t* ix_end, int* bits) {
    const int16_t* const ix = ix_begin;
    const int begin = 0, end = static_cast<int>(ix_end - ix_begin);
    int m = 0;
    for (int i = begin; i < end; ++i) m = ix[i] > m ? ix[i] : m;
    if (m == 0) return 0;
    const int g = m == 1 ? 0 : m == 2 ? 1 : m == 3 ? 2 : m <= 5 ? 3 : m <= 7 ? 4 : m <= 15 ? 5 : 6;
    const uint64_t(*P)[16] = T.packed[g];
    uint64_t acc = 0;
    int escapes = 0;
    if (g < 6) {
        for (int i = begin; i < end; i += 2) acc += P[ix[i]][ix[i + 1]];
    } else {
        for (int i = begin; i < end; i += 2) {
            const int x = ix[i], y = ix[i + 1];
            escapes += (x >= 15) + (y >= 15);
            acc += P[x < 15 ? x : 15][y < 15 ? y : 15];
        }
    }
    int cand[3] = {kCandidates[g][0], kCandidates[g][1], kCandidates[g][2]};
    if (g == 6) {  // the first table of each escape group with enough linbits
        while (cand[0] < 23 && (1 << mpa_std::pair_tables[cand[0]].linbits) - 1 < m - 15) ++cand[0];
        while (cand[1] < 31 && (1 << mpa_std::pair_tables[cand[1]].linbits) - 1 < m - 15) ++cand[1];
    }
    int best = -1, bb = 0;
    for (int j = 0; j < 3 && cand[j] > 0; ++j) {
        const int b = static_cast<int>((acc >> (21 * j)) & 0x1FFFFF) + escapes * mpa_std::pair_tables[cand[j]].linbits;
        if (best < 0 || b < bb) {
            bb = b;
            best = cand[j];
        }
    }
    *bits += bb;
    return best;
}

// Counts the Huffman bits of the magnitudes ix and fills the record's regions and tables.
int count_huffman(const mp3enc_instance_t* e, const int16_t* ix, granule_info_t* gi) {
    int i = kLines;
    while (i > 0 && ix[i - 1] == 0 && ix[i - 2] == 0) i -= 2;
    int bits = 0, ca = 0, cb = 0;
    const int end = i;
    while (i >= 4 && ix[i - 1] <= 1 && ix[i - 2] <= 1 && ix[i - 3] <= 1 && ix[i - 4] <= 1) {
        const int v = ix[i - 4] * 8 + ix[i - 3] * 4 + ix[i - 2] * 2 + ix[i - 1];
        const int signs = ix[i - 4] + ix[i - 3] + ix[i - 2] + ix[i - 1];
        ca += T.quad[0][v].len + signs;
        cb += 4 + signs;
        i -= 4;
    }
    gi->count1_table = cb < ca ? 1 : 0;
    bits += cb < ca ? cb : ca;
    gi->count1 = end - i;
    gi->big_values = i;
    gi->table[0] = gi->table[1] = gi->table[2] = 0;
    gi->region0 = gi->region1 = 0;
    const int b = i;
    if (b > 0) {
        gi->region0 = e->subdiv[b / 2][0];
        gi->region1 = e->subdiv[b / 2][1];
        int u = e->sfb[gi->region0 + 1], v = e->sfb[gi->region0 + gi->region1 + 2];
        if (v < b)
            gi->table[2] = mp3enc_choose_table(ix + v, ix + b, &bits);
        else
            v = b;
        if (u > b) u = b;
        if (u > 0) gi->table[0] = mp3enc_choose_table(ix, ix + u, &bits);
        if (u < v) gi->table[1] = mp3enc_choose_table(ix + u, ix + v, &bits);
    }
    return bits;
}

void mp3enc_huffman_init(mp3enc_instance_t* e) {
    static const uint8_t start[23][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1},
                                         {1, 2}, {2, 2}, {2, 3}, {2, 3}, {3, 4}, {3, 4}, {3, 4}, {4, 5},
                                         {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7}};
    const uint16_t* l = e->sfb;
    for (int i = 2; i <= kLines; i += 2) {
        int j = 1;
        while (j < 22 && l[j] < i) ++j;
        // Each count is lowered while its boundary lies above i; one that
        // would go below 0 keeps the row's value.
        int r0 = start[j][0];
        int t = r0;
        while (t >= 0 && l[t + 1] > i) --t;
        if (t >= 0) r0 = t;
        int r1 = start[j][1];
        t = r1;
        while (t >= 0 && l[r0 + t + 2] > i) --t;
        if (t >= 0) r1 = t;
        e->subdiv[i / 2][0] = static_cast<uint8_t>(r0);
        e->subdiv[i / 2][1] = static_cast<uint8_t>(r1);
    }
}

// ---------------------------------------------------------------- quantisation

// Quantises xrpow at the record's gain into ix; returns the Huffman bits,
// 32,767 when a value is too large for the code tables.
int mp3enc_count_bits(const mp3enc_instance_t* e, const int32_t* xrpow, int16_t* ix, granule_info_t* gi) {
    const int32_t factor = mp3enc_step_factor(gi->gain);
    for (int i = 0; i < kLines; ++i) {
        const int32_t q = mp3enc_quantise_line(xrpow[i], factor);
        if (q > 8206) return 32767;
        ix[i] = static_cast<int16_t>(q);
    }
    return count_huffman(e, ix, gi);
}

// The plain step-size search from the channel's last gain and step.
int search_gain(mp3enc_instance_t* e, int ch, granule_info_t* gi, int target) {
    const int start = e->last_gain[ch];
    int step = e->search_step[ch], dir = 0, bits = 0;
    bool over = false;
    gi->gain = start;
    for (;;) {
        bits = mp3enc_count_bits(e, e->w->xrpow, e->w->trial, gi);
        if (step == 1) break;
        if (over) step /= 2;
        if (bits > target) {
            if (dir == -1 && !over) {
                over = true;
                step /= 2;
            }
            dir = 1;
            gi->gain += step;
            if (gi->gain > 255) break;
        } else if (bits < target) {
            if (dir == 1 && !over) {
                over = true;
                step /= 2;
            }
            dir = -1;
            // Stops at the last gain counted instead of stepping below 0: a
            // quiet granule (noise a few steps above silence at 128 kbit/s)
            // still fits its target at gain 0, and a gain of -1 to -4 would go
            // into the 8-bit field as 255 to 252 beside values quantised at
            // 0 to 3: decoded as a burst of clipped full-scale noise.
            if (gi->gain - step < 0) break;
            gi->gain -= step;
        } else {
            break;
        }
    }
    e->search_step[ch] = (start - gi->gain) / 4 != 0 ? 4 : 2;
    return bits;
}

// The adaptive step-size search: a first step sized by how far the count is
// from the target, then halving steps (at most three once it has settled),
// keeping the largest count below the target seen on the way. The best
// values go straight into the granule's own values (best).
int search_gain_adaptive(mp3enc_instance_t* e, int ch, granule_info_t* gi, int target, int16_t* best) {
    const int n = e->search_calls + 1 < 16 ? e->search_calls + 1 : 16;
    int d1 = 900, d2 = 300, d3 = 200, s1 = 8, s2 = 4, s3 = 4, margin = 200;
    if (e->bitrate_index <= 8) {
        d1 = 500, d2 = 200, d3 = 100, s1 = 16, s2 = 8, s3 = 8, margin = 100;
    }
    int start = e->last_gain[ch];
    if (e->last_bits[ch] > target + margin) start += e->search_step[ch];
    gi->gain = start;
    int bits = mp3enc_count_bits(e, e->w->xrpow, e->w->trial, gi);
    granule_info_t best_gi{};
    int best_bits = 0;
    auto keep = [&] {
        best_gi = *gi;
        best_bits = bits;
        std::memcpy(best, e->w->trial, kLines * sizeof(int16_t));
    };
    if (bits > 0 && bits < target) keep();
    int t = 0;
    if (bits > target) {
        t = bits > target + d1 ? s1 + 4 : bits > target + d2 ? s2 + 4 : bits > target + d3 ? s3 + 2 : 4;
        if (n <= 11) t = 64;
        gi->gain = gi->gain + t > 255 ? 255 : gi->gain + t;
    } else if (bits < target) {
        t = bits + d1 < target ? s1 : bits + d2 < target ? s2 : bits + d3 < target ? s3 : 2;
        if (n <= 11) t = 64;
        gi->gain = gi->gain - t < 0 ? 1 : gi->gain - t;
    }
    for (int pass = 0; bits != target && (n <= 11 || pass < 3); ++pass) {
        bits = mp3enc_count_bits(e, e->w->xrpow, e->w->trial, gi);
        if (bits > best_bits && bits < target) keep();
        if (t <= 1) break;
        t /= 2;
        if (bits > target) {
            gi->gain += t;
            if (gi->gain > 255) break;
        } else if (bits < target) {
            // the last gain counted, not one below 0: see search_gain
            if (gi->gain - t < 0) break;
            gi->gain -= t;
        }
    }
    e->search_calls = static_cast<uint16_t>(n);
    int distance;
    if (best_bits > 0) {
        *gi = best_gi;
        bits = best_bits;
        distance = start - best_gi.gain;
    } else {
        // No count fell below the target: the gain stays where the last step
        // left it, with the values and the count of the last gain counted
        // (every count was above the target, so the raise that follows
        // counts again from this gain).
        std::memcpy(best, e->w->trial, kLines * sizeof(int16_t));
        distance = start - gi->gain;
    }
    e->search_step[ch] = distance / 4 != 0 ? 4 : 2;
    e->last_bits[ch] = bits;
    return bits;
}

// Called with a count over the target: two gain steps at a time, counting
// each, until the count fits. From gain 211 on every value is 0 and counts
// no bits, so the loop ends by gain 212 at the latest. Returns the bits.
int mp3enc_raise_gain(mp3enc_instance_t* e, granule_info_t* gi, int tgt, const int32_t* xrpow, int16_t* ix) {
    int bits;
    do {
        gi->gain += 2;
        bits = mp3enc_count_bits(e, xrpow, ix, gi);
    } while (bits > tgt);
    return bits;
}

// The step-size search of one granule and channel into ix (magnitudes);
// over the target, one gain step up and then two at a time until the count
// fits. Returns the bits.
int fit_granule(mp3enc_instance_t* e, int ch, granule_info_t* gi, int tgt, int16_t* ix) {
    int bits;
    if (e->fast_search) {
        bits = search_gain_adaptive(e, ch, gi, tgt, ix);
    } else {
        bits = search_gain(e, ch, gi, tgt);
        std::memcpy(ix, e->w->trial, sizeof e->w->trial);
    }
    e->last_gain[ch] = gi->gain;
    if (bits > tgt) {
        gi->gain += 1;
        bits = mp3enc_raise_gain(e, gi, tgt, e->w->xrpow, ix);
    }
    return bits;
}

void quantise_granule(mp3enc_instance_t* e, int gr, int mean_bits) {
    // budget from the reservoir
    int target = mean_bits, add = 0;
    const int thr = (e->resv_max * 29490) >> 15;
    if (e->resv_size > thr) {
        add = e->resv_size - thr;
        target += add;
    } else {
        target -= (mean_bits * 3277) >> 15;
    }
    int extra = ((e->resv_max * 19660) >> 15) < e->resv_size ? (e->resv_max * 19660) >> 15 : e->resv_size;
    extra -= add;
    if (extra < 0) extra = 0;
    // the granule's most, and an even share of the target for each channel
    const int max_bits = target + extra > 4095 ? 4095 : target + extra;
    int ch_target[2];
    for (int ch = 0; ch < e->channels; ++ch) ch_target[ch] = target / e->channels > 4095 ? 4095 : target / e->channels;
    e->mode_ext = 0;
    if (e->mode == 1) {
        // joint stereo: every granule is coded mid/side
        e->mode_ext = 2;
        for (int i = 0; i < kLines; ++i) {
            // 32-bit sums and differences (lines of 16-bit input stay below 2^30)
            const int64_t l = e->w->xr[0][i], r = e->w->xr[1][i];
            e->w->xr[0][i] = mp3enc_mul31(static_cast<int32_t>(l + r), kInvSqrt2);
            e->w->xr[1][i] = mp3enc_mul31(static_cast<int32_t>(l - r), kInvSqrt2);
        }
        const int sum = ch_target[0] + ch_target[1];
        if (sum > max_bits) {
            const int t0 = ch_target[0], t1 = ch_target[1];
            ch_target[0] = max_bits * t0 / sum;
            ch_target[1] = max_bits * t1 / sum;
        }
    }
    const int share = mp3enc_sat16(mean_bits / e->channels);
    for (int ch = 0; ch < e->channels; ++ch) {
        granule_info_t* gi = &e->gi[gr][ch];
        std::memset(gi, 0, sizeof *gi);
        gi->gain = 210;
        const int tgt = ch_target[ch];
        uint32_t sum = 0;
        for (int i = 0; i < kLines; ++i) {
            const uint32_t m = static_cast<uint32_t>(std::abs(e->w->xr[ch][i]));
            sum += m;
            e->w->xrpow[i] = mp3enc_pow34(static_cast<int32_t>(m));
        }
        int16_t* ix = e->w->ix[gr][ch];
        if (sum == 0) {
            std::memset(ix, 0, kLines * sizeof(int16_t));
        } else {
            gi->part2_3 = fit_granule(e, ch, gi, tgt, ix);
            for (int i = 0; i < kLines; ++i)
                if (e->w->xr[ch][i] < 0) ix[i] = static_cast<int16_t>(-ix[i]);
        }
        e->resv_size += share - gi->part2_3;
    }
}

// ---------------------------------------------------------------- frame

void frame_bits(const mp3enc_instance_t* e, int* bpf, int* mean) {
    *bpf = 8 * ((e->mpeg1 + 1) * 1125 * e->bit_rate * 64 / e->output_rate + e->padding);
    *mean = (*bpf - 8 * e->side_bytes) / e->gpf;
}

void write_main_data(mp3enc_instance_t* e, int gr, int ch, const int16_t* ix) {
    const granule_info_t& gi = e->gi[gr][ch];
    const int b = gi.big_values;
    const int u = e->sfb[gi.region0 + 1] < b ? e->sfb[gi.region0 + 1] : b;
    const int v = e->sfb[gi.region0 + gi.region1 + 2] < b ? e->sfb[gi.region0 + gi.region1 + 2] : b;
    for (int i = 0; i < b; i += 2) {
        const int t = i < u ? gi.table[0] : i < v ? gi.table[1] : gi.table[2];
        if (t == 0) continue;
        const int linbits = mpa_std::pair_tables[t].linbits;
        int x = std::abs(ix[i]), y = std::abs(ix[i + 1]);
        const int cx = x > 15 ? 15 : x, cy = y > 15 ? 15 : y;
        mp3enc_put_bits(e, T.pair[t][cx][cy].code, T.pair[t][cx][cy].len);
        if (t > 15 && x >= 15) mp3enc_put_bits(e, static_cast<uint32_t>(x - 15), linbits);
        if (x) mp3enc_put_bits(e, ix[i] < 0, 1);
        if (t > 15 && y >= 15) mp3enc_put_bits(e, static_cast<uint32_t>(y - 15), linbits);
        if (y) mp3enc_put_bits(e, ix[i + 1] < 0, 1);
    }
    for (int i = b; i < b + gi.count1; i += 4) {
        const int vv = std::abs(ix[i]) * 8 + std::abs(ix[i + 1]) * 4 + std::abs(ix[i + 2]) * 2 + std::abs(ix[i + 3]);
        mp3enc_put_bits(e, T.quad[gi.count1_table][vv].code, T.quad[gi.count1_table][vv].len);
        for (int k = 0; k < 4; ++k)
            if (ix[i + k]) mp3enc_put_bits(e, ix[i + k] < 0, 1);
    }
}

}  // namespace

// Writes one frame: the header and side information into the current header
// entry, which goes into the byte stream where the frame begins, and the main
// data with its stuffing into the byte buffer. The scale factors are all 0 and
// of length 0 (scalefac unused).
void mp3enc_format_frame(mp3enc_instance_t* e, int bits_per_frame, const int16_t (*ix)[2][576], const void* scalefac) {
    (void)scalefac;
    mp3enc_fill_ancillary(e, 0);  // no drain before the frame
    header_entry_t& h = e->headers[e->head_write];
    std::memset(h.data, 0, sizeof h.data);
    h.bits = 0;
    mp3enc_put_header_bits(e, static_cast<uint32_t>(e->sync), 12);
    mp3enc_put_header_bits(e, static_cast<uint32_t>(e->mpeg1), 1);
    mp3enc_put_header_bits(e, 1, 2);  // Layer III
    mp3enc_put_header_bits(e, 1, 1);  // no CRC
    mp3enc_put_header_bits(e, static_cast<uint32_t>(e->bitrate_index), 4);
    mp3enc_put_header_bits(e, static_cast<uint32_t>(e->rate_index), 2);
    mp3enc_put_header_bits(e, static_cast<uint32_t>(e->padding), 1);
    mp3enc_put_header_bits(e, 0, 1);
    mp3enc_put_header_bits(e, static_cast<uint32_t>(e->mode), 2);
    mp3enc_put_header_bits(e, e->mode == 1 ? static_cast<uint32_t>(e->mode_ext) : 0, 2);
    mp3enc_put_header_bits(e, 0, 1);
    mp3enc_put_header_bits(e, 1, 1);
    mp3enc_put_header_bits(e, 0, 2);
    if (e->mpeg1) {
        mp3enc_put_header_bits(e, static_cast<uint32_t>(e->main_data_begin), 9);
        mp3enc_put_header_bits(e, 0, e->channels == 1 ? 5 : 3);
        for (int ch = 0; ch < e->channels; ++ch)
            mp3enc_put_header_bits(e, e->gpf == 2 ? 0xF : 0, 4);  // granule 1 shares the (empty) scale factors
    } else {
        mp3enc_put_header_bits(e, static_cast<uint32_t>(e->main_data_begin), 8);
        mp3enc_put_header_bits(e, 0, e->channels == 1 ? 1 : 2);
    }
    int main_bits = 0;
    for (int gr = 0; gr < e->gpf; ++gr)
        for (int ch = 0; ch < e->channels; ++ch) {
            granule_info_t& gi = e->gi[gr][ch];
            for (int& t : gi.table) t = t == 14 ? 16 : t;  // table 14 stands for 16 with its linbit
            main_bits += gi.part2_3;
            mp3enc_put_header_bits(e, static_cast<uint32_t>(gi.part2_3), 12);
            mp3enc_put_header_bits(e, static_cast<uint32_t>(gi.big_values / 2), 9);
            mp3enc_put_header_bits(e, static_cast<uint32_t>(gi.gain), 8);
            mp3enc_put_header_bits(e, 0, e->mpeg1 ? 4 : 9);
            mp3enc_put_header_bits(e, 0, 1);
            for (int r = 0; r < 3; ++r) mp3enc_put_header_bits(e, static_cast<uint32_t>(gi.table[r]), 5);
            mp3enc_put_header_bits(e, static_cast<uint32_t>(gi.region0), 4);
            mp3enc_put_header_bits(e, static_cast<uint32_t>(gi.region1), 3);
            if (e->mpeg1) mp3enc_put_header_bits(e, 0, 1);
            mp3enc_put_header_bits(e, 0, 1);
            mp3enc_put_header_bits(e, static_cast<uint32_t>(gi.count1_table), 1);
        }
    // the next entry is due one frame later
    const int32_t due = h.due;
    e->head_write = (e->head_write + 1) & (kHeaderRing - 1);
    e->headers[e->head_write].due = due + bits_per_frame;
    e->headers[e->head_write].bits = 0;
    // main data, then the stuffing that leaves a whole-byte reservoir within its maximum
    for (int gr = 0; gr < e->gpf; ++gr)
        for (int ch = 0; ch < e->channels; ++ch) write_main_data(e, gr, ch, ix[gr][ch]);
    const int avail = 8 * e->main_data_begin + bits_per_frame - 8 * e->side_bytes - main_bits;
    int stuffing = avail % 8;
    if (avail - stuffing > e->resv_max) stuffing += avail - stuffing - e->resv_max;
    mp3enc_fill_ancillary(e, stuffing);
    e->main_data_begin += (bits_per_frame - main_bits - 8 * e->side_bytes - stuffing) / 8;
    if (e->resv_size != 8 * e->main_data_begin) e->resv_size = 8 * e->main_data_begin;
    if (e->total_bits > kTotalBitsWrap) {
        for (header_entry_t& entry : e->headers) entry.due -= e->total_bits;
        e->total_bits = 0;
    }
}

namespace {

// Encodes the frame staged in the sample buffers into the byte buffer and
// moves the finished bytes into the output ring; returns what the move gives.
int encode_frame(mp3enc_instance_t* e) {
    if (e->frames == 0) {
        e->frac_step = e->frac_acc = static_cast<int32_t>(((e->mpeg1 + 1) * 72000LL * e->bit_rate) % e->output_rate);
        e->main_data_begin = 0;
        mp3enc_huffman_init(e);
    }
    e->padding = 0;
    e->frac_acc -= e->frac_step;
    if (e->frac_acc < 0) {
        e->frac_acc += e->output_rate;
        e->padding = 1;
    }
    int bpf, mean;
    frame_bits(e, &bpf, &mean);
    const int limit = e->mpeg1 ? 4088 : 2040;
    e->resv_max = bpf > kMaxFrameBits ? 0 : (kMaxFrameBits - bpf < limit ? kMaxFrameBits - bpf : limit);
    e->resv_size = 8 * e->main_data_begin;
    for (int gr = 0; gr < e->gpf; ++gr) {
        mp3enc_analysis(e, e->w->buf, e->w->xr, e->w->sb, gr);
        mp3enc_glue_passthrough(gr);  // the recorder glue sees each analysed granule go by
        quantise_granule(e, gr, mean);
    }
    mp3enc_format_frame(e, bpf, e->w->ix, nullptr);
    ++e->frames;
    // every byte written is final: the stream is byte-aligned at a frame end
    const int moved = mp3enc_copy_frames(e);
    mp3enc_glue_passthrough(moved);  // and each frame's move
    return moved;
}

// Set-up from the settings kept by init; false (the instance stays not
// ready) when they make no valid stream.
bool setup(mp3enc_instance_t* e) {
    static const int kRates[] = {8, 16, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
    bool rate_ok = false;
    for (int r : kRates) rate_ok = rate_ok || r == e->bit_rate;
    // A channel count other than 1 or 2 makes no stream either: the staging
    // fills one or two channels only, so a set-up taken on with such a count
    // would encode channels that are never filled (a recording that is silent
    // in part or whole, reported as recorded).
    if (!rate_ok || (e->channels != 1 && e->channels != 2)) return false;
    const int rate = e->input_rate, channels = e->channels, bit_rate = e->bit_rate;
    int version = -1, index = 0;  // table version: 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    for (int v = 0; v < 3; ++v)
        for (int i = 0; i < 3; ++i)
            if (static_cast<int>(mpa_std::sample_rate_hz[v][i]) == rate && rate != 12000) {
                version = v;
                index = i;
            }
    if (version < 0) return false;
    e->bitrate_index = 0;
    for (int i = 1; i < 15; ++i)
        if (mpa_std::bitrate_kbps[version ? 1 : 0][2][i] == bit_rate) e->bitrate_index = i;
    if (e->bitrate_index == 0) return false;
    e->output_rate = rate;
    e->mpeg1 = version == 0;
    e->rate_index = index;
    e->sync = version == 2 ? 0xFFE : 0xFFF;
    e->gpf = rate > 24000 ? 2 : 1;
    e->frame_size = 576 * e->gpf;
    e->delay = 576;
    e->ratio = rate * 16 * channels / bit_rate;  // compression ratio x 1000
    // two channels: stereo below a compression ratio of 8, joint stereo from there on
    e->mode = channels == 1 ? 3 : e->ratio < 8000 ? 0 : 1;
    // bit-rate lowpass, by the mode's channel factor
    const double c = e->mode == 3 ? 1.0 : e->mode == 1 ? 2.0 : 3.0;
    const uint32_t B = static_cast<uint32_t>(16000LL * channels * rate / e->ratio);
    uint32_t bru;
    if (rate >= 32000)
        bru = B - static_cast<uint32_t>(channels == 1 ? 168 * rate / 1152 : rate / 4);
    else
        bru = B - static_cast<uint32_t>(channels == 1 ? 104 * rate / 576 : 168 * rate / 576);
    double br = bru;
    if (c >= 2) br = br / (1.75 + 0.25 * (c - 2));
    br *= 0.5;
    double f = br / std::log10(br * 0.004425);
    if (f > 18400) f = 18400 + 0.25 * (f - 18400);
    if (!(f < rate / 2.0)) f = rate / 2.0;
    e->lowpass_hz = static_cast<int16_t>(f);
    const int L = static_cast<int>(e->lowpass_hz * 65534LL / rate);
    if (e->lowpass_hz > 0)
        for (int b = 0; b < 32; ++b)
            if (static_cast<int16_t>(b * 1057) >= L) {
                e->lowpass_band = b;
                break;
            }
    mp3enc_bitstream_init(e);
    e->sfb = mpa_std::sfb_long[index + 3 * version];
    e->side_bytes = e->mpeg1 ? (channels == 1 ? 21 : 36) : (channels == 1 ? 13 : 21);
    e->frames = 0;
    e->marker = kReadyMarker;
    return true;
}

bool ready(const mp3enc_instance_t* e) { return e && e->marker == kReadyMarker; }

// The input's headroom for the filterbank: two bits, by an arithmetic shift.
int16_t mp3enc_prescale(int16_t v) { return static_cast<int16_t>(v >> 2); }

// Stages pairs into the sample buffers, each value scaled down by 4
// (mp3enc_prescale), encoding each frame as soon as it is complete; returns
// the sum of the frame results, or -1 when bytes of a frame had to wait for
// room in the ring.
int stage_pairs(mp3enc_instance_t* e, const int16_t* values, int pairs) {
    int result = 0;
    while (pairs > 0) {
        int k = pairs < e->frame_size ? pairs : e->frame_size;
        // Also no more than the buffers hold past the fill: a frame's worth
        // staged onto a fill left near the buffer's end (a large count in
        // one call) would be written past the sample buffers.
        const int room = kBufSamples - e->fill;
        if (k > room) k = room;
        for (int i = 0; i < k; ++i) {
            e->w->buf[0][e->fill + i] = mp3enc_prescale(values[2 * i]);
            if (e->channels == 2) e->w->buf[1][e->fill + i] = mp3enc_prescale(values[2 * i + 1]);
        }
        values += 2 * k;
        pairs -= k;
        e->fill += k;
        if (e->fill >= e->gpf * 576 + 572) {
            const int r = encode_frame(e);
            // bytes that found no room wait in the byte buffer: the frame is done all the same
            if (r < 0 || result < 0)
                result = -1;
            else
                result += r;
            e->fill -= e->frame_size;
            for (int ch = 0; ch < e->channels; ++ch)
                std::memmove(e->w->buf[ch], e->w->buf[ch] + e->frame_size, static_cast<size_t>(e->fill) * sizeof(int16_t));
        }
    }
    return result;
}

// Reads every whole word of the ring (slot 10, 64 words at a time) into out
// as bytes, high byte first.
int drain_ring(mp3enc_instance_t* e, uint8_t* out) {
    uint16_t words[64];
    int bytes = 0;
    for (int n; (n = e->fxns->read_output(e, words, 64)) > 0;)
        for (int i = 0; i < n; ++i) {
            out[bytes++] = static_cast<uint8_t>(words[i] >> 8);
            out[bytes++] = static_cast<uint8_t>(words[i]);
        }
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------- function table

const ialg_fxns_t mp3enc_fxns = {
    &mp3enc_fxns,          mp3enc_alg_activate, mp3enc_alg_alloc,   mp3enc_alg_control,   mp3enc_alg_deactivate,
    mp3enc_alg_free,       mp3enc_alg_init,     nullptr,            mp3enc_alg_num_alloc, mp3enc_process,
    mp3enc_read_output,    mp3enc_flush_output, mp3enc_read_bits,   mp3enc_input_buffer,  mp3enc_reserved,
};

const ialg_fxns_t* mp3enc_fxns_of(mp3enc_handle_t handle) { return handle ? handle->fxns : nullptr; }

mp3enc_params_t mp3enc_default_params() { return {{40, 3, 1, 2, 1, 128, 44100, 0, 2, 50}}; }

void mp3enc_alg_activate(mp3enc_handle_t) {}
void mp3enc_alg_deactivate(mp3enc_handle_t) {}
void mp3enc_reserved(mp3enc_handle_t) {}

int mp3enc_alg_num_alloc() { return 2; }

int mp3enc_alg_alloc(const mp3enc_params_t*, void*, mp3enc_mem_rec_t recs[2]) {
    // The instance begins with the table pointer and holds more pointers:
    // placed at an alignment of 4 on a machine of 8-byte pointers, every
    // access to them would be misaligned (undefined, a fault on machines
    // that trap it). Record 0 asks for this machine's pointer alignment.
    recs[0] = {mp3enc_instance_bytes, static_cast<int32_t>(alignof(mp3enc_instance_t)), 17, 1, nullptr};
    recs[1] = {mp3enc_work_bytes, static_cast<int32_t>(alignof(mp3enc_work_t)), 17, 1, nullptr};
    return 2;
}

int mp3enc_alg_control(mp3enc_handle_t, int cmd) { return cmd == 0 || cmd == 1 ? 0 : -1; }

int mp3enc_alg_free(mp3enc_handle_t handle, mp3enc_mem_rec_t recs[2]) {
    recs[0].base = handle;
    recs[1].base = handle ? handle->w : nullptr;
    return 2;
}

int mp3enc_alg_init(mp3enc_handle_t e, const mp3enc_mem_rec_t recs[2], mp3enc_handle_t, const mp3enc_params_t* params) {
    build_tables();
    // a fresh start: every setting and all state back to nothing
    const ialg_fxns_t* const fxns = e->fxns;
    std::memset(e, 0, sizeof *e);
    e->fxns = fxns;
    e->w = static_cast<mp3enc_work_t*>(recs[1].base);
    const mp3enc_params_t p = params ? *params : mp3enc_default_params();
    e->quality_selector = p.word[9];
    // defaults (the rest stays 0)
    e->quality = e->quality_selector == 60 ? 7 : e->quality_selector == 70 ? 5 : 9;
    e->fast_search = e->quality_selector == 30 ? 1 : 0;
    e->mode = 4;
    e->padding_type = 2;
    e->lowpass_width = -1;
    e->last_gain[0] = e->last_gain[1] = 180;
    e->search_step[0] = e->search_step[1] = 4;
    e->lowpass_band = 32;
    e->highpass_band = -1;
    e->fill = kStartFill;
    // the settings: a value outside its list is kept as invalid, so that set-up fails
    static const int32_t kRatesHz[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
    e->bit_rate = p.word[5];
    e->input_rate = 0;
    for (int32_t r : kRatesHz)
        if (p.word[6] == r) e->input_rate = r;
    e->channels = static_cast<int32_t>(static_cast<uint32_t>(p.word[8]) & 0xFFFF);
    setup(e);
    e->ring = {e->ring_store, e->ring_store, e->ring_store, static_cast<uint16_t>(mp3enc_ring_words), 0, 0, 0, 0, 0};
    return 0;
}

int16_t mp3enc_process(mp3enc_handle_t e, const int16_t* values, uint16_t count) {
    if (!ready(e) || e->flushed) return -3;
    const int pairs = count / 2;
    if (pairs == 0 || !values) return 0;
    // Bytes that still find no room: the ring is full, nothing more is taken.
    // Taking the values all the same would stack further frames onto the
    // waiting bytes until the byte buffer is full and the stream loses bits
    // (a caller that never reads the ring); the caller reads and repeats the
    // step instead.
    if (mp3enc_copy_frames(e) < 0) return -2;
    const int whole = ring_fill(e->ring);
    e->input_pairs += pairs;
    const int r = stage_pairs(e, values, pairs);
    return static_cast<int16_t>(r < 0 ? r : whole + r);
}

int32_t mp3enc_read_output(mp3enc_handle_t e, uint16_t* dst, int32_t n) {
    if (!e || !dst || n <= 0 || !e->ring.base) return 0;
    mp3enc_out_ring_t& r = e->ring;
    int k = ring_fill(r);
    if (k > n) k = n;
    for (int i = 0; i < k; ++i) {
        dst[i] = *r.read;
        if (++r.read == r.base + r.size) r.read = r.base;
    }
    return k;
}

int32_t mp3enc_flush_output(mp3enc_handle_t e, uint16_t* dst) {
    if (!e || !dst || !e->ring.base) return 0;
    const int words = mp3enc_read_output(e, dst, mp3enc_ring_words);
    int bytes = 2 * words;
    mp3enc_out_ring_t& r = e->ring;
    if (r.partial_bits >= 8) {
        dst[words] = static_cast<uint16_t>(r.partial & 0xFF00);
        r.partial = static_cast<uint16_t>(r.partial << 8);
        r.partial_bits = static_cast<uint16_t>(r.partial_bits - 8);
        bytes += 1;
    }
    return bytes;
}

uint16_t mp3enc_read_bits(mp3enc_handle_t e, uint16_t* dst) {
    uint16_t v = 0;
    if (e && e->ring.base) {
        mp3enc_out_ring_t& r = e->ring;
        uint16_t word;
        if (mp3enc_read_output(e, &word, 1) == 1) {
            // the bits kept from the last word first, then the top of this one
            const int kept = r.bit_count;
            v = static_cast<uint16_t>(kept ? (r.bit_word << (16 - kept)) | (word >> kept) : word);
            r.bit_word = static_cast<uint16_t>(kept ? word & ((1u << kept) - 1) : 0);
        } else if (r.bit_count) {
            v = static_cast<uint16_t>(r.bit_word << (16 - r.bit_count));
            r.bit_word = r.bit_count = 0;
        }
    }
    if (dst) *dst = v;
    return v;
}

int16_t* mp3enc_input_buffer(mp3enc_handle_t e) { return e && e->w ? e->w->input : nullptr; }

// The one encoder, in its two static areas: both cleared whole, the table's
// address in the instance's first word; with a status record the records are
// checked against the areas; then init through the table.
mp3enc_handle_t mp3enc_alg_create(const mp3enc_params_t* params, mp3enc_status_t* status) {
    std::memset(g_instance_area, 0, sizeof g_instance_area);
    std::memset(g_work_area, 0, sizeof g_work_area);
    auto* e = ::new (g_instance_area) mp3enc_instance_t;
    std::memset(e, 0, sizeof *e);
    e->fxns = &mp3enc_fxns;
    mp3enc_mem_rec_t recs[2];
    if (status) {
        *status = {0, 0};
        const int count = e->fxns->num_alloc ? e->fxns->num_alloc() : 4;
        if (count > 16 || e->fxns->alloc(params, nullptr, recs) != 2) {
            status->code = 1;
            return nullptr;
        }
        const uint32_t expected[2] = {mp3enc_instance_bytes, mp3enc_work_bytes};
        const void* bases[2] = {g_instance_area, g_work_area};
        for (uint16_t i = 0; i < 2; ++i) {
            if (recs[i].size != expected[i]) {
                *status = {2, i};
                return nullptr;
            }
            if (recs[i].alignment != 0 &&
                (reinterpret_cast<uintptr_t>(bases[i]) & static_cast<uintptr_t>(recs[i].alignment - 1)) != 0) {
                *status = {3, i};
                return nullptr;
            }
        }
    } else {
        e->fxns->alloc(params, nullptr, recs);
    }
    recs[0].base = e;
    recs[1].base = ::new (g_work_area) mp3enc_work_t;
    if (e->fxns->init(e, recs, nullptr, params) != 0) {
        if (status) status->code = 4;
        return nullptr;
    }
    return e;
}

mp3enc_handle_t mp3enc_create(mp3enc_create_req_t* req) {
    if (!req) return nullptr;
    mp3enc_params_t params = mp3enc_default_params();
    params.word[2] = req->option;
    params.word[5] = req->bit_rate;
    params.word[6] = req->sample_rate;
    params.word[8] = static_cast<int32_t>((static_cast<uint32_t>(params.word[8]) & 0xFFFF0000u) | req->channels);
    req->handle = mp3enc_alg_create(&params, nullptr);
    return req->handle;
}

void mp3enc_default_format(int32_t out[3]) {
    out[0] = 2;
    out[1] = 1;
    out[2] = 1;
}

int32_t mp3enc_encode(mp3enc_handle_t* handle, const int16_t* values, uint16_t count, uint8_t* out) {
    if (!handle || !*handle || !values || !out) return 0;
    mp3enc_instance_t* e = *handle;
    const ialg_fxns_t* f = e->fxns;
    int16_t* const input = f->input_buffer(e);
    int bytes = 0;
    for (int at = 0; at < count; at += mp3enc_step_values) {
        const int n = count - at < mp3enc_step_values ? count - at : mp3enc_step_values;
        std::memcpy(input, values + at, static_cast<size_t>(n) * sizeof(int16_t));
        f->process(e, input, static_cast<uint16_t>(n));
        bytes += drain_ring(e, out + bytes);
    }
    return bytes;
}

int32_t mp3enc_flush(mp3enc_handle_t* handle, uint8_t* out) {
    if (!handle || !*handle || !ready(*handle) || (*handle)->flushed || !out) return 0;
    mp3enc_instance_t* e = *handle;
    static const int16_t zeros[2 * 32] = {};
    int written = 0;
    // Silence until the decoded frames reach past the last input sample.
    if (e->input_pairs > 0) {
        const int64_t needed = (e->input_pairs + kDecodedDelay + e->frame_size - 1) / e->frame_size;
        while (e->frames < needed) {
            mp3enc_copy_frames(e);
            stage_pairs(e, zeros, 32);
            written += drain_ring(e, out + written);
        }
    }
    // fill the reservoir left after the last frame, then put any header still due
    int64_t left = int64_t{e->headers[e->head_write].due} - e->total_bits;
    for (int i = e->head_next; i != e->head_write; i = (i + 1) & (kHeaderRing - 1)) left -= e->headers[i].bits;
    if (e->frames > 0 && left > 0) mp3enc_fill_ancillary(e, static_cast<int>(left));
    insert_due_headers(e);
    while (e->stream_bytes > 0) {
        const int moved = mp3enc_copy_frames(e);
        written += drain_ring(e, out + written);
        if (moved == 0) break;
    }
    uint16_t last[mp3enc_ring_words + 1];
    const int tail = mp3enc_flush_output(e, last);
    for (int i = 0; i < tail; ++i) out[written++] = static_cast<uint8_t>(i & 1 ? last[i / 2] : last[i / 2] >> 8);
    e->flushed = true;
    return written;
}

bool mp3enc_get_info(mp3enc_handle_t handle, mp3enc_setup_info_t* info) {
    if (!ready(handle) || !info) return false;
    info->mpeg1 = handle->mpeg1;
    info->mode = handle->mode;
    info->frame_size = handle->frame_size;
    info->lowpass_hz = handle->lowpass_hz;
    info->lowpass_band = handle->lowpass_band;
    info->side_bytes = handle->side_bytes;
    info->delay = kDecodedDelay;
    info->quality = handle->quality;
    info->fast_search = handle->fast_search;
    return true;
}
