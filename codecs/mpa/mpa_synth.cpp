// Polyphase synthesis: 32 subband samples per channel and block become 32 PCM
// samples.
//
// Each block's 32 subband samples (28 fraction bits) go through a fast
// 32-point DCT-II in 32-bit integers: every product is (operand >> 12) x a
// 16-bit constant with 12 fraction bits, and the outputs are shifted right by
// 12, so the state holds the exact transform / 4096. The standard's 64-entry
// V vector of a block is made of these 32 values with signs: V[j] = X[16 + j]
// (j < 16), V[16] = 0, V[32 + j] = -X[16 - j] (j <= 16).
//
// State per channel: two halves (low outputs X[0..15], high outputs
// X[16..31]) x two phase parities x 16 rows x 8 columns. The block of phase
// p fills column p >> 1 of the parity p & 1. Seen from the current phase p,
// the blocks of the same parity are those of even age (they contribute
// V[j] = X[16 + j]), those of the other parity of odd age (V[32 + j]).
//
// Window: mpa_lut::window_rows, row r holding -D[(16 - r) + 32k] x 16384 for
// k = 0..15 (k is the age), twice over so that 8 coefficients with a stride
// of 2 can be read from any offset below 16. Output j (0..16) uses row
// 16 - j; output 32 - j the same row read backwards (D[32 - j + 32k] =
// -D[j + 32 (15 - k)]). sample = saturate16(sum >> 15).
//
// The window's products and sums are kept in 64 bits. Wherever the output
// lies within twice full scale they equal the 32-bit products and sums, bit
// for bit; beyond that (a stream that clips) 32-bit sums would wrap round and
// throw the sample to the opposite rail, a loud crack, where these saturate.
#include "codecs/mpa/mpa_internal.hpp"
#include "codecs/mpa/mpa_lut.hpp"
#include "mpa_lut_const.hpp"

namespace mpa {
namespace {

// 32-bit arithmetic that wraps like the device's registers (no undefined
// behaviour on overflow).
inline int32_t add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t mul(int32_t a, int32_t c) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(c)); }
// (operand >> 12) x constant with 12 fraction bits: the operand's scale.
inline int32_t mulc(int32_t a, int32_t c) { return mul(a >> 12, c); }

// out[k] = sum over n of in[n] cos((2n + 1) k pi / 2N), same scale as in.
// Even outputs: the transform of size N/2 of the mirrored sums. Odd outputs:
// the DCT-IV Z of the mirrored differences d, through u[n] = cos((2n + 1) pi
// / 2N) d[n], whose transform W of size N/2 gives W[k] = (Z[k] + Z[k - 1]) / 2
// with Z[-1] = Z[0]; so no intermediate grows beyond the outputs' range. The
// constants of size N start at Off in dct32_q12.
template <int N, int Off>
inline void dct(const int32_t* in, int32_t* out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        int32_t a[N / 2], u[N / 2], ea[N / 2], w[N / 2];
        for (int n = 0; n < N / 2; ++n) {
            a[n] = add(in[n], in[N - 1 - n]);
            u[n] = mulc(sub(in[n], in[N - 1 - n]), mpa_const::dct32_q12[Off + n]);
        }
        dct<N / 2, Off + N / 2>(a, ea);
        dct<N / 2, Off + N / 2>(u, w);
        int32_t z = w[0];
        out[0] = ea[0];
        out[1] = z;
        for (int k = 1; k < N / 2; ++k) {
            z = sub(add(w[k], w[k]), z);
            out[2 * k] = ea[k];
            out[2 * k + 1] = z;
        }
    }
}

inline int16_t pcm_of(int64_t sum) { return sat16(sum >> 15); }
inline int64_t prod(int32_t v, int16_t c) { return int64_t{v} * c; }

// Column of the t-th coefficient read from an offset: the column whose age is
// offset + 2t (the ages of a half's columns fall by 2 from column to column).
inline int column(int t) { return (8 - t) & 7; }

// The 32 samples of one block from the state of one channel at phase p.
void window(const int32_t (&st)[2][2][16][8], unsigned p, int16_t* out) {
    const int par = static_cast<int>(p & 1);
    const int pe = static_cast<int>(p & ~1u);
    const int po = static_cast<int>(((p - 1) | 1) & 15);
    const int32_t(&lo_other)[16][8] = st[0][par ^ 1];
    const int32_t(&hi_same)[16][8] = st[1][par];
    const int32_t(&hi_other)[16][8] = st[1][par ^ 1];

    // Output 0: row 16, V[0] = X[16] at even ages, V[32] = -X[16] at odd ages.
    {
        const int16_t* w = mpa_lut::window_rows[16];
        int64_t sum = 0;
        for (int t = 0; t < 8; ++t) sum += prod(hi_other[0][column(t)], w[po + 2 * t]);
        for (int t = 0; t < 8; ++t) sum -= prod(hi_same[0][column(t)], w[pe + 2 * t]);
        out[0] = pcm_of(sum);
    }
    // Outputs j and 32 - j share row 16 - j, the second read backwards.
    for (int j = 1; j < 16; ++j) {
        const int16_t* w = mpa_lut::window_rows[16 - j];
        const int32_t* even = hi_same[j];
        const int32_t* odd = lo_other[16 - j];
        int64_t a = 0, b = 0;
        for (int t = 0; t < 8; ++t) {
            const int32_t v = odd[column(t)];
            a += prod(v, w[po + 2 * t]);
            b -= prod(v, w[31 - po - 2 * t]);
        }
        for (int t = 0; t < 8; ++t) {
            const int32_t v = even[column(t)];
            a -= prod(v, w[pe + 2 * t]);
            b -= prod(v, w[31 - pe - 2 * t]);
        }
        out[2 * j] = pcm_of(a);
        out[2 * (32 - j)] = pcm_of(b);
    }
    // Output 16: row 0, odd ages only (V[16] = 0, V[48] = -X[0]).
    {
        const int16_t* w = mpa_lut::window_rows[0];
        int64_t sum = 0;
        for (int t = 0; t < 8; ++t) sum += prod(lo_other[0][column(t)], w[po + 2 * t]);
        out[2 * 16] = pcm_of(sum);
    }
}

}  // namespace

void synth_run(decoder& d, int channels, int blocks) {
    for (int ch = 0; ch < channels; ++ch) {
        int32_t(&st)[2][2][16][8] = d.synth[ch];
        for (int b = 0; b < blocks; ++b) {
            const unsigned p = (d.phase + static_cast<unsigned>(b)) & 15u;
            int32_t x[32];
            dct<32, 0>(&d.subband[ch][b * 32], x);
            const int par = static_cast<int>(p & 1), col = static_cast<int>(p >> 1);
            for (int i = 0; i < 16; ++i) {
                st[0][par][i][col] = x[i] >> 12;
                st[1][par][i][col] = x[16 + i] >> 12;
            }
            window(st, p, d.pcm + (b * 32) * 2 + ch);
        }
        call_hook(d, d.pcm);
    }
    d.phase = (d.phase + static_cast<unsigned>(blocks)) & 15u;
}

}  // namespace mpa
