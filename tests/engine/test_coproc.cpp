// The simulated coprocessor as the engine drives it: taking a buffer is a peek
// and handing it back a commit, the clocks with their special values, and the
// programs it loads.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/hdd.hpp"
#include "platform/coproc_abi.hpp"
#include "engine/engine_types.hpp"
#include "platform/audio_out.hpp"
#include "platform/coproc.hpp"
#include "tests/support/wait_until.hpp"

namespace {

// Drives the simulated coprocessor through its device handles: programs are loaded and unloaded on
// one, decoder requests go to a second, and readiness for a new buffer is polled on a third. SetUp
// resets the simulator and opens fresh handles, so each test starts with nothing configured. The
// audio tests then run configure, take a buffer, fill in its length, give it back and, where sound
// must play, send the start request. Results are read from the clock request and the simulator's
// own counters.
class Coproc : public ::testing::Test {
protected:
    void SetUp() override {
        coproc_install();
        coproc_reset();
        audio_out_set_target("null");
        mgr = hdd_open("/dev/imanage", O_RDWR, 0);
        dec = hdd_open("/dev/idecode", O_RDWR, 0);
        adec = hdd_open("/dev/adecode0", O_RDWR, 0);
        ASSERT_GE(mgr, 0);
        ASSERT_GE(dec, 0);
        ASSERT_GE(adec, 0);
    }
    void TearDown() override {
        coproc_reset();
        audio_out_set_target("");
        hdd_close(mgr);
        hdd_close(dec);
        hdd_close(adec);
    }
    int ioc(uint32_t req, void* arg) { return hdd_ioctl(dec, req, arg); }
    // Unloads first because a load is refused while another program is loaded; that result is
    // ignored since there may be nothing to unload.
    void configure(int rate) {
        hdd_ioctl(mgr, MGR_UNLOAD, nullptr);
        ASSERT_EQ(hdd_ioctl(mgr, MGR_LOAD, const_cast<char*>("jpeg_pcm_dec")), 0);
        ASSERT_EQ(ioc(DEC_AUDIO_CODEC, const_cast<char*>("pcm")), 0);
        fmt = audio_format_t{};
        fmt.kind = AKIND_PCM;
        fmt.channels = 2;
        fmt.sample_rate = rate;
        // Two channels of 16-bit samples make 4 bytes a frame, so 8000 Hz gives 32000 bytes a
        // second.
        fmt.bytes_per_sec = rate * 4;
        fmt.area_size = 0x100000;
        fmt.desc_count = 64;
        // The area, not the 64 descriptors, sets the limit: 0x100000 / 0x32000 is 1048576 /
        // 204800, or five whole buffers.
        fmt.desc_capacity = 0x32000;
        ASSERT_EQ(ioc(DEC_AUDIO_CONFIG, &fmt), 0);
        uint32_t phys = 0;
        ASSERT_EQ(ioc(DEC_AUDIO_BASE, &phys), 0);
        EXPECT_NE(phys, 0u);
    }
    // Uses EXPECT because a gtest ASSERT cannot return from a function that yields a value.
    clock_rec_t clock() {
        clock_rec_t c{};
        EXPECT_EQ(ioc(DEC_AUDIO_CLOCK, &c), 0);
        return c;
    }
    int mgr = -1, dec = -1, adec = -1;
    audio_format_t fmt{};
};

TEST_F(Coproc, TakingIsAPeekAndHandingBackCommits) {
    configure(8000);
    dec_buffer_t a{}, b{};
    ASSERT_EQ(ioc(DEC_AUDIO_TAKE, &a), 0);
    ASSERT_EQ(ioc(DEC_AUDIO_TAKE, &b), 0);
    EXPECT_EQ(a.addr, b.addr);
    EXPECT_EQ(a.length, 0x32000u);
    // the area holds five buffers of this capacity: five hand-backs fill it
    for (int i = 0; i < 5; ++i) {
        dec_buffer_t d{};
        ASSERT_EQ(ioc(DEC_AUDIO_TAKE, &d), 0) << i;
        // Only 20000 bytes are queued in all, yet the area fills, because each buffer takes up its
        // full capacity whatever its length.
        d.length = 4000;
        ASSERT_EQ(ioc(DEC_AUDIO_GIVE, &d), 0);
    }
    dec_buffer_t full{};
    EXPECT_LT(ioc(DEC_AUDIO_TAKE, &full), 0);
    hdd_poll_rec_t p{adec, DEC_POLL_READY, 0};
    EXPECT_EQ(hdd_poll(&p, 1, 0), 0);
    EXPECT_EQ(coproc_audio_queued(), 5);
    // Playback was never started here, so the flush alone empties the queue.
    ASSERT_EQ(ioc(DEC_AUDIO_FLUSH, nullptr), 0);
    EXPECT_EQ(coproc_audio_queued(), 0);
    EXPECT_EQ(hdd_poll(&p, 1, 0), 1);
}

TEST_F(Coproc, AudioClockFollowsThePlayedBuffers) {
    clock_rec_t c = clock();
    EXPECT_EQ(c.sec, CLOCK_UNAVAILABLE);  // nothing configured
    configure(8000);
    EXPECT_EQ(clock().sec, CLOCK_NONE_YET);
    dec_buffer_t d{};
    ASSERT_EQ(ioc(DEC_AUDIO_TAKE, &d), 0);
    d.length = 8000 * 4 / 10;  // 100 ms
    d.sec = 5;
    d.usec = 250000;
    ASSERT_EQ(ioc(DEC_AUDIO_GIVE, &d), 0);
    c = clock();
    EXPECT_EQ(c.sec, 5);  // queued, not yet started: the buffer's own time
    EXPECT_EQ(c.usec, 250000);
    coproc_set_runout_ms(30);
    ASSERT_EQ(ioc(DEC_AUDIO_START, &fmt), 0);
    test_wait::until([] { return coproc_audio_queued() == 0; });
    ASSERT_EQ(coproc_audio_queued(), 0);
    c = clock();
    // The 30 ms run-out may already have passed by this read on a slow machine, so either answer
    // is accepted.
    if (c.sec != CLOCK_AUDIO_RAN_OUT) {
        EXPECT_EQ(c.sec, 5);
        // The buffer's own time plus its length: 5.250 s + 3200 / 32000 s = 5.350 s.
        EXPECT_EQ(c.usec, 350000);
    }
    // Out of sound once the run-out time has passed.
    test_wait::until([&] { return clock().sec == CLOCK_AUDIO_RAN_OUT; });
    EXPECT_EQ(clock().sec, CLOCK_AUDIO_RAN_OUT);
    EXPECT_EQ(coproc_audio_bytes_played(), 3200u);
    ASSERT_EQ(ioc(DEC_AUDIO_RELEASE, nullptr), 0);
    EXPECT_EQ(clock().sec, CLOCK_UNAVAILABLE);
}

TEST_F(Coproc, LiveBroadcastWaitsInsteadOfRunningOut) {
    // Set before configure, so the source has to outlast the unload and load done there.
    int32_t source = 2;
    ASSERT_EQ(ioc(DEC_SOURCE, &source), 0);
    configure(8000);
    coproc_set_runout_ms(10);
    dec_buffer_t d{};
    ASSERT_EQ(ioc(DEC_AUDIO_TAKE, &d), 0);
    // 320 bytes at 32000 a second is 10 ms of sound.
    d.length = 320;
    ASSERT_EQ(ioc(DEC_AUDIO_GIVE, &d), 0);
    ASSERT_EQ(ioc(DEC_AUDIO_START, &fmt), 0);
    test_wait::until([&] { return clock().sec == CLOCK_LIVE_WAITING; });
    EXPECT_EQ(clock().sec, CLOCK_LIVE_WAITING);
}

TEST_F(Coproc, RequestsNeedAProgramAndMatchTheFullNumber) {
    hdd_ioctl(mgr, MGR_UNLOAD, nullptr);
    audio_format_t f{};
    f.sample_rate = 8000;
    EXPECT_LT(ioc(DEC_AUDIO_CONFIG, &f), 0);  // no program loaded
    EXPECT_LT(hdd_ioctl(mgr, MGR_LOAD, const_cast<char*>("foo_dec")), 0);
    ASSERT_EQ(hdd_ioctl(mgr, MGR_LOAD, const_cast<char*>("h264_pcm_dec")), 0);
    EXPECT_LT(hdd_ioctl(mgr, MGR_LOAD, const_cast<char*>("mpeg4_pcm_dec")), 0);  // unload first
    // This is 0x16834: a comparison of the low 16 bits alone would take it for 0x6834.
    EXPECT_LT(ioc(0x6834 | 0x10000, nullptr), 0);  // a near number is not the stop request
    EXPECT_EQ(ioc(DEC_AUDIO_STOP, nullptr), 0);
    clock_rec_t v{};
    ASSERT_EQ(ioc(DEC_VIDEO_CLOCK, &v), 0);
    EXPECT_EQ(v.sec, CLOCK_NONE_YET);
}

}  // namespace
