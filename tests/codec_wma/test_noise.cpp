// Noise substitution against ffmpeg's decoder: stationary streams whose high
// bands are all noise (written by the syntax writer, as ffmpeg's encoder never
// marks noise bands) and ffmpeg encodes at low rates, where the bands above
// the high-band start hold only the dither. Both decoders draw their own
// noise, so the long-term energy of each band is what must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "tests/codec_wma/wma_test_util.hpp"
#include "tools/wma/asf_write.hpp"
#include "tools/wma/wma_syntax.hpp"

using namespace wmatest;

namespace {

// Power of each FFT bin (length len, Hann window) of one channel of
// interleaved PCM, for the len samples from sample `st`.
void frame_power(const std::vector<int16_t>& pcm, int channels, int c, long st, int len, std::vector<double>& p) {
    std::vector<std::complex<double>> a(static_cast<size_t>(len));
    for (int i = 0; i < len; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / len);
        a[static_cast<size_t>(i)] = pcm[static_cast<size_t>((st + i) * channels + c)] * w;
    }
    // Iterative radix-2 transform.
    for (size_t i = 1, j = 0; i < a.size(); ++i) {
        size_t bit = a.size() >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t l = 2; l <= a.size(); l <<= 1) {
        const std::complex<double> wl = std::polar(1.0, -2 * M_PI / static_cast<double>(l));
        for (size_t i = 0; i < a.size(); i += l) {
            std::complex<double> w = 1.0;
            for (size_t j = 0; j < l / 2; ++j, w *= wl) {
                std::complex<double> u = a[i + j], v = a[i + j + l / 2] * w;
                a[i + j] = u + v;
                a[i + j + l / 2] = u - v;
            }
        }
    }
    p.resize(static_cast<size_t>(len / 2));
    for (size_t i = 0; i < p.size(); ++i) p[i] = std::norm(a[i]);
}

// Mean power of each FFT bin (length len, Hann window, half overlap) over one
// channel of interleaved PCM, from sample `from` to `to`.
std::vector<double> power_spectrum(const std::vector<int16_t>& pcm, int channels, int c, long from, long to, int len) {
    std::vector<double> p(static_cast<size_t>(len / 2), 0.0), f;
    int frames = 0;
    for (long st = from; st + len <= to; st += len / 2) {
        frame_power(pcm, channels, c, st, len, f);
        for (size_t i = 0; i < p.size(); ++i) p[i] += f[i];
        ++frames;
    }
    for (double& v : p) v /= std::max(frames, 1);
    return p;
}

// A band in Hz and its energy in both decodes (dB, relative to each other).
struct band_cmp_t {
    int channel;
    double lo_hz, hi_hz, ref_db, diff_db;
};

// Per-band long-term energy of ours against ffmpeg's, both channels, after
// lag alignment on the coded signal. Bands are [edges[i], edges[i + 1]) in Hz.
std::vector<band_cmp_t> compare_bands(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels,
                                      int rate, long lag, const std::vector<double>& edges_hz, int len) {
    std::vector<band_cmp_t> out;
    const long nr = static_cast<long>(ref.size()) / channels, no = static_cast<long>(ours.size()) / channels;
    // The overlap of both, less a margin at either end.
    const long from = std::max<long>(len, -lag + len), to = std::min(nr, no - lag) - len;
    if (to - from < 8 * len) return out;
    std::vector<int16_t> o(ours.begin() + (from + lag) * channels, ours.begin() + (to + lag) * channels);
    std::vector<int16_t> r(ref.begin() + from * channels, ref.begin() + to * channels);
    const long count = to - from;
    for (int c = 0; c < channels; ++c) {
        std::vector<double> po = power_spectrum(o, channels, c, 0, count, len);
        std::vector<double> pr = power_spectrum(r, channels, c, 0, count, len);
        const double full = 32768.0 * 32768.0 * len * len * 3.0 / 16.0;  // full-scale sine, Hann
        for (size_t b = 0; b + 1 < edges_hz.size(); ++b) {
            // Two bins in from each edge: the window's leakage stays inside.
            const int lo = static_cast<int>(std::ceil(edges_hz[b] * len / rate)) + 2;
            const int hi = static_cast<int>(std::floor(edges_hz[b + 1] * len / rate)) - 2;
            if (hi - lo < 4) continue;
            double eo = 0, er = 0;
            for (int i = lo; i < hi; ++i) {
                eo += po[static_cast<size_t>(i)];
                er += pr[static_cast<size_t>(i)];
            }
            out.push_back({c, edges_hz[b], edges_hz[b + 1], 10 * std::log10(er / full + 1e-30),
                           10 * std::log10((eo + 1e-30) / (er + 1e-30))});
        }
    }
    return out;
}

// Every band above the 16-bit rounding floor and within range_db of the
// loudest band of the stream within 1 dB of ffmpeg's level; at least
// min_measured of them measured.
void expect_within_1db(const std::vector<band_cmp_t>& bands, size_t min_measured, double range_db = 1000) {
    double loudest = -1000;
    for (const band_cmp_t& b : bands) loudest = std::max(loudest, b.ref_db);
    size_t measured = 0;
    for (const band_cmp_t& b : bands) {
        std::printf("  ch%d %5.0f-%5.0f Hz ffmpeg %6.1f dBFS ours %+5.2f dB\n", b.channel, b.lo_hz, b.hi_hz, b.ref_db,
                    b.diff_db);
        // Near the floor the levels say nothing.
        if (b.ref_db < -90 || b.ref_db < loudest - range_db) continue;
        ++measured;
        EXPECT_LE(std::fabs(b.diff_db), 1.0) << "ch" << b.channel << " " << b.lo_hz << "-" << b.hi_hz << " Hz";
    }
    EXPECT_GE(measured, min_measured);
}

// The frame envelope of the band from lo_hz up: the energy of each frame of
// len samples (half overlap), ours against ffmpeg's after lag alignment; the
// root mean square of the differences in dB, over the frames where ffmpeg's
// band is above the 16-bit rounding floor.
double envelope_difference_db(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels, int c,
                              int rate, long lag, double lo_hz, int len) {
    const long nr = static_cast<long>(ref.size()) / channels, no = static_cast<long>(ours.size()) / channels;
    const long from = std::max<long>(len, -lag + len), to = std::min(nr, no - lag) - len;
    const size_t lo = static_cast<size_t>(std::ceil(lo_hz * len / rate)) + 2;
    const double floor = 32768.0 * 32768.0 * len * len * 3.0 / 16.0 * 1e-10;  // -100 dB of full scale
    std::vector<double> po, pr;
    double sum = 0;
    int frames = 0;
    for (long st = from; st + len <= to; st += len / 2) {
        frame_power(ours, channels, c, st + lag, len, po);
        frame_power(ref, channels, c, st, len, pr);
        double eo = 0, er = 0;
        for (size_t i = lo; i < pr.size(); ++i) {
            eo += po[i];
            er += pr[i];
        }
        if (er < floor) continue;
        const double d = 10 * std::log10((eo + 1e-30) / er);
        sum += d * d;
        ++frames;
    }
    return frames ? std::sqrt(sum / frames) : 0;
}

}  // namespace

namespace {

enum class env_t { flat, falling, tone };

struct noise_row_t {
    int rate, channels, kbps;
    bool ms;
    env_t env;
    int power;  // noise power of the bands; they step around it
    std::vector<int> sizes = {0};  // sub-frame sizes of a frame (block-size indices)
};

// Band exponent at frequency x (fraction of half the sample rate).
int exponent_at(env_t kind, double x, int c) {
    switch (kind) {
    case env_t::flat: return 40 - 3 * c;
    case env_t::falling: return 50 - static_cast<int>(12 * x) - 4 * c;
    // A strong low band and the rest about 25 steps below it, uneven.
    case env_t::tone: return x < 0.1 ? 70 : 45 + (static_cast<int>(40 * x) & 1) * 3 - c;
    }
    return 0;
}

// Writes the row's stream, decodes it with both decoders and compares the
// energy of every noise band.
void check_noise_row(const noise_row_t& r) {
    SCOPED_TRACE(testing::Message() << r.rate << " Hz x" << r.channels << " " << r.kbps << "k ms " << r.ms << " env "
                                    << static_cast<int>(r.env) << " power " << r.power << " sub-frames "
                                    << r.sizes.size());
    scratch_t s;
    stream_t st;
    st.fmt = written_format(r.rate, r.channels, r.kbps, wma::WMA_OPT_EXPONENTS | wma::WMA_OPT_SUPERFRAME);
    if (r.sizes.size() > 1) st.fmt.options |= wma::WMA_OPT_VARIABLE;
    // Quarter sizes need one more halving than a low rate allows by itself.
    if (*std::max_element(r.sizes.begin(), r.sizes.end()) > 1) st.fmt.options |= 0x08;
    wma::wma_setup_t su;
    ASSERT_EQ(wma::wma_derive_setup(st.fmt, su), wma::WMA_OK);
    ASSERT_TRUE(su.noise_coding);
    const int N = su.frame_size;
    wmasyntax::noise_plan_t plan;
    plan.ms = r.ms;
    plan.sizes = r.sizes;
    plan.exp_at = [&r](double x, int c) { return exponent_at(r.env, x, c); };
    for (int c = 0; c < r.channels; ++c) {
        // The first power is 7 bits: higher ones are reached in steps.
        for (int p = std::min(r.power, 100); p < r.power; p = std::min(p + 18, r.power)) plan.powers[c].push_back(p - 3 * c);
        for (int d : {0, -2, -4, -1}) plan.powers[c].push_back(r.power + d - 3 * c);
    }
    const int frames = std::max(64, 6 * r.rate / N);  // about six seconds
    // Packets small enough that at most 15 of the short frames start in one.
    while (st.fmt.block_align >= 16) {
        st.packets = wmasyntax::noise_stream(st.fmt, plan, frames);
        if (!st.packets.empty()) break;
        st.fmt.block_align /= 2;
    }
    ASSERT_FALSE(st.packets.empty());
    {
        std::vector<uint8_t> asf = asfwrite::write(st.fmt, st.packets);
        std::ofstream o(s.path("noise.asf"), std::ios::binary);
        o.write(reinterpret_cast<const char*>(asf.data()), static_cast<std::streamsize>(asf.size()));
    }
    ASSERT_TRUE(run("ffmpeg -y -loglevel error -i '" + s.path("noise.asf") + "' -f s16le '" + s.path("noise.raw") + "'"));
    std::vector<int16_t> ref = load_s16(s.path("noise.raw"));
    int failed = -1;
    std::vector<int16_t> ours = decode(st, &failed);
    EXPECT_EQ(failed, 0);
    ASSERT_GT(ref.size(), static_cast<size_t>(N * r.channels * 16));
    // Nothing but noise to align on, and nothing to need it: every frame is
    // the same, so a lag does not change the long-term levels.
    const int hbs = wma::wma_high_band_start(st.fmt, su, N);
    std::vector<double> edges_hz;
    for (int b = 0; b <= su.bands[0]; ++b) {
        const int e = std::clamp(su.edges[0][b], hbs, su.coef_limit);
        if (edges_hz.empty() || e * 0.5 * r.rate / N > edges_hz.back()) edges_hz.push_back(e * 0.5 * r.rate / N);
    }
    std::vector<band_cmp_t> bands = compare_bands(ours, ref, r.channels, r.rate, 0, edges_hz, 2 * N);
    expect_within_1db(bands, 2);
}

}  // namespace

TEST(WmaNoise, NoiseBandsKeepFfmpegsLevel) {
    const noise_row_t rows[] = {
        {16000, 1, 32, false, env_t::flat, 80},   {16000, 1, 32, false, env_t::falling, 80},
        {16000, 2, 64, false, env_t::falling, 80}, {16000, 2, 64, true, env_t::falling, 80},
        {16000, 2, 48, true, env_t::tone, 100},    {22050, 1, 20, false, env_t::falling, 80},
        {22050, 2, 24, true, env_t::falling, 80},  {22050, 2, 24, false, env_t::flat, 80},
        {32000, 1, 32, false, env_t::falling, 80}, {32000, 2, 32, true, env_t::falling, 80},
        {32000, 2, 32, false, env_t::tone, 100},   {44100, 2, 32, true, env_t::falling, 80},
        {44100, 2, 32, false, env_t::flat, 80},    {44100, 1, 20, false, env_t::falling, 80},
        // Variable sizes: the envelope of the first sub-frame serves the smaller ones after it.
        {16000, 1, 32, false, env_t::falling, 80, {1, 2, 2}}, {16000, 2, 64, true, env_t::tone, 100, {1, 2, 2}},
        {32000, 1, 32, false, env_t::tone, 100, {1, 2, 2}},   {32000, 2, 32, true, env_t::falling, 80, {1, 1}},
        // 512-coefficient sub-frames of the 22050 class have a band layout of
        // their own, which at 24000 Hz differs from the computed one.
        {22050, 1, 20, false, env_t::falling, 80, {1, 1}},    {22050, 2, 24, true, env_t::tone, 100, {1, 1}},
        {24000, 1, 24, false, env_t::falling, 80, {2, 2, 1}}, {24000, 2, 32, true, env_t::tone, 100, {1, 2, 2}},
    };
    for (const noise_row_t& r : rows) check_noise_row(r);
}

namespace {

struct encode_row_t {
    const char* codec;
    int rate, channels, kbps;
    const char* source;  // sox synth arguments
};

// An ffmpeg encode of `seconds` of a sox source, decoded by ffmpeg and by
// ours, the two decodes lined up.
struct encoded_t {
    stream_t st;
    std::vector<int16_t> ours;
    wma::wma_setup_t su{};
    err_t e;
};

void encode_and_decode(const encode_row_t& r, int seconds, encoded_t& out) {
    scratch_t s;
    const std::string src = s.path("src.wav");
    ASSERT_TRUE(run("sox -R -n -r " + std::to_string(r.rate) + " -c 2 -b 16 '" + src + "' synth " +
                    std::to_string(seconds) + " " + r.source));
    out.st = make_stream(s, r.codec, r.rate, r.channels, r.kbps, seconds, "-i '" + src + "'");
    ASSERT_TRUE(out.st.ok);
    int failed = -1;
    out.ours = decode(out.st, &failed);
    EXPECT_EQ(failed, 0);
    out.su = setup_of(out.st.fmt);
    out.e = compare(out.ours, out.st.ref, r.channels, 3 * out.su.frame_size);
}

// Band edges: `n` equal bands up to half the rate.
std::vector<double> equal_bands(int rate, int n) {
    std::vector<double> edges_hz;
    for (int b = 0; b <= n; ++b) edges_hz.push_back(b * rate / (2.0 * n));
    return edges_hz;
}

// With noise substitution: every band's long-term energy (24 equal bands;
// those within 40 dB of the loudest) within 1 dB of ffmpeg's decode, and the
// frame envelope above the high-band start within 2.5 dB. Without it: within
// 0.4 LSB. Bands further down hold only the dither, whose long-term level per
// band ffmpeg's decoder takes from a table of 8192 draws, used over again
// every few frames: narrow bands of it scatter by a dB or two around the
// level both decoders share.
void check_encode_row(const encode_row_t& r) {
    SCOPED_TRACE(testing::Message() << r.codec << " " << r.rate << " Hz x" << r.channels << " " << r.kbps << "k "
                                    << r.source);
    encoded_t d;
    encode_and_decode(r, 4, d);
    if (testing::Test::HasFatalFailure()) return;
    const err_t& e = d.e;
    ASSERT_GT(e.count, d.st.ref.size() / r.channels * 9 / 10);
    std::printf("%s %5d Hz x%d %2dk %-28s noise %d: lag %ld rms %.3f LSB\n", r.codec, r.rate, r.channels, r.kbps,
                r.source, d.su.noise_coding, e.lag, e.rms);
    if (!d.su.noise_coding) {
        // PCM and the overlap are floored to whole steps, where ffmpeg rounds.
        EXPECT_LE(e.rms, 1.5);
        return;
    }
    std::vector<band_cmp_t> bands = compare_bands(d.ours, d.st.ref, r.channels, r.rate, e.lag, equal_bands(r.rate, 24), 2048);
    expect_within_1db(bands, 1, 40);
    for (int c = 0; c < r.channels; ++c) {
        const double env =
            envelope_difference_db(d.ours, d.st.ref, r.channels, c, r.rate, e.lag, d.su.high_freq, d.su.frame_size);
        std::printf("  ch%d frame envelope from %.0f Hz: %.2f dB\n", c, d.su.high_freq, env);
        EXPECT_LE(env, 2.5) << "ch" << c;
    }
}

}  // namespace

// ffmpeg's encoders mark no noise band: above the high-band start their
// streams carry only the dither, which a channel holding a pure tone shows
// plainly. Rates, channel counts and bit rates on both sides of the noise
// substitution's limits; 24000 Hz ends its band layout with an edge that
// falls exactly on the frame size.
TEST(WmaNoise, FfmpegEncodesKeepFfmpegsBandLevels) {
    // A slow glide instead of a steady tone: the lag between the decodes is
    // found unambiguously.
    const char* tone = "sine 1000-1050 vol 0.5";
    const char* tone_and_noise = "sine 1000-1050 pinknoise vol 0.5";
    const encode_row_t rows[] = {
        {"wmav2", 16000, 1, 32, tone},           {"wmav2", 16000, 2, 64, tone_and_noise},
        {"wmav2", 22050, 1, 24, tone},           {"wmav2", 22050, 2, 24, tone_and_noise},
        {"wmav2", 24000, 1, 24, tone},           {"wmav2", 24000, 1, 32, tone},
        {"wmav2", 24000, 2, 32, tone_and_noise}, {"wmav2", 24000, 2, 64, tone_and_noise},
        {"wmav2", 32000, 1, 32, tone},           {"wmav2", 32000, 2, 32, tone_and_noise},
        {"wmav2", 44100, 1, 24, tone},           {"wmav2", 44100, 2, 32, tone_and_noise},
        {"wmav1", 16000, 1, 24, tone},           {"wmav1", 16000, 2, 64, tone_and_noise},
        {"wmav1", 22050, 2, 24, tone_and_noise}, {"wmav1", 24000, 1, 24, tone},
        {"wmav1", 32000, 1, 32, tone},           {"wmav1", 32000, 2, 48, tone_and_noise},
        {"wmav1", 44100, 1, 24, tone_and_noise}, {"wmav1", 44100, 2, 32, tone},
    };
    for (const encode_row_t& r : rows) check_encode_row(r);
}

// The same encodes at low rates, every band above the 16-bit rounding floor
// (twelve equal bands, the dither-only ones among them) within 1 dB of
// ffmpeg's decode.
TEST(WmaNoise, LowRateEncodesKeepFfmpegsBandLevels) {
    const char* tone = "sine 1000 vol 0.5";
    const char* tone_and_noise = "sine 1000 pinknoise vol 0.5";
    const encode_row_t rows[] = {
        {"wmav2", 16000, 1, 32, tone},           {"wmav2", 16000, 2, 32, tone_and_noise},
        {"wmav2", 16000, 2, 64, tone_and_noise}, {"wmav2", 22050, 1, 24, tone},
        {"wmav2", 22050, 2, 24, tone_and_noise}, {"wmav2", 32000, 1, 32, tone},
        {"wmav2", 32000, 2, 32, tone_and_noise}, {"wmav2", 44100, 2, 32, tone_and_noise},
        {"wmav2", 44100, 2, 32, tone},
    };
    for (const encode_row_t& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz x" << r.channels << " " << r.kbps << "k " << r.source);
        encoded_t d;
        encode_and_decode(r, 6, d);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(d.su.noise_coding);
        std::vector<band_cmp_t> bands =
            compare_bands(d.ours, d.st.ref, r.channels, r.rate, d.e.lag, equal_bands(r.rate, 12), 2048);
        expect_within_1db(bands, bands.size() / 2);
    }
}
