// Two decoders in two threads at once (the static one and one in storage of
// the caller's own): each gives, bit for bit, what it gives alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <memory>
#include <thread>

#include "tests/codec_ac3/ac3_test_util.hpp"

namespace {

// Two short streams made with ffmpeg are each decoded alone, then both at once in two threads, and
// the samples are compared. Every run goes through decode_on, which sets the default parameters
// and gathers 6 * 256 * 6 = 9216 values per frame. It stops at the first frame that returns 0, so
// a failure shows as a shorter result; a null decoder gives an empty one.
std::vector<int16_t> decode_on(ac3::ialg_obj_t* dec, const std::vector<uint8_t>& stream) {
    std::vector<int16_t> all;
    if (!dec) return all;
    const ac3::ac3_params_t params = ac3::ac3_default_params();
    ac3::ac3_init_params(dec, &params);
    std::vector<int16_t> pcm(6 * 256 * 6, 0);
    for (auto& f : ac3edit::split_frames(stream)) {
        ac3::ac3_set_output(dec, pcm.data());
        if (ac3::ac3_decode(dec, f.data(), static_cast<uint32_t>(f.size())) == 0) break;
        all.insert(all.end(), pcm.begin(), pcm.end());
    }
    return all;
}

// The storage must outlive the decoder made in it; create may be called again to start afresh in
// the same bytes.
struct own_t {
    std::unique_ptr<std::byte[]> storage{new std::byte[ac3::ac3_instance_bytes()]};
    ac3::ialg_obj_t* create() { return ac3::ac3_create_in(storage.get(), ac3::ac3_instance_bytes()); }
};

// Returns an empty vector when ffmpeg fails, which the caller has to check.
std::vector<uint8_t> make(const std::string& dir, const std::string& name, const std::string& args) {
    const std::string out = dir + "/" + name;
    const std::string cmd = "ffmpeg -y -loglevel error -f lavfi -i \"aevalsrc=exprs='0.3*sin(2*PI*(200+400*t)*t)+0.2*(random(0)-0.5)|"
                            "0.25*sin(2*PI*440*t)|0.3*sin(2*PI*1000*t)|0.2*(random(1)-0.5)|0.3*sin(2*PI*3000*t)|"
                            "0.4*sin(2*PI*60*t)':s=48000:d=3:c=5.1\" " +
                            args + " -c:a ac3 '" + out + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return ac3test::load(out);
}

}  // namespace

TEST(Ac3Threads, TwoDecodersAtOnceMatchEachDecodedAlone) {
    char tmpl[] = "/tmp/ac3_threads_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // 5.1 at 48 kHz and stereo at 44.1 kHz: other channel counts, coupling
    // and block switching in the two threads.
    const std::vector<uint8_t> a = make(dir, "a.ac3", "-b:a 384k");
    const std::vector<uint8_t> b = make(dir, "b.ac3", "-ac 2 -ar 44100 -b:a 192k");
    // Both streams are in memory by now; removing the folder before the assertions cleans up even
    // when one fails.
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());

    own_t own_a, own_b;
    const std::vector<int16_t> alone_a = decode_on(ac3::ac3_create(), a);
    const std::vector<int16_t> alone_b = decode_on(ac3::ac3_create(), b);
    // At least two of the three seconds must decode, so that two empty or cut-off results cannot
    // pass as equal.
    ASSERT_GT(alone_a.size(), 48000u * 6 * 2);
    ASSERT_GT(alone_b.size(), 44100u * 6 * 2);
    EXPECT_TRUE(decode_on(own_a.create(), a) == alone_a);
    EXPECT_TRUE(decode_on(own_b.create(), b) == alone_b);
    EXPECT_EQ(ac3::ac3_create_in(own_a.storage.get(), ac3::ac3_instance_bytes() - 1), nullptr);
    // The size given is sufficient here, so the refusal must come from the address, one byte off
    // alignment.
    EXPECT_EQ(ac3::ac3_create_in(own_a.storage.get() + 1, ac3::ac3_instance_bytes()), nullptr);

    // The second round swaps the decoders, so each stream runs on both kinds of storage while the
    // other is busy.
    for (int round = 0; round < 2; ++round) {
        std::vector<int16_t> out_a, out_b;
        // Neither thread starts decoding until both have arrived, which makes the two runs
        // overlap.
        std::latch start(2);
        std::thread ta([&] {
            start.arrive_and_wait();
            out_a = decode_on(round == 0 ? ac3::ac3_create() : own_a.create(), a);
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            out_b = decode_on(round == 0 ? own_b.create() : ac3::ac3_create(), b);
        });
        ta.join();
        tb.join();
        EXPECT_TRUE(out_a == alone_a) << "round " << round;
        EXPECT_TRUE(out_b == alone_b) << "round " << round;
    }
}
