// The one encoder in its thread while another thread decodes with the MPEG
// audio decoder, as the recorder's encoder runs beside a player's decoder:
// each gives, bit for bit, what it gives alone. And there is only the one
// encoder: a second creation starts it over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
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

std::vector<uint8_t> encode_static(const pcm_t& p) {
    const mp3enc_params_t params = params_of(p);
    return encode(mp3enc_alg_create(&params, nullptr), p);
}

}  // namespace

TEST(Mp3encThreads, EncoderBesideADecoderInAnotherThreadMatchesEachAlone) {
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
    const std::vector<int16_t> decoded_alone = mpa_test::decode(alone_b, mpa_params_t{}, 32, true).pcm;
    ASSERT_GT(decoded_alone.size(), 22050u * 2 * 2);

    // twice: each creation in the thread starts the one encoder over
    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> out_a, out_b;
        std::vector<int16_t> decoded;
        std::latch start(2);
        std::thread te([&] {
            start.arrive_and_wait();
            out_a = encode_static(a);
            out_b = encode_static(b);
        });
        std::thread td([&] {
            start.arrive_and_wait();
            decoded = mpa_test::decode(alone_b, mpa_params_t{}, 32, true).pcm;
        });
        te.join();
        td.join();
        EXPECT_TRUE(out_a == alone_a) << "round " << round;
        EXPECT_TRUE(out_b == alone_b) << "round " << round;
        EXPECT_TRUE(decoded == decoded_alone) << "round " << round;
    }
}

// A creation in the middle of a stream gives the same one encoder, cleared and
// set up afresh: the earlier handle goes on with the new settings from the
// start, and settings that make no stream leave it encoding nothing.
TEST(Mp3encThreads, ASecondCreationIsTheOneEncoderStartedOver) {
    mpa_test::temp_dir dir;
    const pcm_t a = make_pcm(dir, "a", 44100, 2, 128, "synth 2 pluck C3 sine 2500 pinknoise vol 0.5");
    const pcm_t b = make_pcm(dir, "b", 22050, 1, 48, "synth 2 sine 300-4000 brownnoise vol 0.4");
    ASSERT_GT(a.values.size(), 44100u * 2);
    ASSERT_GT(b.values.size(), 22050u * 2);
    const std::vector<uint8_t> alone_b = encode_static(b);
    ASSERT_GT(alone_b.size(), 5000u);

    const struct {
        bool status;  // the second creation with a status record
    } cases[] = {{false}, {true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status ? "with a status record" : "without a status record");
        const mp3enc_params_t pa = params_of(a), pb = params_of(b);
        mp3enc_handle_t first = mp3enc_alg_create(&pa, nullptr);
        ASSERT_NE(first, nullptr);
        std::vector<uint8_t> buf(mp3enc_flush_max);
        size_t made = 0;
        for (size_t at = 0; at < 10 * 2304; at += 2304)
            made += static_cast<size_t>(mp3enc_encode(&first, a.values.data() + at, 2304, buf.data()));
        ASSERT_GT(made, 0u);  // the first stream is under way
        mp3enc_status_t status{-1, 9};
        mp3enc_handle_t second = mp3enc_alg_create(&pb, c.status ? &status : nullptr);
        EXPECT_EQ(second, first);
        if (c.status) {
            EXPECT_EQ(status.code, 0);  // the static areas are the records' sizes and alignment
            EXPECT_EQ(status.index, 0);
        }
        // the earlier handle now makes b's stream, as a fresh encoder does
        EXPECT_TRUE(encode(first, b) == alone_b);
        // settings that make no stream: the same encoder, not ready
        mp3enc_params_t bad = pb;
        bad.word[6] = 12000;
        EXPECT_EQ(mp3enc_alg_create(&bad, nullptr), first);
        EXPECT_EQ(mp3enc_encode(&first, a.values.data(), 2304, buf.data()), 0);
        EXPECT_EQ(mp3enc_process(first, a.values.data(), 64), -3);
    }
}
