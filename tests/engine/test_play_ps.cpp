// MPEG program streams made by ffmpeg played through the engine at the pace
// of their sound. The open leaves the film's first seconds of sound queued,
// yet the reader does not hand that sound first: it hands on sound only while
// the sound already handed on is behind the last picture, so the pictures
// reach the decoder before their times and are all shown, none dropped as
// late.
#include "platform/coproc.hpp"
#include "tests/engine/harness.hpp"

using namespace eng_test;

namespace {

class PlayPs : public EngineRun {
protected:
    void SetUp() override {
        EngineRun::SetUp();
        audio_out_set_capture_paced(true);
    }
};

}  // namespace

TEST_F(PlayPs, AShortFilmShowsEveryPictureInItsTime) {
    struct film_t {
        const char* name;
        const char* make;  // ffmpeg's output options
    };
    const film_t films[] = {
        {"short1.mpg", "-c:v mpeg1video -b:v 1200k -g 12 -c:a mp2 -b:a 192k -f mpeg"},
        {"short2.mpg", "-c:v mpeg2video -b:v 2000k -g 12 -c:a mp2 -b:a 192k -f vob"},
    };
    for (const film_t& f : films) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(make_film(f.name, f.make), 0);
        const uint64_t shown0 = coproc_video_frames_shown(), dropped0 = coproc_video_frames_dropped();
        notes.clear();
        play(std::string("/mnt/hdd/") + f.name);
        int arg = 1;
        ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 8000, &arg));
        EXPECT_EQ(arg, 0);
        ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 30000, &arg));
        const uint64_t shown = coproc_video_frames_shown() - shown0;
        const uint64_t dropped = coproc_video_frames_dropped() - dropped0;
        // 100 pictures in four seconds.
        EXPECT_GE(shown, 98u) << dropped << " dropped";
        EXPECT_LE(dropped, 2u) << shown << " shown";
    }
}
