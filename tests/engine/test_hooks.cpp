// The engine's calls up through its hooks: a movie's audio tracks and the
// chosen one, its subtitle entries, the pan-and-scan percentage and the video
// rectangle reach the screens' hooks, and empty hooks leave the engine's own
// defaults. The hooks are installed for the whole program before any engine
// thread starts, as the player's start-up does; the broadcast reader given
// here also plays the DMB recordings of test_play_dmb.cpp.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "broadcast/ts/ts_reader.hpp"
#include "engine/engine.hpp"
#include "engine/engine_hooks.hpp"
#include "engine/engine_subtitle.hpp"
#include "tests/engine/harness.hpp"
#include "tools/testwriter/avi_writer.hpp"

using namespace eng_test;

namespace {

struct seen_t {
    std::mutex lock;
    std::vector<int> track_counts;
    std::vector<std::pair<int, int>> subtitle_sets;  // count, entry
    std::vector<int> pan_scans;
    std::vector<video_rect_t> rects;
    int subtitle_asks = 0;
};

seen_t& seen() {
    static seen_t s;
    return s;
}

// What the popup menu answers: the audio track and subtitle entry chosen.
std::atomic<int> g_track_choice{1};
std::atomic<int> g_subtitle_choice{0};

int record_tracks(int count) {
    std::lock_guard<std::mutex> g(seen().lock);
    seen().track_counts.push_back(count);
    return 1;
}
int chosen_track() { return g_track_choice.load(); }
int record_subtitle(int count, int entry) {
    std::lock_guard<std::mutex> g(seen().lock);
    seen().subtitle_sets.emplace_back(count, entry);
    return 1;
}
int chosen_subtitle() {
    std::lock_guard<std::mutex> g(seen().lock);
    ++seen().subtitle_asks;
    return g_subtitle_choice.load();
}
void record_pan_scan(int percent) {
    std::lock_guard<std::mutex> g(seen().lock);
    seen().pan_scans.push_back(percent);
}
void record_rect(int x, int y, int w, int h) {
    std::lock_guard<std::mutex> g(seen().lock);
    seen().rects.push_back({x, y, w, h});
}

engine_hooks_t recording_hooks() {
    engine_hooks_t h;
    h.popup_set_audio_tracks = record_tracks;
    h.popup_get_audio_track = chosen_track;
    h.popup_set_subtitle = record_subtitle;
    h.popup_get_subtitle = chosen_subtitle;
    h.popup_set_pan_scan = record_pan_scan;
    h.movie_video_rect = record_rect;
    h.broadcast_reader = &dmb_reader;
    return h;
}

const bool g_installed = [] {
    engine_hooks_set(recording_hooks());
    return true;
}();

void forget_seen() {
    std::lock_guard<std::mutex> g(seen().lock);
    seen().track_counts.clear();
    seen().subtitle_sets.clear();
    seen().pan_scans.clear();
    seen().rects.clear();
    seen().subtitle_asks = 0;
}

// Swaps the program's hooks for a test that runs no engine thread.
struct hooks_swap_t {
    engine_hooks_t saved = engine_hooks();
    explicit hooks_swap_t(const engine_hooks_t& h) { engine_hooks_set(h); }
    ~hooks_swap_t() { engine_hooks_set(saved); }
};

}  // namespace

// The track the engine plays after an open: the popup's choice (numbered from
// 1) when the file has audio tracks; the first one when no popup answers.
TEST(EngineHooks, AudioTrackComesFromThePopupChoice) {
    ASSERT_TRUE(g_installed);
    struct track_case {
        bool hooked;
        int choice;
        int16_t count;
        int16_t want_track;
        bool told;
    };
    const track_case cases[] = {
        {true, 1, 2, 0, true},  {true, 2, 2, 1, true},  {true, 2, 0, 7, true},
        {false, 2, 2, 0, false}, {false, 2, 0, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hooked " << c.hooked << " choice " << c.choice << " count " << c.count);
        engine_hooks_t h = c.hooked ? recording_hooks() : engine_hooks_t{};
        hooks_swap_t swap(h);
        forget_seen();
        g_track_choice = c.choice;
        media_object_t m{};
        m.audio_track_count = c.count;
        m.audio_track = 7;  // left alone without tracks
        eng_popup_tracks(&m);
        eng_popup_pan_scan(50);
        EXPECT_EQ(m.audio_track, c.want_track);
        std::lock_guard<std::mutex> g(seen().lock);
        EXPECT_EQ(seen().track_counts, c.told ? std::vector<int>{c.count} : std::vector<int>{});
        EXPECT_EQ(seen().pan_scans, c.told ? std::vector<int>{50} : std::vector<int>{});
    }
    g_track_choice = 1;
}

class HookedMovie : public EngineRun, public ::testing::WithParamInterface<int> {};

// A movie with two audio tracks and an embedded subtitle stream, opened for
// the movie screen: the popup is told the tracks and the subtitle entries and
// asked for its choices, the chosen track is the one the engine keeps, a file
// plays unzoomed, and every display mode's video rectangle reaches the movie
// screen as the engine reports it.
TEST_P(HookedMovie, OpenTellsTheScreens) {
    const int choice = GetParam();
    forget_seen();
    g_track_choice = choice;
    g_subtitle_choice = 1;
    std::vector<uint8_t> bm(64 * 10, 1);
    const uint8_t colours[9] = {255, 255, 255, 0, 0, 0, 0, 0, 255};
    testwriter::avi_spec_t spec;
    spec.audio = false;
    spec.subtitles.push_back(testwriter::xsub_packet(bm, 64, 10, 500, 1200, colours));
    auto subs = testwriter::build_avi(spec);
    FILE* f = fopen((dir + "/hdd/subs.avi").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(subs.data(), 1, subs.size(), f);
    fclose(f);
    ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -f lavfi -i "
                 "sine=frequency=440:sample_rate=44100 -f lavfi -i sine=frequency=1000:sample_rate=44100 -t 3 "
                 "-map 0:v -map 1:a -map 2:a -c:v mpeg4 -vtag XVID -c:a libmp3lame -b:a 128k '" + dir +
                 "/hdd/video.avi' && ffmpeg -v error -y -i '" + dir + "/hdd/video.avi' -i '" + dir +
                 "/hdd/subs.avi' -map 0:v -map 0:a:0 -map 0:a:1 -map 1:s -c copy '" + dir + "/hdd/movie.avi'"),
              0);
    play("/mnt/hdd/movie.avi", ENG_CMD_OPEN, 1);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 5000));
    EXPECT_EQ(engine_media.audio_track_count, 2);
    EXPECT_EQ(engine_media.audio_track, choice - 1);
    EXPECT_EQ(engine_subtitle_count(), 1);
    EXPECT_EQ(engine_subtitle_current(), 1);
    // The tracks' labels and whether each can be played: both MP3 tracks can,
    // none below the first or past the last
    for (int n : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(n);
        char label[ENGINE_LABEL_BYTES];
        EXPECT_EQ(engine_audio_track_name(n, label), n == 1 || n == 2 ? 1 : 0);
        EXPECT_STREQ(label, n < 1 ? "None" : ("Track #" + std::to_string(n)).c_str());
    }
    {
        std::lock_guard<std::mutex> g(seen().lock);
        EXPECT_EQ(seen().track_counts, std::vector<int>{2});
        EXPECT_EQ(seen().pan_scans, std::vector<int>{100});
        EXPECT_GE(seen().subtitle_asks, 1);
        ASSERT_FALSE(seen().subtitle_sets.empty());
        EXPECT_EQ(seen().subtitle_sets.back(), std::make_pair(1, 1));
    }
    ASSERT_EQ(E.output_mode, 1);
    for (int mode : {DISPLAY_MODE_FULL, DISPLAY_MODE_ASPECT}) {
        SCOPED_TRACE(mode);
        {
            std::lock_guard<std::mutex> g(seen().lock);
            seen().rects.clear();
        }
        ASSERT_EQ(engine_apply_display_mode(mode), 1);
        video_rect_t want;
        engine_video_rect(&want.x, &want.y, &want.w, &want.h);
        std::lock_guard<std::mutex> g(seen().lock);
        ASSERT_EQ(seen().rects.size(), 1u);
        EXPECT_EQ(seen().rects[0].x, want.x);
        EXPECT_EQ(seen().rects[0].y, want.y);
        EXPECT_EQ(seen().rects[0].w, want.w);
        EXPECT_EQ(seen().rects[0].h, want.h);
    }
    g_track_choice = 1;
    g_subtitle_choice = 0;
}

INSTANTIATE_TEST_SUITE_P(Tracks, HookedMovie, ::testing::Values(1, 2));

namespace {

std::atomic<int> g_pump_blocks{0};

// A tuner that never runs dry: every block is taken at once.
int endless_block() {
    ++g_pump_blocks;
    return 0;
}

}  // namespace

// The pump, asked to pause while the tuner keeps delivering, stops between
// two blocks: by the time the pause returns it has gone to sleep, so nothing
// more is written into the ring; a resume wakes it again.
TEST(TunerPump, APauseStopsItBetweenBlocksOfAnEndlessStream) {
    engine_hooks_t h = engine_hooks();
    h.tuner_pump_block = endless_block;
    hooks_swap_t swap(h);
    struct pump_t {
        int32_t state = eng_ctl.state;
        std::thread thread;
        pump_t() {
            eng_ctl.state = ENG_CMD_STOP;
            thread = std::thread([] { tuner_pump_main(nullptr); });
        }
        ~pump_t() {
            tuner_pump_pause();
            eng_ctl.state = ENG_CMD_EXIT;  // the pump ends at its next wake-up
            tuner_pump_resume();
            thread.join();
            eng_ctl.state = state;
        }
    } pump;
    // A resume before the new thread reached its first sleep is undone by its
    // start: the wake-up is asked for until the blocks flow.
    ASSERT_TRUE(test_wait::until(
        [] {
            tuner_pump_resume();
            return g_pump_blocks.load() > 10;
        },
        30000));
    tuner_pump_pause();
    EXPECT_FALSE(tuner_pump_running());
    const int after_pause = g_pump_blocks.load();
    tuner_pump_resume();
    ASSERT_TRUE(test_wait::until([&] { return g_pump_blocks.load() > after_pause + 10; }, 30000));
    tuner_pump_pause();
    EXPECT_FALSE(tuner_pump_running());
}
