// BSAC synthesis in integer arithmetic: inverse MDCT through an N/4-point
// complex FFT on Q15 twiddles, Q15 windows, overlap-add and 16-bit output;
// the rate-dependent tables (their bit rates the only floating point here).
#include <cmath>
#include <cstring>

#include "codecs/bsac/bsac_internal.hpp"

namespace bsac {

int32_t g_layer_rate[kMaxLayers];
int32_t g_table_rate;

namespace {

// 16- and 32-bit views of the same storage: the transform turns a channel's
// 32-bit spectrum into 16-bit samples where it lies.
typedef int16_t s16_t __attribute__((__may_alias__));
typedef int32_t s32_t __attribute__((__may_alias__));

// 32-bit sums that wrap instead of overflowing.
inline int32_t add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

overload_t g_overload;

// A post-twiddled value as a 16-bit sample, counted in the frame's overload
// record when it is beyond 16 bits. The limits are symmetric (-32767 ..
// 32767): the transform's symmetries store every sample negated as well,
// and -(-32768) would come back as -32768, a full-scale sample of the wrong
// sign.
inline int16_t post16(int64_t v) {
    if (static_cast<uint64_t>(v + 32767) <= 65534) return static_cast<int16_t>(v);
    overload_t& o = g_overload;
    ++o.limited;
    const int64_t a = v < 0 ? -v : v;
    if (a > o.largest) o.largest = a;
    return static_cast<int16_t>(v > 0 ? 32767 : -32767);
}

// (x w) >> 15 of a sample and a Q15 window value.
inline int16_t win(int32_t x, int32_t w) { return static_cast<int16_t>((x * w) >> 15); }

// Builds the per-layer bit rates, stores the sampling frequency they are
// for and has the arithmetic models (the uniform one among them) built once
// in the process: the only floating point of the synthesis, kept out of
// line so that the rest stays integer code.
[[gnu::noinline]] void bsac_layer_rates(int32_t sample_rate, int frame_size) {
    g_table_rate = sample_rate;
    models();
    for (int i = 0; i < kMaxLayers; ++i) {
        double v = sample_rate > 0 ? (16000.0 + 1000.0 * i) * frame_size / sample_rate : 0.0;
        g_layer_rate[i] = static_cast<int32_t>(std::trunc(v)) & ~7;
    }
}

}  // namespace

int16_t bsac_sat16(int32_t x) { return static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

overload_t& frame_overload() { return g_overload; }

int32_t table_rate() { return g_table_rate; }

// Before the window a block's samples are the signal's time-aliased halves
// (a sample plus or minus its mirror, each under its window slope), at
// most 1/sqrt(2) of the signal's peak in the half-scale transform: a coded
// signal at or near full scale, however loud, square or clipped, and its
// coding error stay within 16 bits there. A damaged frame (a flipped bit
// sets the arithmetic decoder off into loud noise over every band) runs past
// 16 bits in many samples of its blocks: that many means the decoded signal
// stands well over full scale, which no coded 16-bit sound does.
// A line of line_limit or more is damage on its own, however few there are:
// the largest line any 16-bit signal has, the fundamental of a full-scale
// square wave (4/pi x 32768 x the window's sum, 5.5 x 10^7 for a long sine
// window, 6.9 x 10^6 for a short one), lies 1.7 dB below it. Such a line
// comes from a scale factor or a magnitude that the arithmetic decoder
// misread, and the shift into the transform would wrap it into noise.
bool overload_t::damaged() const { return limited >= 8 || beyond > 0 || misread > 0; }

void scale_spectrum(int32_t* spec, int window_sequence) {
    // A short window's transform has an eighth of the lines of a long one:
    // its values enter 8 times larger so that eight-short frames keep the
    // level of the long frames around them. With the long windows' shift of
    // 5 every eight-short frame would play 18 dB too quiet, a dip at every
    // transient.
    const int shift = window_sequence == EIGHT_SHORT ? 8 : 5;
    const uint32_t limit = static_cast<uint32_t>(line_limit(window_sequence));
    int32_t beyond = 0;
    for (int i = 0; i < 1024; ++i) {
        // |v| >= limit, as one unsigned comparison
        beyond += static_cast<uint32_t>(spec[i]) + (limit - 1) > 2 * limit - 2;
        spec[i] = static_cast<int32_t>(static_cast<uint32_t>(spec[i]) << shift);
    }
    g_overload.beyond += beyond;
}

void bsac_rate_tables(int32_t sample_rate, int frame_size) {
    bsac_layer_rates(sample_rate, frame_size);
    frame_t& f = g_frame;
    std::memset(f.long_off, 0, sizeof f.long_off);
    std::memset(f.short_off, 0, sizeof f.short_off);
    f.long_count = 0;
    f.short_count = 0;
    int row = 3;
    for (int r = 0; kBandRows[r].rate; ++r)
        if (kBandRows[r].rate == sample_rate) {
            row = r;
            break;
        }
    // 1024-line frames take the 1024/128-line bands, 960-line frames the
    // 960/120-line ones; any other size has no bands.
    if (frame_size != 1024 && frame_size != 960) return;
    const band_row_t& br = kBandRows[row];
    const bool f960 = frame_size == 960;
    f.long_count = f960 ? br.long960_count : br.long_count;
    f.short_count = f960 ? br.short120_count : br.short_count;
    const int16_t* long_tops = f960 ? br.long960_tops : br.long_tops;
    const int16_t* short_tops = f960 ? br.short120_tops : br.short_tops;
    for (int b = 0; b < f.long_count; ++b) f.long_off[b + 1] = long_tops[b];
    for (int b = 0; b < f.short_count; ++b) f.short_off[b + 1] = short_tops[b];
    filter_tables();
}

}  // namespace bsac

void bsac_imdct(int32_t* data, int size) {
    using namespace bsac;
    const int m = size / 2, h = size / 4, q = size / 8;
    const int16_t* tw = size == 2048 ? kTwiddleLong : kTwiddleShort;
    s32_t* x = data;
    // Pre-twiddle: point k of the FFT from the inputs 2k and m - 1 - 2k, the
    // real part stored complemented. Points k and h - 1 - k read and write
    // the same four values, so they are done together.
    auto point = [&](int64_t a, int64_t b, int k, s32_t* out) {
        const int64_t c = tw[2 * k], s = tw[2 * k + 1];
        out[0] = ~static_cast<int32_t>((c * a + s * b) >> 15);
        out[1] = static_cast<int32_t>((c * -b + s * a) >> 15);
    };
    for (int k = 0; k < h / 2; ++k) {
        const int k2 = h - 1 - k;
        const int32_t a0 = x[2 * k], b0 = x[m - 1 - 2 * k], a1 = x[2 * k2], b1 = x[m - 1 - 2 * k2];
        point(a0, b0, k, x + 2 * k);
        point(a1, b1, k2, x + 2 * k2);
    }
    // Complex FFT of h points (interleaved re, im), radix 2, decimation in
    // frequency: each butterfly keeps the sum and turns the difference by
    // the stage's twiddle, no scaling between stages. With the real parts
    // complemented going in, it leaves the negated transform of the points.
    const int16_t* ft = h == 512 ? kFftTwiddle512 : kFftTwiddle64;
    for (int half = h / 2, step = 1; half >= 1; half /= 2, step *= 2)
        for (int b = 0; b < h; b += 2 * half)
            for (int j = 0; j < half; ++j) {
                s32_t* lo = x + 2 * (b + j);
                s32_t* hi = lo + 2 * half;
                const int64_t dx = int64_t{hi[0]} - lo[0], dy = int64_t{hi[1]} - lo[1];
                lo[0] = add32(lo[0], hi[0]);
                lo[1] = add32(lo[1], hi[1]);
                const int64_t c = ft[2 * j * step], s = ft[2 * j * step + 1];
                hi[0] = static_cast<int32_t>((dx * c + dy * s) >> 15);
                hi[1] = static_cast<int32_t>((dy * c - dx * s) >> 15);
            }
    // Bins into natural order: 9-bit reversal from the 5-bit table (the low
    // five bits, then the high four), 6-bit from the 3-bit one.
    for (int k = 0; k < h; ++k) {
        const int r = h == 512 ? (kBitReverse5[k & 31] << 4) | (kBitReverse5[k >> 5] >> 1)
                               : (kBitReverse3[k & 7] << 3) | kBitReverse3[k >> 3];
        if (r <= k) continue;
        const int32_t re = x[2 * k], im = x[2 * k + 1];
        x[2 * k] = x[2 * r];
        x[2 * k + 1] = x[2 * r + 1];
        x[2 * r] = re;
        x[2 * r + 1] = im;
    }
    // Post-twiddle: bin k (negated back) times the twiddle, the high 32 bits
    // of the 64-bit sums with doubled twiddles, gives the DCT-IV values
    // u[2k] and u[m - 1 - 2k] as 16-bit samples, stored side by side at
    // 16-bit places 2k and 2k + 1: below the bins still to be read.
    s16_t* y = reinterpret_cast<s16_t*>(data);
    for (int k = 0; k < h; ++k) {
        const int64_t zr = -int64_t{x[2 * k]}, zi = -int64_t{x[2 * k + 1]};
        const int64_t c = tw[2 * k], s = tw[2 * k + 1];
        const int16_t a = post16((zr * c + zi * s) >> 31);
        const int16_t b = post16((zr * s - zi * c) >> 31);
        y[2 * k] = a;
        y[2 * k + 1] = b;
    }
    // The N samples from u by the transform's symmetries: the second half is
    // u's first half backwards then forwards, negated; the first half u's
    // second half forwards then backwards negated. The second half goes
    // into free storage; the first half is written over u in groups of
    // eight places that read only each other.
    s16_t* tail = y + m;
    for (int k = 0; k < q; ++k) {
        const int16_t a = y[2 * k];  // u[2k]
        tail[m / 2 - 1 - 2 * k] = static_cast<int16_t>(-a);
        tail[m / 2 + 2 * k] = static_cast<int16_t>(-a);
    }
    for (int k = q; k < h; ++k) {
        const int16_t b = y[2 * k + 1];  // u[m - 1 - 2k]
        tail[2 * k - m / 2] = static_cast<int16_t>(-b);
        tail[3 * m / 2 - 1 - 2 * k] = static_cast<int16_t>(-b);
    }
    for (int j = 0; j < q / 2; ++j) {
        const int j2 = q - 1 - j;
        const int16_t v[8] = {y[m / 2 + 2 * j], y[m / 2 - 1 - 2 * j], y[2 * j + 1], y[m - 2 - 2 * j],
                              y[m / 2 + 2 * j2], y[m / 2 - 1 - 2 * j2], y[2 * j2 + 1], y[m - 2 - 2 * j2]};
        y[2 * j] = v[0];
        y[2 * j + 1] = v[1];
        y[m / 2 + 2 * j] = static_cast<int16_t>(-v[2]);
        y[m / 2 + 2 * j + 1] = static_cast<int16_t>(-v[3]);
        y[2 * j2] = v[4];
        y[2 * j2 + 1] = v[5];
        y[m / 2 + 2 * j2] = static_cast<int16_t>(-v[6]);
        y[m / 2 + 2 * j2 + 1] = static_cast<int16_t>(-v[7]);
    }
}

void bsac_window_block(int32_t* spectrum, int16_t* output, int kind, int16_t* shape, int16_t* overlap,
                       bsac_decoder_t* /*d: one set of tables serves every channel*/) {
    using namespace bsac;
    const filter_tables_t& t = filter_tables();
    const bool is_short = kind == BLOCK_SHORT;
    const int half = is_short ? 128 : 1024;
    bsac_imdct(spectrum, 2 * half);
    const s16_t* x = reinterpret_cast<const s16_t*>(spectrum);
    s16_t* out = output;
    const int prev = shape[1] & 1, cur = shape[0] & 1;
    // The first half rises with the previous shape (a long stop with the
    // short slope of it), the second falls with the current one (a long
    // start with the short slope of it).
    const int16_t* rise = is_short           ? (prev ? t.kbd_short : t.sine_short)
                          : kind == BLOCK_STOP ? t.edge[prev]
                          : prev               ? t.kbd_long
                                               : t.sine_long;
    const int16_t* fall = is_short ? t.short_fall[cur] : kind == BLOCK_START ? t.edge_fall[cur] : t.long_fall[cur];
    shape[1] = shape[0];
    for (int i = 0; i < half; ++i) out[i] = win(x[i], rise[i]);
    for (int i = 0; i < half; ++i) out[half + i] = win(x[half + i], fall[i]);
    if (!overlap) return;
    // 16-bit sums: they wrap only on damaged data.
    for (int i = 0; i < half; ++i) overlap[i] = static_cast<int16_t>(overlap[i] + out[i]);
    for (int i = 0; i < half; ++i) overlap[half + i] = out[half + i];
}

void bsac_synthesis(bsac_decoder_t* d, int window_sequence, int16_t* shape, int32_t* spectrum, int16_t* overlap,
                    int16_t* pcm) {
    using namespace bsac;
    s16_t* out = pcm;
    int16_t* ov = overlap;
    if (window_sequence != EIGHT_SHORT) {
        const int kind = window_sequence == LONG_START ? BLOCK_START
                         : window_sequence == LONG_STOP ? BLOCK_STOP
                                                        : BLOCK_LONG;
        s16_t* x = reinterpret_cast<s16_t*>(spectrum);
        bsac_window_block(spectrum, x, kind, shape, nullptr, d);
        // A long stop overlaps only the slope of the short windows before it.
        const int overlapped = kind == BLOCK_STOP ? 576 : 1024;
        for (int i = 0; i < overlapped; ++i) out[i] = bsac_sat16(2 * (x[i] + ov[i]));
        for (int i = overlapped; i < 1024; ++i) out[i] = bsac_sat16(2 * x[i]);
        for (int i = 0; i < 1024; ++i) ov[i] = x[1024 + i];
        if (kind == BLOCK_START) d->short_start = 0;
        return;
    }
    int p = d->short_start ? 512 : 448;
    for (int w = 0; w < 8; ++w, p += 128) {
        int32_t* block = spectrum + 128 * w;
        bsac_window_block(block, reinterpret_cast<s16_t*>(block), BLOCK_SHORT, shape, ov + p, d);
    }
    for (int i = 0; i < 1024; ++i) out[i] = bsac_sat16(2 * ov[i]);
    std::memmove(ov, ov + 1024, 1024 * sizeof(int16_t));
    // The moved half is cleared, not left as a second copy: the tail of the
    // last window placed from 512 reaches past sample 1599, where no later
    // short window writes, and a copy left there would come back as sound
    // two frames on (after a long start and another eight-short frame, into
    // a frame that overlaps its whole first half).
    std::memset(ov + 1024, 0, 1024 * sizeof(int16_t));
}
