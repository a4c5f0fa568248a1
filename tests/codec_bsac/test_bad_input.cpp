// Damaged input: truncated and bit-flipped units are refused with error 4 or
// decode to something, never past the buffers (the sanitizers watch), and the
// fuzz body replayed over mutated streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/codec_bsac/bsac_test_util.hpp"
#include "tools/bsac/bsac_fuzz_body.hpp"

using namespace bsactest;

TEST(BsacBadInput, TruncatedUnitsAreRefused) {
    for (const char* name : {"bsac_48k_stereo_96k", "bsac_44k_mono_48k_tns"}) {
        SCOPED_TRACE(name);
        stream_t s = load(name);
        ASSERT_TRUE(s.ok);
        decoder_t dec;
        dec.open(s.asc.channels, s.asc.rate_index);
        for (size_t i = 0; i < s.units.size(); i += 7) {
            const auto& u = s.units[i];
            for (size_t keep : {size_t{2}, size_t{5}, u.size() / 2, u.size() - 2}) {
                std::vector<uint8_t> cut(u.begin(), u.begin() + static_cast<long>(keep));
                std::vector<uint16_t> w = words_of(cut);
                ASSERT_EQ(bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 1), 0);
                ASSERT_EQ(dec.d.error, kBsacErrorFrame);
            }
            // The whole unit still decodes afterwards.
            std::vector<uint16_t> w = words_of(u);
            bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 1);
        }
    }
}

TEST(BsacBadInput, HeaderBitFlipsAreRefusedOrDecoded) {
    // Every single-bit flip in the first 12 bytes of some units: the frame is
    // refused with error 4 or decoded.
    stream_t s = load("bsac_48k_stereo_64k_tns");
    ASSERT_TRUE(s.ok);
    decoder_t dec;
    dec.open(2, s.asc.rate_index);
    int refused = 0, total = 0;
    for (size_t i = 0; i < s.units.size(); i += 31) {
        for (int bit = 0; bit < 96; ++bit) {
            std::vector<uint8_t> u = s.units[i];
            u[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
            std::vector<uint16_t> w = words_of(u);
            int got = bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 1);
            ++total;
            if (!got) {
                ASSERT_EQ(dec.d.error, kBsacErrorFrame);
                ++refused;
            } else {
                ASSERT_EQ(dec.d.error, 0);
            }
            // A longer length than the unit holds, another header length, the
            // segmented mode: always refused.
            // (Header lengths 0 and 15 are not compared with the header.)
            size_t length = static_cast<size_t>((u[0] << 3) | (u[1] >> 5));
            int header_length = (u[1] >> 1) & 15;
            bool checked = header_length != 0 && header_length != 15;
            if ((bit < 11 && length > u.size()) || (bit >= 11 && bit < 15 && checked) || bit == 15) {
                ASSERT_EQ(got, 0) << "unit " << i << " bit " << bit;
            }
        }
    }
    EXPECT_GT(refused, total / 8);
}

TEST(BsacBadInput, FuzzBodyOverMutatedStreams) {
    std::mt19937 rng(77);
    int frames = 0;
    for (const char* name : kStreams) {
        stream_t s = load(name);
        ASSERT_TRUE(s.ok);
        std::vector<uint8_t> base = {static_cast<uint8_t>((s.asc.rate_index << 1) | (s.asc.channels == 1))};
        for (size_t i = 0; i < 24 && i < s.units.size(); ++i) base.insert(base.end(), s.units[i].begin(), s.units[i].end());
        frames += bsac_fuzz::run(base.data(), base.size());
        for (int round = 0; round < 12; ++round) {
            std::vector<uint8_t> v = base;
            int flips = 1 + static_cast<int>(rng() % 40);
            for (int k = 0; k < flips; ++k) v[rng() % v.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            if (round % 3 == 0) v.resize(rng() % v.size() + 1);
            if (round % 4 == 1) v[0] = static_cast<uint8_t>(rng());
            bsac_fuzz::run(v.data(), v.size());
        }
    }
    EXPECT_GT(frames, 0);
    // Noise, all ones, all zeros.
    std::vector<uint8_t> noise(5000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    bsac_fuzz::run(noise.data(), noise.size());
    std::vector<uint8_t> ones(3000, 0xFF), zeros(3000, 0);
    bsac_fuzz::run(ones.data(), ones.size());
    bsac_fuzz::run(zeros.data(), zeros.size());
}

// Bits flipped past the header (mostly in the arithmetic-coded side
// information and bit planes) of every other unit. A flip sends the
// arithmetic decoder off course for the rest of the unit; the unit still
// plays: what the misread values give saturates at the 16-bit limits, and
// only the header checks refuse a unit (error 4). Before, evidence that no
// valid unit gives (a line beyond the transform's range, side information
// beyond its limit, many samples past 16 bits) silenced the unit and its
// overlap: about one damaged unit in three went silent. The unit after a
// damaged one decodes.
TEST(BsacBadInput, FlippedSpectralBitsPlaySaturated) {
    std::mt19937 rng(5);
    int played_with_evidence = 0;
    for (const char* name : kStreams) {
        SCOPED_TRACE(name);
        stream_t s = load(name);
        ASSERT_TRUE(s.ok);
        decoder_t dec;
        dec.open(s.asc.channels, s.asc.rate_index);
        const size_t values = 1024u * static_cast<size_t>(s.asc.channels);
        std::vector<int16_t> pcm;
        bool after_damage = false;
        for (size_t i = 0; i < s.units.size(); ++i) {
            std::vector<uint8_t> u = s.units[i];
            const bool damage = i % 2 == 1 && u.size() > 16;
            if (damage) {
                const int flips = 1 + static_cast<int>(rng() % 3);
                for (int k = 0; k < flips; ++k) u[12 + rng() % (u.size() - 12)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            pcm.clear();
            const int err = bsactool::decode_unit(&dec.d, u, s.asc.channels, pcm);
            if (after_damage && !damage) {
                // A valid unit after a damaged one: only a unit without bands
                // reports an error.
                if (err) ASSERT_EQ(bsac::g_frame.max_sfb, 0) << "unit " << i;
            }
            after_damage = damage;
            if (!damage) continue;
            if (err) {
                ASSERT_EQ(err, kBsacErrorFrame);
                continue;
            }
            ASSERT_EQ(pcm.size(), values) << "unit " << i;
            played_with_evidence += bsac::frame_overload().damaged();
        }
    }
    EXPECT_GT(played_with_evidence, 0) << "damaged units that the old check silenced play";
}

// Every unit of every test stream, with all layers and with the base layer
// only, decodes without any of the evidence the decoder takes for damage.
TEST(BsacBadInput, ValidUnitsShowNoEvidenceOfDamage) {
    for (const char* name : kStreams) {
        SCOPED_TRACE(name);
        stream_t s = load(name);
        ASSERT_TRUE(s.ok);
        for (int kbps : {0, 16}) {
            decoder_t dec;
            dec.open(s.asc.channels, s.asc.rate_index, kbps);
            std::vector<int16_t> pcm;
            for (size_t i = 0; i < s.units.size(); ++i) {
                pcm.clear();
                const int err = bsactool::decode_unit(&dec.d, s.units[i], s.asc.channels, pcm);
                const bsac::overload_t& o = bsac::frame_overload();
                ASSERT_EQ(o.beyond, 0) << "unit " << i << " kbps " << kbps;
                ASSERT_EQ(o.misread, 0) << "unit " << i << " kbps " << kbps;
                ASSERT_FALSE(o.damaged()) << "unit " << i << " kbps " << kbps;
                // Only frames without bands report an error.
                if (err) ASSERT_EQ(bsac::g_frame.max_sfb, 0) << "unit " << i;
            }
        }
    }
}

// A flipped bit that makes the arithmetic decoder read a coding-band value
// beyond the limit of its type, from bits within the unit: the value is
// clamped to the limit and the unit decodes and plays (it was refused and
// silenced); the next unit decodes.
TEST(BsacBadInput, CodingBandValueBeyondItsLimitIsClampedAndPlays) {
    int found = 0;
    for (const char* name : {"bsac_48k_stereo_64k_tns", "bsac_44k_stereo_96k_toggle", "bsac_48k_stereo_64k_kbd"}) {
        SCOPED_TRACE(name);
        stream_t s = load(name);
        ASSERT_TRUE(s.ok);
        decoder_t dec;
        dec.open(s.asc.channels, s.asc.rate_index);
        for (size_t i = 1; i + 1 < s.units.size() && found < 6; i += 9) {
            const auto& unit = s.units[i];
            for (size_t bit = 96; bit < 8 * unit.size() && bit < 96 + 160; bit += 3) {
                std::vector<uint8_t> u = unit;
                u[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
                std::vector<uint16_t> w = words_of(u);
                dec.d.error = 0;
                const int got = bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 1);
                if (bsac::frame_overload().misread == 0) continue;
                ++found;
                ASSERT_EQ(got, 1) << "unit " << i << " bit " << bit;
                ASSERT_NE(dec.d.error, kBsacErrorFrame);
                ASSERT_FALSE(std::all_of(dec.store.pcm, dec.store.pcm + 2048, [](int16_t v) { return v == 0; }));
                std::vector<uint16_t> next = words_of(s.units[i + 1]);
                ASSERT_EQ(bsac_decode_frame(&dec.d, next.data(), static_cast<uint16_t>(next.size()), 1), 1);
                break;
            }
        }
    }
    EXPECT_GT(found, 0);
}

// A long-window unit whose header says what the decoder cannot decode is
// refused before its synthesis (the overlap keeps the previous unit's
// tail): a max_sfb above 51, the largest band table, or LTP data in either
// channel. A max_sfb of 50 or 51 (48 kHz has 49 bands) decodes, the bands
// beyond the rate's table holding no lines.
TEST(BsacBadInput, HeadersBeyondWhatIsDecodedAreRefused) {
    stream_t s = load("bsac_48k_stereo_64k_long");
    ASSERT_TRUE(s.ok);
    // A field of a two-channel header without PNS and TNS data: max_sfb is
    // 6 bits from bit 79; then PNS 85, M/S 86, and per channel TNS and LTP
    // (89 and 91).
    auto with_field = [](std::vector<uint8_t> u, int first, int width, int v) {
        for (int k = 0; k < width; ++k) {
            const int bit = first + k;
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
            u[bit / 8] = static_cast<uint8_t>((v >> (width - 1 - k)) & 1 ? u[bit / 8] | mask : u[bit / 8] & ~mask);
        }
        return u;
    };
    decoder_t dec;
    dec.open(2, s.asc.rate_index);
    std::vector<uint16_t> first = words_of(s.units[0]);
    ASSERT_EQ(bsac_decode_frame(&dec.d, first.data(), static_cast<uint16_t>(first.size()), 1), 1);
    ASSERT_EQ(with_field(s.units[0], 79, 6, bsac::g_frame.max_sfb), s.units[0]);
    ASSERT_EQ(bsac::g_frame.pns_present, 0);
    ASSERT_EQ(bsac::g_frame.tns_present[0] + bsac::g_frame.tns_present[1], 0);
    ASSERT_EQ(with_field(s.units[0], 89, 1, 0), s.units[0]);
    ASSERT_EQ(with_field(s.units[0], 91, 1, 0), s.units[0]);
    std::vector<uint8_t> overlap(dec.store.overlap, dec.store.overlap + kBsacOverlapBytes);
    struct {
        int first, width, value;
    } cases[] = {{79, 6, 52}, {79, 6, 63}, {89, 1, 1}, {91, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bit " << c.first << " value " << c.value);
        std::vector<uint16_t> w = words_of(with_field(s.units[1], c.first, c.width, c.value));
        EXPECT_EQ(bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 1), 0);
        EXPECT_EQ(dec.d.error, kBsacErrorFrame);
        EXPECT_TRUE(std::equal(overlap.begin(), overlap.end(), dec.store.overlap));
    }
    for (const int v : {49, 50, 51}) {
        std::vector<uint16_t> w = words_of(with_field(s.units[1], 79, 6, v));
        dec.d.error = 0;
        EXPECT_EQ(bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 1), 1) << v;
        EXPECT_NE(dec.d.error, kBsacErrorFrame) << v;
        EXPECT_EQ(bsac::g_frame.max_sfb, v);
        if (v == 49) EXPECT_FALSE(std::equal(overlap.begin(), overlap.end(), dec.store.overlap));
    }
}

// An eight-short unit whose 4-bit max_sfb is 15 where the rate has 14 short
// bands is accepted and decodes (it was refused with error 4).
TEST(BsacBadInput, EightShortMaxSfbFifteenIsAccepted) {
    int tried = 0;
    for (const char* name : kStreams) {
        stream_t s = load(name);
        ASSERT_TRUE(s.ok);
        if (s.asc.channels != 2) continue;
        SCOPED_TRACE(name);
        decoder_t dec;
        dec.open(2, s.asc.rate_index);
        for (size_t i = 0; i < s.units.size() && tried < 4; ++i) {
            std::vector<uint16_t> w = words_of(s.units[i]);
            bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 1);
            if (bsac::g_frame.window_sequence != bsac::EIGHT_SHORT || bsac::g_frame.max_sfb == 0) continue;
            // max_sfb is the 4 bits from bit 79 of a two-channel header.
            std::vector<uint8_t> u = s.units[i];
            for (int k = 0; k < 4; ++k) u[(79 + k) / 8] |= static_cast<uint8_t>(0x80 >> ((79 + k) % 8));
            std::vector<uint16_t> w15 = words_of(u);
            dec.d.error = 0;
            EXPECT_EQ(bsac_decode_frame(&dec.d, w15.data(), static_cast<uint16_t>(w15.size()), 1), 1) << "unit " << i;
            EXPECT_EQ(bsac::g_frame.max_sfb, 15);
            EXPECT_NE(dec.d.error, kBsacErrorFrame);
            ++tried;
        }
    }
    EXPECT_GT(tried, 0) << "no eight-short unit in the streams";
}
