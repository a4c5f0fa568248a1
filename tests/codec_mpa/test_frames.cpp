// Frame finding, header validation, resynchronisation, status codes and the
// calling pattern of the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "codecs/mpa/mpa_internal.hpp"
#include "codecs/mpa/mpa_tables.hpp"
#include "tests/codec_mpa/mpa_test_util.hpp"

using namespace mpa_test;

namespace {

// Bit writer for hand-made frames.
struct bit_writer {
    std::vector<uint8_t> bytes;
    int used = 0;
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
            ++used;
        }
    }
};

// One mono MPEG-1 Layer I frame at 44.1 kHz and 384 kbit/s (416 bytes) whose
// subband `sb` carries the codes `codes[12]` of `bits` bits at scale factor
// index `scf`; every other subband is unallocated.
std::vector<uint8_t> layer1_frame(int sb, int bits, int scf, const uint32_t* codes) {
    bit_writer w;
    w.put(0xFFFFC0C0u, 32);  // sync, MPEG-1, Layer I, no CRC, 384 kbit/s, 44.1 kHz, mono
    for (int s = 0; s < 32; ++s) w.put(s == sb && bits ? static_cast<uint32_t>(bits - 1) : 0u, 4);
    if (bits) w.put(static_cast<uint32_t>(scf), 6);
    for (int n = 0; n < 12; ++n)
        if (bits) w.put(codes[n], bits);
    w.bytes.resize(416, 0);
    return w.bytes;
}

std::vector<uint8_t> repeat(const std::vector<uint8_t>& frame, int times) {
    std::vector<uint8_t> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// Offsets of the frames of a stream without junk, walked by frame length.
std::vector<size_t> frame_offsets(const std::vector<uint8_t>& d) {
    std::vector<size_t> out;
    size_t i = 0;
    while (i + 4 <= d.size() && d[i] == 0xFF && d[i + 1] >= 0xE0) {
        const int version = ((d[i + 1] >> 3) & 3) ^ 2;  // 1 MPEG-1, 0 MPEG-2, 2 MPEG-2.5
        const int vi = version == 1 ? 0 : (version == 0 ? 1 : 2);
        const int layer = 4 - ((d[i + 1] >> 1) & 3);
        const uint32_t kbps = mpa_std::bitrate_kbps[vi == 0 ? 0 : 1][layer - 1][d[i + 2] >> 4];
        const uint32_t rate = mpa_std::sample_rate_hz[vi][(d[i + 2] >> 2) & 3];
        const uint32_t pad = (d[i + 2] >> 1) & 1;
        size_t len;
        if (layer == 1)
            len = (12 * kbps * 1000 / rate + pad) * 4;
        else if (layer == 2 || vi == 0)
            len = 144 * kbps * 1000 / rate + pad;
        else
            len = 72 * kbps * 1000 / rate + pad;
        if (len == 0) break;
        out.push_back(i);
        i += len;
    }
    return out;
}

size_t first_sync(const std::vector<uint8_t>& d) {
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] >= 0xE0) return i;
    return d.size();
}

TEST(Frames, ReturnsPerLayerAndVersion) {
    struct c {
        const char* file;
        std::vector<uint16_t> pattern;  // the first returns
    } cases[] = {
        {"l3_44k_cbr128_joint.mp3", {1, 1152, 1, 1152}},
        {"l3_22k_joint.mp3", {576, 576, 576}},
        {"l2_48k_dual.mp2", {1152, 1152}},
        {"l1_44k_joint.mp1", {384, 384}},
    };
    for (const c& k : cases) {
        const decoded d = decode(load(fixture(k.file)));
        ASSERT_GE(d.returns.size(), k.pattern.size()) << k.file;
        for (size_t i = 0; i < k.pattern.size(); ++i) EXPECT_EQ(d.returns[i], k.pattern[i]) << k.file << " " << i;
    }
}

TEST(Frames, JunkAndTagBeforeTheStreamAreSkippedAndCounted) {
    const std::vector<uint8_t> clean = load(fixture("l2_44k_twolame_joint.mp2"));
    std::vector<uint8_t> prefix = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0};  // ID3v2 header, 128-byte body
    prefix.resize(prefix.size() + 128, 0x20);
    for (int i = 0; i < 62; ++i) prefix.push_back(static_cast<uint8_t>(0x41 + i % 26));
    std::vector<uint8_t> data = prefix;
    data.insert(data.end(), clean.begin(), clean.end());
    // Whole blocks from the first frame on, as in the clean stream.
    const decoded a = decode(clean);
    const decoded b = decode(data);
    // Every good frame's check of its successor clears the count.
    EXPECT_EQ(b.skipped, 0u);
    ASSERT_GE(b.pcm.size(), a.pcm.size() - 2304);
    EXPECT_EQ(std::vector<int16_t>(b.pcm.begin(), b.pcm.begin() + 20000),
              std::vector<int16_t>(a.pcm.begin(), a.pcm.begin() + 20000));
    // Until then every junk byte counts.
    static int16_t pcm[2304];
    mpa_frame_info_t info{};
    info.pcm = pcm;
    mpa_params_t params{};
    mpa_init(&info, &params);
    for (size_t pos = 0; pos < prefix.size() + 32; pos += 32) EXPECT_EQ(mpa_decode_frame(&info, &data[pos], 32), 0);
    mpa_decoder_info_t q{};
    mpa_query(0, &q);
    EXPECT_EQ(q.status, MPA_NEED_DATA);
    EXPECT_EQ(q.skipped, prefix.size());
}

TEST(Frames, TagBlockLetsTheLastFrameDecode) {
    std::vector<uint8_t> data = load(fixture("l2_48k_dual.mp2"));
    data.resize(data.size() / 32 * 32);  // the plug-in only pushes whole blocks
    const decoded without = decode(data);
    // Put the stream in whole blocks ending exactly at the last frame plus a tag.
    std::vector<uint8_t> full = load(fixture("l2_48k_dual.mp2"));
    std::vector<uint8_t> tagged = full;
    const char tag[] = "TAG";
    tagged.insert(tagged.end(), tag, tag + 3);
    tagged.resize(tagged.size() + 125, 0);
    tagged.resize((tagged.size() + 31) / 32 * 32, 0);
    const decoded with = decode(tagged);
    const decoded flushed = decode(tagged, mpa_params_t{}, 32, true);
    EXPECT_EQ(with.frames, flushed.frames);
    EXPECT_GT(with.frames, without.frames);
}

decoded decode_to_end(const std::vector<uint8_t>& data) { return decode(data, mpa_params_t{}, 32, true); }

std::vector<uint8_t> join(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The end of the stream delivers the last frame, also of a file of one frame,
// and a stream that ends in the middle of a block.
TEST(Frames, EndOfStreamDeliversTheLastFrame) {
    for (const char* file : {"l3_44k_cbr128_joint.mp3", "l3_22k_joint.mp3", "l2_48k_dual.mp2", "l1_44k_joint.mp1"}) {
        const std::vector<uint8_t> data = load(fixture(file));
        const std::vector<size_t> at = frame_offsets(data);
        ASSERT_GT(at.size(), 3u) << file;
        const decoded whole = decode_to_end(data);
        EXPECT_EQ(whole.frames, static_cast<int>(at.size())) << file;
        EXPECT_EQ(decode(data).frames, static_cast<int>(at.size()) - 1) << file;
        // The first frame alone (Layer III: its main data begins in it).
        const std::vector<uint8_t> one(data.begin(), data.begin() + static_cast<long>(at[1]));
        const decoded d = decode_to_end(one);
        EXPECT_EQ(d.frames, 1) << file;
        ASSERT_LE(d.pcm.size(), whole.pcm.size());
        EXPECT_EQ(d.pcm, std::vector<int16_t>(whole.pcm.begin(), whole.pcm.begin() + static_cast<long>(d.pcm.size())))
            << file;
        // A truncated last frame gives nothing and stops the drain.
        const std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<long>(at[2] + 100));
        EXPECT_EQ(decode_to_end(cut).frames, 2) << file;
    }
}

// Headers whose copyright and original bits change from frame to frame
// still follow each other: nothing is lost.
TEST(Frames, CopyrightAndOriginalBitsMayChange) {
    for (const char* file : {"l2_48k_ffmpeg.mp2", "l3_44k_vbr_stereo.mp3", "l1_22k_stereo.mp1"}) {
        const std::vector<uint8_t> clean = load(fixture(file));
        std::vector<uint8_t> data = clean;
        const std::vector<size_t> at = frame_offsets(data);
        for (size_t i = 0; i < at.size(); ++i) {
            if (i % 3 == 1) data[at[i] + 3] ^= 0x08;  // copyright
            if (i % 5 == 2) data[at[i] + 3] ^= 0x04;  // original
        }
        const decoded a = decode_to_end(clean);
        const decoded b = decode_to_end(data);
        EXPECT_EQ(b.frames, static_cast<int>(at.size())) << file;
        EXPECT_EQ(b.skipped, 0u) << file;
        EXPECT_EQ(b.pcm, a.pcm) << file;
    }
}

// A change of sample rate (two files joined) loses no frame on either side.
TEST(Frames, RateChangeInMidStreamLosesNoFrame) {
    struct c {
        const char* first;
        const char* second;
    } cases[] = {{"l2_48k_ffmpeg.mp2", "l2_44k_twolame_joint.mp2"},
                 {"l3_44k_cbr128_joint.mp3", "l3_48k_dual_crc.mp3"},
                 {"l3_22k_joint.mp3", "l3_12k_stereo_crc.mp3"}};
    for (const c& k : cases) {
        const std::vector<uint8_t> a = load(fixture(k.first)), b = load(fixture(k.second));
        const decoded da = decode_to_end(a), db = decode_to_end(b);
        const decoded both = decode_to_end(join(a, b));
        EXPECT_EQ(both.frames, da.frames + db.frames) << k.first;
        ASSERT_EQ(both.pcm.size(), da.pcm.size() + db.pcm.size()) << k.first;
        EXPECT_EQ(std::vector<int16_t>(both.pcm.begin(), both.pcm.begin() + static_cast<long>(da.pcm.size())), da.pcm)
            << k.first;
        EXPECT_EQ(both.sample_rate, db.sample_rate);
    }
}

// Tags after the last frame (APE, ID3v1, and an ID3v2 tag of a joined file)
// let the last frame decode as soon as they arrive.
TEST(Frames, TagsAfterTheLastFrameKeepIt) {
    const std::vector<uint8_t> clean = load(fixture("l3_44k_vbr_stereo.mp3"));
    const decoded ref = decode_to_end(clean);
    std::vector<uint8_t> ape = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 7, 0, 0, 40, 0, 0, 0,
                                1, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const char* k : {"Title", "Artist"}) {
        const std::vector<uint8_t> item = {3, 0, 0, 0, 0, 0, 0, 0};
        ape.insert(ape.end(), item.begin(), item.end());
        ape.insert(ape.end(), k, k + std::strlen(k) + 1);
        ape.insert(ape.end(), {'a', 'b', 'c'});
    }
    std::vector<uint8_t> id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, ' ');
    std::vector<uint8_t> id3v2 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    id3v2.resize(30, 0);
    for (const auto& tail : {ape, join(ape, id3v1), id3v2}) {
        std::vector<uint8_t> data = join(clean, tail);
        data.resize(data.size() + 64, 0);  // whole blocks past the tag
        const decoded plain = decode(data);
        EXPECT_EQ(plain.frames, ref.frames);
        EXPECT_EQ(plain.pcm, ref.pcm);
        EXPECT_EQ(decode_to_end(data).pcm, ref.pcm);
    }
}

TEST(Frames, InvalidHeadersAreSkippedWithoutOutput) {
    const std::vector<uint8_t> stream = load(fixture("l1_48k_mono_crc.mp1"));
    const size_t s = first_sync(stream);
    ASSERT_LT(s + 4, stream.size());
    const uint8_t h1 = stream[s + 1], h2 = stream[s + 2];
    struct c {
        const char* what;
        uint8_t b1, b2;
    } cases[] = {
        {"free format", h1, static_cast<uint8_t>(h2 & 0x0F)},
        {"bit-rate index 15", h1, static_cast<uint8_t>(h2 | 0xF0)},
        {"sample-rate index 3", h1, static_cast<uint8_t>(h2 | 0x0C)},
        {"reserved version", static_cast<uint8_t>((h1 & ~0x18) | 0x08), h2},
        {"reserved layer", static_cast<uint8_t>(h1 & ~0x06), h2},
    };
    for (const c& k : cases) {
        std::vector<uint8_t> bad(stream.begin() + static_cast<long>(s), stream.end());
        // Make every header of the stream invalid the same way.
        size_t frames = 0;
        for (size_t i = 0; i + 3 < bad.size(); ++i) {
            if (bad[i] == 0xFF && bad[i + 1] == h1 && bad[i + 2] == h2) {
                bad[i + 1] = k.b1;
                bad[i + 2] = k.b2;
                ++frames;
            }
        }
        ASSERT_GT(frames, 10u) << k.what;
        const decoded d = decode(bad);
        EXPECT_EQ(d.frames, 0) << k.what;
        EXPECT_GE(d.skipped, frames - 1) << k.what;
        // The valid stream after them decodes.
        std::vector<uint8_t> both(bad.begin(), bad.begin() + 1024);
        both.insert(both.end(), stream.begin() + static_cast<long>(s), stream.end());
        EXPECT_GT(decode(both).frames, 10) << k.what;
    }
}

TEST(Frames, LayerIsLockedByTheFirstFrame) {
    const std::vector<uint8_t> l3 = load(fixture("l3_44k_cbr128_joint.mp3"));
    const std::vector<uint8_t> l2 = load(fixture("l2_44k_twolame_joint.mp2"));
    std::vector<uint8_t> data(l3.begin(), l3.begin() + static_cast<long>(l3.size() / 32 * 32));
    const decoded only3 = decode(data);
    data.insert(data.end(), l2.begin(), l2.end());
    const decoded mixed = decode(data, mpa_params_t{}, 32, true);
    // The Layer II frames give no output; the last Layer III frame is
    // completed by the calls without input.
    EXPECT_LE(mixed.frames, only3.frames + 1);
    EXPECT_GT(mixed.skipped, 0u);
}

TEST(Frames, WrongCrcWordDecodesTheSame) {
    for (const char* file : {"l3_48k_dual_crc.mp3", "l2_32k_mono_crc.mp2", "l1_48k_mono_crc.mp1"}) {
        const std::vector<uint8_t> data = load(fixture(file));
        std::vector<uint8_t> bad = data;
        int changed = 0;
        for (size_t i : frame_offsets(data)) {
            ASSERT_EQ(bad[i + 1] & 1, 0) << file;  // protected
            if (i + 5 >= bad.size()) break;
            bad[i + 4] ^= 0x5A;
            bad[i + 5] ^= 0xA5;
            ++changed;
        }
        ASSERT_GT(changed, 5) << file;
        const decoded a = decode(data);
        const decoded b = decode(bad);
        EXPECT_EQ(a.frames, b.frames) << file;
        EXPECT_EQ(a.pcm, b.pcm) << file;
    }
}

// A frame followed by junk fails its check of the next header: the skipped
// count is the bytes the sync search passes from where the next frame should
// start (the junk) plus 1 for the failed check.
TEST(Frames, FailedNextFrameCheckCountsTheBytesToTheNextSync) {
    static int16_t pcm[2304];
    std::vector<uint8_t> stream = load(fixture("l2_48k_ffmpeg.mp2"));
    ASSERT_GT(stream.size(), 8000u);
    // The first frame's length from its header (Layer II, 48 kHz).
    const int kbps[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    ASSERT_EQ(stream[0], 0xFF);
    const size_t len = 144u * 1000u * static_cast<size_t>(kbps[stream[2] >> 4]) / 48000u + ((stream[2] >> 1) & 1);
    for (const size_t junk : {size_t{5}, size_t{17}}) {
        std::vector<uint8_t> data(stream.begin(), stream.begin() + static_cast<long>(len));
        data.insert(data.end(), junk, 0x55);
        // Two more frames: all of it fits the decoder's 4 KB input at once.
        data.insert(data.end(), stream.begin() + static_cast<long>(len), stream.begin() + static_cast<long>(3 * len));
        mpa_frame_info_t info{};
        info.pcm = pcm;
        mpa_params_t params{};
        mpa_init(&info, &params);
        EXPECT_EQ(mpa_decode_frame(&info, data.data(), static_cast<uint32_t>(data.size())), 0);
        mpa_decoder_info_t q{};
        mpa_query(0, &q);
        EXPECT_EQ(q.skipped, junk + 1) << junk;
    }
}

TEST(Frames, OversizedPushDiscardsUnreadDataNotTheNewData) {
    static int16_t pcm[2304];
    mpa_frame_info_t info{};
    info.pcm = pcm;
    mpa_params_t params{};
    mpa_init(&info, &params);
    // Unread junk (no sync in it) that cannot be searched yet: fewer than 16 bits
    // are never left, so push it in one block and stop before searching.
    std::vector<uint8_t> junk(1000, 0x55);
    std::vector<uint8_t> stream = load(fixture("l2_48k_ffmpeg.mp2"));
    stream.resize(4000);
    EXPECT_EQ(mpa_decode_frame(&info, junk.data(), static_cast<uint32_t>(junk.size())), 0);
    mpa_decoder_info_t q{};
    mpa_query(0, &q);
    const uint32_t skipped_by_junk = q.skipped;
    uint16_t r = mpa_decode_frame(&info, stream.data(), static_cast<uint32_t>(stream.size()));
    int frames = r ? 1 : 0;
    while (r) {
        r = mpa_decode_frame(&info, nullptr, 0);
        if (r) ++frames;
    }
    mpa_query(0, &q);
    EXPECT_GE(frames, 2);
    // The junk was counted; the frames' checks of their successors cleared it.
    EXPECT_EQ(skipped_by_junk, junk.size());
    EXPECT_EQ(q.skipped, 0u);
}

// The longest MPEG-1 Layer II frame at 32 kHz (384 kbit/s, 1,728 bytes)
// decodes: the input buffer holds it with the next header and a push.
TEST(Frames, LongestLayerTwoFramesDecode) {
    // Stereo, every allocation 0: silence.
    std::vector<uint8_t> frame = {0xFF, 0xFD, 0xE8, 0x00};
    frame.resize(1728, 0);
    const decoded d = decode(repeat(frame, 5), mpa_params_t{}, 32, true);
    EXPECT_EQ(d.frames, 5);
    EXPECT_EQ(d.skipped, 0u);
    for (uint16_t r : d.returns) EXPECT_EQ(r, 1152);
    EXPECT_EQ(d.pcm.size(), 5u * 2304);
}

// A push that ends with a sync byte: the byte stays for the next push, which
// holds the rest of the header, and the frame is not lost.
TEST(Frames, SyncByteAtTheEndOfAPushIsKept) {
    const std::vector<uint8_t> clean = load(fixture("l2_48k_ffmpeg.mp2"));
    for (const size_t junk : {size_t{31}, size_t{63}}) {
        std::vector<uint8_t> data(junk, 0x00);
        data.insert(data.end(), clean.begin(), clean.end());
        ASSERT_EQ(data[junk], 0xFF);
        const decoded a = decode(clean);
        const decoded b = decode(data);
        EXPECT_EQ(b.frames, a.frames) << junk;
        EXPECT_EQ(b.pcm, a.pcm) << junk;
    }
}

// Pushes of an odd length lose no byte: the frames decode as with the
// plug-in's even pushes (a dropped last byte would break every frame it
// falls in).
TEST(Frames, OddLengthPushesDecodeLikeEvenOnes) {
    for (const char* file : {"l2_48k_ffmpeg.mp2", "l3_44k_cbr128_joint.mp3", "l1_44k_joint.mp1"}) {
        const std::vector<uint8_t> clean = load(fixture(file));
        const decoded even = decode(clean, mpa_params_t{}, 32, true);
        for (const size_t block : {size_t{33}, size_t{1}, size_t{417}}) {
            const decoded odd = decode(clean, mpa_params_t{}, block, true);
            // the last partial push is not made, so at most the last frame differs
            EXPECT_GE(odd.frames + 1, even.frames) << file << " " << block;
            const size_t n = std::min(odd.pcm.size(), even.pcm.size());
            ASSERT_GE(n + 2 * 1152, even.pcm.size()) << file << " " << block;
            EXPECT_TRUE(std::equal(even.pcm.begin(), even.pcm.begin() + static_cast<std::ptrdiff_t>(n), odd.pcm.begin()))
                << file << " " << block;
        }
    }
}

TEST(Frames, StatusCodesOfShortAndMissingInput) {
    static int16_t pcm[2304];
    mpa_frame_info_t info{};
    info.pcm = pcm;
    mpa_params_t params{};
    mpa_init(&info, &params);
    mpa_decoder_info_t q{};
    EXPECT_EQ(mpa_decode_frame(&info, nullptr, 0), 0);
    mpa_query(0, &q);
    EXPECT_EQ(q.status, MPA_NO_SYNC);
    const std::vector<uint8_t> stream = load(fixture("l2_48k_ffmpeg.mp2"));
    EXPECT_EQ(mpa_decode_frame(&info, stream.data(), 32), 0);
    mpa_query(0, &q);
    EXPECT_EQ(q.status, MPA_NEED_DATA);
    EXPECT_EQ(info.delivered, 0u);

    // Without an output buffer nothing is decoded.
    mpa_frame_info_t none{};
    mpa_init(&none, &params);
    EXPECT_EQ(mpa_decode_frame(&none, stream.data(), 2048), 0);
    mpa_query(0, &q);
    EXPECT_EQ(q.status, MPA_NO_OUTPUT);
}

TEST(Frames, InformationQueryAndDefaults) {
    codec_defaults_t def{};
    mpa_default_format(&def);
    EXPECT_EQ(def.word[0], 2u);
    EXPECT_EQ(def.word[1], 2u);
    EXPECT_EQ(def.word[2], 5u);

    static int16_t pcm[2304];
    mpa_frame_info_t info{};
    info.pcm = pcm;
    mpa_params_t params{};
    EXPECT_EQ(mpa_init(&info, &params), 0);
    EXPECT_NE(info.instance, nullptr);
    std::vector<uint8_t> data(50, 0x11);
    const std::vector<uint8_t> stream = load(fixture("l2_48k_dual.mp2"));
    data.insert(data.end(), stream.begin(), stream.begin() + 3000);
    uint16_t r = mpa_decode_frame(&info, data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_EQ(r, 1152);
    EXPECT_EQ(info.delivered, 2304u);
    EXPECT_EQ(info.sample_rate, 48000u);
    EXPECT_EQ(info.bit_rate, 160000u);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.status, 0u);
    EXPECT_EQ(info.frame_slots, 480);  // 144 x 160000 / 48000
    mpa_decoder_info_t q{};
    EXPECT_EQ(mpa_query(0, &q), 0);
    EXPECT_EQ(q.size, 32u);
    EXPECT_EQ(q.samples, 1152);
    EXPECT_EQ(q.stereo, 1);
    EXPECT_EQ(q.layer, 2);
    EXPECT_EQ(q.mode, 2u);
    // The 50 junk bytes were counted, and the frame's check of its successor
    // cleared the count.
    EXPECT_EQ(q.skipped, 0u);
    EXPECT_EQ(q.buffered, info.buffered);
    EXPECT_EQ(mpa_query(1, &q), 0);
    EXPECT_EQ(mpa_query(2, &q), 0);
    mpa_query(0, &q);
    EXPECT_EQ(q.skipped, 0u);
    EXPECT_EQ(mpa_query(3, &q), -1);
    EXPECT_EQ(mpa_output_callback(&q, 7), &q);
}

TEST(Frames, RequiredSampleRateRejectsOtherRates) {
    mpa_params_t params{};
    params.sample_rate = 44100;
    EXPECT_EQ(decode(load(fixture("l2_48k_dual.mp2")), params).frames, 0);
    params.sample_rate = 48000;
    EXPECT_GT(decode(load(fixture("l2_48k_dual.mp2")), params).frames, 10);
}

TEST(Synthesis, SilenceFullScaleAndMonoOutput) {
    // Silence: no allocation at all gives exact zeros.
    const decoded zero = decode(repeat(layer1_frame(0, 0, 0, nullptr), 6));
    ASSERT_EQ(zero.frames, 5);
    for (int16_t v : zero.pcm) ASSERT_EQ(v, 0);

    // A full-scale square wave in subband 0 (scale factor 2.0) clips cleanly.
    uint32_t codes[12];
    for (int n = 0; n < 12; ++n) codes[n] = (n / 6) % 2 ? 0x0000 : 0xFFFE;  // 16-bit codes: -max, +max
    const decoded loud = decode(repeat(layer1_frame(0, 16, 0, codes), 8));
    ASSERT_GE(loud.frames, 5);
    int at_max = 0, at_min = 0;
    for (size_t i = 0; i + 1 < loud.pcm.size(); i += 2) {
        at_max += loud.pcm[i] == 32767;
        at_min += loud.pcm[i] == -32768;
    }
    EXPECT_GT(at_max, 100);
    EXPECT_GT(at_min, 100);
    // No wrap-around: a clipped run never jumps to the opposite rail.
    for (size_t i = 2; i < loud.pcm.size(); i += 2)
        ASSERT_LT(std::abs(loud.pcm[i] - loud.pcm[i - 2]), 40000) << i;

    // A one-channel stream leaves the right positions as they were.
    const decoded mono = decode(load(fixture("l3_32k_mono.mp3")), mpa_params_t{}, 32, false, 0x1234);
    static int16_t pcm[2304];
    for (int i = 0; i < 1152; ++i) pcm[2 * i + 1] = 0x1234;
    mpa_frame_info_t info{};
    info.pcm = pcm;
    mpa_params_t params{};
    mpa_init(&info, &params);
    const std::vector<uint8_t> data = load(fixture("l3_32k_mono.mp3"));
    int checked = 0;
    for (size_t pos = 0; pos + 32 <= data.size() && checked < 3; pos += 32) {
        uint16_t r = mpa_decode_frame(&info, &data[pos], 32);
        while (r) {
            if (r == 1152) {
                for (int i = 0; i < 1152; ++i) ASSERT_EQ(pcm[2 * i + 1], 0x1234);
                ++checked;
            }
            r = mpa_decode_frame(&info, nullptr, 0);
        }
    }
    EXPECT_EQ(checked, 3);
    EXPECT_GT(mono.frames, 5);
}

// The synthesis itself, fed through the subband store (28 fraction bits).
struct synth_fixture {
    int16_t pcm[2304];
    synth_fixture() {
        mpa_frame_info_t info{};
        info.pcm = pcm;
        mpa_params_t params{};
        mpa_init(&info, &params);
    }
    mpa::decoder& d = mpa::g_dec;
};

TEST(Synthesis, ZeroInGivesZeroOut) {
    synth_fixture f;
    std::fill(std::begin(f.pcm), std::end(f.pcm), int16_t{0x5555});
    for (int round = 0; round < 3; ++round) {
        mpa::synth_run(f.d, 2, 36);
        for (int16_t v : f.pcm) ASSERT_EQ(v, 0);
    }
    EXPECT_EQ(f.d.phase, 12u);  // 3 x 36 blocks, modulo 16
}

// A square wave in subband 0 of full scale, and of twice and three times
// that: the output clips at 32767 and -32768 and never wraps round to the
// opposite rail.
TEST(Synthesis, SquareInSubbandZeroSaturatesCleanly) {
    for (const double amplitude : {1.0, 2.0, 3.0}) {
        synth_fixture f;
        const int32_t level = static_cast<int32_t>(std::min(amplitude * (1 << 28), 2147483647.0));
        int at_max = 0, at_min = 0, prev = 0;
        for (int frame = 0; frame < 8; ++frame) {
            for (int b = 0; b < 36; ++b) f.d.subband[0][b * 32] = ((frame * 36 + b) / 24) % 2 ? -level : level;
            mpa::synth_run(f.d, 1, 36);
            for (int i = 0; i < 1152; ++i) {
                const int v = f.pcm[2 * i];
                at_max += v == 32767;
                at_min += v == -32768;
                ASSERT_LT(std::abs(v - prev), 40000) << amplitude << " frame " << frame << " sample " << i;
                prev = v;
            }
        }
        EXPECT_GT(at_max, 20) << amplitude;
        EXPECT_GT(at_min, 20) << amplitude;
    }
}

TEST(Synthesis, MonoWritesOnlyTheLeftPositions) {
    synth_fixture f;
    for (int i = 0; i < 1152; ++i) f.pcm[2 * i + 1] = 0x1234;
    for (int b = 0; b < 36; ++b)
        for (int k = 0; k < 32; ++k) f.d.subband[0][b * 32 + k] = ((b * 7 + k * 13) % 17 - 8) << 22;
    mpa::synth_run(f.d, 1, 36);
    int moving = 0;
    for (int i = 0; i < 1152; ++i) {
        ASSERT_EQ(f.pcm[2 * i + 1], 0x1234) << i;
        moving += f.pcm[2 * i] != 0;
    }
    EXPECT_GT(moving, 1000);
}

// Both channels start from the one phase: equal input gives equal output, and
// the phase then moves on once per block, for both together.
TEST(Synthesis, ChannelsShareThePhase) {
    synth_fixture f;
    for (int frame = 0; frame < 3; ++frame) {
        for (int b = 0; b < 18; ++b)
            for (int k = 0; k < 32; ++k)
                f.d.subband[0][b * 32 + k] = f.d.subband[1][b * 32 + k] = ((frame * 5 + b * 3 + k) % 11 - 5) << 23;
        mpa::synth_run(f.d, 2, 18);
        for (int i = 0; i < 576; ++i) ASSERT_EQ(f.pcm[2 * i], f.pcm[2 * i + 1]) << i;
        EXPECT_EQ(f.d.phase, static_cast<unsigned>(18 * (frame + 1) % 16));
    }
}

TEST(Synthesis, LayerOneScalesBySubbandAndScaleFactor) {
    // A constant code in subband 0 gives a constant output after the filter's
    // delay; halving the scale factor (three index steps) halves it.
    uint32_t codes[12];
    for (uint32_t& c : codes) c = 0x60;  // 8 bits: (2 x 96 + 2 - 256) / 255 = -0.243
    const decoded a = decode(repeat(layer1_frame(0, 8, 3, codes), 6));
    const decoded b = decode(repeat(layer1_frame(0, 8, 6, codes), 6));
    ASSERT_GE(a.frames, 4);
    const int16_t va = a.pcm[2 * 1000];
    const int16_t vb = b.pcm[2 * 1000];
    // The DC gain of the filter bank for subband 0 is 1: -0.243 x 32768.
    EXPECT_NEAR(va, -0.2431 * 32768, 8);
    EXPECT_NEAR(vb, va / 2.0, 2);
}

// RMS of the right channel over that of the left, from sample frame `from`
// on (-1 when both are silent).
double right_to_left(const decoded& d, size_t from) {
    double left = 0, right = 0;
    for (size_t i = 2 * from; i + 1 < d.pcm.size(); i += 2) {
        left += static_cast<double>(d.pcm[i]) * d.pcm[i];
        right += static_cast<double>(d.pcm[i + 1]) * d.pcm[i + 1];
    }
    if (left + right == 0) return -1;
    return left == 0 ? HUGE_VAL : std::sqrt(right / left);
}

// Hand-made MPEG-2 Layer III frames at 24 kHz and 64 kbit/s (192 bytes),
// joint stereo with intensity stereo: the left channel holds one line (line
// 0, value 1), the right none, so every band is coded by intensity from the
// right channel's scale factors (slen 2 for bands 0 to 6, here position 2).
// An even position p gives (1, io^(p / 2)): the right channel is io x left,
// with io = 2^(-1/2) when the right channel's scalefac_compress is odd and
// 2^(-1/4) when it is even.
std::vector<uint8_t> mpeg2_intensity_frame(uint32_t scalefac_compress) {
    bit_writer w;
    w.put(0xFFF3u, 16);  // sync, MPEG-2, Layer III, no CRC
    w.put(0x84, 8);      // 64 kbit/s, 24 kHz, no padding
    w.put(0x50, 8);      // joint stereo, intensity on, MS off
    w.put(0, 8);         // main_data_begin
    w.put(0, 2);         // private bits
    // Channel 0: one pair with table 1; channel 1: scale factors only.
    const uint32_t part23[2] = {3, 14}, big[2] = {1, 0}, table0[2] = {1, 0}, sfc[2] = {0, scalefac_compress};
    for (int ch = 0; ch < 2; ++ch) {
        w.put(part23[ch], 12);
        w.put(big[ch], 9);
        w.put(200, 8);  // global_gain
        w.put(sfc[ch], 9);
        w.put(0, 1);  // no window switching
        w.put(table0[ch], 5);
        w.put(0, 5);
        w.put(0, 5);
        w.put(7, 4);  // region0_count
        w.put(0, 3);  // region1_count
        w.put(0, 1);  // scalefac_scale
        w.put(0, 1);  // count1table_select
    }
    w.put(0b01, 2);  // (1, 0) in table 1
    w.put(0, 1);     // positive
    for (int band = 0; band < 7; ++band) w.put(2, 2);
    w.bytes.resize(192, 0);
    return w.bytes;
}

TEST(Layer3, Mpeg2IntensityFactorFollowsTheParityOfScalefacCompress) {
    // The standard's factors: odd scalefac_compress 2^(-1/2), even 2^(-1/4).
    // (144 and 145 both give slen 2, 0, 0 for the intensity channel.)
    for (const auto& [sfc, io] : {std::pair{145u, std::sqrt(0.5)}, std::pair{144u, std::pow(2.0, -0.25)}}) {
        const decoded d = decode(repeat(mpeg2_intensity_frame(sfc), 12));
        ASSERT_GE(d.frames, 10) << sfc;
        EXPECT_EQ(d.skipped, 0u);
        EXPECT_NEAR(right_to_left(d, 576 * 2), io, 0.01) << sfc;
    }
}

// Hand-made MPEG-1 Layer III frames at 44.1 kHz and 128 kbit/s (417 bytes),
// joint stereo with intensity stereo only. The left channel holds one line
// in the top band (long band 21 from line 418, or short band 12 of window 0
// from line 408); the right channel holds none, and its scale factors give
// intensity position 3 (an equal split) to every band read with slen2 (long
// bands 11 to 20, short bands 6 to 11). The top band has no scale factor of
// its own.
std::vector<uint8_t> mpeg1_intensity_top_band_frame(bool short_blocks) {
    bit_writer w;
    w.put(0xFFFBu, 16);  // sync, MPEG-1, Layer III, no CRC
    w.put(0x90, 8);      // 128 kbit/s, 44.1 kHz, no padding
    w.put(0x50, 8);      // joint stereo, intensity on, MS off
    w.put(0, 9);         // main_data_begin
    w.put(0, 3);         // private bits
    w.put(0, 8);         // no scfsi
    // Left: the pairs up to the top band line; right: scale factors only.
    const uint32_t left_bits = short_blocks ? 186 + 3 : 3;
    const uint32_t right_bits = short_blocks ? 6 * 3 * 2 : 10 * 2;
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
            w.put(ch == 0 ? left_bits : right_bits, 12);
            w.put(ch == 0 ? (short_blocks ? 205 : 210) : 0, 9);  // big_values
            w.put(200, 8);                                        // global_gain
            w.put(ch == 0 ? 0 : 2, 4);                            // slen (0, 0) / (0, 2)
            w.put(short_blocks ? 1 : 0, 1);
            if (short_blocks) {
                w.put(2, 2);  // short blocks
                w.put(0, 1);  // not mixed
                w.put(0, 5);  // region 0 (lines 0 to 35): table 0
                w.put(ch == 0 ? 1 : 0, 5);
                w.put(0, 9);  // subblock gains
            } else {
                w.put(0, 5);
                w.put(0, 5);
                w.put(ch == 0 ? 1 : 0, 5);  // region 2 (from line 418): table 1
                w.put(15, 4);               // region0_count
                w.put(4, 3);                // region1_count
            }
            w.put(0, 3);  // preflag, scalefac_scale, count1table_select
        }
    }
    for (int gr = 0; gr < 2; ++gr) {
        if (short_blocks) {
            for (int pair = 18; pair < 204; ++pair) w.put(1, 1);  // (0, 0)
        }
        w.put(0b01, 2);  // (1, 0) in table 1
        w.put(0, 1);     // positive
        for (uint32_t k = 0; k < right_bits / 2; ++k) w.put(3, 2);
    }
    w.bytes.resize(417, 0);
    return w.bytes;
}

// The top band takes the intensity position of the band below: with an
// equal split both channels carry the same energy, for long and short blocks.
TEST(Layer3, TopBandTakesTheIntensityPositionOfTheBandBelow) {
    for (const bool short_blocks : {false, true}) {
        const decoded d = decode(repeat(mpeg1_intensity_top_band_frame(short_blocks), 12));
        ASSERT_GE(d.frames, 10) << short_blocks;
        EXPECT_EQ(d.skipped, 0u);
        EXPECT_NEAR(right_to_left(d, 1152), 1.0, 0.02) << "short blocks " << short_blocks;
    }
}

// Hand-made mono MPEG-2 Layer III frames (24 kHz, 32 kbit/s, 96 bytes)
// whose only data is one quadruple of table B (lines 0 to 3 all 1) that runs
// past part2_3_length: its values are kept and the reader set back.
TEST(Layer3, QuadrupleRunningPastTheChannelsDataIsKept) {
    for (const uint32_t part23 : {6u, 8u}) {
        bit_writer w;
        w.put(0xFFF3u, 16);
        w.put(0x44, 8);  // 32 kbit/s, 24 kHz
        w.put(0xC0, 8);  // mono
        w.put(0, 8);     // main_data_begin
        w.put(0, 1);     // private bit
        w.put(part23, 12);
        w.put(0, 9);      // big_values
        w.put(200, 8);    // global_gain
        w.put(0, 9);      // scalefac_compress: no scale-factor bits
        w.put(0, 1);      // no window switching
        w.put(0, 15);     // table_select
        w.put(7, 4);      // region0_count
        w.put(0, 3);      // region1_count
        w.put(0, 1);      // scalefac_scale
        w.put(1, 1);      // count1 table B
        w.put(0, 4);      // vwxy = 15
        w.put(0b0101, 4); // signs: +, -, +, -
        w.bytes.resize(96, 0);
        const decoded d = decode(repeat(w.bytes, 10));
        ASSERT_GE(d.frames, 8) << part23;
        double energy = 0;
        for (int16_t v : d.pcm) energy += static_cast<double>(v) * v;
        EXPECT_GT(energy / static_cast<double>(d.pcm.size()), 1000.0) << part23;
    }
}

TEST(Layer3, DownmixGivesTheAverageOfBothChannels) {
    const std::vector<uint8_t> data = load(fixture("l3_44k_cbr128_joint.mp3"));
    const decoded st = decode(data);
    mpa_params_t params{};
    params.downmix = 1;
    const decoded mono = decode(data, params);
    // The left channel carries the average; the stream stays two channels
    // and the right positions come from the second channel's subband store,
    // which the downmix never fills: silence.
    EXPECT_EQ(mono.channels, 2);
    ASSERT_EQ(mono.pcm.size(), st.pcm.size());
    int worst = 0;
    for (size_t i = 0; i + 1 < st.pcm.size(); i += 2) {
        const int avg = (st.pcm[i] + st.pcm[i + 1]) / 2;
        worst = std::max(worst, std::abs(mono.pcm[i] - avg));
        ASSERT_EQ(mono.pcm[i + 1], 0) << i;
    }
    EXPECT_LE(worst, 24);
}

// Every granule of a real stream at the largest global gain: the lines
// saturate, with the stream's own signs, block types and stereo modes. The
// transforms keep within their ranges (the sanitizers see any overflow) and
// the output sits at the rails.
TEST(Robustness, LargestGainSaturatesWithoutOverflow) {
    for (const char* file : {"l3_44k_cbr320_stereo.mp3", "l3_44k_cbr128_joint.mp3", "l3_22k_joint.mp3"}) {
        std::vector<uint8_t> data = load(fixture(file));
        const std::vector<size_t> at = frame_offsets(data);
        ASSERT_GT(at.size(), 20u) << file;
        for (size_t f : at) {
            const uint8_t* h = &data[f];
            const bool mpeg1 = (h[1] & 0x08) != 0;
            const int nch = (h[3] >> 6) == 3 ? 1 : 2;
            const bool crc = (h[1] & 1) == 0;
            // Side information: main_data_begin, private bits, scfsi, then
            // 59 bits per granule and channel with global_gain at bit 21.
            size_t bit = (f + 4 + (crc ? 2 : 0)) * 8;
            bit += mpeg1 ? 9 + (nch == 1 ? 5 : 3) + 4 * nch : 8 + (nch == 1 ? 1 : 2);
            const int per_channel = mpeg1 ? 59 : 63;  // 9-bit scalefac_compress, no preflag
            for (int gc = 0; gc < (mpeg1 ? 2 : 1) * nch; ++gc)
                for (int b = 0; b < 8; ++b) {
                    const size_t k = bit + static_cast<size_t>(gc * per_channel + 21 + b);
                    data[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
                }
        }
        const decoded loud = decode(data, mpa_params_t{}, 32, true);
        EXPECT_EQ(loud.skipped, 0u) << file;
        ASSERT_GT(loud.pcm.size(), 20000u) << file;
        size_t rails = 0;
        for (int16_t v : loud.pcm) rails += v == 32767 || v == -32768;
        EXPECT_GT(rails, loud.pcm.size() / 2) << file;
    }
}

// A stream made far too loud by its encoder (a square wave coded 5.5 times
// over full scale): some of its lines pass the 32-bit range of the Layer III
// stages. Held at the range they come out as a floating-point decoder gives
// them, the square clipped at the rails; cut to 32 bits they would change
// sign and click to the other rail.
TEST(Robustness, AStreamCodedOverFullScaleDecodesWithoutClicks) {
    const std::vector<uint8_t> data = load(fixture("l3_44k_square_over.mp3"));
    const std::vector<int16_t> ref = load_pcm(fixture("l3_44k_square_over.mp3.ref"));
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(ref.empty());
    const decoded d = decode(data, mpa_params_t{}, 32, true);
    EXPECT_EQ(d.skipped, 0u);
    ASSERT_EQ(d.pcm.size(), ref.size());
    size_t at_rails = 0, clicks = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        at_rails += ref[i] == 32767 || ref[i] == -32768;
        clicks += std::abs(d.pcm[i] - ref[i]) > 16384;
    }
    // The square is clipped: most of it sits at the rails.
    EXPECT_GT(at_rails, ref.size() / 2);
    EXPECT_EQ(clicks, 0u);
    const error_stats e = compare(d.pcm, ref);
    EXPECT_EQ(e.lag, 0);
    EXPECT_GE(e.snr_db, kMinSnrDb);
}

TEST(Robustness, DamagedAndRandomInputNeverBreaksTheDecoder) {
    std::mt19937 rng(1234);
    const char* files[] = {"l3_44k_vbr_stereo.mp3", "l3_12k_stereo_crc.mp3", "l2_44k_twolame_joint.mp2",
                           "l1_44k_joint.mp1"};
    for (const char* f : files) {
        const std::vector<uint8_t> clean = load(fixture(f));
        for (int round = 0; round < 6; ++round) {
            std::vector<uint8_t> data = clean;
            // Flip bytes, cut a hole, truncate.
            for (int i = 0; i < 40 * (round + 1); ++i) data[rng() % data.size()] ^= static_cast<uint8_t>(rng());
            const size_t cut = rng() % (data.size() / 2);
            data.erase(data.begin() + static_cast<long>(cut), data.begin() + static_cast<long>(cut + 300));
            data.resize(data.size() - rng() % 500);
            const decoded d = decode(data, mpa_params_t{}, 32 * (1 + round % 3), true);
            for (uint16_t r : d.returns) EXPECT_TRUE(r == 1 || r == 384 || r == 576 || r == 1152) << r;
        }
    }
    std::vector<uint8_t> noise(200000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    // Random bytes with many sync patterns.
    for (size_t i = 0; i < noise.size(); i += 97) noise[i] = 0xFF;
    const decoded d = decode(noise, mpa_params_t{}, 32, true);
    for (uint16_t r : d.returns) EXPECT_TRUE(r == 1 || r == 384 || r == 576 || r == 1152) << r;
    mpa_params_t no_check{};
    no_check.skip_check = 1;
    const decoded e = decode(noise, no_check, 64, true);
    for (uint16_t r : e.returns) EXPECT_TRUE(r == 1 || r == 384 || r == 576 || r == 1152) << r;
}

// The mode-extension bits of an MPEG-2 Layer III frame mean intensity
// stereo only in joint stereo: in a plain stereo frame (lame -m s) with those
// bits set, the second channel's scale factors keep their plain layout, and
// the sound is that of the same frames with the bits clear (read with the
// intensity layout, the frame's scale factors and spectrum would be misread).
TEST(Frames, ModeExtensionBitsOutsideJointStereoChangeNothing) {
    temp_dir tmp;
    ASSERT_FALSE(tmp.path.empty());
    const std::string wav = tmp.path + "/src.wav", mp3 = tmp.path + "/stereo.mp3";
    ASSERT_EQ(std::system(("sox -n -r 22050 -c 2 -b 16 -e signed " + wav +
                           " synth 1.5 sine 300 sine 2500 pinknoise vol 0.5 2>/dev/null").c_str()),
              0);
    ASSERT_EQ(std::system(("lame --quiet -t -m s -b 64 " + wav + " " + mp3).c_str()), 0);
    const std::vector<uint8_t> clean = load(mp3);
    std::vector<uint8_t> marked = clean;
    // Every frame header: MPEG-2 Layer III at 22.05 kHz, 64 kbit/s, no CRC.
    int frames = 0;
    for (size_t at = 0; at + 4 <= marked.size();) {
        const uint8_t* h = &marked[at];
        ASSERT_EQ(h[0], 0xFF) << at;
        ASSERT_EQ(h[1] & 0xFE, 0xF2) << at;   // MPEG-2, Layer III
        ASSERT_EQ(h[3] >> 6, 0) << at;       // stereo
        const uint32_t kbps = mpa_std::bitrate_kbps[1][2][h[2] >> 4];
        const size_t len = 72000u * kbps / 22050u + ((h[2] >> 1) & 1u);
        marked[at + 3] = static_cast<uint8_t>(marked[at + 3] | 0x30);  // intensity and M/S
        ++frames;
        at += len;
    }
    ASSERT_GT(frames, 40);
    const decoded a = decode(clean, mpa_params_t{}, 32, true);
    const decoded b = decode(marked, mpa_params_t{}, 32, true);
    ASSERT_GT(a.pcm.size(), 22050u * 2u);
    EXPECT_EQ(a.pcm, b.pcm);
}

}  // namespace
