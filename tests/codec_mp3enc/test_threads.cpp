// Two encoders in two threads at once (the one static encoder and one in
// areas of the caller's own), while a third thread decodes with the MPEG
// audio decoder, as the recorder's encoder runs beside a decoder: each gives,
// bit for bit, what it gives alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codecs/mp3enc/mp3enc.hpp"
#include "tests/codec_mpa/mpa_test_util.hpp"

namespace {

struct pcm_t {
    int rate, channels, kbps;
    std::vector<int16_t> values;  // interleaved pairs (mono: the left of each pair)
};

// sox's signal as interleaved pairs, a mono one with its values doubled.
pcm_t make_pcm(const mpa_test::temp_dir& dir, const std::string& name, int rate, int channels, int kbps,
               const std::string& synth) {
    pcm_t p{rate, channels, kbps, {}};
    const std::string raw = dir.path + "/" + name + ".raw";
    const std::string cmd = "sox -R -n -t raw -e signed -b 16 -r " + std::to_string(rate) + " -c " +
                            std::to_string(channels) + " '" + raw + "' " + synth + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return p;
    const std::vector<int16_t> v = mpa_test::load_pcm(raw);
    for (size_t i = 0; i < v.size(); i += static_cast<size_t>(channels)) {
        p.values.push_back(v[i]);
        p.values.push_back(v[i + static_cast<size_t>(channels) - 1]);
    }
    return p;
}

std::vector<uint8_t> encode(mp3enc_handle_t h, const pcm_t& p) {
    std::vector<uint8_t> out;
    if (!h) return out;
    std::vector<uint8_t> buf(mp3enc_flush_max);
    for (size_t at = 0; at < p.values.size(); at += 2304) {
        const auto count = static_cast<uint16_t>(std::min<size_t>(2304, p.values.size() - at));
        const int32_t n = mp3enc_encode(&h, p.values.data() + at, count, buf.data());
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    const int32_t n = mp3enc_flush(&h, buf.data());
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

mp3enc_params_t params_of(const pcm_t& p) {
    mp3enc_params_t params = mp3enc_default_params();
    params.word[5] = p.kbps;
    params.word[6] = p.rate;
    params.word[8] = p.channels;
    return params;
}

// Areas of the caller's own, sized and aligned as the encoder asks.
struct own_areas_t {
    std::unique_ptr<std::byte[]> mem[2];
    mp3enc_mem_rec_t recs[2];
    explicit own_areas_t(const mp3enc_params_t& params) {
        mp3enc_alg_alloc(&params, nullptr, recs);
        for (int i = 0; i < 2; ++i) {
            const size_t align = static_cast<size_t>(recs[i].alignment);
            mem[i] = std::make_unique<std::byte[]>(recs[i].size + align);
            auto at = reinterpret_cast<uintptr_t>(mem[i].get());
            recs[i].base = reinterpret_cast<void*>((at + align - 1) & ~(align - 1));
        }
    }
};

std::vector<uint8_t> encode_static(const pcm_t& p) {
    const mp3enc_params_t params = params_of(p);
    return encode(mp3enc_alg_create(&params, nullptr), p);
}

std::vector<uint8_t> encode_own(const pcm_t& p) {
    const mp3enc_params_t params = params_of(p);
    own_areas_t areas(params);
    mp3enc_status_t status{};
    return encode(mp3enc_alg_create_in(&params, &status, areas.recs), p);
}

}  // namespace

TEST(Mp3encThreads, TwoEncodersAndADecoderAtOnceMatchEachAlone) {
    mpa_test::temp_dir dir;
    // MPEG-1 stereo and MPEG-2 mono: other frame sizes and tables.
    const pcm_t a = make_pcm(dir, "a", 44100, 2, 128, "synth 3 pluck C3 sine 2500 pinknoise vol 0.5");
    const pcm_t b = make_pcm(dir, "b", 22050, 1, 48, "synth 3 sine 300-4000 brownnoise vol 0.4");
    ASSERT_GT(a.values.size(), 44100u * 2 * 2);
    ASSERT_GT(b.values.size(), 22050u * 2 * 2);

    const std::vector<uint8_t> alone_a = encode_static(a);
    const std::vector<uint8_t> alone_b = encode_static(b);
    ASSERT_GT(alone_a.size(), 30000u);
    ASSERT_GT(alone_b.size(), 10000u);
    // Areas of the caller's own encode as the static ones do.
    EXPECT_TRUE(encode_own(a) == alone_a);
    EXPECT_TRUE(encode_own(b) == alone_b);
    const std::vector<int16_t> decoded_alone = mpa_test::decode(alone_b, mpa_params_t{}, 32, true).pcm;
    ASSERT_GT(decoded_alone.size(), 22050u * 2 * 2);

    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> out_a, out_b;
        std::vector<int16_t> decoded;
        std::latch start(3);
        std::thread ta([&] {
            start.arrive_and_wait();
            out_a = round == 0 ? encode_static(a) : encode_own(a);
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            out_b = round == 0 ? encode_own(b) : encode_static(b);
        });
        std::thread tc([&] {
            start.arrive_and_wait();
            decoded = mpa_test::decode(alone_b, mpa_params_t{}, 32, true).pcm;
        });
        ta.join();
        tb.join();
        tc.join();
        EXPECT_TRUE(out_a == alone_a) << "round " << round;
        EXPECT_TRUE(out_b == alone_b) << "round " << round;
        EXPECT_TRUE(decoded == decoded_alone) << "round " << round;
    }
}

TEST(Mp3encThreads, OwnAreasTooSmallOrMisalignedAreRefused) {
    const mp3enc_params_t params = mp3enc_default_params();
    own_areas_t areas(params);
    mp3enc_status_t status{};
    mp3enc_mem_rec_t recs[2] = {areas.recs[0], areas.recs[1]};
    recs[1].size -= 1;
    EXPECT_EQ(mp3enc_alg_create_in(&params, &status, recs), nullptr);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.index, 1);
    recs[1] = areas.recs[1];
    recs[0].base = static_cast<std::byte*>(recs[0].base) + 1;
    EXPECT_EQ(mp3enc_alg_create_in(&params, &status, recs), nullptr);
    EXPECT_EQ(status.code, 3);
    EXPECT_EQ(status.index, 0);
    EXPECT_EQ(mp3enc_alg_create_in(&params, &status, nullptr), nullptr);
    EXPECT_EQ(status.code, 2);
}
