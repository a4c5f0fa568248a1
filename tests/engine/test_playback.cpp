// Files played end to end through the engine thread and the simulated
// coprocessor, compared with sox's and flac's own conversions.
#include <fcntl.h>

#include <cmath>

#include "media/info/minfo_formats.hpp"
#include "codecs/mpa/mpa_decoder.hpp"
#include "platform/plat_dev.hpp"
#include "platform/sysdev_abi.hpp"
#include "platform/sysdev_sim.hpp"
#include "tests/engine/harness.hpp"
#include "tests/support/audio_level.hpp"

using namespace eng_test;

namespace {

struct play_case_t {
    const char* file;
    int max_diff;  // LSB; 24-bit sources are rounded to 16 bits
};

class PlayFile : public EngineRun, public ::testing::WithParamInterface<play_case_t> {};

TEST_P(PlayFile, OutputEqualsReferenceConversion) {
    const play_case_t& c = GetParam();
    std::string path = put(c.file);
    play(path);
    int arg = 1;
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 10000, &arg)) << "no 5021";
    EXPECT_EQ(arg, 0);
    EXPECT_EQ(engine_shared.open_progress.load(), 100);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 20000, &arg))
        << "no 5022; state " << engine_state_word() << " position " << engine_shared.position_ms.load()
        << " ms, queued " << coproc_audio_queued() << ", played " << coproc_audio_bytes_played() << ", status "
        << (notes.empty() ? 0 : notes.back().code) << "/" << (notes.empty() ? 0 : notes.back().arg);
    EXPECT_EQ(arg, 0);
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
    std::vector<int16_t> got = captured();
    std::vector<int16_t> ref = reference(c.file);
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(got.size(), ref.size());
    int worst = 0;
    size_t first_bad = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        int d = std::abs(got[i] - ref[i]);
        if (d > worst) worst = d;
        if (d > c.max_diff && first_bad == got.size()) first_bad = i;
    }
    EXPECT_LE(worst, c.max_diff) << "first difference at sample " << first_bad;
}

INSTANTIATE_TEST_SUITE_P(Files, PlayFile,
                         ::testing::Values(play_case_t{"wav16_stereo_44k.wav", 0}, play_case_t{"wav16_mono_22k.wav", 0},
                                           play_case_t{"wav16_stereo_48k.wav", 0}, play_case_t{"wav8_mono_8k.wav", 0},
                                           play_case_t{"wav8_stereo_11k.wav", 0},
                                           play_case_t{"flac16_stereo_44k.flac", 0},
                                           play_case_t{"flac16_mono_22k.flac", 0}, play_case_t{"flac8_mono_16k.flac", 0},
                                           play_case_t{"flac24_stereo_48k.flac", 1}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace

namespace {

double rms(const std::vector<int16_t>& s, size_t from) {
    double acc = 0;
    for (size_t i = from; i < s.size(); ++i) acc += static_cast<double>(s[i]) * s[i];
    return std::sqrt(acc / static_cast<double>(s.size() - from));
}

TEST_F(EngineRun, SoftClipEffectShapesTheOutput) {
    std::vector<int16_t> frames;
    for (int i = 0; i < 4000; ++i) {
        frames.push_back(16384);
        frames.push_back(1000);
    }
    std::string path = put_pcm("dc.wav", 8000, frames);
    engine_set_effect_params(1, 0, 0, 0);
    play(path);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED));
    std::vector<int16_t> got = captured();
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < got.size(); i += 2) {
        ASSERT_EQ(got[i], 19456) << i;
        ASSERT_EQ(got[i + 1], 1249) << i;
    }
}

struct eq_case_t {
    int bands[5];
    int effects[4];          // the four effect levels
    double low_db, high_db;  // bounds of the 1 kHz tone's level against the source
};

class Equaliser : public EngineRun, public ::testing::WithParamInterface<eq_case_t> {};

// The output is heard at volume step 32, 12 dB below full level. A band above
// 2 (a strong equaliser) and the width effect each make the effect chain shift
// one bit of level out of the samples; the gain word of each buffer gives it
// back at the output, so only the equaliser's own boost is heard.
TEST_P(Equaliser, ChangesTheLevelOfTheTone) {
    const eq_case_t& c = GetParam();
    int sys = plat_open("/dev/mrr7", O_RDWR);
    ASSERT_GE(sys, 0);
    for (int req : {SYSREQ_VOLUME_L, SYSREQ_VOLUME_R, SYSREQ_VOLUME2_L, SYSREQ_VOLUME2_R})
        ASSERT_EQ(plat_ioctl(sys, static_cast<unsigned long>(req), 32), 0);
    engine_set_volume(32, 32);  // the engine's own pair (its device link is not open here)
    engine_set_equalizer(c.bands[0], c.bands[1], c.bands[2], c.bands[3], c.bands[4]);
    engine_set_effect_params(c.effects[0], c.effects[1], c.effects[2], c.effects[3]);
    play(put("sine1k_2s.wav"));
    bool ended = wait_note(ENG_NOTE_ENDED, 10000);
    plat_sysdev_reset();
    plat_close(sys);
    engine_set_volume(0, 0);
    ASSERT_TRUE(ended);
    std::vector<int16_t> got = captured();
    std::vector<int16_t> ref = reference("sine1k_2s.wav");
    ASSERT_EQ(got.size(), ref.size());
    double db = 20 * std::log10(rms(got, 8820) / rms(ref, 8820));
    EXPECT_GT(db, c.low_db);
    EXPECT_LT(db, c.high_db);
}

INSTANTIATE_TEST_SUITE_P(Bands, Equaliser,
                         ::testing::Values(eq_case_t{{0, 0, 0, 0, 0}, {0, 0, 0, 0}, -12.05, -11.95},
                                           eq_case_t{{0, 0, 2, 0, 0}, {0, 0, 0, 0}, -8.3, -7.7},    // +4 dB at 1 kHz
                                           eq_case_t{{0, 0, 5, 0, 0}, {0, 0, 0, 0}, -2.3, -1.7},    // +10 dB, strong
                                           eq_case_t{{5, 0, 0, 0, 0}, {0, 0, 0, 0}, -12.1, -11.0},  // strong, at 100 Hz
                                           eq_case_t{{0, 0, -4, 0, 0}, {0, 0, 0, 0}, -20.3, -19.7},
                                           // the width of identical channels is 0: only the shift
                                           eq_case_t{{0, 0, 0, 0, 0}, {0, 0, 0, 3}, -12.1, -11.9},
                                           eq_case_t{{0, 0, 5, 0, 0}, {0, 0, 0, 3}, -2.3, -1.7}));  // two bits

TEST_F(EngineRun, SpectrumFollowsThePlayedTone) {
    audio_out_set_capture_paced(true);
    play(put("sine1k_2s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED));
    // The bands follow the sound once some of it has played.
    int16_t bands[10];
    int top = 0;
    wait_for([&] {
        if (engine_read_spectrum(bands) != 1) return false;
        top = 0;
        for (int i = 1; i < 10; ++i)
            if (bands[i] > bands[top]) top = i;
        return top == 5 && bands[5] > -52;
    });
    EXPECT_EQ(top, 5);  // the 1 kHz band
    EXPECT_GT(bands[5], -52);
    post(ENG_CMD_STOP);
}

struct refuse_case_t {
    const char* file;
    int status;
};

class Refused : public EngineRun, public ::testing::WithParamInterface<refuse_case_t> {};

TEST_P(Refused, EndsWithAClearError) {
    play(put(GetParam().file));
    int arg = 0;
    ASSERT_TRUE(wait_note(ENG_NOTE_ERROR, 5000, &arg));
    EXPECT_EQ(arg, GetParam().status);
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
    drain();
    for (auto& n : notes) EXPECT_NE(n.code, ENG_NOTE_ENDED);
}

// Ogg Vorbis and FLAC are codecs the player has: a file of theirs that gives
// no sound says why instead of "Unsupported codec." (-40). A cover picture
// in the comment header makes a page the decoder's memory cannot hold beside
// the setup: "Can't play this file." (-10); a damaged setup header: "File
// format is wrong." (-30).
struct made_case_t {
    const char* name;
    std::string make;  // shell command run in the disk folder, writing `name`
    int status;
};

class RefusedWithItsCause : public EngineRun, public ::testing::WithParamInterface<made_case_t> {};

TEST_P(RefusedWithItsCause, EndsWithTheCause) {
    const std::string hdd = dir + "/hdd";
    ASSERT_EQ(sh("cd '" + hdd + "' && (" + GetParam().make + ") >/dev/null 2>&1"), 0) << GetParam().make;
    play(std::string("/mnt/hdd/") + GetParam().name);
    int arg = 0;
    ASSERT_TRUE(wait_note(ENG_NOTE_ERROR, 20000, &arg));
    EXPECT_EQ(arg, GetParam().status);
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
}

// Ogg pages: the CRC of the page holding the setup header made right again
// after its bytes are changed, so that the damage reaches the header parser.
constexpr const char* kDamageSetup =
    "python3 -c \"import sys,zlib\n"
    "d=bytearray(open('plain.ogg','rb').read())\n"
    "i=d.find(b'\\x05vorbis')\n"
    "for k in range(i+7,i+40): d[k]^=0x5a\n"
    "p=d.rfind(b'OggS',0,i); n=d[p+26]; L=27+n+sum(d[p+27:p+27+n]); d[p+22:p+26]=bytes(4)\n"
    "t=[0]*256\n"
    "for j in range(256):\n"
    " r=j<<24\n"
    " for _ in range(8): r=((r<<1)^0x04c11db7 if r&0x80000000 else r<<1)&0xffffffff\n"
    " t[j]=r\n"
    "c=0\n"
    "for b in d[p:p+L]: c=((c<<8)&0xffffffff)^t[(c>>24)^b]\n"
    "d[p+22:p+26]=c.to_bytes(4,'little'); open('bad_setup.ogg','wb').write(d)\"";

INSTANTIATE_TEST_SUITE_P(
    Made, RefusedWithItsCause,
    ::testing::Values(
        made_case_t{"cover.ogg",
                    "sox -n -r 44100 -c 2 -b 16 -e signed src.wav synth 2 sine 440 pinknoise vol 0.5 && "
                    "oggenc -Q -q 3 src.wav -o cover.ogg && "
                    "python3 -c \"import base64,os,struct;p=os.urandom(15000);m=b'image/jpeg';"
                    "b=struct.pack('>II',3,len(m))+m+struct.pack('>6I',0,0,0,0,0,len(p))+p;"
                    "open('tags.txt','w').write('METADATA_BLOCK_PICTURE='+base64.b64encode(b).decode())\" && "
                    "vorbiscomment -a -c tags.txt cover.ogg",
                    -10},
        made_case_t{"bad_setup.ogg",
                    std::string("sox -n -r 44100 -c 2 -b 16 -e signed src.wav synth 2 sine 440 pinknoise vol 0.5 && "
                                "oggenc -Q -q 3 src.wav -o plain.ogg && ")
                            .append(kDamageSetup),
                    -30}));

INSTANTIATE_TEST_SUITE_P(Files, Refused,
                         ::testing::Values(refuse_case_t{"flac16_3ch.flac", -40}, refuse_case_t{"flac32_mono.flac", -40},
                                           refuse_case_t{"wav24_stereo_8k.wav", -40}));

// A song whose sound plug-in refuses its stream at the start is refused as
// a codec the player does not have, not played silent to its end as if all
// were well.
TEST_F(EngineRun, ASongWhosePlugInRefusesItsStreamIsRefused) {
    static int opens = 0;
    static codec_plugin_t refusing{FORMAT_FLAC,
                                   [](media_object_t*, audio_format_t*) { return ++opens, -1; },
                                   0,
                                   [](audio_format_t*, const uint8_t*, int, dec_buffer_t*) { return 0; },
                                   [](media_object_t*) { return 0; },
                                   nullptr};
    codec_registry_clear();
    ASSERT_EQ(codec_register(&refusing), 1);
    play(put("flac16_stereo_44k.flac"));
    int arg = 0;
    ASSERT_TRUE(wait_note(ENG_NOTE_ERROR, 5000, &arg));
    EXPECT_EQ(arg, -40);
    EXPECT_GE(opens, 1) << "the plug-in was asked";
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
    drain();
    for (auto& n : notes) EXPECT_NE(n.code, ENG_NOTE_STARTED);
}

}  // namespace

namespace {

struct mp3_case_t {
    const char* file;
};

class PlayMp3 : public EngineRun, public ::testing::WithParamInterface<mp3_case_t> {};

// Interleaved stereo samples of every frame of a file, the last one included.
size_t direct_samples(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    for (int c; (c = fgetc(f)) != EOF;) data.push_back(static_cast<uint8_t>(c));
    fclose(f);
    static int16_t pcm[2304];
    mpa_frame_info_t info{};
    info.pcm = pcm;
    mpa_params_t params{};
    mpa_init(&info, &params);
    size_t samples = 0;
    auto take = [&](uint16_t r) {
        if (r > 1) samples += 2 * static_cast<size_t>(info.delivered / 2);
    };
    for (size_t pos = 0; pos < data.size(); pos += 32) {
        uint16_t r = mpa_decode_frame(&info, &data[pos], static_cast<uint32_t>(std::min<size_t>(32, data.size() - pos)));
        take(r);
        while (r) take(r = mpa_decode_frame(&info, nullptr, 0));
    }
    mpa_drain(&info, take);
    return samples;
}

// The engine's MPEG audio path (media reader, plug-in, decoder) against
// ffmpeg's decoder, after aligning the two for the decoders' different delays.
TEST_P(PlayMp3, MatchesAnIndependentDecoder) {
    std::string path = put(GetParam().file);
    play(path);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 5000));
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 10000));
    std::vector<int16_t> got = captured();
    std::string ref_path = dir + "/ref.wav";
    // decoded in the stream's own channels (an upmix would change the level)
    ASSERT_EQ(sh("ffmpeg -v error -y -i '" + fixture(GetParam().file) + "' -c:a pcm_s16le '" + ref_path + "'"), 0);
    int ref_channels = 2;
    std::vector<int16_t> ref = read_wav16(ref_path, nullptr, &ref_channels);
    if (ref_channels == 1) {
        std::vector<int16_t> st;
        for (int16_t v : ref) st.push_back(v), st.push_back(v);
        ref.swap(st);
    }
    ASSERT_GT(ref.size(), 20000u);
    ASSERT_GT(got.size(), 20000u);
    lag_match_t m = align_stereo(got, ref, 3000);
    const int best_lag = m.lag, worst = m.worst;
    const double rms_err = m.rms;
    RecordProperty("lag", best_lag);
    EXPECT_GE(m.below_db(), 40.0) << "lag " << best_lag << " rms " << rms_err << " worst " << worst;
    EXPECT_LE(worst, 256) << "lag " << best_lag;
    // the whole stream came out once, the last frame included, as the decoder
    // on its own gives it; lame's header frame is decoded as a frame and
    // nothing is trimmed, so the output is later and longer than ffmpeg's
    // (which drops the header frame and trims the encoder delay and padding)
    EXPECT_EQ(got.size(), direct_samples(fixture(GetParam().file)));
    EXPECT_GT(got.size(), ref.size());
    EXPECT_GT(best_lag, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayMp3, ::testing::Values(mp3_case_t{"tone_128k.mp3"}, mp3_case_t{"tone_mono_64k.mp3"}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace

namespace {

// A FLAC made here by sox and flac, with its stream information's block sizes
// (bytes 8..11) optionally overwritten; returns its device path.
std::string make_flac(const std::string& dir, const std::string& name, int block, int header_min, int header_max) {
    std::string wav = dir + "/" + name + ".wav";
    std::string host = dir + "/hdd/" + name;
    EXPECT_EQ(sh("sox -n -r 22050 -c 1 -b 16 '" + wav + "' synth 3.5 sine 300-3000 vol 0.5"), 0);
    EXPECT_EQ(sh("flac -s -f --lax --blocksize=" + std::to_string(block) + " -o '" + host + "' '" + wav + "'"), 0);
    if (header_min > 0) {
        FILE* f = fopen(host.c_str(), "r+b");
        EXPECT_NE(f, nullptr);
        uint8_t b[4] = {uint8_t(header_min >> 8), uint8_t(header_min), uint8_t(header_max >> 8), uint8_t(header_max)};
        fseek(f, 8, SEEK_SET);
        fwrite(b, 1, 4, f);
        fclose(f);
    }
    return "/mnt/hdd/" + name;
}

// Blocks of 65535 samples are larger than one audio buffer: they play whole,
// the part that does not fit going out with the next buffer.
TEST_F(EngineRun, FlacBlocksLargerThanABufferPlayWhole) {
    play(make_flac(dir, "big.flac", 65535, 0, 0));
    int arg = 1;
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 10000, &arg));
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 20000, &arg));
    EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
    std::string ref = dir + "/ref.wav";
    ASSERT_EQ(sh("sox -D '" + dir + "/big.flac.wav' -b 16 -e signed -c 2 '" + ref + "'"), 0);
    std::vector<int16_t> want = read_wav16(ref);
    std::vector<int16_t> got = captured();
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// Stream information that does not describe the frames: refused with the
// unsupported-format status instead of playing cut frames at the wrong speed.
TEST_F(EngineRun, FlacWhoseBlocksDoNotMatchItsHeaderIsRefused) {
    struct {
        int block, min, max;
    } cases[] = {{4096, 0xFFFF, 0xFFFF}, {4096, 1152, 1152}, {4096, 8, 8}, {4096, 4608, 1024}, {4096, 16, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
        play(make_flac(dir, "bad.flac", c.block, c.min, c.max));
        int arg = 0;
        ASSERT_TRUE(wait_note(ENG_NOTE_ERROR, 5000, &arg));
        EXPECT_EQ(arg, -50);
        EXPECT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
        drain();
        for (auto& n : notes) EXPECT_NE(n.code, ENG_NOTE_ENDED);
        notes.clear();
    }
}

struct ogg_case_t {
    const char* name;
    int rate;
    int channels;
};

class PlayOgg : public EngineRun, public ::testing::WithParamInterface<ogg_case_t> {};

// The engine's Ogg Vorbis path (Ogg reader, plug-in, decoder) against
// libvorbis's decoder: the same length and samples within a few LSB. A mono
// stream plays in both ears.
TEST_P(PlayOgg, MatchesLibvorbis) {
    const ogg_case_t& c = GetParam();
    const std::string src = dir + "/src.wav";
    const std::string ogg = std::string(c.name) + ".ogg";
    ASSERT_EQ(sh("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 -e signed '" +
                 src + "' synth 2.5 sine 440 sine 2500 pinknoise vol 0.5 2>/dev/null"),
              0);
    ASSERT_EQ(sh("oggenc -Q -q 3 '" + src + "' -o '" + dir + "/hdd/" + ogg + "'"), 0);
    play("/mnt/hdd/" + ogg);
    int arg = 1;
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 5000, &arg)) << "status " << (notes.empty() ? 0 : notes.back().code) << "/" << (notes.empty() ? 0 : notes.back().arg);
    EXPECT_EQ(arg, 0);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 15000, &arg));
    std::vector<int16_t> got = captured();
    const std::string ref_path = dir + "/ref.wav";
    ASSERT_EQ(sh("oggdec -Q -b 16 '" + dir + "/hdd/" + ogg + "' -o '" + ref_path + "'"), 0);
    int ref_channels = 0;
    std::vector<int16_t> ref = read_wav16(ref_path, nullptr, &ref_channels);
    ASSERT_EQ(ref_channels, c.channels);
    if (ref_channels == 1) {
        std::vector<int16_t> st;
        for (int16_t v : ref) st.push_back(v), st.push_back(v);
        ref.swap(st);
    }
    ASSERT_EQ(got.size(), ref.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - ref[i]));
    // The decoder's transform turns by 16-bit factors and floors its
    // products: a few LSB from libvorbis's floating point at the peak.
    EXPECT_LE(worst, 6);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayOgg,
                         ::testing::Values(ogg_case_t{"stereo_44k", 44100, 2}, ogg_case_t{"mono_22k", 22050, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A short song (under the 30 s the end check looks at) whose engine thread
// is held up on its way to the clock while the sound device plays out all it
// was given: the sound ran out because the feeding fell behind, and that is
// not the end of the song. A busy machine showed the same: playback ended
// after a fraction of the file.
TEST_F(EngineRun, ASongWhoseFeedingFallsBehindIsPlayedWhole) {
    std::vector<int16_t> frames;
    const int rate = 44100, seconds = 20;
    for (int i = 0; i < rate * seconds; ++i) {
        int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate) + (i % 97));
        frames.push_back(v);
        frames.push_back(static_cast<int16_t>(-v));
    }
    std::string path = put_pcm("behind.wav", rate, frames);
    coproc_set_runout_ms(20);  // the sound runs out soon after the feeding stops
    coproc_stall_audio_clock(3, 500);
    play(path);
    bool ended = wait_note(ENG_NOTE_ENDED, 60000);
    coproc_stall_audio_clock(-1, 0);
    ASSERT_TRUE(ended);
    std::vector<int16_t> got = captured();
    EXPECT_EQ(got.size(), frames.size()) << "frames heard of " << frames.size() / 2 << ": " << got.size() / 2;
    EXPECT_TRUE(got == frames);
}

}  // namespace


// Songs at two rates, the lower first, into one capture: each is heard at its
// own pitch. A 44.1 kHz song after an 8 kHz one keeps its 4.6 kHz tone (it is
// not narrowed to 8 kHz, where it would fold to 3.4 kHz), and the 8 kHz song
// before it keeps its 1 kHz.
TEST_F(EngineRun, ASongAtAHigherRateAfterALowerOneKeepsItsPitch) {
    ASSERT_EQ(sh("sox -n -r 8000 -c 2 -b 16 '" + dir + "/hdd/low.wav' synth 1 sine 1000 gain -6"), 0);
    ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 '" + dir + "/hdd/high.wav' synth 1 sine 4600 gain -6"), 0);
    play("/mnt/hdd/low.wav");
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 20000));
    notes.clear();
    play("/mnt/hdd/high.wav");
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 20000));
    int rate = 0;
    audio_out_close();
    std::vector<int16_t> got = read_wav16(capture, &rate);
    ASSERT_EQ(rate, 44100) << "the capture takes the highest rate played";
    size_t frames = got.size() / 2;
    ASSERT_GT(frames, 44100u + 30000u);
    // the middle of each song: the first second is the 8 kHz song widened
    EXPECT_NEAR(test_audio::tone_hz(got, rate, 11025, 22050), 1000.0, 20.0);
    EXPECT_NEAR(test_audio::tone_hz(got, rate, frames - 33075, 22050), 4600.0, 20.0);
}
