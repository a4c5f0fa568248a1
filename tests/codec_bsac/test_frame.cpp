// The decoder interface: configuration, the input ring, frame assembly from
// pushed words and the error word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/codec_bsac/bsac_test_util.hpp"

using namespace bsactest;

namespace {

// Words of the first `frames` units of a stream, one after the other.
std::vector<uint16_t> stream_words(const stream_t& s, size_t frames, bool* odd = nullptr) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < frames && i < s.units.size(); ++i) bytes.insert(bytes.end(), s.units[i].begin(), s.units[i].end());
    if (odd) *odd = bytes.size() % 2;
    return words_of(bytes);
}

}  // namespace

TEST(BsacFrame, ConfigurationGetSetAndOtherCommands) {
    decoder_t dec;
    dec.open(2, 3, 40);
    bsac_config_t c{};
    EXPECT_EQ(bsac_config(&dec.d, 0, &c), 0);
    EXPECT_EQ(c.struct_size, 24);
    EXPECT_EQ(c.channels, 2);
    EXPECT_EQ(c.rate, 48000);
    EXPECT_EQ(c.frame_samples, 1024);
    EXPECT_EQ(c.decode_kbps, 0);
    bsac_reset(&dec.d);
    EXPECT_EQ(bsac_config(&dec.d, 0, &c), 0);
    EXPECT_EQ(c.channels, 0);
    EXPECT_EQ(c.rate, 44100);
    EXPECT_EQ(dec.d.sample_rate, 48000);  // decoding keeps the last set
    bsac_config_t before = c;
    EXPECT_EQ(bsac_config(&dec.d, 5, &c), -1);
    EXPECT_EQ(std::memcmp(&before, &c, sizeof c), 0);
    // Rate indices outside the table are refused and change nothing.
    bsac_config_t set{};
    set.channels = 1;
    set.rate = 13;
    EXPECT_EQ(bsac_config(&dec.d, 1, &set), -1);
    EXPECT_EQ(dec.d.sample_rate, 48000);
    EXPECT_EQ(dec.d.channels, 2);
    set.rate = 12;
    EXPECT_EQ(bsac_config(&dec.d, 1, &set), 0);
    EXPECT_EQ(dec.d.sample_rate, 7350);
    set.frame_samples = 960;
    EXPECT_EQ(bsac_config(&dec.d, 3, &set), 0);
    EXPECT_EQ(bsac_config(&dec.d, 0, &c), 0);
    EXPECT_EQ(c.frame_samples, 960);
}

TEST(BsacFrame, PiecesCompleteAFrameOnce) {
    stream_t s = load("bsac_48k_stereo_64k_long");
    ASSERT_TRUE(s.ok);
    decoder_t dec;
    dec.open(2, s.asc.rate_index);
    std::vector<uint16_t> w = stream_words(s, 1);
    size_t frame_words = w.size();
    std::vector<uint16_t> two = stream_words(s, 3);
    int frames = 0;
    size_t pos = 0;
    for (; pos + 32 <= two.size(); pos += 32) {
        int got = bsac_decode_frame(&dec.d, two.data() + pos, 32, 0);
        if (pos + 32 < frame_words) {
            EXPECT_EQ(got, 0) << pos;
        }
        frames += got;
        while (got) {
            got = bsac_decode_frame(&dec.d, nullptr, 0, 0);
            frames += got;
        }
    }
    EXPECT_GE(frames, 1);
    // The same units given one by one in direct mode give the same samples.
    decoder_t ref;
    ref.open(2, s.asc.rate_index);
    std::vector<uint16_t> u = words_of(s.units[0]);
    ASSERT_EQ(bsac_decode_frame(&ref.d, u.data(), static_cast<uint16_t>(u.size()), 1), 1);
    decoder_t again;
    again.open(2, s.asc.rate_index);
    int got = 0;
    for (size_t p = 0; p < w.size() && !got; p += 32) {
        uint16_t n = static_cast<uint16_t>(std::min<size_t>(32, w.size() - p));
        std::vector<uint16_t> piece(w.begin() + static_cast<long>(p), w.begin() + static_cast<long>(p + n));
        got = bsac_decode_frame(&again.d, piece.data(), n, 0);
    }
    ASSERT_EQ(got, 1);
    EXPECT_EQ(std::memcmp(ref.store.pcm, again.store.pcm, sizeof ref.store.pcm), 0);
    EXPECT_EQ(bsac_decode_frame(&again.d, nullptr, 0, 0), 0);
    EXPECT_EQ(again.d.error, 0);
}

TEST(BsacFrame, ZeroLengthFrameDoesNotStopTheStream) {
    stream_t s = load("bsac_44k_mono_48k");
    ASSERT_TRUE(s.ok);
    decoder_t dec;
    dec.open(1, s.asc.rate_index);
    std::vector<uint16_t> w = {0x0000, 0x0000};
    std::vector<uint16_t> rest = stream_words(s, 2);
    w.insert(w.end(), rest.begin(), rest.end());
    int frames = 0, errors = 0;
    for (int call = 0; call < 40; ++call) {
        int got = call == 0 ? bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 0)
                            : bsac_decode_frame(&dec.d, nullptr, 0, 0);
        frames += got;
        errors += dec.d.error == kBsacErrorFrame;
        if (!got && dec.d.error) {
            bsac_config_t c{};
            bsac_config(&dec.d, 0, &c);
            EXPECT_EQ(c.error, kBsacErrorFrame);
        }
    }
    EXPECT_EQ(errors, 4);  // the four zero bytes, one at a time
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(dec.d.error, 0);  // the next call clears the error
}

TEST(BsacFrame, MonoOutputLeavesEverySecondValueZero) {
    stream_t s = load("bsac_44k_mono_48k");
    ASSERT_TRUE(s.ok);
    decoder_t dec;
    dec.open(1, s.asc.rate_index);
    std::vector<uint16_t> u = words_of(s.units[5]);
    ASSERT_EQ(bsac_decode_frame(&dec.d, u.data(), static_cast<uint16_t>(u.size()), 1), 1);
    uint16_t n = 0;
    const int16_t* pcm = bsac_get_pcm(&dec.d, &n);
    EXPECT_EQ(n, 2048);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(pcm[2 * i + 1], 0);
}

TEST(BsacFrame, OddFrameLengthUsesItsLastByte) {
    stream_t s = load("bsac_48k_stereo_96k");
    ASSERT_TRUE(s.ok);
    size_t odd = 0;
    while (odd < s.units.size() && s.units[odd].size() % 2 == 0) ++odd;
    ASSERT_LT(odd, s.units.size());
    // A junk byte after the odd unit's last byte changes nothing.
    for (uint8_t junk : {0x00, 0xFF}) {
        decoder_t dec;
        dec.open(2, s.asc.rate_index);
        std::vector<uint8_t> bytes = s.units[odd];
        bytes.push_back(junk);
        std::vector<uint16_t> w = words_of(bytes);
        ASSERT_EQ(bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 1), 1);
        static int16_t first[2048];
        if (junk == 0) {
            std::memcpy(first, dec.store.pcm, sizeof first);
        } else {
            EXPECT_EQ(std::memcmp(first, dec.store.pcm, sizeof first), 0);
        }
    }
}

TEST(BsacFrame, DirectModeRefusesWhatDoesNotFit) {
    decoder_t dec;
    dec.open(2, 3);
    std::vector<uint16_t> big(2100, 0);
    big[0] = static_cast<uint16_t>(2000u << 5);
    EXPECT_EQ(bsac_decode_frame(&dec.d, big.data(), static_cast<uint16_t>(big.size()), 1), 0);
    EXPECT_EQ(dec.d.error, kBsacErrorFrame);
    // A unit shorter than its own length field announces.
    stream_t s = load("bsac_48k_stereo_64k_long");
    ASSERT_TRUE(s.ok);
    std::vector<uint8_t> cut(s.units[3].begin(), s.units[3].begin() + static_cast<long>(s.units[3].size() / 2));
    std::vector<uint16_t> w = words_of(cut);
    EXPECT_EQ(bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 1), 0);
    EXPECT_EQ(dec.d.error, kBsacErrorFrame);
    EXPECT_EQ(dec.store.pcm[0], 0);
    EXPECT_EQ(dec.store.pcm[1], 0);
    // A unit followed by words up to the whole frame buffer (2,048 words)
    // fits, and decodes as the unit alone does.
    std::vector<uint16_t> unit = words_of(s.units[0]);
    decoder_t alone;
    alone.open(2, s.asc.rate_index);
    ASSERT_EQ(bsac_decode_frame(&alone.d, unit.data(), static_cast<uint16_t>(unit.size()), 1), 1);
    for (uint16_t count : {uint16_t{2045}, uint16_t{2048}}) {
        SCOPED_TRACE(count);
        std::vector<uint16_t> padded(count, 0xFFFF);
        std::copy(unit.begin(), unit.end(), padded.begin());
        decoder_t full;
        full.open(2, s.asc.rate_index);
        ASSERT_EQ(bsac_decode_frame(&full.d, padded.data(), count, 1), 1);
        EXPECT_EQ(full.d.error, 0);
        EXPECT_EQ(std::memcmp(full.store.pcm, alone.store.pcm, sizeof full.store.pcm), 0);
    }
    std::vector<uint16_t> over(2049, 0);
    std::copy(unit.begin(), unit.end(), over.begin());
    EXPECT_EQ(bsac_decode_frame(&dec.d, over.data(), 2049, 1), 0);
    EXPECT_EQ(dec.d.error, kBsacErrorFrame);
}

// A decoder with no sampling rate set, or set with a channel count other
// than 1 or 2, refuses every frame instead of decoding it.
TEST(BsacFrame, UnconfiguredDecoderRefusesFrames) {
    stream_t s = load("bsac_48k_stereo_64k_long");
    ASSERT_TRUE(s.ok);
    std::vector<uint16_t> unit = words_of(s.units[0]);
    struct {
        bool set;
        int16_t channels;
    } cases[] = {{false, 2}, {true, 0}, {true, 3}, {true, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.set) + " channels " + std::to_string(c.channels));
        bsac_decoder_t d{};
        static bsac_storage_t st;
        std::memset(&st, 0, sizeof st);
        bsac_init_params_t params{8, 0};
        bsac_init(&d, nullptr, st.overlap, nullptr, nullptr, st.input, st.frame, st.tns, st.work, st.layer_work,
                  st.layer_table, &params);
        if (c.set) {
            bsac_config_t cfg{};
            cfg.channels = c.channels;
            cfg.rate = 3;
            ASSERT_EQ(bsac_config(&d, 1, &cfg), 0);
        }
        bsac_set_output(&d, st.pcm);
        st.pcm[0] = st.pcm[1] = 1;
        EXPECT_EQ(bsac_decode_frame(&d, unit.data(), static_cast<uint16_t>(unit.size()), 1), 0);
        EXPECT_EQ(d.error, kBsacErrorFrame);
        EXPECT_EQ(st.pcm[0], 0);
        EXPECT_EQ(st.pcm[1], 0);
        // In stream mode as well.
        EXPECT_EQ(bsac_decode_frame(&d, unit.data(), static_cast<uint16_t>(unit.size()), 0), 0);
        EXPECT_EQ(d.error, kBsacErrorFrame);
    }
}

// Every frame starts with the work area, the layer work table and the layer
// table cleared, and leaves its layers there: the layer table's six arrays
// (group, last line, coding bands, last scale-factor band, run flag, start
// bit) and the bit where each enhancement layer ends at byte 18,948 of the
// work area. The unit is the one whose layer positions the standard's
// rules give as a check vector.
TEST(BsacFrame, LayersOfTheFrameInTheCallersTables) {
    stream_t s = load("bsac_48k_stereo_96k");
    ASSERT_TRUE(s.ok);
    decoder_t dec;
    dec.open(2, s.asc.rate_index);
    std::memset(dec.store.work, 0xA5, sizeof dec.store.work);
    std::memset(dec.store.layer_work, 0xA5, sizeof dec.store.layer_work);
    std::memset(dec.store.layer_table, 0xA5, sizeof dec.store.layer_table);
    std::vector<uint16_t> unit = words_of(s.units[3]);
    ASSERT_EQ(bsac_decode_frame(&dec.d, unit.data(), static_cast<uint16_t>(unit.size()), 1), 1);
    int16_t table[6][100];
    std::memcpy(table, dec.store.layer_table, sizeof table);
    const int count = 42;  // 10 base sub-layers and 32 enhancement layers
    const int want_pos[29] = {96,  262, 368, 456,  526,  578,  630,  682,  716,  750,  784,  832,  880,  912, 960,
                              1008, 1040, 1088, 1136, 1168, 1216, 1264, 1296, 1344, 1392, 1424, 1472, 1520, 1552};
    for (int L = 0; L < 100; ++L) {
        SCOPED_TRACE(L);
        EXPECT_EQ(table[5][L], L < 29 ? want_pos[L] : L < count ? 1560 : 0);
        if (L >= count)
            for (int a = 0; a < 5; ++a) EXPECT_EQ(table[a][L], 0);
    }
    // Layers 10 to 12 share coding band 11, end at lines 332, 344 and 352,
    // reach band 30; only the last closes the run.
    for (int L = 10; L <= 12; ++L) {
        EXPECT_EQ(table[0][L], 0);
        EXPECT_EQ(table[1][L], 332 + (L - 10) * 12 - (L == 12 ? 4 : 0));
        EXPECT_EQ(table[2][L], 11);
        EXPECT_EQ(table[3][L], 30);
        EXPECT_EQ(table[4][L], L == 12);
    }
    // The layer work table: each layer's side-information estimate.
    int32_t est[100];
    std::memcpy(est, dec.store.layer_work, sizeof est);
    const int want_est[13] = {166, 106, 88, 70, 52, 52, 52, 34, 34, 34, 34, 0, 0};
    for (int L = 0; L < count; ++L) EXPECT_EQ(est[L], L < 13 ? want_est[L] : (L - 13) % 3 == 0 ? 34 : 0) << L;
    for (size_t k = count * sizeof(int32_t); k < sizeof dec.store.layer_work; ++k)
        ASSERT_EQ(dec.store.layer_work[k], 0) << k;
    // Layer i ends at 2 x (16 + i) kbit/s: 2 x 8 x floor((16 + i) x 1024 / 48 / 8).
    int16_t ends[100];
    std::memcpy(ends, dec.store.work + 18948, sizeof ends);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ends[i], 2 * ((16000 + 1000 * i) * 1024 / 48000 / 8 * 8)) << i;
    // What the frame does not use of the work area is cleared.
    for (size_t k = sizeof(bsac::side_t); k < 8180; ++k) ASSERT_EQ(dec.store.work[k], 0) << k;
}

TEST(BsacFrame, RingDropsInputThatDoesNotFit) {
    uint16_t storage[8] = {};
    bsac_ring_t r{storage, storage, storage, 8, 0, 0};
    uint16_t w[8] = {0x1234, 0x5678, 0x9ABC, 0xDEF0, 1, 2, 3, 4};
    bsac_ring_put(&r, w, 3);
    EXPECT_EQ(bsac_ring_words(&r), 3);
    EXPECT_EQ(bsac_getbits(&r, nullptr, 4), 0x1);
    EXPECT_EQ(bsac_ring_bits(&r), 2 * 16 + 12);
    uint16_t peek = 0;
    bsac_peekbits(&r, &peek, 16);
    EXPECT_EQ(peek, 0x2345);
    EXPECT_EQ(bsac_getbits(&r, nullptr, 16), 0x2345);
    bsac_ring_put(&r, w, 7);  // 1 word held, 7 free: not smaller, so the ring is emptied first
    EXPECT_EQ(bsac_ring_words(&r), 7);
    EXPECT_EQ(bsac_getbits(&r, nullptr, 16), 0x1234);
    bsac_ring_put(&r, w, 8);  // never fits
    EXPECT_EQ(bsac_ring_words(&r), 0);
    EXPECT_EQ(bsac_ring_bits(&r), 0);
    // Wrapping at the end of the storage.
    for (int i = 0; i < 5; ++i) {
        bsac_ring_put(&r, w + i, 3);
        EXPECT_EQ(bsac_getbits(&r, nullptr, 16), w[i]);
        EXPECT_EQ(bsac_getbits(&r, nullptr, 16), w[i + 1]);
        EXPECT_EQ(bsac_getbits(&r, nullptr, 16), w[i + 2]);
    }
    // Reading an empty ring gives zero bits, not the stale words still in
    // its storage, and the ring stays empty.
    ASSERT_EQ(bsac_ring_words(&r), 0);
    EXPECT_EQ(bsac_getbits(&r, nullptr, 16), 0);
    EXPECT_EQ(bsac_getbits(&r, nullptr, 5), 0);
    EXPECT_EQ(bsac_ring_words(&r), 0);
    EXPECT_EQ(bsac_ring_bits(&r), 11);
    bsac_ring_put(&r, w, 1);
    EXPECT_EQ(bsac_ring_words(&r), 1);
}

TEST(BsacFrame, ReducedLayersDecodeLessOfTheFrame) {
    stream_t s = load("bsac_48k_stereo_96k");
    ASSERT_TRUE(s.ok);
    auto decode = [&](int kbps) {
        decoder_t dec;
        dec.open(2, s.asc.rate_index, kbps);
        std::vector<int16_t> pcm;
        for (size_t i = 0; i < 20; ++i) bsactool::decode_unit(&dec.d, s.units[i], 2, pcm);
        return pcm;
    };
    std::vector<int16_t> all = decode(0), top = decode(16 + 32), above = decode(16 + 60), base = decode(16),
                         below = decode(8), some = decode(24);
    EXPECT_EQ(all, top);
    EXPECT_EQ(all, above);
    EXPECT_EQ(all, below);  // below 16 wraps to a large layer: every layer
    EXPECT_NE(all, base);
    EXPECT_NE(all, some);
    EXPECT_NE(base, some);
}

TEST(BsacFrame, AResetKeepsDecodingAtTheConfiguredRate) {
    // After a reset the reported rate falls back to 44100 Hz, but the frames
    // (TNS band limits included) are still decoded at the configured 48 kHz.
    stream_t s = load("bsac_48k_stereo_64k_tns");
    ASSERT_TRUE(s.ok);
    auto decode = [&](bool reset) {
        decoder_t dec;
        dec.open(2, s.asc.rate_index);
        if (reset) bsac_reset(&dec.d);
        std::vector<int16_t> pcm;
        for (size_t i = 0; i < 60; ++i) bsactool::decode_unit(&dec.d, s.units[i], 2, pcm);
        return pcm;
    };
    std::vector<int16_t> fresh = decode(false), after_reset = decode(true);
    EXPECT_TRUE(fresh == after_reset);
    // The TNS limit of 44.1 kHz differs: filters reaching above band 40 run
    // on more lines there.
    bsac_rate_tables(48000, 1024);
    bsac::tns_record_t rec{};
    rec.windows = 1;
    rec.win[0].n_filt = 1;
    rec.win[0].coef_res = 4;
    rec.win[0].filt[0] = bsac::tns_filter_t{20, 49, 29, 2, 0, 0, {3, -2}, {}};
    std::vector<int32_t> a(1024, 0), b;
    for (int i = 0; i < 1024; ++i) a[i] = (i * 7919) % 2001 - 1000;
    b = a;
    bsac_decoder_t dd{};
    bsac_tns_decode(bsac::ONLY_LONG, 49, a.data(), &rec, &dd);
    bsac_rate_tables(44100, 1024);  // the same bands, another TNS limit
    bsac_tns_decode(bsac::ONLY_LONG, 49, b.data(), &rec, &dd);
    bsac_rate_tables(48000, 1024);
    int top48 = bsac::g_frame.long_off[40];
    EXPECT_EQ(a[top48], (top48 * 7919) % 2001 - 1000);  // 48 kHz: band 40 and up untouched
    EXPECT_NE(a, b);
}

// Each area the caller hands over, given at exactly the size the decoder
// asks for, with guard bytes after it: decoding every test stream (and the
// same streams with damaged units, and the small ring) leaves the guards as
// they were.
// A new rate set without a reset changes nothing until the next reset: the
// frames go on with the tables, layer steps and TNS limits they had.
TEST(BsacFrame, ANewRateWaitsForAReset) {
    stream_t s = load("bsac_48k_stereo_64k_tns");
    ASSERT_TRUE(s.ok);
    auto decode = [&](int later_index, bool reset) {
        decoder_t dec;
        dec.open(2, s.asc.rate_index);
        std::vector<int16_t> pcm;
        for (size_t i = 0; i < 40; ++i) {
            if (i == 5) {
                bsac_config_t cfg{};
                cfg.channels = 2;
                cfg.rate = later_index;
                EXPECT_EQ(bsac_config(&dec.d, 1, &cfg), 0);
                if (reset) bsac_reset(&dec.d);
            }
            bsactool::decode_unit(&dec.d, s.units[i], 2, pcm);
        }
        return pcm;
    };
    const std::vector<int16_t> kept = decode(3, false);
    EXPECT_TRUE(decode(5, false) == kept);  // 32 kHz: other layer steps and TNS limits
    EXPECT_FALSE(decode(5, true) == kept);  // after a reset they apply
}

TEST(BsacFrame, CallerStorageIsNeverWrittenPast) {
    constexpr size_t kGuard = 256;
    constexpr uint8_t kMark = 0xA5;
    struct area_t {
        size_t size;
        std::vector<uint8_t> bytes;
        uint8_t* data() { return bytes.data() + 8; }  // 8-byte aligned start
    };
    area_t areas[] = {
        {kBsacOverlapBytes, {}},
        {2 * kBsacInputWords, {}},
        {2 * kBsacFrameWords, {}},
        {2 * kBsacTnsRecordBytes, {}},
        {kBsacWorkBytes, {}},
        {kBsacLayerWorkBytes, {}},
        {kBsacLayerTableBytes, {}},
        {2 * kBsacPcmValues, {}},
    };
    EXPECT_EQ(kBsacOverlapBytes, 8192);
    std::mt19937 rng(17);
    for (const char* name : kStreams)
        for (int variant = 0; variant < 3; ++variant) {
            SCOPED_TRACE(std::string(name) + " variant " + std::to_string(variant));
            stream_t s = load(name);
            ASSERT_TRUE(s.ok);
            for (area_t& a : areas) {
                a.bytes.assign(8 + a.size + kGuard, kMark);
                std::memset(a.data(), 0, a.size);
            }
            bsac_decoder_t d{};
            bsac_init_params_t params{0, static_cast<int16_t>(variant == 2)};
            bsac_init(&d, nullptr, areas[0].data(), nullptr, nullptr, areas[1].data(), areas[2].data(), areas[3].data(),
                      areas[4].data(), areas[5].data(), areas[6].data(), &params);
            EXPECT_EQ(reinterpret_cast<uint8_t*>(d.overlap[1]) - reinterpret_cast<uint8_t*>(d.overlap[0]), 4096);
            bsac_config_t cfg{};
            cfg.struct_size = 24;
            cfg.channels = static_cast<int16_t>(s.asc.channels);
            cfg.rate = s.asc.rate_index;
            cfg.option = 1;
            bsac_config(&d, 1, &cfg);
            bsac_set_output(&d, reinterpret_cast<int16_t*>(areas[7].data()));
            std::vector<uint8_t> bytes;
            for (size_t i = 0; i < s.units.size(); ++i) {
                std::vector<uint8_t> u = s.units[i];
                if (variant == 1 && i % 3 == 1 && u.size() > 16)
                    for (int k = 0; k < 3; ++k) u[4 + rng() % (u.size() - 4)] ^= static_cast<uint8_t>(1u << (rng() % 8));
                bytes.insert(bytes.end(), u.begin(), u.end());
            }
            std::vector<uint16_t> w = words_of(bytes);
            for (size_t pos = 0; pos < w.size(); pos += 32) {
                const uint16_t n = static_cast<uint16_t>(std::min<size_t>(32, w.size() - pos));
                for (int got = bsac_decode_frame(&d, w.data() + pos, n, 0), k = 0; got && k < 64; ++k)
                    got = bsac_decode_frame(&d, nullptr, 0, 0);
            }
            bsac_reset(&d);
            const char* names[] = {"overlap", "input", "frame", "tns", "work", "layer work", "layer table", "pcm"};
            for (size_t a = 0; a < std::size(areas); ++a) {
                const uint8_t* g = areas[a].data() + areas[a].size;
                size_t bad = 0;
                for (size_t k = 0; k < kGuard; ++k) bad += g[k] != kMark;
                EXPECT_EQ(bad, 0u) << names[a] << ": written past its end";
            }
        }
}
