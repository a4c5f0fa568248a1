// The test streams of an independent encoder: every frame header, window,
// stereo and TNS field is read as the streams' own description says.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <utility>

#include "tests/support/shell.hpp"

#include "tests/codec_bsac/bsac_test_util.hpp"

using namespace bsactest;

namespace {

// One row per test stream. The switch and stereo columns are frame counts that add up to the
// stream's frames: only_long + 3 * each_switch == frames (277 + 3 * 10 = 307), and in stereo rows
// ms_bands + ms_all + ms_none == frames (288 + 0 + 19 = 307). A new row has to keep both sums;
// mono rows leave the ms counts at 0, and they are not checked.
struct expect_t {
    const char* name;
    int rate, channels, frames, top_layer;
    int only_long, each_switch;  // long windows; start, short and stop frames each
    int shape;                   // 0 sine, 1 KBD, 2 both alternating
    int ms_bands, ms_all, ms_none;
    int tns_frames;
};

const expect_t kExpect[] = {
    {"bsac_48k_stereo_64k_long", 48000, 2, 307, 16, 307, 0, 0, 288, 0, 19, 0},
    {"bsac_48k_stereo_96k", 48000, 2, 307, 32, 277, 10, 0, 304, 3, 0, 0},
    {"bsac_48k_stereo_64k_kbd", 48000, 2, 307, 16, 277, 10, 1, 304, 3, 0, 0},
    {"bsac_48k_stereo_64k_tns", 48000, 2, 307, 16, 277, 10, 0, 304, 3, 0, 81},
    {"bsac_48k_stereo_32k", 48000, 2, 307, 0, 277, 10, 0, 304, 3, 0, 0},
    {"bsac_48k_mono_64k", 48000, 1, 307, 48, 280, 9, 0, 0, 0, 0, 0},
    {"bsac_44k_stereo_96k_toggle", 44100, 2, 282, 32, 246, 12, 2, 276, 6, 0, 0},
    {"bsac_44k_stereo_40k_kbd", 44100, 2, 282, 4, 246, 12, 1, 276, 6, 0, 0},
    {"bsac_44k_mono_48k", 44100, 1, 282, 32, 249, 11, 0, 0, 0, 0, 0},
    {"bsac_44k_mono_48k_tns", 44100, 1, 282, 32, 249, 11, 0, 0, 0, 0, 34},
    {"bsac_44k_mono_32k_toggle", 44100, 1, 282, 16, 249, 11, 2, 0, 0, 0, 0},
};

// Scans each filter of each window and stops at the first whose order is strictly above the limit,
// so order 12 against limit 12 does not count.
bool tns_order_above(const bsac::tns_record_t* t, int limit) {
    for (int w = 0; w < t->windows; ++w)
        for (int f = 0; f < t->win[w].n_filt; ++f)
            if (t->win[w].filt[f].order > limit) return true;
    return false;
}

}  // namespace

TEST(BsacStreams, HeadersMatchTheStreamDescriptions) {
    for (const expect_t& e : kExpect) {
        SCOPED_TRACE(e.name);
        stream_t s = load(e.name);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(bsac_index_rate(s.asc.rate_index), e.rate);
        EXPECT_EQ(s.asc.channels, e.channels);
        ASSERT_EQ(static_cast<int>(s.units.size()), e.frames);
        decoder_t dec;
        dec.open(s.asc.channels, s.asc.rate_index);
        int seq[4] = {}, shapes[2] = {}, ms[4] = {}, tns = 0, top = 0, refused = 0, above12 = 0;
        for (const auto& u : s.units) {
            std::vector<uint16_t> w = words_of(u);
            int got = bsac_decode_frame(&dec.d, w.data(), static_cast<uint16_t>(w.size()), 1);
            // The decode call leaves its parsed header in this global, so the fields have to be
            // tallied before the next unit is decoded.
            const bsac::frame_t& f = bsac::g_frame;
            EXPECT_EQ(f.frame_bits, static_cast<int>(8 * u.size()));
            // The masks keep an unexpected field value inside the tally arrays.
            ++seq[f.window_sequence & 3];
            ++shapes[f.window_shape & 1];
            if (e.channels == 2) ++ms[f.ms_mask & 3];
            // Both flags are per frame, not per channel: a stereo frame with TNS in both channels
            // adds one to tns.
            bool with_tns = false, long_order = false;
            for (int ch = 0; ch < f.nch; ++ch) {
                with_tns = with_tns || f.tns_present[ch];
                auto* rec = reinterpret_cast<const bsac::tns_record_t*>(dec.d.tns_storage[ch]);
                // The record is read only when the channel's present flag is set.
                long_order = long_order || (f.tns_present[ch] && tns_order_above(rec, 12));
            }
            tns += with_tns;
            above12 += long_order;
            top = std::max(top, f.top_layer);
            // Here a nonzero result means success, the reverse of decode_unit, where 0 does.
            refused += !got;
        }
        EXPECT_EQ(seq[0], e.only_long);
        EXPECT_EQ(seq[1], e.each_switch);
        EXPECT_EQ(seq[2], e.each_switch);
        EXPECT_EQ(seq[3], e.each_switch);
        if (e.shape == 2) {
            EXPECT_TRUE(shapes[0] > 0 && shapes[1] > 0);
        } else {
            // The shape that must not occur is the other one: a sine row (0) needs shapes[1] to be
            // 0, a KBD row (1) needs shapes[0] to be 0.
            EXPECT_EQ(shapes[e.shape ? 0 : 1], 0);
        }
        if (e.channels == 2) {
            // Mask value 3 needs no check of its own: the three expected counts already add up to
            // all frames, so one such frame would leave another count short.
            EXPECT_EQ(ms[1], e.ms_bands);
            EXPECT_EQ(ms[2], e.ms_all);
            EXPECT_EQ(ms[0], e.ms_none);
        }
        EXPECT_EQ(tns, e.tns_frames);
        EXPECT_EQ(top, e.top_layer);
        // Every unit decodes, TNS filters above order 12 included.
        EXPECT_EQ(refused, 0);
        // Without an order above 12 in these streams, the zero refusals above would prove nothing
        // about long filters.
        if (e.tns_frames) {
            EXPECT_GT(above12, 0);
        }
    }
}

TEST(BsacStreams, TheToolWritesOneFrameOfSamplesPerUnit) {
    // The second column is appended as the tool's last argument; an empty string adds none. The
    // expected file size is the same formula either way.
    const char* rows[][2] = {{"bsac_48k_stereo_64k_long", ""}, {"bsac_44k_mono_48k", "8"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r[0]);
        std::string out = std::string(TEST_BINARY_DIR) + "/bsac_tool_" + r[0] + ".wav";
        std::string cmd = std::string(BSAC_DECODE_PATH) + " '" + fixture(std::string(r[0]) + ".frames") + "' '" +
                          fixture(std::string(r[0]) + ".asc") + "' '" + out + "' " + r[1];
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        stream_t s = load(r[0]);
        std::vector<uint8_t> wav = bsactool::read_file(out);
        // Guards the header reads and the unsigned subtraction below, which would wrap for a
        // shorter file.
        ASSERT_GE(wav.size(), 44u);
        // 16-bit samples after a 44-byte header: 307 stereo units give 307 * 1024 * 2 * 2 =
        // 1257472 bytes.
        EXPECT_EQ(wav.size() - 44, s.units.size() * 1024 * 2 * s.asc.channels);
        EXPECT_EQ(wav[22], s.asc.channels);
        EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16), bsac_index_rate(s.asc.rate_index));
    }
    // Usage errors and a configuration that is not BSAC.
    EXPECT_NE(std::system((std::string(BSAC_DECODE_PATH) + " 2>/dev/null").c_str()), 0);
    // The frames file also takes the configuration's place, so both inputs exist and the failure
    // is not a missing file.
    std::string bad = std::string(BSAC_DECODE_PATH) + " '" + fixture("bsac_44k_mono_48k.frames") + "' '" +
                      fixture("bsac_44k_mono_48k.frames") + "' /dev/null 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
    // Either input missing: the tool names the file and the reason, not the format.
    const std::string frames = fixture("bsac_44k_mono_48k.frames"), asc = fixture("bsac_44k_mono_48k.asc");
    const std::string gone = std::string(TEST_BINARY_DIR) + "/bsac_tool_gone";
    for (const auto& [in_frames, in_asc] : {std::pair{gone, asc}, std::pair{frames, gone}}) {
        // Stays a failing value if capture does not set it, since -1 does not count as a normal
        // exit.
        int status = -1;
        const std::string said = test_shell::capture(std::string(BSAC_DECODE_PATH) + " '" + in_frames + "' '" + in_asc +
                                                     "' /dev/null 2>&1", &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(said.find("cannot open " + gone + ": No such file or directory"), std::string::npos) << said;
    }
}
