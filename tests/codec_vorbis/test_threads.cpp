// The decoders that keep one instance per process (Vorbis; BSAC, whose
// per-frame state is module-static) decode in threads of their own while the
// MPEG audio decoder runs in a third, as the engine's decoder runs beside a
// broadcast reception or the recorder: each gives, bit for bit, what it gives
// alone, so no two families share a working area or a table built on first use.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>

#include "codecs/bsac/bsac_decoder.hpp"
#include "codecs/mpa/mpa_decoder.hpp"
#include "tests/codec_vorbis/vorbis_test_util.hpp"
#include "tools/bsac/bsac_stream.hpp"

using namespace vorbis_test;

namespace {

std::vector<int16_t> decode_bsac(const std::string& name) {
    const std::string base = std::string(TEST_FIXTURES) + "/bsac/" + name;
    const std::vector<uint8_t> asc = bsactool::read_file(base + ".asc");
    bsac_asc_t info{};
    std::vector<std::vector<uint8_t>> units;
    if (bsac_parse_asc(asc.data(), static_cast<int>(asc.size()), &info) != 0 ||
        !bsactool::split_units(bsactool::read_file(base + ".frames"), units))
        return {};
    auto d = std::make_unique<bsac_decoder_t>();
    auto store = std::make_unique<bsac_storage_t>();
    bsac_open_with(d.get(), store.get(), info.channels, info.rate_index, 0);
    std::vector<int16_t> pcm;
    for (const auto& u : units) bsactool::decode_unit(d.get(), u, info.channels, pcm);
    return pcm;
}

// Through the MPEG audio decoder's one instance (this test's only user of it).
std::vector<int16_t> decode_mpa(const std::vector<uint8_t>& data) {
    std::vector<int16_t> out, pcm(1152 * 2);
    mpa_frame_info_t info{};
    info.pcm = pcm.data();
    const mpa_params_t params{};
    mpa_init(&info, &params);
    auto take = [&](uint16_t r) {
        if (r > 1) out.insert(out.end(), pcm.begin(), pcm.begin() + info.delivered);
    };
    for (size_t pos = 0; pos < data.size(); pos += 32) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(32, data.size() - pos));
        for (uint16_t r = mpa_decode_frame(&info, &data[pos], n); r != 0; r = mpa_decode_frame(&info, nullptr, 0)) take(r);
    }
    mpa_drain(&info, take);
    return out;
}

}  // namespace

TEST(DecoderThreads, VorbisBsacAndMpegAudioAtOnceMatchEachAlone) {
    ASSERT_TRUE(make_ogg("threads_a", 44100, 2, "3", 4.0));
    const std::vector<uint8_t> ogg = load(path("threads_a.ogg"));
    ASSERT_TRUE(run("sox -R -n -r 48000 -c 2 -b 16 " + path("threads_b.wav") +
                    " synth 4 pluck C3 sine 2500 pinknoise vol 0.5 && lame --quiet -b 160 " + path("threads_b.wav") +
                    " " + path("threads_b.mp3")));
    const std::vector<uint8_t> mp3 = load(path("threads_b.mp3"));
    ASSERT_FALSE(ogg.empty());
    ASSERT_FALSE(mp3.empty());

    const std::vector<int16_t> alone_vorbis = decode(ogg, 4096).pcm;
    const std::vector<int16_t> alone_bsac = decode_bsac("bsac_48k_stereo_64k_long");
    const std::vector<int16_t> alone_mpa = decode_mpa(mp3);
    ASSERT_GT(alone_vorbis.size(), 44100u * 2 * 3);
    ASSERT_GT(alone_bsac.size(), 48000u);
    ASSERT_GT(alone_mpa.size(), 48000u * 2 * 3);

    for (int round = 0; round < 2; ++round) {
        std::vector<int16_t> vorbis, bsac, mpeg;
        std::latch start(3);
        std::thread tv([&] {
            start.arrive_and_wait();
            vorbis = decode(ogg, 4096).pcm;
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            bsac = decode_bsac("bsac_48k_stereo_64k_long");
        });
        std::thread tm([&] {
            start.arrive_and_wait();
            mpeg = decode_mpa(mp3);
        });
        tv.join();
        tb.join();
        tm.join();
        EXPECT_TRUE(vorbis == alone_vorbis) << "round " << round;
        EXPECT_TRUE(bsac == alone_bsac) << "round " << round;
        EXPECT_TRUE(mpeg == alone_mpa) << "round " << round;
    }
}
