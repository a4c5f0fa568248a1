// AVI bitmap subtitles through the engine: the reader's subtitle chunks go
// into the subtitle ring and are shown and cleared at their times while the
// movie plays.
#include <atomic>
#include <mutex>

#include "media/subtitle/xsub.hpp"
#include "tests/engine/harness.hpp"
#include "tools/testwriter/avi_writer.hpp"

using namespace eng_test;

namespace {

struct draw_t {
    int show;
    int width, height;
    int position_ms;
};
std::mutex g_draw_lock;
std::vector<draw_t> g_draws;

// The renderer the movie screen installs, as this test sees it.
int record_draw(const uint8_t*, int width, int height, const uint32_t*, int show) {
    std::lock_guard<std::mutex> lock(g_draw_lock);
    g_draws.push_back({show, width, height, engine_shared.position_ms.load()});
    return 1;
}

// Clears the drawings seen and installs the recording renderer for a test.
struct recording_renderer_t {
    recording_renderer_t() {
        std::lock_guard<std::mutex> lock(g_draw_lock);
        g_draws.clear();
        xsub_set_renderer(record_draw);
    }
    ~recording_renderer_t() { xsub_set_renderer(nullptr); }
};

// movie.avi on the disk: ffmpeg's test picture and a sine for `seconds`, with
// one 64 x 10 bitmap subtitle shown from start_ms to end_ms.
int make_subtitled_film(const std::string& dir, int start_ms, int end_ms, int seconds, const std::string& video) {
    std::vector<uint8_t> bm(64 * 10, 1);
    const uint8_t colours[9] = {255, 255, 255, 0, 0, 0, 0, 0, 255};
    testwriter::avi_spec_t spec;
    spec.audio = false;
    spec.subtitles.push_back(testwriter::xsub_packet(bm, 64, 10, start_ms, end_ms, colours));
    auto subs = testwriter::build_avi(spec);
    FILE* f = fopen((dir + "/hdd/subs.avi").c_str(), "wb");
    if (!f) return -1;
    fwrite(subs.data(), 1, subs.size(), f);
    fclose(f);
    return sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i "
              "sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) + " -c:v mpeg4 -vtag XVID " + video +
              " -c:a libmp3lame -b:a 128k '" + dir + "/hdd/video.avi' && ffmpeg -v error -y -i '" + dir +
              "/hdd/video.avi' -i '" + dir + "/hdd/subs.avi' -map 0:v -map 0:a -map 1:s -c copy '" + dir +
              "/hdd/movie.avi'");
}

}  // namespace

TEST_F(EngineRun, BitmapSubtitlesShowAndClearAtTheirTimes) {
    recording_renderer_t renderer;
    // The film has sound: its play time then follows the sound the engine
    // has handed on (the capture takes it at once), one chunk a turn, so a
    // busy machine that holds the engine thread back cannot carry the time
    // past the subtitle's 0.7 s between two turns, as a picture clock that
    // follows the wall clock could.
    ASSERT_EQ(make_subtitled_film(dir, 500, 1200, 3, ""), 0);
    play("/mnt/hdd/movie.avi", ENG_CMD_OPEN, 1);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 5000));
    bool ended = wait_note(ENG_NOTE_ENDED, 10000);
    ASSERT_TRUE(ended) << engine_shared.position_ms.load() << " ms, " << notes.size() << " notes, last "
                       << notes.back().code << "/" << notes.back().arg;
    std::lock_guard<std::mutex> lock(g_draw_lock);
    ASSERT_GE(g_draws.size(), 2u);
    EXPECT_EQ(g_draws[0].show, 1);
    EXPECT_EQ(g_draws[0].width, 64);
    EXPECT_EQ(g_draws[0].height, 10);
    EXPECT_GE(g_draws[0].position_ms, 500);
    EXPECT_LT(g_draws[0].position_ms, 1200);
    EXPECT_EQ(g_draws[1].show, 0);
    EXPECT_GE(g_draws[1].position_ms, 1200);
}

// A ten-second jump leaves the subtitle shown before it: the subtitle is taken
// off at the jump, not at its end time long after the new place.
TEST_F(EngineRun, JumpTakesTheShownBitmapSubtitleOff) {
    recording_renderer_t renderer;
    ASSERT_EQ(make_subtitled_film(dir, 500, 19000, 21, "-g 10"), 0);
    audio_out_set_capture_paced(true);
    play("/mnt/hdd/movie.avi", ENG_CMD_OPEN, 1);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 5000));
    ASSERT_TRUE(wait_for([] {
        std::lock_guard<std::mutex> lock(g_draw_lock);
        return !g_draws.empty();
    }));
    post(ENG_CMD_JUMP_FWD, 0, 1);
    ASSERT_TRUE(wait_for([] { return engine_shared.position_s >= 12; }));
    {
        std::lock_guard<std::mutex> lock(g_draw_lock);
        ASSERT_GE(g_draws.size(), 2u) << "still shown at " << engine_shared.position_ms.load() << " ms";
        EXPECT_EQ(g_draws[0].show, 1);
        EXPECT_EQ(g_draws[1].show, 0);
        EXPECT_LT(g_draws[1].position_ms, 19000);
    }
    post(ENG_CMD_STOP, 0, 1);
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
}
