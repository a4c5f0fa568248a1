// A movie without audio through the engine's video path: the simulated
// coprocessor decodes the frames (libavcodec) into the display's video layer
// and its video clock drives the play position. Also a film with sound whose
// header declares oversized chunks.
#include <fcntl.h>

#include <iterator>

#include "core/hdd.hpp"
#include "media/info/minfo.hpp"
#include "platform/display/display.hpp"
#include "shell/startup/media_register.hpp"
#include "tests/engine/harness.hpp"

using namespace eng_test;

namespace {

// A reader of raw MPEG-4 video (frames cut at the picture start code), 10
// frames a second; it reads the file through a handle of its own.
struct m4v_state_t {
    std::vector<uint8_t> data;
    std::vector<size_t> starts;  // frame offsets; the first frame carries the headers
    size_t next = 0;
};
m4v_state_t g_m4v;

int m4v_open(media_object_t* m, int, void*) {
    m->handle = hdd_open(m->path, O_RDONLY, 0);
    int h = hdd_open(m->path, O_RDONLY, 0);
    if (m->handle < 0 || h < 0) return -1;
    g_m4v = m4v_state_t{};
    uint8_t buf[65536];
    ssize_t n;
    while ((n = hdd_read(h, buf, sizeof buf)) > 0) g_m4v.data.insert(g_m4v.data.end(), buf, buf + n);
    hdd_close(h);
    const auto& d = g_m4v.data;
    g_m4v.starts.push_back(0);
    bool first_vop = true;
    for (size_t i = 0; i + 3 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xb6) {
            if (!first_vop) g_m4v.starts.push_back(i);
            first_vop = false;
        }
    m->file_size = d.size();
    m->video_format = 18;  // MPEG-4 (MP4S)
    m->audio_format = 0;
    m->width = 176;
    m->height = 144;
    m->duration = static_cast<int32_t>(g_m4v.starts.size() / 10);
    m->audio_track_count = 0;
    engine_audio_fmt = audio_format_t{};
    engine_audio_fmt.kind = AKIND_NONE;
    engine_video_cfg = video_config_t{};
    engine_video_cfg.kind = VKIND_MPEG4;
    engine_video_cfg.width = 176;
    engine_video_cfg.height = 144;
    engine_video_cfg.size_valid = 1;
    engine_video_cfg.seekable = 1;
    return 0;
}

int m4v_read(media_object_t*, dec_buffer_t* b, int* kind) {
    if (g_m4v.next >= g_m4v.starts.size()) return 3;
    size_t from = g_m4v.starts[g_m4v.next];
    size_t to = g_m4v.next + 1 < g_m4v.starts.size() ? g_m4v.starts[g_m4v.next + 1] : g_m4v.data.size();
    if (to - from > b->length) return -1;
    memcpy(dec_buffer_data(b), g_m4v.data.data() + from, to - from);
    b->length = static_cast<uint32_t>(to - from);
    b->time_ms = static_cast<int32_t>(g_m4v.next * 100);
    b->key_frame = g_m4v.next == 0;
    *kind = 1;
    ++g_m4v.next;
    return 1;
}

int m4v_seek(media_object_t*, uint32_t* ms) {
    g_m4v.next = std::min<size_t>(*ms / 1000 * 10, g_m4v.starts.size());
    *ms = static_cast<uint32_t>(g_m4v.next * 100);
    return 1;
}

int m4v_close(media_object_t* m) {
    if (m->handle >= 0) hdd_close(m->handle);
    m->handle = -1;
    return 1;
}

stream_reader_t g_m4v_reader = {{11, 0, 0, 0, 0, 0, 0, 0}, m4v_open, m4v_read, m4v_seek, m4v_close, nullptr};

// Puts a stand-in reader first, so that it, not the AVI reader, serves type
// 11, and has ffmpeg write a raw MPEG-4 clip of `seconds` at 10 pictures a
// second as the disk's file `name`; 0 when both went well.
int stand_in_clip(stream_reader_t* reader, const std::string& dir, const char* name, int seconds) {
    reader_registry_clear();
    if (reader_register(reader) != 1 || reader_register_all() != 1) return -1;
    return sh("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=10 -t " + std::to_string(seconds) +
              " -c:v mpeg4 -f m4v '" + dir + "/hdd/" + name + "'");
}

TEST_F(EngineRun, MovieFramesReachTheVideoLayer) {
    ASSERT_EQ(stand_in_clip(&g_m4v_reader, dir, "clip.avi", 2), 0);
    plat_video_clear();
    play("/mnt/hdd/clip.avi", ENG_CMD_OPEN, 1);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 5000));
    EXPECT_EQ(coproc_program(), "mpeg4_pcm_dec");
    ASSERT_TRUE(wait_for([] { return engine_shared.position_ms >= 500; }, 30000))
        << engine_shared.position_ms.load() << " ms, " << coproc_video_frames_shown() << " frames, state "
        << engine_state_word() << ", " << (drain(), notes.size()) << " notes, last " << notes.back().code << "/"
        << notes.back().arg << ", fed " << coproc_request_count(0x804c6805);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 8000));
    EXPECT_GE(coproc_video_frames_shown(), 18u);
    // the 176x144 picture fills the panel's height, centred: its middle is drawn
    const uint16_t* layer = plat_video_layer();
    int w = plat_fb_width(), h = plat_fb_height(), stride = plat_fb_stride();
    int drawn = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) drawn += layer[y * stride + x] != 0;
    int disp_w = 272 * 176 / 144;  // the display width the engine asks for
    EXPECT_NEAR(drawn, disp_w * 272, disp_w * 4);
    EXPECT_NE(layer[(h / 2) * stride + w / 2], 0);
    EXPECT_EQ(layer[(h / 2) * stride + 2], 0);  // outside the picture
}

// A film opened at a stored position pre-feeds pictures alone: those go out
// unpaced; a film from its start, and the pictures after the pre-feed, are paced.
TEST_F(EngineRun, ResumedFilmPreFeedsItsPicturesUnpaced) {
    ASSERT_EQ(stand_in_clip(&g_m4v_reader, dir, "clip.avi", 8), 0);
    play("/mnt/hdd/clip.avi", ENG_CMD_OPEN, 1);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 5000));
    EXPECT_EQ(coproc_video_unpaced(), 0u) << "from the start every picture is paced";
    post(ENG_CMD_STOP, 0, 1);
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
    notes.clear();
    engine_shared.position_s = 3;
    play("/mnt/hdd/clip.avi", ENG_CMD_REOPEN, 1);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 5000));
    uint64_t unpaced = coproc_video_unpaced();
    EXPECT_GT(unpaced, 0u) << "the pre-feed of pictures alone";
    EXPECT_LE(unpaced, 50u);
    uint64_t fed = static_cast<uint64_t>(coproc_request_count(0x804c6805));
    ASSERT_TRUE(wait_for([&] { return static_cast<uint64_t>(coproc_request_count(0x804c6805)) > fed + 5; }));
    EXPECT_EQ(coproc_video_unpaced(), unpaced) << "playback after the pre-feed is paced again";
    post(ENG_CMD_STOP, 0, 1);
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP; }));
}

// The stand-in reader as a slow disk: the picture at kSlowFrame comes only
// once every picture before it has been drawn, so the feeding has fallen
// behind the clock while the read-ahead already holds the whole small file.
constexpr size_t kSlowFrame = 30;

int slow_read(media_object_t* m, dec_buffer_t* b, int* kind) {
    if (g_m4v.next == kSlowFrame)
        test_wait::until([] { return coproc_video_frames_shown() + coproc_video_frames_dropped() >= kSlowFrame; },
                         30000);
    return m4v_read(m, b, kind);
}

stream_reader_t g_slow_reader = {{11, 0, 0, 0, 0, 0, 0, 0}, m4v_open, slow_read, m4v_seek, m4v_close, nullptr};

TEST_F(EngineRun, MovieWhoseFeedingFallsBehindPlaysToTheReadersEnd) {
    ASSERT_EQ(stand_in_clip(&g_slow_reader, dir, "slow.avi", 4), 0);
    play("/mnt/hdd/slow.avi", ENG_CMD_OPEN, 1);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 5000));
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 30000));
    // every picture was read and most were drawn, the last ones included
    EXPECT_EQ(g_m4v.next, g_m4v.starts.size());
    EXPECT_GE(coproc_video_frames_shown(), 36u);
}

// A film whose header declares a video chunk size larger than the area the
// pictures are buffered in: the buffers stay cut to fit the area, and the
// film plays its pictures to the end.
TEST_F(EngineRun, FilmDeclaringChunksLargerThanItsAreaPlays) {
    ASSERT_EQ(make_film("big_chunks.avi", "-c:v mpeg4 -vtag DIVX -g 15 -c:a ac3 -b:a 192k -ac 2"), 0);
    const std::string host = dir + "/hdd/big_chunks.avi";
    std::vector<uint8_t> avi;
    {
        std::ifstream in(host, std::ios::binary);
        avi.assign(std::istreambuf_iterator<char>(in), {});
    }
    // the suggested buffer size of the video stream header (byte 36 of its body)
    int patched = 0;
    for (size_t i = 0; i + 8 + 40 <= avi.size(); ++i)
        if (memcmp(&avi[i], "strh", 4) == 0 && memcmp(&avi[i + 8], "vids", 4) == 0) {
            const uint32_t declared = 0x1000000;  // 16 MiB
            for (int b = 0; b < 4; ++b) avi[i + 8 + 36 + b] = static_cast<uint8_t>(declared >> (8 * b));
            ++patched;
        }
    ASSERT_EQ(patched, 1);
    {
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(avi.data()), static_cast<std::streamsize>(avi.size()));
    }
    // the start takes the declared size from the file's summary, as the player does
    minfo_unregister_all();
    ASSERT_GE(minfo_register_all(), 0);
    play("/mnt/hdd/big_chunks.avi", ENG_CMD_OPEN, 1);
    int arg = 1;
    const bool started = wait_note(ENG_NOTE_STARTED, 8000, &arg);
    const bool ended = started && wait_note(ENG_NOTE_ENDED, 30000, &arg);
    minfo_unregister_all();
    ASSERT_TRUE(ended) << coproc_video_frames_shown() << " pictures shown, position "
                       << engine_shared.position_ms.load();
    EXPECT_EQ(arg, 0);
    // four seconds at 25 pictures a second
    EXPECT_GE(coproc_video_frames_shown() + coproc_video_frames_dropped(), 90u);
    EXPECT_GE(coproc_video_frames_shown(), 50u);
}

// A song refused before its start leaves the software-audio mode of its type
// set while the engine stands stopped with the last movie's program loaded:
// the still pictures then get the program that decodes them, not the movie's.
TEST_F(EngineRun, StillPicturesAfterARefusedSongLoadTheirProgram) {
    ASSERT_EQ(stand_in_clip(&g_m4v_reader, dir, "clip.avi", 1), 0);
    play(put("sine1k_2s.wav"));
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 10000));
    notes.clear();
    play("/mnt/hdd/clip.avi", ENG_CMD_OPEN, 1);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 10000));
    EXPECT_EQ(coproc_program(), "mpeg4_pcm_dec");
    notes.clear();
    play(put("wav24_stereo_8k.wav"));
    int arg = 0;
    ASSERT_TRUE(wait_note(ENG_NOTE_ERROR, 10000, &arg));
    EXPECT_EQ(arg, -40);
    ASSERT_TRUE(wait_for([] { return engine_state_word() == ENG_CMD_STOP && !engine_is_busy(); }));
    EXPECT_EQ(engine_decode_still(0), 1);
    EXPECT_EQ(coproc_program(), "jpeg_pcm_dec");
}

}  // namespace

// A film damaged so that its reader gives up after its first second ends with
// "Can't play this file.", not as if it had been played to its end; the same
// film whole ends as played.
TEST_F(EngineRun, AFilmCutShortByDamageEndsWithAMessage) {
    audio_out_set_capture_paced(true);
    // One encoding thread: the encoder cuts each picture into a slice per
    // thread, so the damage below would hit other bytes on other machines.
    ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 8 "
                 "-threads 1 -c:v mpeg4 -vtag XVID -c:a libmp3lame '" + dir + "/hdd/whole.avi'"),
              0);
    // one bit flipped in 1 % of the bytes after the first 4 KB (seeded: the same on every run)
    ASSERT_EQ(sh("python3 -c \"import random\n"
                 "d=bytearray(open('" + dir + "/hdd/whole.avi','rb').read()); r=random.Random(1)\n"
                 "for _ in range(int((len(d)-4096)*0.01)):\n"
                 "    i=4096+r.randrange(len(d)-4096); d[i]^=1<<r.randrange(8)\n"
                 "open('" + dir + "/hdd/cut.avi','wb').write(d)\""),
              0);
    play("/mnt/hdd/cut.avi", ENG_CMD_OPEN, 1);
    int arg = 0;
    ASSERT_TRUE(wait_note(ENG_NOTE_ERROR, 30000, &arg)) << "ended at " << engine_shared.position_ms.load() << " ms";
    EXPECT_EQ(arg, -10);
    for (const note_t& n : notes) EXPECT_NE(n.code, ENG_NOTE_ENDED);
    notes.clear();
    play("/mnt/hdd/whole.avi", ENG_CMD_OPEN, 1);
    ASSERT_TRUE(wait_note(ENG_NOTE_ENDED, 30000));
    for (const note_t& n : notes) EXPECT_NE(n.code, ENG_NOTE_ERROR) << n.arg;
}

// A film whose headers claim ten minutes while it holds four seconds (its
// sound runs out far from the length it states): once its last picture is
// shown it ends with "Can't play this file.", rather than keeping that
// picture on the panel, its counter stopped, for minutes.
TEST_F(EngineRun, AFilmClaimingALongerLengthEndsAfterItsLastPicture) {
    audio_out_set_capture_paced(true);
    const std::string film = dir + "/hdd/claims.avi";
    ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 4 "
                 "-c:v mpeg4 -vtag XVID -c:a libmp3lame '" + film + "'"),
              0);
    // 15,000 pictures at 25 a second in the main header and the video stream's header.
    ASSERT_EQ(sh("python3 -c \"import struct,sys\n"
                 "d=bytearray(open(sys.argv[1],'rb').read())\n"
                 "a=d.index(b'avih'); struct.pack_into('<I',d,a+8+16,15000)\n"
                 "v=d.index(b'strh')+8; assert d[v:v+4]==b'vids'; struct.pack_into('<I',d,v+32,15000)\n"
                 "open(sys.argv[1],'wb').write(d)\" '" + film + "'"),
              0);
    play("/mnt/hdd/claims.avi", ENG_CMD_OPEN, 1);
    ASSERT_TRUE(wait_note(ENG_NOTE_STARTED, 8000));
    EXPECT_GE(engine_shared.duration_s.load(), 590) << "the length the headers claim";
    int arg = 0;
    ASSERT_TRUE(wait_note(ENG_NOTE_ERROR, 30000, &arg))
        << "still at " << engine_shared.position_ms.load() << " ms, " << coproc_video_frames_shown() << " pictures";
    EXPECT_EQ(arg, -10);
    EXPECT_GE(coproc_video_frames_shown(), 80u) << "the pictures were shown to the last";
    for (const note_t& n : notes) EXPECT_NE(n.code, ENG_NOTE_ENDED);
}
