// The integer spectrum reconstruction against double-precision models:
// inverse quantisation, M/S, intensity stereo, noise substitution, window
// grouping and TNS, each within the precision of its tables.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/codec_bsac/bsac_test_util.hpp"

using namespace bsactest;

namespace {

double model_dequant(int q, int sf) {
    if (q == 0 || (sf > 0 && sf < 100)) return 0.0;
    return (q < 0 ? -1.0 : 1.0) * std::pow(std::abs(q), 4.0 / 3.0) * std::pow(2.0, (sf - 100) / 4.0);
}

// Bands of the frame: 48 kHz tables.
void rates48() { bsac_rate_tables(48000, 1024); }

// A decoder for the TNS filters' error word (at the 48 kHz of rates48).
bsac_decoder_t decoder48() {
    bsac_decoder_t d{};
    d.sample_rate = 48000;
    return d;
}

struct grouping_t {
    int groups;
    int len[8];
};

int window_group(const grouping_t& g, int window) {
    int w = 0;
    for (int i = 0; i < g.groups; ++i) {
        w += g.len[i];
        if (window < w) return i;
    }
    return -1;
}

// Largest difference the integer inverse quantisation may make from the
// model: the 4/3-power table (0.25 %), the power's truncation to about
// 32 q^(4/3), the gain's to 8 x 2^((sf - 100) / 4), and one unit.
double dequant_tolerance(int q, int sf, double want) {
    if (q == 0 || want == 0) return 0.0;
    return std::fabs(want) * (0.003 + 1.0 / (32.0 * std::pow(std::abs(q), 4.0 / 3.0)) +
                              1.0 / (8.0 * std::pow(2.0, (sf - 100) / 4.0))) +
           1.0;
}

int short_band(int line) {
    int b = 0;
    while (bsac::g_frame.short_off[b + 1] <= line) ++b;
    return b;
}

}  // namespace

TEST(BsacTools, TablesHoldTheirSelfChecks) {
    EXPECT_EQ(bsac::check_tables(), 0);
    const bsac::filter_tables_t& t = bsac::filter_tables();
    // Q15 windows within a unit (sine) or two (KBD) of the definitions; both
    // reconstruct: w[n]^2 + w[N-1-n]^2 within a few units of full scale.
    auto kbd = [](int n_half, double alpha, int n) {
        auto i0 = [](double x) {
            double sum = 1, term = 1;
            for (int k = 1; k < 60; ++k) sum += term *= (x / (2.0 * k)) * (x / (2.0 * k));
            return sum;
        };
        double total = 0, acc = 0;
        for (int j = 0; j <= n_half; ++j) {
            double r = (2.0 * j - n_half) / n_half;
            double w = i0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
            total += w;
            if (j <= n) acc += w;
        }
        return std::sqrt(acc / total);
    };
    for (int n = 0; n < 1024; ++n) {
        ASSERT_NEAR(t.sine_long[n], 32767 * std::sin(M_PI * (n + 0.5) / 2048), 1.0) << n;
        if (n % 16 == 0) {
            ASSERT_NEAR(t.kbd_long[n], 32767 * kbd(1024, 4.0, n), 2.0) << n;
        }
    }
    for (int n = 0; n < 128; ++n) {
        ASSERT_NEAR(t.sine_short[n], 32767 * std::sin(M_PI * (n + 0.5) / 256), 1.0) << n;
        ASSERT_NEAR(t.kbd_short[n], 32767 * kbd(128, 6.0, n), 2.0) << n;
        // The long-start/stop halves hold the short slope after 448 zeros.
        for (int s = 0; s < 2; ++s) ASSERT_EQ(t.edge[s][448 + n], s ? t.kbd_short[n] : t.sine_short[n]);
    }
    EXPECT_EQ(t.edge[0][447], 0);
    EXPECT_EQ(t.edge[1][576], 32767);
    // Twiddles within a unit of 32767 cos / sin of 2 pi (n + 1/8) / N.
    for (int n = 0; n < 512; ++n) {
        ASSERT_NEAR(bsac::kTwiddleLong[2 * n], 32767 * std::cos(2 * M_PI * (n + 0.125) / 2048), 1.0) << n;
        ASSERT_NEAR(bsac::kTwiddleLong[2 * n + 1], 32767 * std::sin(2 * M_PI * (n + 0.125) / 2048), 1.0) << n;
    }
    for (int n = 0; n < 64; ++n) {
        ASSERT_NEAR(bsac::kTwiddleShort[2 * n], 32767 * std::cos(2 * M_PI * (n + 0.125) / 256), 1.0) << n;
        ASSERT_NEAR(bsac::kTwiddleShort[2 * n + 1], 32767 * std::sin(2 * M_PI * (n + 0.125) / 256), 1.0) << n;
    }
    // The gain, power and intensity tables.
    const int32_t gains[] = {8, 9, 11, 13, 16, 19, 22, 26};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bsac::kGain[i], gains[i]);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(bsac::kGain[i], static_cast<int32_t>(std::min(2147483647.0, std::floor(8 * std::pow(2.0, i / 4.0)))));
    EXPECT_EQ(bsac::kGain[112], 2147483647);
    EXPECT_EQ(bsac::kPow43[0], 1629);
    EXPECT_EQ(bsac::kPow43[1], 1646);
    EXPECT_EQ(bsac::kPow43[64], 2795);
    EXPECT_EQ(bsac::kPow43[127], 4080);
    EXPECT_EQ(bsac::kPow43[128], 4101);
    for (int i = 0; i <= 128; ++i) ASSERT_NEAR(bsac::kPow43[i] / std::pow(256 + 2 * i, 4.0 / 3.0), 1.0, 0.0025) << i;
    const int16_t weights[] = {27554, 23170, 19484, 16384, 13777};
    for (int e = 0; e < 5; ++e) EXPECT_EQ(bsac::kIntensity[e], weights[e]);
    for (int e = 0; e < 64; ++e) ASSERT_EQ(bsac::kIntensity[e], std::lround(16384 * std::pow(2.0, -(e - 3) / 4.0)));
    // TNS reflection coefficients: sin(c / q) in Q15 for 3- and 4-bit resolution.
    for (int res = 3; res <= 4; ++res)
        for (int c = -(1 << (res - 1)); c < (1 << (res - 1)); ++c) {
            double q = ((1 << (res - 1)) + (c >= 0 ? -0.5 : 0.5)) / (M_PI / 2);
            ASSERT_EQ(bsac::kTnsCoef[(res - 3) * 16 + 8 + c], std::lround(32768 * std::sin(c / q))) << res << " " << c;
        }
}

TEST(BsacTools, InverseQuantisationFollowsTheFourThirdsLaw) {
    EXPECT_EQ(bsac_inv_quant(bsac::band_gain(100), 1), 1);
    EXPECT_EQ(bsac_inv_quant(bsac::band_gain(104), 8), 32);
    EXPECT_EQ(bsac_inv_quant(bsac::band_gain(104), -8), -32);
    // Band gains: silent for 0 and below 100 down to 100 - 127, the largest
    // value from 128 steps away on either side.
    EXPECT_EQ(bsac::band_gain(0), 0);
    for (int sf = 1; sf < 100; ++sf) ASSERT_EQ(bsac::band_gain(sf), 0) << sf;
    EXPECT_EQ(bsac::band_gain(-27), 0);
    EXPECT_EQ(bsac::band_gain(-28), 2147483647);
    EXPECT_EQ(bsac::band_gain(-200), 2147483647);
    EXPECT_EQ(bsac::band_gain(227), bsac::kGain[127]);
    EXPECT_EQ(bsac::band_gain(228), 2147483647);
    for (int sf = 100; sf < 228; ++sf) ASSERT_EQ(bsac::band_gain(sf), bsac::kGain[sf - 100]) << sf;
    // Every q of the 16-bit range over the gains below the table's limit
    // (from 112 steps on it holds 2^31 - 1), as far as the values fit the 30
    // bits the scaling keeps.
    for (int sf = 100; sf < 212; sf += 3) {
        for (int q = 1; q < 32768; q = q * 9 / 8 + 1) {
            double want = model_dequant(q, sf);
            if (want >= 1 << 29) break;
            double got = bsac_inv_quant(bsac::band_gain(sf), q);
            ASSERT_NEAR(got, want, dequant_tolerance(q, sf, want)) << "q " << q << " sf " << sf;
            ASSERT_EQ(bsac_inv_quant(bsac::band_gain(sf), -q), -got);
        }
    }
    EXPECT_EQ(bsac_inv_quant(bsac::band_gain(150), 0), 0);
}

TEST(BsacTools, LinesBeyondTheTransformsRangeMarkDamage) {
    // The largest line any 16-bit signal gives (the fundamental of a
    // full-scale square wave, about 5.5 x 10^7 under the long sine window)
    // stays below 2^26; a misread scale factor or magnitude goes past it,
    // and is counted at its full size even where 32 bits wrap it.
    rates48();
    struct case_t {
        int sf, q;
        bool beyond;
    };
    const case_t cases[] = {
        {203, 1, false},     // 2^25.75 = 5.6 x 10^7
        {204, 1, true},      // 2^26
        {190, 6, false},     // 6^(4/3) x 2^22.5 = 6.5 x 10^7
        {190, 7, true},      // 7.9 x 10^7
        {255, 3, true},      // the gain 2^31 - 1: wraps to a small value in 32 bits
        {-40, 1, true},      // a negative scale factor far from 100: the same gain
        {120, 8191, false},  // the largest quantised value at a low scale: 5.3 x 10^6
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << "sf " << c.sf << " q " << c.q);
        int16_t bands[bsac::kBandValues] = {};
        uint8_t is_flags[bsac::kBandValues] = {};
        bands[20] = static_cast<int16_t>(c.sf);
        for (int b = 0; b < 20; ++b) bands[b] = 150;
        std::vector<int32_t> spec(1024, 0);
        spec[bsac::g_frame.long_off[20] + 1] = -c.q;
        spec[3] = 5;  // an ordinary line elsewhere
        const int group_len[8] = {1};
        bsac::frame_overload() = {};
        bsac_dequantise(bsac::ONLY_LONG, bands, 1, group_len, spec.data(), 21, is_flags, 0);
        EXPECT_EQ(bsac::frame_overload().beyond > 0, c.beyond);
        EXPECT_EQ(bsac::frame_overload().damaged(), c.beyond);
    }
    // As the lines enter the transform: 2^26 long, 2^23 short.
    for (int seq : {bsac::ONLY_LONG, bsac::EIGHT_SHORT}) {
        const int32_t limit = seq == bsac::EIGHT_SHORT ? 1 << 23 : 1 << 26;
        EXPECT_EQ(bsac::line_limit(seq), limit);
        for (int32_t v : {limit - 1, limit, -(limit - 1), -limit, INT32_MIN, INT32_MAX}) {
            std::vector<int32_t> spec(1024, 0);
            spec[17] = v;
            bsac::frame_overload() = {};
            bsac::scale_spectrum(spec.data(), seq);
            EXPECT_EQ(bsac::frame_overload().beyond, v > -limit && v < limit ? 0 : 1) << seq << " " << v;
        }
    }
}

TEST(BsacTools, GroupedShortWindowsUseTheirGroupsBands) {
    rates48();
    const grouping_t cases[] = {{1, {8}}, {3, {2, 3, 3}}, {8, {1, 1, 1, 1, 1, 1, 1, 1}}, {2, {7, 1}}};
    std::mt19937 rng(5);
    for (const grouping_t& g : cases) {
        SCOPED_TRACE(g.groups);
        const int max_sfb = 12;
        int16_t bands[2][bsac::kBandValues] = {};
        uint8_t is_flags[bsac::kBandValues] = {}, ms_flags[bsac::kBandValues] = {};
        for (int i = 0; i < g.groups * max_sfb; ++i) {
            bands[0][i] = static_cast<int16_t>(100 + rng() % 60);
            bands[1][i] = static_cast<int16_t>(100 + rng() % 60);
            ms_flags[i] = rng() & 1;
        }
        std::vector<int32_t> l(1024), r(1024);
        std::vector<double> ml(1024), mr(1024), tol(1024), tor(1024);
        for (int i = 0; i < 1024; ++i) {
            int w = i / 128, line = i % 128;
            int grp = window_group(g, w);
            int ql = static_cast<int>(rng() % 41) - 20, qr = static_cast<int>(rng() % 41) - 20;
            if (line >= bsac::g_frame.short_off[max_sfb]) ql = qr = 0;
            l[i] = ql;
            r[i] = qr;
            int idx = grp * max_sfb + (line < bsac::g_frame.short_off[max_sfb] ? short_band(line) : 0);
            double a = model_dequant(ql, bands[0][idx]), b = model_dequant(qr, bands[1][idx]);
            bool ms = line < bsac::g_frame.short_off[max_sfb] && ms_flags[idx];
            ml[i] = ms ? a + b : a;
            mr[i] = ms ? a - b : b;
            tol[i] = dequant_tolerance(ql, bands[0][idx], a) + dequant_tolerance(qr, bands[1][idx], b);
            tor[i] = tol[i];
        }
        bsac_dequantise(bsac::EIGHT_SHORT, bands[0], g.groups, g.len, l.data(), max_sfb, is_flags, 0);
        bsac_dequantise(bsac::EIGHT_SHORT, bands[1], g.groups, g.len, r.data(), max_sfb, is_flags, 1);
        bsac_ms_stereo(bsac::EIGHT_SHORT, g.groups, g.len, l.data(), r.data(), ms_flags, max_sfb);
        for (int i = 0; i < 1024; ++i) {
            ASSERT_NEAR(l[i], ml[i], tol[i]) << i;
            ASSERT_NEAR(r[i], mr[i], tor[i]) << i;
        }
    }
}

TEST(BsacTools, GroupedDecodingOrderIsPutBackWindowByWindow) {
    rates48();
    bsac::frame_t& f = bsac::g_frame;
    decoder_t dec;
    dec.open(2, 3);
    f.window_sequence = bsac::EIGHT_SHORT;
    f.groups = 3;
    int len[3] = {1, 4, 3};
    for (int i = 0; i < 3; ++i) f.group_len[i] = len[i];
    for (int i = 0; i < 1024; ++i) bsac::g_quant[0][i] = static_cast<int16_t>(i);
    bsac::copy_to_spectrum(&dec.d);
    // Model: decode position p of group g holds quadruple q, window w, line k.
    int pos = 0, first = 0;
    for (int g = 0; g < 3; ++g) {
        for (int q = 0; q < 32; ++q)
            for (int w = 0; w < len[g]; ++w)
                for (int k = 0; k < 4; ++k) ASSERT_EQ(dec.d.spectrum[0][128 * (first + w) + 4 * q + k], pos++);
        first += len[g];
    }
    f.window_sequence = 0;
    f.groups = 1;
}

TEST(BsacTools, IntensityScalesTheLeftChannelByItsPosition) {
    rates48();
    const int max_sfb = 20;
    int16_t bands[bsac::kBandValues] = {};
    uint8_t is_flags[bsac::kBandValues] = {};
    const int positions[] = {0, 4, -4, 1, 7, -9, 30, -120, -32768, 32767};
    for (int i = 0; i < 10; ++i) {
        bands[i] = static_cast<int16_t>(positions[i]);
        is_flags[i] = 1;
    }
    std::vector<int32_t> l(1024), r(1024, 77);
    std::mt19937 rng(9);
    for (auto& v : l) v = static_cast<int32_t>(rng() % 200001) - 100000;
    l[0] = 12345;
    l[1] = -12345;
    bsac_intensity(bsac::ONLY_LONG, 1, nullptr, l.data(), r.data(), bands, is_flags, max_sfb);
    // Position 0: the left values with their lowest bit cleared.
    EXPECT_EQ(r[0], 12344);
    EXPECT_EQ(r[1], -12346);
    for (int i = 2; i < bsac::g_frame.long_off[1]; ++i) ASSERT_EQ(r[i], l[i] & ~1) << i;
    // Positions the Q14 weights cover closely: left x 2^(-pos / 4).
    for (int b = 1; b < 7; ++b) {
        double scale = std::pow(2.0, -positions[b] / 4.0);
        for (int i = bsac::g_frame.long_off[b]; i < bsac::g_frame.long_off[b + 1]; ++i) {
            double want = l[i] * scale;
            ASSERT_NEAR(r[i], want, std::fabs(want) * 2e-3 + 8) << "position " << positions[b];
        }
    }
    // Bands without the flag keep their values.
    for (int i = bsac::g_frame.long_off[10]; i < bsac::g_frame.long_off[max_sfb]; ++i) ASSERT_EQ(r[i], 77);
}

TEST(BsacTools, NoiseBandsHaveTheEnergyOfTheirNoiseEnergy) {
    rates48();
    // The normalised band: total energy about 2^16 whatever its width.
    for (int width : {1, 4, 12, 16, 20, 24, 28, 32, 64, 96, 1024}) {
        for (uint32_t start : {0u, 1u, 0x1234567u, 0xFFFFFFFFu}) {
            std::vector<int16_t> v(static_cast<size_t>(width)), work(static_cast<size_t>(width));
            uint32_t seed = start, again = start;
            bsac_noise_band(v.data(), width, &seed, work.data());
            // the band may be its own work buffer
            std::vector<int16_t> in_place(static_cast<size_t>(width));
            bsac_noise_band(in_place.data(), width, &again, in_place.data());
            ASSERT_EQ(in_place, v);
            double energy = 0;
            for (int16_t x : v) energy += static_cast<double>(x) * x;
            ASSERT_NEAR(energy / 65536.0, 1.0, 0.06) << "width " << width << " seed " << start;
        }
    }
    // A one-line band whose noise value is 1: its squares sum to 1, the
    // norm 32768 is truncated to 16 bits (-32768), and the line is -256.
    {
        const uint32_t a = 1664525u, c = 1013904223u, target = 2451500u;  // (target x 876) >> 31 is 1
        uint32_t inv = a;
        for (int i = 0; i < 5; ++i) inv *= 2u - a * inv;
        uint32_t seed = (target - c) * inv;
        int16_t v = 0;
        bsac_noise_band(&v, 1, &seed, &v);
        EXPECT_EQ(seed, target);
        EXPECT_EQ(v, -256);
    }
    // Whole bands through the gain: energy 2^(e / 2).
    uint8_t flags[2][bsac::kBandValues] = {}, modes[bsac::kBandValues] = {};
    int16_t bands[2][bsac::kBandValues] = {};
    for (int e : {0, 20, 41, 60, 77}) {
        for (int b = 10; b < 40; b += 7) {
            flags[0][b] = 1;
            bands[0][b] = static_cast<int16_t>(e);
        }
        std::vector<int32_t> l(1024);
        int32_t* spec[2] = {l.data(), nullptr};
        bsac_pns(40, flags, modes, spec, bands, 1);
        for (int b = 10; b < 40; b += 7) {
            double energy = 0;
            for (int i = bsac::g_frame.long_off[b]; i < bsac::g_frame.long_off[b + 1]; ++i)
                energy += static_cast<double>(l[i]) * l[i];
            // e = 0 gives values of about 1/16 (0 after the shift) only.
            if (e >= 20) {
                ASSERT_NEAR(energy / std::pow(2.0, e / 2.0), 1.0, 0.15) << "band " << b << " energy " << e;
            }
        }
    }
}

TEST(BsacTools, NoiseSubstitutionSeedsAndCorruptEnergies) {
    rates48();
    uint8_t flags[2][bsac::kBandValues] = {}, modes[bsac::kBandValues] = {};
    int16_t bands[2][bsac::kBandValues] = {};
    std::vector<int32_t> l(1024), r(1024);
    int32_t* spec[2] = {l.data(), r.data()};
    // Band 30 in both channels with the same energy: mode 1 repeats the
    // first channel's noise; band 31 mode 0 draws new noise.
    flags[0][30] = flags[1][30] = flags[0][31] = flags[1][31] = 1;
    modes[30] = 1;
    bands[0][30] = bands[1][30] = bands[0][31] = bands[1][31] = 60;
    // Corrupt energies: negative and huge.
    flags[0][32] = flags[0][33] = 1;
    bands[0][32] = -5;
    bands[0][33] = 32000;
    bsac_pns(34, flags, modes, spec, bands, 2);
    int from = bsac::g_frame.long_off[30], to = bsac::g_frame.long_off[31], end = bsac::g_frame.long_off[32];
    bool differs = false;
    for (int i = from; i < to; ++i) EXPECT_EQ(l[i], r[i]);
    for (int i = to; i < end; ++i) differs = differs || l[i] != r[i];
    EXPECT_TRUE(differs);
    for (int i = end; i < bsac::g_frame.long_off[33]; ++i) EXPECT_EQ(l[i], 0);
    // The seed goes on from frame to frame: the same call gives new noise,
    // in the band of repeated noise too (its first channel draws from the
    // running seed, not from one saved in the frame before), and its second
    // channel again repeats the first.
    std::vector<int32_t> first(l.begin() + to, l.begin() + end);
    std::vector<int32_t> first_repeated(l.begin() + from, l.begin() + to);
    bsac_pns(34, flags, modes, spec, bands, 2);
    EXPECT_NE(first, std::vector<int32_t>(l.begin() + to, l.begin() + end));
    EXPECT_NE(first_repeated, std::vector<int32_t>(l.begin() + from, l.begin() + to));
    for (int i = from; i < to; ++i) EXPECT_EQ(l[i], r[i]);
}

TEST(BsacTools, TnsFiltersMatchAnAllPoleModel) {
    rates48();
    bsac_decoder_t at48 = decoder48();
    std::mt19937 rng(3);
    for (int direction = 0; direction < 2; ++direction) {
        // Random coefficients of each order, and steep filters whose direct
        // form reaches far beyond 4 (beyond 16 bits in Q13).
        struct {
            int order;
            int coef;  // every coefficient; -1: random ones
        } cases[] = {{1, -1}, {4, -1}, {8, -1}, {12, -1}, {16, -1}, {20, -1}, {8, 5}, {12, 4}};
        for (const auto& tc : cases) {
            const int order = tc.order;
            SCOPED_TRACE(testing::Message() << "order " << order << " coef " << tc.coef << " direction " << direction);
            bsac::tns_record_t rec{};
            rec.windows = 1;
            rec.win[0].n_filt = 1;
            rec.win[0].coef_res = 4;
            bsac::tns_filter_t& f = rec.win[0].filt[0];
            f.top = 40;
            f.length = 30;
            f.bottom = 10;
            f.order = order;
            f.direction = direction;
            for (int i = 0; i < order; ++i)
                f.coef[i] = static_cast<int16_t>(tc.coef >= 0 ? tc.coef : static_cast<int>(rng() % 5) - 2);
            std::vector<int32_t> x(1024);
            for (auto& v : x) v = static_cast<int32_t>(rng() % 2000001) - 1000000;
            std::vector<int32_t> y = x;
            ASSERT_EQ(bsac_tns_decode(bsac::ONLY_LONG, 49, y.data(), &rec, &at48), 0);
            // Model: reflection coefficients to a direct form, then 1 / A(z).
            std::vector<double> a(order + 1, 0.0);
            a[0] = 1.0;
            for (int m = 1; m <= order; ++m) {
                double k = std::sin(f.coef[m - 1] / ((f.coef[m - 1] >= 0 ? 7.5 : 8.5) / (M_PI / 2)));
                std::vector<double> b = a;
                for (int i = 1; i < m; ++i) b[i] = a[i] + k * a[m - i];
                b[m] = k;
                a = b;
            }
            if (tc.coef >= 0) {
                double largest = 0;
                for (double v : a) largest = std::max(largest, std::fabs(v));
                ASSERT_GT(largest, 4.0);
            }
            int start = bsac::g_frame.long_off[10], end = bsac::g_frame.long_off[40];
            std::vector<double> state(order, 0.0), want(x.begin(), x.end());
            for (int c = 0; c < end - start; ++c) {
                int l = direction ? end - 1 - c : start + c;
                double acc = x[l];
                for (int j = 0; j < order; ++j) acc -= a[j + 1] * state[j];
                for (int j = order - 1; j > 0; --j) state[j] = state[j - 1];
                if (order) state[0] = acc;
                want[l] = acc;
            }
            double err = 0, sig = 0;
            for (int i = 0; i < 1024; ++i) {
                err += (y[i] - want[i]) * (y[i] - want[i]);
                sig += want[i] * want[i];
            }
            // Q15 reflection and Q13 direct-form coefficients: the error grows
            // with the order, and with the gain of a steep filter (whose
            // coefficients wrapped to 16 bits would make another filter).
            EXPECT_LT(std::sqrt(err / sig), tc.coef >= 0 ? 0.25 : order <= 8 ? 2e-3 : 2e-2);
            for (int i = 0; i < start; ++i) ASSERT_EQ(y[i], x[i]);
        }
    }
}

TEST(BsacTools, TnsOrderLimitsAndBandClamps) {
    rates48();
    bsac::tns_record_t rec{};
    rec.windows = 1;
    rec.win[0].n_filt = 1;
    rec.win[0].coef_res = 3;
    // Long windows: the streams use orders up to 20, which are applied in full.
    rec.win[0].filt[0] = bsac::tns_filter_t{0, 49, 49, 21, 0, 0, {1}, {}};
    std::vector<int32_t> x(1024, 1000);
    bsac_decoder_t at48 = decoder48();
    EXPECT_NE(bsac_tns_decode(bsac::ONLY_LONG, 49, x.data(), &rec, &at48), 0);
    EXPECT_EQ(at48.error, kBsacErrorFrame);
    at48.error = 0;
    rec.win[0].filt[0].order = 20;
    EXPECT_EQ(bsac_tns_decode(bsac::ONLY_LONG, 49, x.data(), &rec, &at48), 0);
    EXPECT_EQ(at48.error, 0);
    // Short windows allow order 7 at most.
    rec.windows = 8;
    for (int w = 0; w < 8; ++w) rec.win[w] = rec.win[0];
    rec.win[3].filt[0].order = 8;
    rec.win[0].filt[0].order = 7;
    EXPECT_NE(bsac_tns_decode(bsac::EIGHT_SHORT, 14, x.data(), &rec, &at48), 0);
    EXPECT_EQ(at48.error, kBsacErrorFrame);
    // A filter longer than its top band starts at line 0.
    std::vector<uint16_t> w = {0};
    decoder_t dec;
    dec.open(2, 3);
    bsac_ring_t ring{};
    uint16_t storage[8] = {0x7F80, 0x8000, 0, 0, 0, 0, 0, 0};  // n_filt 1, res 1, length 63, order 0
    storage[0] = static_cast<uint16_t>((1u << 14) | (1u << 13) | (63u << 7));
    ring.start = ring.read_pos = storage;
    ring.write_pos = storage + 8;
    ring.capacity = 9;
    bsac::tns_record_t parsed{};
    bsac_tns_data(bsac::ONLY_LONG, &parsed, &ring);
    EXPECT_EQ(parsed.win[0].n_filt, 1);
    EXPECT_EQ(parsed.win[0].filt[0].length, 63);
    EXPECT_EQ(parsed.win[0].filt[0].bottom, 0);
}
