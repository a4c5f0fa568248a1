#include "codecs/wma/wma_setup.hpp"

#include <cmath>

namespace wma {

namespace {

constexpr int kCriticalFreqs[25] = {100,  200,  300,  400,  510,  630,  770,  920,  1080,
                                    1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700, 4400,
                                    5300, 6400, 7700, 9500, 12000, 15500, 24500};

struct fixed_bands_t {
    uint32_t rate_class;
    int n;
    int count;
    int upper[23];
};

// Version-2 band layouts for the common rate classes and sizes (upper edges).
// The 22050 class also has a row for n = 512: the layout computed from the
// critical frequencies is not the one the encoders write at 22050 to 31999 Hz
// with 1024-sample frames, and decodes those streams with wrong bands (test
// BandTablesEndAtTheBlockSize pins the 24000 Hz values).
constexpr fixed_bands_t kFixedBands[] = {
    {44100, 512, 17, {4, 12, 20, 24, 36, 48, 56, 64, 88, 104, 124, 148, 180, 220, 280, 360, 512}},
    {44100, 256, 15, {4, 12, 16, 24, 32, 36, 44, 52, 64, 76, 88, 112, 140, 180, 256}},
    {44100, 128, 12, {4, 8, 12, 16, 20, 28, 36, 44, 56, 72, 92, 128}},
    {32000, 512, 16, {8, 12, 20, 28, 40, 56, 76, 100, 140, 172, 204, 248, 304, 384, 496, 512}},
    {32000, 256, 15, {4, 12, 16, 20, 28, 36, 52, 72, 84, 104, 124, 152, 192, 248, 256}},
    {32000, 128, 11, {4, 8, 16, 20, 24, 36, 52, 76, 96, 124, 128}},
    {22050, 512, 23, {4, 8, 12, 20, 24, 28, 36, 44, 52, 60, 68, 80, 92, 108, 124, 148, 172, 204, 248, 296, 356, 440, 512}},
    {22050, 256, 14, {4, 12, 20, 24, 36, 48, 64, 88, 104, 124, 148, 180, 220, 256}},
    {22050, 128, 10, {4, 12, 16, 24, 32, 44, 64, 88, 112, 128}},
};

int log2_floor(uint32_t v) {
    int r = -1;
    while (v) {
        v >>= 1;
        ++r;
    }
    return r;
}

uint32_t rate_class_v2(uint32_t rate) {
    if (rate >= 44100) return 44100;
    if (rate >= 32000) return 32000;
    if (rate >= 22050) return 22050;
    return 0;
}

// Fills the band table of one block size; false when it would not fit.
bool build_bands(const wma_format_t& f, int k, int n, wma_setup_t& s) {
    int* e = s.edges[k];
    int count = 0;
    e[0] = 0;
    if (f.version == 1) {
        for (int i = 0; i < 25; ++i) {
            int pos = static_cast<int>(kCriticalFreqs[i] * 2.0 * n / f.sample_rate + 0.5);
            if (pos >= n) pos = n;
            e[++count] = pos;
            if (pos >= n) break;
        }
        if (e[count] != n) e[count] = n;
    } else {
        uint32_t cls = rate_class_v2(f.sample_rate);
        for (const fixed_bands_t& t : kFixedBands) {
            if (t.rate_class == cls && t.n == n) {
                for (int i = 0; i < t.count; ++i) e[i + 1] = t.upper[i];
                count = t.count;
                break;
            }
        }
        if (count == 0) {
            // An edge at or past n is the last one: a band may not follow
            // it (at 24000 Hz the 12 kHz edge falls exactly on n = 2048).
            for (int i = 0; i < 25; ++i) {
                int pos = 4 * static_cast<int>(std::floor((kCriticalFreqs[i] * 2.0 * n / f.sample_rate + 2.0) / 4.0));
                if (pos > e[count]) {
                    if (count + 1 >= WMA_MAX_EDGES) return false;
                    e[++count] = pos;
                }
                if (pos >= n) break;
            }
            if (count == 0) count = 1;
            e[count] = n;
        }
    }
    s.bands[k] = count;
    return count <= WMA_MAX_BANDS;
}

// Noise factor for the rate class; false when noise coding is off.
bool noise_factor(const wma_format_t& f, double bps, double bps1, double& factor) {
    uint32_t r = f.sample_rate;
    int cls;
    if (f.version == 2) {
        cls = r >= 44100 ? 0 : r >= 22050 ? 1 : r >= 16000 ? 2 : r > 11024 ? 3 : r >= 8000 ? 4 : 5;
    } else {
        cls = r == 44100 ? 0 : r == 22050 ? 1 : r == 16000 ? 2 : r == 11025 ? 3 : r == 8000 ? 4 : 5;
    }
    switch (cls) {
    case 0:
        if (bps1 >= 0.61) return false;
        factor = 0.4;
        return true;
    case 1:
        if (bps1 >= 1.16) return false;
        factor = bps1 < 0.72 ? 0.6 : 0.7;
        return true;
    case 2:
        factor = bps <= 0.5 ? 0.3 : 0.5;
        return true;
    case 3:
        factor = 0.7;
        return true;
    case 4:
        if (bps <= 0.625) factor = 0.5;
        else if (bps <= 0.75) factor = 0.65;
        else return false;
        return true;
    default:
        factor = bps >= 0.8 ? 0.75 : bps >= 0.6 ? 0.6 : 0.5;
        return true;
    }
}

}  // namespace

int wma_escape_width(int gain) {
    if (gain < 15) return 13;
    if (gain < 32) return 12;
    if (gain < 40) return 11;
    if (gain < 45) return 10;
    return 9;
}

int wma_high_band_start(const wma_format_t& f, const wma_setup_t& s, int n) {
    int v = static_cast<int>(s.high_freq * 2.0 * n / f.sample_rate + 0.5);
    return v < n ? v : n;
}

uint32_t wma_derive_setup(const wma_format_t& f, wma_setup_t& s) {
    s = wma_setup_t{};
    if ((f.version != 1 && f.version != 2) || f.sample_rate < 1 || f.sample_rate > 48000 || f.channels < 1 ||
        f.avg_bytes_per_sec == 0 || f.block_align == 0)
        return WMA_E_INVALIDARG;
    // A well-formed format with more channels than the decoder has is one it
    // does not support (open result 7), not a bad argument.
    if (f.channels > WMA_MAX_CHANNELS) return WMA_E_NOTSUPPORTED;

    const uint64_t rate = f.sample_rate;
    const uint64_t bit_rate = uint64_t{f.avg_bytes_per_sec} * 8;
    int n;
    if (rate <= 16000) n = 512;
    else if (rate <= 22050) n = 1024;
    else if (rate <= 32000) n = f.version == 1 ? 1024 : 2048;
    else n = 2048;
    while (((bit_rate * n + rate / 2) / rate + 7) / 8 == 0) {
        n *= 2;
        // The spectral buffer holds N x channels words; refuse before growing past it.
        if (n * f.channels > WMA_SPECTRAL_WORDS) return WMA_E_OUTOFMEMORY;
    }
    if (n * f.channels > WMA_SPECTRAL_WORDS) return WMA_E_OUTOFMEMORY;
    if (f.channels * (2 * n + 2 + n / 8) > WMA_OVERLAP_BYTES) return WMA_E_OUTOFMEMORY;
    s.frame_size = n;
    s.frame_bits = log2_floor(static_cast<uint32_t>(n));

    s.bps = static_cast<double>(bit_rate) / (static_cast<double>(f.channels) * static_cast<double>(rate));
    s.bps1 = f.channels == 2 ? s.bps * 1.6 : s.bps;

    s.superframes = (f.options & WMA_OPT_SUPERFRAME) != 0;
    s.variable_sizes = s.superframes && (f.options & WMA_OPT_VARIABLE) != 0;
    s.exponent_mode = (f.options & WMA_OPT_EXPONENTS) != 0;
    int m = 1;
    if (s.variable_sizes) {
        m = (f.avg_bytes_per_sec / f.channels < 4000) ? 2 : 8;
        m <<= (f.options & WMA_OPT_HALVINGS) >> 3;
        if (m > n / 128) m = n / 128;
        if (m < 1) m = 1;
    }
    s.max_subframes = m;
    s.block_sizes = log2_floor(static_cast<uint32_t>(m)) + 1;
    if (s.block_sizes > WMA_MAX_BLOCK_SIZES) return WMA_E_OUTOFMEMORY;

    s.first_coef = f.version == 1 ? 3 : 0;
    s.coef_limit = n - 9 * n / 100;
    s.bytes_per_frame = static_cast<int>(s.bps * n / 8.0 + 0.5);
    s.offset_bits = (s.bytes_per_frame > 0 ? log2_floor(static_cast<uint32_t>(s.bytes_per_frame)) : 0) + 2;

    s.table_set = 3;
    if (rate >= 32000) {
        if (s.bps1 < 0.72) s.table_set = 1;
        else if (s.bps1 < 1.16) s.table_set = 2;
    }

    int tables = f.version == 1 ? 1 : s.block_sizes;
    for (int k = 0; k < tables; ++k)
        if (!build_bands(f, k, n >> k, s)) return WMA_E_OUTOFMEMORY;

    double factor = 0;
    s.noise_coding = noise_factor(f, s.bps, s.bps1, factor);
    s.noise_factor = s.noise_coding ? factor : 0;
    s.high_freq = f.sample_rate * 0.5 * s.noise_factor;
    if (s.noise_coding) {
        if (f.version == 1) {
            int b = -1;
            for (int i = 0; i < s.bands[0]; ++i)
                if (kCriticalFreqs[i] > s.high_freq) {
                    b = i;
                    break;
                }
            if (b < 0) s.noise_coding = false;
            else s.first_noise_band[0] = b;
        } else {
            for (int k = 0; k < s.block_sizes; ++k) {
                int nk = n >> k;
                int cut = static_cast<int>(s.high_freq * 2.0 * nk / f.sample_rate + 0.5);
                int b = s.bands[k] - 1;
                for (int i = 0; i < s.bands[k]; ++i)
                    if (s.edges[k][i + 1] > cut) {
                        b = i;
                        break;
                    }
                s.first_noise_band[k] = b;
            }
        }
        if (s.block_sizes > 8 || s.bands[0] * f.channels > WMA_MAX_NOISE_ENTRIES) return WMA_E_OUTOFMEMORY;
    }
    if (!s.noise_coding) s.high_freq = 0;
    return WMA_OK;
}

}  // namespace wma
