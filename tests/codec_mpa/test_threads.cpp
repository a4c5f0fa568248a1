// Two decoders in two threads at once (the static one and one of the caller's
// own, or two of the caller's own): each gives, bit for bit, what it gives
// when it decodes alone. Shared working areas or tables built on first use
// by two threads at once would mix or break the two streams.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "tests/codec_mpa/mpa_test_util.hpp"

using namespace mpa_test;

namespace {

// The plug-in's calling pattern (32-byte blocks, then the drain) on an
// instance of the caller's own.
std::vector<int16_t> decode_own(mpa_instance_t* inst, const std::vector<uint8_t>& data) {
    std::vector<int16_t> out;
    std::vector<int16_t> pcm(1152 * 2);
    mpa_frame_info_t info{};
    info.pcm = pcm.data();
    const mpa_params_t params{};
    if (mpa_init_own(inst, &info, &params) != 0) return out;
    auto take = [&](uint16_t r) {
        if (r <= 1) return;
        for (uint32_t i = 0; i < info.delivered / 2; ++i) {
            out.push_back(pcm[2 * i]);
            out.push_back(info.channels == 1 ? pcm[2 * i] : pcm[2 * i + 1]);
        }
    };
    size_t pos = 0;
    for (; pos < data.size(); pos += 32) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(32, data.size() - pos));
        for (uint16_t r = mpa_decode_frame(&info, &data[pos], n); r != 0; r = mpa_decode_frame(&info, nullptr, 0))
            take(r);
    }
    mpa_drain(&info, take);
    return out;
}

std::vector<uint8_t> make(const temp_dir& dir, const std::string& name, const std::string& encode) {
    const std::string wav = dir.path + "/" + name + ".wav", out = dir.path + "/" + name;
    const std::string cmd = "sox -R -n -r 44100 -c 2 -b 16 '" + wav +
                            "' synth 4 pluck C3 sine 2500 pinknoise vol 0.5 >/dev/null 2>&1 && " +
                            replace(replace(encode, "IN", wav), "OUT", out) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return load(out);
}

}  // namespace

TEST(MpaThreads, TwoDecodersAtOnceMatchEachDecodedAlone) {
    temp_dir dir;
    // Layer III from lame and Layer II from ffmpeg at other rates and
    // channel counts: the two threads run different stages at once.
    const std::vector<uint8_t> a = make(dir, "a.mp3", "lame --quiet -b 128 -m j IN OUT");
    const std::vector<uint8_t> b = make(dir, "b.mp2", "ffmpeg -y -loglevel error -i IN -ar 48000 -ac 1 -c:a mp2 -b:a 96k -f mp2 OUT");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());

    mpa_instance_t* own_a = mpa_instance_create();
    mpa_instance_t* own_b = mpa_instance_create();
    ASSERT_TRUE(own_a && own_b);
    const std::vector<int16_t> alone_a = decode(a, mpa_params_t{}, 32, true).pcm;
    const std::vector<int16_t> alone_b = decode(b, mpa_params_t{}, 32, true).pcm;
    ASSERT_GT(alone_a.size(), 44100u * 2 * 3);
    ASSERT_GT(alone_b.size(), 48000u * 2 * 3);
    // An instance of the caller's own decodes as the static one does.
    EXPECT_TRUE(decode_own(own_a, a) == alone_a);
    EXPECT_TRUE(decode_own(own_b, b) == alone_b);

    struct round_t {
        bool a_static;  // stream a on the static instance, b on one of our own
    } rounds[] = {{true}, {false}, {false}};
    for (const round_t& r : rounds) {
        std::vector<int16_t> out_a, out_b;
        std::latch start(2);
        std::thread ta([&] {
            start.arrive_and_wait();
            out_a = r.a_static ? decode(a, mpa_params_t{}, 32, true).pcm : decode_own(own_a, a);
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            out_b = decode_own(own_b, b);
        });
        ta.join();
        tb.join();
        EXPECT_TRUE(out_a == alone_a) << "a on the static instance: " << r.a_static;
        EXPECT_TRUE(out_b == alone_b) << "a on the static instance: " << r.a_static;
    }
    mpa_instance_destroy(own_a);
    mpa_instance_destroy(own_b);
}
