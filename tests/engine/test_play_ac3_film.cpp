// Films whose sound is AC-3 (made by ffmpeg: AVI and MPEG program stream)
// play their sound through the AC-3 plug-in: the captured output is the
// film's 440 Hz tone at its level, in both channels, to the end.
#include <cmath>

#include "tests/engine/harness.hpp"

using namespace eng_test;

namespace {

// The level of frequency hz in a stretch of one channel (Goertzel), as an
// amplitude.
double tone_level(const std::vector<int16_t>& st, int ch, size_t from, size_t n, double hz, double rate) {
    const double w = 2 * M_PI * hz / rate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = st[2 * (from + i) + static_cast<size_t>(ch)] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / static_cast<double>(n);
}

TEST_F(EngineRun, FilmsWithAc3SoundPlayIt) {
    struct film_t {
        const char* name;
        const char* make;  // ffmpeg's output options
    };
    const film_t films[] = {
        {"ac3.avi", "-c:v mpeg4 -vtag DIVX -g 15 -c:a ac3 -b:a 192k -ac 2"},
        {"ac3_51.avi", "-c:v mpeg4 -vtag DIVX -g 15 -c:a ac3 -b:a 448k -ac 6"},
        {"ac3.mpg", "-c:v mpeg2video -b:v 2000k -g 12 -c:a ac3 -b:a 192k -ac 2 -f vob"},
    };
    for (const film_t& f : films) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(make_film(f.name, f.make), 0);
        audio_out_close();
        audio_out_set_target(capture);
        notes.clear();
        play(std::string("/mnt/hdd/") + f.name);
        int arg = 1;
        ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 8000, &arg));
        EXPECT_EQ(arg, 0);
        ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 30000, &arg));
        std::vector<int16_t> st = captured();
        // Four seconds at 48 kHz; the first half second is muted while the
        // film starts. The tone (amplitude 4096; a mono source reaches both
        // channels of a 5.1 stream's downmix at another level) fills every
        // later quarter second.
        ASSERT_GE(st.size() / 2, 48000u * 37 / 10);
        for (size_t t = 48000; t + 12000 <= 48000u * 37 / 10; t += 12000) {
            for (int ch = 0; ch < 2; ++ch) {
                const double a = tone_level(st, ch, t, 12000, 440, 48000);
                EXPECT_GT(a, 1000.0) << "at sample " << t << " channel " << ch;
                EXPECT_LT(a, 8192.0) << "at sample " << t << " channel " << ch;
            }
        }
    }
}

}  // namespace
