// The decoder interface: table slots, frame-information and block errors with
// their messages, CRC failures, output slots, bit-stream variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <cstring>

#include "ac3_frame_builder.hpp"
#include "codecs/ac3/ac3_tables.hpp"
#include "ac3_test_util.hpp"

using namespace ac3test;

namespace {

struct run_t {
    uint16_t result;
    int32_t error;
    std::string message;
};

run_t decode_one(ac3::ialg_obj_t* dec, ac3edit::frame_t& f, int16_t* pcm) {
    ac3::ac3_set_output(dec, pcm);
    run_t r;
    r.result = ac3::ac3_decode(dec, f.data(), static_cast<uint32_t>(f.size()));
    ac3::ac3_status_t st{};
    ac3::ac3_control(dec, 0, &st);
    r.error = st.error;
    r.message = ac3::ac3_last_report() ? ac3::ac3_last_report() : "";
    return r;
}

}  // namespace

TEST(Ac3Tables, SelfCheckPasses) {
    const char* problem = ac3::ac3_tables_check();
    EXPECT_EQ(problem, nullptr) << problem;
}

TEST(Ac3Tables, FrameSizesFromTheCodeByte) {
    struct size_case {
        uint8_t code;
        int words;
    } cases[] = {{0x00, 64}, {0x01, 64}, {0x25, 1280}, {0x40, 69}, {0x41, 70}, {0x65, 1394},
                 {0x80, 96}, {0xA5, 1920}, {0x26, 0},  {0xC0, 0},  {0x3F, 0}};
    for (const auto& c : cases) EXPECT_EQ(ac3::ac3_frame_words(c.code), c.words) << int(c.code);
}

// The CRC over odd and even word counts and from any start remainder, against
// the polynomial x^16 + x^15 + x^2 + 1 applied one bit at a time, and the
// property a frame check relies on: a span followed by its own remainder
// leaves 0.
TEST(Ac3Crc, MatchesTheBitwiseRemainder) {
    auto bitwise = [](const std::vector<uint16_t>& w, size_t n, uint16_t crc) {
        for (size_t i = 0; i < n; ++i)
            for (int b = 15; b >= 0; --b) {
                const bool top = ((crc >> 15) ^ (w[i] >> b)) & 1;
                crc = static_cast<uint16_t>(crc << 1);
                if (top) crc ^= 0x8005;
            }
        return crc;
    };
    std::vector<uint16_t> words(41);
    uint32_t seed = 12345;
    for (auto& w : words) {
        seed = seed * 1103515245u + 12345u;
        w = static_cast<uint16_t>(seed >> 13);
    }
    for (uint16_t start : {uint16_t{0}, uint16_t{1}, uint16_t{0x8005}, uint16_t{0xFFFF}, uint16_t{0x1234}}) {
        for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{6}, size_t{7}, size_t{15},
                         size_t{16}, size_t{38}, size_t{40}}) {
            SCOPED_TRACE("start " + std::to_string(start) + ", " + std::to_string(n) + " words");
            EXPECT_EQ(ac3::ac3_crc(words.data(), static_cast<uint32_t>(n), start), bitwise(words, n, start));
            std::vector<uint16_t> with = words;
            with[n] = ac3::ac3_crc(words.data(), static_cast<uint32_t>(n), 0);
            EXPECT_EQ(ac3::ac3_crc(with.data(), static_cast<uint32_t>(n + 1), 0), 0);
        }
    }
}

TEST(Ac3Interface, AlgorithmTableSlots) {
    ac3::ialg_obj_t* dec = ac3::ac3_create();
    ASSERT_NE(dec, nullptr);
    const auto* fx = static_cast<const ac3::ac3_fxns_t*>(dec->fxns);
    EXPECT_EQ(fx, &ac3::kAc3Fxns);
    EXPECT_EQ(fx->ialg.implementation_id, &ac3::kAc3Fxns.ialg);
    EXPECT_EQ(fx->ialg.moved, nullptr);
    EXPECT_EQ(fx->ialg.num_alloc(), 2);
    ac3::ialg_mem_rec_t recs[2]{};
    EXPECT_EQ(fx->ialg.alloc(nullptr, nullptr, recs), 2);
    EXPECT_GT(recs[0].size, 0u);
    EXPECT_EQ(recs[0].alignment, 4);
    EXPECT_EQ(recs[0].space, 17);
    EXPECT_EQ(recs[0].attrs, 1);
    EXPECT_EQ(recs[1].attrs, 0);
    EXPECT_EQ(fx->ialg.free(dec, recs), 2);
    EXPECT_EQ(recs[0].base, static_cast<void*>(dec));
    EXPECT_NE(recs[1].base, nullptr);
    // the instance and the work area never overlap
    auto a0 = reinterpret_cast<uintptr_t>(recs[0].base), a1 = reinterpret_cast<uintptr_t>(recs[1].base);
    EXPECT_TRUE(a0 + recs[0].size <= a1 || a1 + recs[1].size <= a0);
    EXPECT_GT(recs[1].size, 0u);
    // free fills the whole records as alloc does, the bases with the instance
    // and its work area
    ac3::ialg_mem_rec_t freed[2]{};
    EXPECT_EQ(fx->ialg.free(dec, freed), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(freed[i].size, recs[i].size) << i;
        EXPECT_EQ(freed[i].alignment, recs[i].alignment) << i;
        EXPECT_EQ(freed[i].space, recs[i].space) << i;
        EXPECT_EQ(freed[i].attrs, recs[i].attrs) << i;
        EXPECT_EQ(freed[i].base, recs[i].base) << i;
    }
    ac3::ac3_status_t st{-1, -1, -1};
    EXPECT_EQ(ac3::ac3_control(dec, 0, &st), 0);
    EXPECT_EQ(st.error, 0);
    EXPECT_EQ(ac3::ac3_control(dec, 1, nullptr), 0);
    EXPECT_EQ(ac3::ac3_control(dec, 2, nullptr), 0);
    EXPECT_EQ(ac3::ac3_control(dec, 3, nullptr), -1);
    int x = 0;
    EXPECT_EQ(ac3::ac3_reserved(dec, &x), &x);
    EXPECT_EQ(ac3::ac3_dispatch(dec, 4, nullptr, 0, 0).result, -1);
    EXPECT_EQ(ac3::ac3_dispatch(dec, 0, nullptr, 0, 0).result, 0x701);
}

TEST(Ac3Interface, ZeroLengthReturnsAtOnce) {
    ac3::ialg_obj_t* dec = ac3::ac3_create();
    frame_spec_t s;
    ac3edit::frame_t f = build_frame(s);
    std::vector<int16_t> pcm(9216, 0);
    ac3::ac3_set_output(dec, pcm.data());
    EXPECT_EQ(ac3::ac3_decode(dec, f.data(), 0), 0);
    run_t r = decode_one(dec, f, pcm.data());
    EXPECT_EQ(r.result, 512);
    EXPECT_EQ(r.error, 0);
}

// Decode reads no further than the length the caller gives: a frame cut
// short, in storage of just that length, decodes with its missing words read
// as zero (the second CRC then fails and the blocks after it repeat block 1),
// and nothing past the storage is read (the sanitizer would see it).
TEST(Ac3Decode, ReadsNoFurtherThanTheLength) {
    std::vector<ac3edit::frame_t> frames = ac3edit::split_frames(load(fixture("a20_48_nd.ac3")));
    ASSERT_GT(frames.size(), 2u);
    ac3::ialg_obj_t* dec = ac3::ac3_create();
    std::vector<int16_t> pcm(9216, 0);
    ASSERT_EQ(decode_one(dec, frames[0], pcm.data()).result, 512);
    const size_t kept = frames[1].size() * 3 / 4;  // past the first CRC's span
    auto cut = std::make_unique<uint16_t[]>(kept);
    std::copy(frames[1].begin(), frames[1].begin() + static_cast<std::ptrdiff_t>(kept), cut.get());
    ac3::ac3_set_output(dec, pcm.data());
    EXPECT_EQ(ac3::ac3_decode(dec, cut.get(), static_cast<uint32_t>(kept)), 512);
    ac3::ac3_status_t st{};
    ac3::ac3_control(dec, 0, &st);
    EXPECT_EQ(st.error, 0);
}

// All mantissas with zero bits and dither off: exact silence in every
// produced slot, and six blocks of output.
TEST(Ac3Decode, ZeroBitMantissasWithoutDitherGiveExactZeros) {
    ac3::ialg_obj_t* dec = ac3::ac3_create();
    frame_spec_t s;
    s.chbwcod = 60;
    s.absexp = 0;
    ac3edit::frame_t f = build_frame(s);
    std::vector<int16_t> pcm(9216, 0x1234);
    for (int i = 0; i < 3; ++i) {
        run_t r = decode_one(dec, f, pcm.data());
        ASSERT_EQ(r.result, 512);
        uint32_t samples = 0;
        EXPECT_EQ(ac3::ac3_get_output(dec, &samples), pcm.data());
        EXPECT_EQ(samples, 6u * 2 * 256);
        for (size_t n = 0; n < pcm.size(); n += 6) {
            ASSERT_EQ(pcm[n], 0);
            ASSERT_EQ(pcm[n + 2], 0);
            ASSERT_EQ(pcm[n + 5], 0);  // LFE output on, stream without LFE: silence
            ASSERT_EQ(pcm[n + 1], 0x1234);
        }
    }
}

// Faults of block 0: each is reported with its message and the call returns
// 0; the next good frame decodes on the same instance and clears the error.
TEST(Ac3Decode, BlockZeroFaultsReportTheirErrors) {
    struct fault_case {
        const char* what;
        void (*apply)(frame_spec_t&);
        int32_t error;
        const char* message;
    } cases[] = {
        {"exponent reuse", [](frame_spec_t& s) { s.chexp_new0 = false; }, 13,
         "mp4270d_xdcall: trying to reuse exponent strategy in block 0"},
        {"coupling strategy reuse", [](frame_spec_t& s) { s.cplstre0 = false; }, 9,
         "mp4270d_xdcall: trying to reuse coupling strategy in block 0"},
        {"bit allocation reuse", [](frame_spec_t& s) { s.baie0 = false; }, 16,
         "mp4270d_xdcall: trying to reuse bit allocation info in block 0"},
        {"snr offset reuse", [](frame_spec_t& s) { s.snroffste0 = false; }, 17,
         "mp4270d_xdcall: trying to reuse SNR offsets in block 0"},
        {"bandwidth code 61", [](frame_spec_t& s) { s.chbwcod = 61; }, 15, "mp4270d_xdcall: chbwcod too high"},
        {"coupling in 1+1", [](frame_spec_t& s) { s.acmod = 0, s.cplinu = true; }, 10,
         "mp4270d_xdcall: can't couple in 1+1 dual mono mode"},
        {"rematrix reuse", [](frame_spec_t& s) { s.acmod = 2, s.rematstr0 = false; }, 11,
         "mp4270d_xdcall: trying to reuse rematrix flags in block 0"},
        {"LFE exponent reuse", [](frame_spec_t& s) { s.lfe = true, s.lfeexp_new0 = false; }, 14,
         "mp4270d_xdcall: trying to reuse LFE exp strategy in block 0"},
        {"coupling exponent reuse", [](frame_spec_t& s) { s.acmod = 2, s.cplinu = true, s.cplexpstr0 = 0; }, 12,
         "mp4270d_xdcall: trying to reuse CPL exp strategy in block 0"},
        {"coupling range ending before it begins, coupling exponents reused",
         [](frame_spec_t& s) { s.acmod = 2, s.cplinu = true, s.cplbegf = 15, s.cplendf = 0, s.cplexpstr0 = 0; }, 12,
         "mp4270d_xdcall: trying to reuse CPL exp strategy in block 0"},
        {"coupling range ending before it begins, new coupling exponents",
         [](frame_spec_t& s) { s.acmod = 2, s.cplinu = true, s.cplbegf = 15, s.cplendf = 0; }, 8,
         "mp4270d_bitskip: numbits<0"},
        {"coupling leak reuse", [](frame_spec_t& s) { s.acmod = 2, s.cplinu = true, s.cplleake0 = false; }, 18,
         "mp4270d_xdcall: trying to reuse cpl leak terms in block 0"},
        {"delta past band 49", [](frame_spec_t& s) { s.delta = {{31, 0, 4}, {10, 10, 4}}; }, 5,
         "mp4270d_expand_delta: delta bit alloc past end of array"},
        {"coupling delta past band 49",
         [](frame_spec_t& s) { s.acmod = 2, s.cplinu = true, s.cpl_delta = {{31, 0, 4}, {10, 10, 4}}; }, 5,
         "mp4270d_expand_delta: delta bit alloc past end of array"},
        {"coupling delta past band 49, empty coupling range",
         [](frame_spec_t& s) {
             s.acmod = 2, s.cplinu = true, s.cplbegf = 3, s.cplendf = 0;
             s.cpl_delta = {{31, 0, 4}, {10, 10, 4}};
         },
         5, "mp4270d_expand_delta: delta bit alloc past end of array"},
    };
    std::vector<int16_t> pcm(9216, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame_spec_t s;
        c.apply(s);
        ac3edit::frame_t bad = build_frame(s);
        ac3::ialg_obj_t* dec = ac3::ac3_create();
        run_t r = decode_one(dec, bad, pcm.data());
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.message, c.message);
        uint32_t samples = 1;
        ac3::ac3_get_output(dec, &samples);
        EXPECT_EQ(samples, 0u);
        frame_spec_t good_spec;
        ac3edit::frame_t good = build_frame(good_spec);
        run_t next = decode_one(dec, good, pcm.data());
        EXPECT_EQ(next.result, 512) << "a failed frame must not fail the next one";
        EXPECT_EQ(next.error, 0);
    }
}

// A delta segment past band 49 on the second channel (error 5) abandons the
// block before any of its channels is mixed into the output: a frame whose
// CRC fails next replays the output as the last good frame left it, not a
// block with the first channel of the failed one mixed in.
TEST(Ac3Decode, DeltaErrorLeavesTheOutputUntouched) {
    frame_spec_t good_spec;
    good_spec.acmod = 2;
    good_spec.dither = true;  // sound in every block: dither noise
    frame_spec_t bad_spec = good_spec;
    bad_spec.absexp = 2;
    bad_spec.delta = {{31, 0, 4}, {10, 10, 4}};
    bad_spec.delta_channel = 1;
    auto replay_after = [&](bool with_bad) {
        std::vector<int16_t> pcm(9216, 0);
        ac3::ialg_obj_t* dec = ac3::ac3_create();
        ac3edit::frame_t good = build_frame(good_spec);
        EXPECT_EQ(decode_one(dec, good, pcm.data()).result, 512);
        if (with_bad) {
            ac3edit::frame_t bad = build_frame(bad_spec);
            const run_t r = decode_one(dec, bad, pcm.data());
            EXPECT_EQ(r.error, 5);
        }
        ac3edit::frame_t broken = build_frame(good_spec);
        broken[2] ^= 0x0101;  // the first CRC no longer matches
        std::fill(pcm.begin(), pcm.end(), int16_t{0x5555});
        decode_one(dec, broken, pcm.data());
        return pcm;
    };
    const std::vector<int16_t> plain = replay_after(false);
    EXPECT_TRUE(std::any_of(plain.begin(), plain.begin() + 512, [](int16_t v) { return v != 0 && v != 0x5555; }));
    EXPECT_EQ(replay_after(true), plain);
}

// The same frames without the fault decode: the valid variants of the cases above.
TEST(Ac3Decode, ValidVariantsOfTheFaultFramesDecode) {
    struct ok_case {
        const char* what;
        void (*apply)(frame_spec_t&);
    } cases[] = {
        {"mono", [](frame_spec_t&) {}},
        {"1+1", [](frame_spec_t& s) { s.acmod = 0; }},
        {"2/0 coupled", [](frame_spec_t& s) { s.acmod = 2, s.cplinu = true; }},
        {"3/2 coupled with LFE", [](frame_spec_t& s) { s.acmod = 7, s.cplinu = true, s.lfe = true; }},
        {"bandwidth code 60", [](frame_spec_t& s) { s.chbwcod = 60; }},
        {"delta ending at band 49", [](frame_spec_t& s) { s.delta = {{31, 0, 4}, {9, 10, 4}}; }},
        {"coupling delta ending at band 49, empty coupling range",
         [](frame_spec_t& s) {
             s.acmod = 2, s.cplinu = true, s.cplbegf = 3, s.cplendf = 0;
             s.cpl_delta = {{31, 0, 4}, {9, 10, 4}};
         }},
        {"bsid 6", [](frame_spec_t& s) { s.bsid = 6; }},
        {"bsid 9", [](frame_spec_t& s) { s.bsid = 9; }},
        {"bsid 10 at 44.1 kHz", [](frame_spec_t& s) { s.bsid = 10, s.fscod = 1; }},
        {"32 kHz", [](frame_spec_t& s) { s.fscod = 2; }},
    };
    std::vector<int16_t> pcm(9216, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame_spec_t s;
        c.apply(s);
        ac3edit::frame_t f = build_frame(s);
        ac3::ialg_obj_t* dec = ac3::ac3_create();
        run_t r = decode_one(dec, f, pcm.data());
        EXPECT_EQ(r.result, 512);
        EXPECT_EQ(r.error, 0);
    }
}

// Faults of the synchronisation and bit-stream information.
TEST(Ac3Decode, FrameInformationErrors) {
    struct info_case {
        const char* what;
        uint32_t bitpos;
        unsigned bits;
        uint32_t value;
        int32_t error;
        const char* message;
    } cases[] = {
        {"sync word", 0, 16, 0x0B78, 1, "decode: Sync word not found"},
        {"fscod 3", 32, 2, 3, 2, "decode: Invalid sample rate"},
        {"frmsizecod 38", 34, 6, 38, 3, "decode: Invalid data rate"},
        {"bsid 11", 40, 5, 11, 4, "decode: Unsupported bitstream id"},
    };
    std::vector<int16_t> pcm(9216, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame_spec_t s;
        ac3edit::frame_t f = build_frame(s);
        ac3edit::set_bits(f, c.bitpos, c.bits, c.value);
        ac3::ialg_obj_t* dec = ac3::ac3_create();
        run_t r = decode_one(dec, f, pcm.data());
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.message, c.message);
        ac3edit::frame_t good = build_frame(s);
        EXPECT_EQ(decode_one(dec, good, pcm.data()).result, 512);
    }
}

// A CRC failure does not fail the frame: from the failed check on, the block
// before it is played again. With the second check failing, blocks 2 to 5
// repeat block 1 (and so are identical); with the first failing, all six
// blocks repeat the previous frame's last block.
TEST(Ac3Decode, CrcFailureRepeatsTheLastGoodBlock) {
    std::vector<uint8_t> stream = load(fixture("a20_48_nd.ac3"));
    std::vector<ac3edit::frame_t> frames = ac3edit::split_frames(stream);
    ASSERT_GE(frames.size(), 5u);
    ac3::ac3_params_t p = ac3::ac3_default_params();
    std::vector<int16_t> clean = decode_slots(stream, p);
    for (int which : {2, 1}) {
        SCOPED_TRACE(which == 2 ? "crc2" : "crc1");
        std::vector<ac3edit::frame_t> bad = frames;
        ac3edit::frame_t& f = bad[3];
        size_t word = which == 2 ? f.size() - 8 : f.size() / 4;
        f[word] ^= 0x0100;
        std::vector<int16_t> out = decode_slots(ac3edit::join_frames(bad), p);
        ASSERT_EQ(out.size(), clean.size());
        const size_t block = 256 * 6, frame = 6 * block, base = 3 * frame;
        int first_repeat = which == 2 ? 2 : 0;
        for (size_t i = 0; i < base + first_repeat * block; ++i) ASSERT_EQ(out[i], clean[i]) << i;
        for (int b = first_repeat + 1; b < 6; ++b)
            for (size_t i = 0; i < block; ++i)
                ASSERT_EQ(out[base + b * block + i], out[base + first_repeat * block + i]) << b << " " << i;
        bool differs = false;
        for (size_t i = base + first_repeat * block; i < base + frame; ++i) differs = differs || out[i] != clean[i];
        EXPECT_TRUE(differs);
        ac3::ialg_obj_t* dec = ac3::ac3_create();
        std::vector<int16_t> pcm(9216);
        EXPECT_EQ(decode_one(dec, bad[3], pcm.data()).result, 512);
        EXPECT_EQ(decode_one(dec, bad[4], pcm.data()).error, 0);
    }
}

// With the defaults a 3/2 stream with LFE fills slots 0, 2 and 5 and leaves
// the others; without LFE slot 5 carries silence.
TEST(Ac3Output, DefaultSlotsOfA32Stream) {
    struct slot_case {
        const char* stream;
        bool lfe;
    } cases[] = {{"l32lfe_nd.ac3", true}, {"l32_nd.ac3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        std::vector<ac3edit::frame_t> frames = ac3edit::split_frames(load(fixture(c.stream)));
        ASSERT_FALSE(frames.empty());
        ac3::ialg_obj_t* dec = ac3::ac3_create();
        std::vector<int16_t> pcm(9216, 0x2222);
        bool left = false, right = false, lfe = false;
        for (auto& f : frames) {
            ASSERT_EQ(decode_one(dec, f, pcm.data()).result, 512);
            for (size_t n = 0; n < pcm.size(); n += 6) {
                ASSERT_EQ(pcm[n + 1], 0x2222);
                ASSERT_EQ(pcm[n + 3], 0x2222);
                ASSERT_EQ(pcm[n + 4], 0x2222);
                left = left || pcm[n] != 0;
                right = right || pcm[n + 2] != 0;
                lfe = lfe || pcm[n + 5] != 0;
                if (!c.lfe) {
                    ASSERT_EQ(pcm[n + 5], 0);
                }
            }
        }
        EXPECT_TRUE(left && right);
        EXPECT_EQ(lfe, c.lfe);
        ac3::ac3_status_t st{};
        ac3::ac3_control(dec, 0, &st);
        EXPECT_EQ(st.full_channels, 5);
        EXPECT_EQ(st.lfe, c.lfe ? 1 : 0);
    }
}

// A channel map moves the outputs to other slots.
TEST(Ac3Output, ChannelMapMovesSlots) {
    std::vector<uint8_t> stream = load(fixture("a20_48_nd.ac3"));
    ac3::ac3_params_t p = ac3::ac3_default_params();
    std::vector<int16_t> normal = decode_slots(stream, p);
    p.channel_map[0] = 4;  // L -> slot 4
    p.channel_map[2] = 1;  // R -> slot 1
    std::vector<int16_t> moved = decode_slots(stream, p);
    EXPECT_EQ(pick(moved, {4, 1}), pick(normal, {0, 2}));
}

// The matrices left to the set-up: dual-mono modes and karaoke level sets.
TEST(Ac3Downmix, DualMonoAndKaraokeMatrices) {
    enum { L = 0, C = 1, R = 2, LS = 3, RS = 4 };
    struct matrix_case {
        const char* what;
        int acmod, bsmod, config, dual_mono, karaoke_set;
        std::vector<std::array<int, 3>> nonzero;  // {output, coded channel, coefficient}
    } cases[] = {
        {"1+1 stereo mode 0", 0, 0, 2, 0, 3, {{L, L, 16384}, {R, R, 16384}}},
        {"1+1 stereo mode 1", 0, 0, 2, 1, 3, {{L, L, 8192}, {R, L, 8192}}},
        {"1+1 stereo mode 2", 0, 0, 2, 2, 3, {{L, R, 8192}, {R, R, 8192}}},
        {"1+1 stereo mode 3", 0, 0, 2, 3, 3, {{L, L, 8192}, {R, L, 8192}, {L, R, 8192}, {R, R, 8192}}},
        {"1+1 mono mode 1", 0, 0, 1, 1, 3, {{C, L, 16384}}},
        {"1+1 mono mode 0", 0, 0, 1, 0, 3, {{C, L, 8192}, {C, R, 8192}}},
        {"1+1 3/2 mode 2", 0, 0, 7, 2, 3, {{C, R, 16384}}},
        {"karaoke 3/2, both vocals", 7, 7, 2, 0, 3, {{L, L, 16384}, {R, R, 16384}, {L, C, 11585}, {R, C, 11585}, {L, LS, 16384}, {R, RS, 16384}}},
        {"karaoke 3/2, no vocals", 7, 7, 2, 0, 0, {{L, L, 16384}, {R, R, 16384}, {L, C, 11585}, {R, C, 11585}}},
        {"karaoke 3/2, first vocal", 7, 7, 2, 0, 1, {{L, L, 16384}, {R, R, 16384}, {L, C, 11585}, {R, C, 11585}, {L, LS, 11585}, {R, LS, 11585}}},
        {"karaoke 2/0", 2, 7, 2, 0, 3, {{L, L, 16384}, {R, R, 16384}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame_spec_t s;
        s.acmod = c.acmod;
        s.bsmod = c.bsmod;
        ac3edit::frame_t f = build_frame(s);
        ac3::ialg_obj_t* dec = ac3::ac3_create();
        ac3::ac3_params_t p = ac3::ac3_default_params();
        p.out_config = c.config;
        p.dual_mono = c.dual_mono;
        p.karaoke_set = c.karaoke_set;
        ac3::ac3_init_params(dec, &p);
        std::vector<int16_t> pcm(9216);
        ASSERT_EQ(decode_one(dec, f, pcm.data()).result, 512);
        int32_t m[6][6];
        bool overload = false;
        ac3::ac3_get_matrix(dec, m, &overload);
        int32_t expect[6][6] = {};
        for (const auto& e : c.nonzero) expect[e[0]][e[1]] = e[2];
        for (int o = 0; o < 6; ++o)
            for (int k = 0; k < 6; ++k) EXPECT_EQ(m[o][k], expect[o][k]) << "output " << o << " channel " << k;
        if (c.bsmod == 7) {
            EXPECT_TRUE(overload);
        }
    }
}

// Reduced sample rates attenuate the dither of the upper bins.
TEST(Ac3Decode, ReducedRateStreamsAttenuateDither) {
    auto energy = [](int bsid) {
        frame_spec_t s;
        s.bsid = bsid;
        s.dither = true;
        s.absexp = 4;
        s.chbwcod = 60;
        std::vector<ac3edit::frame_t> frames(8, build_frame(s));
        ac3::ac3_params_t p = ac3::ac3_default_params();
        p.out_config = 1;
        p.out_channels = 1;
        std::vector<int16_t> out = pick(decode_slots(ac3edit::join_frames(frames), p), {1});
        double e = 0;
        for (int16_t v : out) e += double(v) * v;
        return e / double(out.size());
    };
    double e8 = energy(8), e9 = energy(9), e10 = energy(10);
    EXPECT_GT(e8, 1e6);
    EXPECT_LT(e9, 0.5 * e8);
    EXPECT_LT(e10, 0.5 * e9);
}

// The block hook runs after the transform of every coded channel (the LFE
// only with LFE output on) and after every block.
TEST(Ac3Interface, BlockHookCalls) {
    static int calls = 0;
    std::vector<ac3edit::frame_t> frames = ac3edit::split_frames(load(fixture("l32lfe_nd.ac3")));
    ASSERT_FALSE(frames.empty());
    for (int lfe_out : {1, 0}) {
        ac3::ialg_obj_t* dec = ac3::ac3_create();
        ac3::ac3_params_t p = ac3::ac3_default_params();
        p.lfe_out = lfe_out;
        ac3::ac3_init_params(dec, &p);
        calls = 0;
        ac3::ac3_set_block_hook(dec, [](void*, int) { ++calls; });
        std::vector<int16_t> pcm(9216);
        ASSERT_EQ(decode_one(dec, frames[0], pcm.data()).result, 512);
        EXPECT_EQ(calls, 6 * (5 + lfe_out) + 6);
    }
}

// Damaged frames with valid CRCs must fail cleanly or decode, never crash:
// random bits of the audio blocks are flipped in frames of several layouts.
TEST(Ac3Decode, CorruptBlocksWithValidCrcNeverCrash) {
    uint32_t seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<int16_t> pcm(9216);
    for (const char* name : {"l32lfe_nd.ac3", "a20_48cpl_nd.ac3", "l21_nd.ac3", "a10_48_nd.ac3"}) {
        SCOPED_TRACE(name);
        std::vector<ac3edit::frame_t> frames = ac3edit::split_frames(load(fixture(name)));
        ASSERT_FALSE(frames.empty());
        int failed = 0, decoded = 0;
        for (int iter = 0; iter < 150; ++iter) {
            ac3edit::frame_t f = frames[rnd() % frames.size()];
            uint32_t bits = static_cast<uint32_t>(f.size()) * 16;
            int flips = 1 + static_cast<int>(rnd() % 8);
            for (int k = 0; k < flips; ++k) {
                uint32_t pos = 64 + rnd() % (bits - 80);  // keep sync, crc1, fscod and the frame size
                f[pos >> 4] = static_cast<uint16_t>(f[pos >> 4] ^ (0x8000u >> (pos & 15)));
            }
            ac3edit::fix_crcs(f);
            ac3::ialg_obj_t* dec = ac3::ac3_create();
            run_t r = decode_one(dec, f, pcm.data());
            // Success is 2 x 256 (the stereo default); a failure in block b
            // returns b x 256 with the blocks before it in the output.
            uint32_t samples = 0;
            ac3::ac3_get_output(dec, &samples);
            if (r.error != 0) {
                ++failed;
                EXPECT_EQ(r.result % 256, 0);
                EXPECT_LE(r.result, 5 * 256);
                EXPECT_EQ(samples, r.result * 2u);
            } else {
                ++decoded;
                EXPECT_EQ(r.result, 512);
                EXPECT_EQ(samples, 6u * 512);
            }
        }
        EXPECT_GT(decoded + failed, 0);
    }
}

// Parameters that would put output in a slot past the sixth or index past
// the configuration and karaoke tables are refused and leave the instance as
// it was; other values are taken as given.
TEST(Ac3Decode, InitRefusesParametersOutsideTheTables) {
    ac3::ialg_obj_t* dec = ac3::ac3_create();
    struct bad_case {
        const char* what;
        void (*apply)(ac3::ac3_params_t&);
    } cases[] = {
        {"slot 6", [](ac3::ac3_params_t& p) { p.channel_map[2] = 6; }},
        {"slot -1", [](ac3::ac3_params_t& p) { p.channel_map[0] = -1; }},
        {"configuration 8", [](ac3::ac3_params_t& p) { p.out_config = 8; }},
        {"karaoke set 4", [](ac3::ac3_params_t& p) { p.karaoke_set = 4; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ac3::ac3_params_t p = ac3::ac3_default_params();
        c.apply(p);
        EXPECT_EQ(ac3::ac3_init_params(dec, &p), -1);
    }
    std::vector<int16_t> pcm(9216, 0);
    ac3edit::frame_t f = build_frame(frame_spec_t{});
    run_t r = decode_one(dec, f, pcm.data());
    EXPECT_EQ(r.result, 512) << "the defaults stay in force";
    ac3::ac3_params_t p = ac3::ac3_default_params();
    p.out_channels = 3;  // not a table index: taken as given
    p.dual_mono = 7;
    EXPECT_EQ(ac3::ac3_init_params(dec, &p), 0);
    r = decode_one(dec, f, pcm.data());
    EXPECT_EQ(r.result, 3 * 256);
}

// The delay store belongs to the output channels, so a change of the
// stream's channel layout does not clear it: a mono stream following a stereo
// one overlaps its first block with the stereo stream's last, as any block
// edge does (no cut-off tail), and from its second block on it decodes
// exactly as it does alone.
TEST(Ac3Decode, ANewLayoutOverlapsThePreviousTail) {
    std::vector<ac3edit::frame_t> frames = ac3edit::split_frames(load(fixture("a20_48_nd.ac3")));
    ASSERT_GE(frames.size(), 4u);
    frames.resize(3);  // cut while it sounds
    std::vector<uint8_t> stereo = ac3edit::join_frames(frames);
    std::vector<uint8_t> mono = load(fixture("a10_44fixed_nd.ac3"));
    ac3::ac3_params_t p = ac3::ac3_default_params();
    std::vector<int16_t> first = decode_slots(stereo, p), alone = decode_slots(mono, p);
    std::vector<uint8_t> joined = stereo;
    joined.insert(joined.end(), mono.begin(), mono.end());
    std::vector<int16_t> both = decode_slots(joined, p);
    ASSERT_EQ(both.size(), first.size() + alone.size());
    ASSERT_GT(alone.size(), 1536u);
    const auto at = both.begin() + static_cast<std::ptrdiff_t>(first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));
    int carried = 0;  // the largest difference in the first block
    for (size_t i = 0; i < 1536; ++i) carried = std::max(carried, std::abs(at[i] - alone[i]));
    EXPECT_GT(carried, 64) << "the stereo stream's last block overlaps the mono stream's first";
    EXPECT_TRUE(std::equal(alone.begin() + 1536, alone.end(), at + 1536));
}
