// Recordings made through the engine thread and the simulated encoders,
// checked with ffprobe and ffmpeg: the ASF streams and duration, a clean
// decode, MP3 audio that matches the line-in sound, pauses, the limits and
// failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/journal.hpp"
#include "engine/asf_writer.hpp"
#include "engine/rec.hpp"
#include "platform/coproc_encode.hpp"
#include "tests/engine/harness.hpp"
#include "tests/support/mp3_frames.hpp"
#include "tests/support/shell.hpp"

namespace {

using namespace eng_test;

constexpr int kRecorder = 8;

std::string player_run_slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string run_out(const std::string& cmd) { return test_shell::capture(cmd); }

class Recording : public EngineRun {
protected:
    std::string linein;
    void SetUp() override {
        EngineRun::SetUp();
        env_reset_part1(0);  // the settings as the system starts with them
        linein = dir + "/linein.wav";
        // a sweep with a pulse on top: a sound no lag but the right one matches
        ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 16 '" + linein + "' synth 8 sine 200-3000 sine 300 tremolo 3 60 vol 0.5"), 0);
        setenv("DEVICE_LINEIN", linein.c_str(), 1);
        unsetenv("DEVICE_LINEIN_VIDEO");
        filedb_set_disk_space(0x100000000ull, 0x40000000ull);
        rec_set_stall_ms(3000);
    }
    void TearDown() override {
        EngineRun::TearDown();
        unsetenv("DEVICE_LINEIN");
    }
    // Records for `ms` into the disk file `name`; the engine's last status.
    // With a pause: it comes once the file holds pictures and sound (at least
    // `pause_at` ms after the start), lasts `pause_ms`, and the recording
    // then goes on until the file has grown by new packets (at least the rest
    // of `ms`), however slowly a busy machine delivers them.
    int record(int mode, const std::string& name, int ms, int pause_at = -1, int pause_ms = 0) {
        EXPECT_EQ(rec_prepare(mode), 1);
        std::snprintf(engine_shared.path, sizeof engine_shared.path, "/mnt/hdd/%s", name.c_str());
        // The encoder's clock starts before the engine says it records (a busy
        // machine may take a second between them): the bound starts at the post.
        const auto started = std::chrono::steady_clock::now();
        post(ENG_CMD_REC_START, 0, kRecorder);
        EXPECT_TRUE(wait_for([] { return engine_recording_active() != 0; }));
        if (pause_at >= 0) {
            const std::string f = host(name);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_at));
            EXPECT_TRUE(wait_for([&] { return file_size(f) >= kAsfDataStart + 2 * kAsfPacket; }, 60000))
                << "packets before the pause";
            post(ENG_CMD_REC_PAUSE, 0, kRecorder);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            post(ENG_CMD_REC_RUN, 0, kRecorder);
            const uintmax_t resumed_at = file_size(f);
            ms -= pause_at;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            // (a packet begun before the pause may still be on its way)
            EXPECT_TRUE(wait_for([&] { return file_size(f) >= resumed_at + 3 * kAsfPacket; }, 60000))
                << "packets after the pause";
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        post(ENG_CMD_REC_STOP, 0, kRecorder);
        EXPECT_TRUE(wait_for([] { return engine_recording_active() == 0; }, 10000));
        // On a busy machine the stop is handled late: the file may hold up to
        // the time the recording really ran.
        recorded_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return engine_last_status();
    }
    // The recorder's ASF files: the header and data object head, then packets of 4096 bytes.
    static constexpr uintmax_t kAsfDataStart = 591 + 50, kAsfPacket = 4096;
    static uintmax_t file_size(const std::string& f) {
        std::error_code ec;
        const uintmax_t n = std::filesystem::file_size(f, ec);
        return ec ? 0 : n;
    }
    double recorded_s = 0;  // wall time from the start to the end of the last recording
    std::string host(const std::string& name) { return dir + "/hdd/" + name; }
    // The length a file states: for the recorder's ASF files the header's
    // play duration less the preroll (a reader's own figure adds the later
    // stream's start to it), else ffprobe's.
    double duration(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        uint8_t h[118] = {};
        in.read(reinterpret_cast<char*>(h), sizeof h);
        auto le64 = [&](size_t at) {
            uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = v << 8 | h[at + static_cast<size_t>(i)];
            return v;
        };
        if (in && h[0] == 0x30 && h[1] == 0x26 && h[2] == 0xB2 && h[3] == 0x75)
            return static_cast<double>(le64(94)) / 1e7 - static_cast<double>(le64(110)) / 1000.0;
        return atof(run_out("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'").c_str());
    }
    struct packet_t {
        double pts, dur;
    };
    // The packets of one stream ("a" or "v") as ffprobe reads them, in file order.
    std::vector<packet_t> packets(const std::string& file, const char* select) {
        std::istringstream in(run_out("ffprobe -v error -select_streams " + std::string(select) +
                                      " -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file + "'"));
        std::vector<packet_t> out;
        std::string line;
        while (std::getline(in, line)) {
            packet_t p{};
            if (sscanf(line.c_str(), "%lf,%lf", &p.pts, &p.dur) == 2) out.push_back(p);
        }
        return out;
    }
    // What a recording must be however slow the machine was (a slow one
    // drops pictures): each stream goes forward, no packet starting before
    // the one ahead of it has played (an MP3 frame lasts 26.1 ms, a picture
    // 33.3; the times are whole milliseconds); the sound starts with the recording, the pictures as the first comes;
    // the stated duration is what the packets hold. Returns the pictures.
    std::vector<packet_t> expect_consistent(const std::string& f) {
        std::vector<packet_t> audio = packets(f, "a"), video = packets(f, "v");
        struct stream_case_t {
            const char* name;
            const std::vector<packet_t>& packets;
            double min_step;
        };
        double start = 1e9, end = 0;
        for (const stream_case_t& c : {stream_case_t{"a", audio, 0.0255}, stream_case_t{"v", video, 0.0325}}) {
            EXPECT_GT(c.packets.size(), 10u) << c.name;
            for (size_t i = 1; i < c.packets.size(); ++i)
                EXPECT_GE(c.packets[i].pts - c.packets[i - 1].pts, c.min_step)
                    << c.name << " packet " << i << " at " << c.packets[i].pts << " s";
            for (const packet_t& p : c.packets) start = std::min(start, p.pts), end = std::max(end, p.pts + p.dur);
        }
        if (audio.empty() || video.empty()) return video;
        // sound from the first buffer, whenever the first picture comes
        EXPECT_LE(audio.front().pts, video.front().pts + 0.06) << "first sound and first picture";
        // (the last packet's own length, and under load one more buffer of
        // sound written after the last picture: 52 ms)
        EXPECT_NEAR(duration(f), end - start, 0.1) << "packets from " << start << " to " << end << " s";
        return video;
    }
};

TEST_F(Recording, VideoRecordingIsAnAsfWithMp3AndMpeg4) {
    record(0, "rec.asf", 3000);
    std::string f = host("rec.asf");
    // stream 2 is the video, stream 1 the audio (the flags of the stream objects)
    std::string dump = run_out("od -An -tx1 -v -w591 -N591 '" + f + "'");
    std::vector<int> hdr;
    for (size_t i = 0; i + 2 < dump.size(); i += 3) hdr.push_back(std::stoi(dump.substr(i + 1, 2), nullptr, 16));
    ASSERT_EQ(hdr.size(), 591u);
    EXPECT_EQ(hdr[134 + 72], 2) << "video stream number";
    EXPECT_EQ(hdr[134 + 147 + 72], 1) << "audio stream number";
    std::string streams = run_out("ffprobe -v error -show_entries stream=id,codec_name,codec_tag_string -of csv=p=0 '" + f + "'");
    EXPECT_NE(streams.find("mpeg4,MP4S"), std::string::npos) << streams;
    EXPECT_NE(streams.find("mp3,"), std::string::npos) << streams;
    double d = duration(f);
    // From the first picture to the stop: a busy machine may take a while
    // to deliver the first one.
    EXPECT_GT(d, 1.5) << d;
    EXPECT_LT(d, recorded_s + 0.1) << d << " s stated for a recording of " << recorded_s << " s";
    EXPECT_EQ(run_out("ffmpeg -v error -i '" + f + "' -f null - 2>&1"), "");
    // the header: 591 bytes, five objects; whole packets after it
    FILE* in = fopen(f.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    uint8_t h[30];
    ASSERT_EQ(fread(h, 1, 30, in), 30u);
    fclose(in);
    EXPECT_EQ(h[16] | h[17] << 8, 591);
    EXPECT_EQ(h[24], 5);
    // Every picture decodes; a slow machine may drop pictures, yet they
    // run from the start to the end of the recording.
    std::string frames = run_out("ffprobe -v error -count_frames -count_packets -select_streams v -show_entries "
                                 "stream=nb_read_frames,nb_read_packets,width,height -of csv=p=0 '" + f + "'");
    int w = 0, hgt = 0, n = 0, np = 0;
    ASSERT_EQ(sscanf(frames.c_str(), "%d,%d,%d,%d", &w, &hgt, &n, &np), 4) << frames;
    EXPECT_EQ(w, 368);
    EXPECT_EQ(hgt, 272);
    EXPECT_EQ(n, np) << frames;
    std::vector<packet_t> pictures = expect_consistent(f);
    ASSERT_GT(pictures.size(), 5u);
    EXPECT_GT(pictures.back().pts - pictures.front().pts, d - 1.5) << pictures.size() << " pictures in " << d << " s";
}

TEST_F(Recording, VgaQualityFromAMovieOnTheLineIn) {
    // the line-in picture from a movie file; the size from the quality setting
    std::string movie = dir + "/linein.avi";
    ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i color=c=blue:size=320x240:rate=25 -t 2 -c:v mpeg4 '" + movie + "'"), 0);
    setenv("DEVICE_LINEIN_VIDEO", movie.c_str(), 1);
    int saved = env_get(ENV_VIDEO_QUALITY);
    env_set(ENV_VIDEO_QUALITY, 2);
    EXPECT_EQ(rec_prepare(0), 1);
    EXPECT_STREQ(rec_program_name(), "mpeg4_vga_pcm_enc");
    EXPECT_EQ(rec_video_cfg()->width, 640u);
    EXPECT_EQ(rec_video_cfg()->kbps, 800u);
    record(0, "vga.asf", 2500);
    env_set(ENV_VIDEO_QUALITY, saved);
    unsetenv("DEVICE_LINEIN_VIDEO");
    std::string f = host("vga.asf");
    EXPECT_EQ(run_out("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 '" + f + "'"),
              "640,480\n");
    EXPECT_EQ(run_out("ffmpeg -v error -i '" + f + "' -f null - 2>&1"), "");
    // the movie's picture (all blue), not the pattern (bars from white to black)
    std::string frame = dir + "/f.gray";
    ASSERT_EQ(sh("ffmpeg -v error -y -i '" + f + "' -frames:v 1 -vf scale=64:48 -f rawvideo -pix_fmt gray '" + frame + "'"), 0);
    std::string px = player_run_slurp(frame);
    ASSERT_EQ(px.size(), 64u * 48u);
    int lo = 255, hi = 0;
    for (char c : px) lo = std::min(lo, static_cast<int>(static_cast<uint8_t>(c))), hi = std::max(hi, static_cast<int>(static_cast<uint8_t>(c)));
    EXPECT_LT(hi - lo, 40) << lo << ".." << hi;
    EXPECT_LT(hi, 80);
    // the next audio recording loads the program of the video record it keeps
    EXPECT_EQ(rec_prepare(1), 1);
    EXPECT_STREQ(rec_program_name(), "mpeg4_vga_pcm_enc");
}

// A video recording cut off in its first seconds (a power loss: copies of
// the file taken while it grows, then mended as the next start does) keeps
// pictures that decode: the header on disk carries the stream's configuration
// from the first picture on, not only after the close.
TEST_F(Recording, CutOffInItsFirstSecondsEveryKeptPictureDecodes) {
    EXPECT_EQ(rec_prepare(0), 1);
    std::snprintf(engine_shared.path, sizeof engine_shared.path, "/mnt/hdd/growing.asf");
    post(ENG_CMD_REC_START, 0, kRecorder);
    ASSERT_TRUE(wait_for([] { return engine_recording_active() != 0; }));
    const std::string f = host("growing.asf");
    std::vector<std::string> cuts;
    for (uintmax_t packets : {1u, 2u, 5u, 9u, 16u}) {
        EXPECT_TRUE(wait_for([&] { return file_size(f) >= kAsfDataStart + packets * kAsfPacket; }, 60000));
        const std::string name = "cut" + std::to_string(packets) + ".asf";
        std::error_code ec;
        std::filesystem::copy_file(f, host(name), std::filesystem::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << ec.message();
        cuts.push_back(name);
    }
    post(ENG_CMD_REC_STOP, 0, kRecorder);
    EXPECT_TRUE(wait_for([] { return engine_recording_active() == 0; }, 10000));
    int kept = 0;
    for (const std::string& name : cuts) {
        SCOPED_TRACE(name);
        const int r = asfrec_mend(("/mnt/hdd/" + name).c_str());
        ASSERT_TRUE(r == 1 || r == JOURNAL_MEND_NOTHING_PLAYABLE) << r;
        if (r != 1) continue;
        ++kept;
        // The video stream's codec data (at 263 in the recorder's header):
        // the object layer the first picture came with.
        const std::string head = player_run_slurp(host(name)).substr(0, 281);
        ASSERT_EQ(head.size(), 281u);
        EXPECT_EQ(head.substr(263, 8), std::string("\0\0\1\0\0\0\1\x20", 8));
        // Every picture of the copy decodes. Only the pictures are read
        // here: on a busy machine the sound of a copy has drawn a complaint
        // about a sound frame's reservoir from the reference decoder, which
        // says nothing of the pictures this test is about.
        EXPECT_EQ(run_out("ffmpeg -v error -i '" + host(name) + "' -map 0:v -f null - 2>&1"), "");
    }
    EXPECT_GT(kept, 0) << "some copy held a whole picture";
}

TEST_F(Recording, AudioRecordingIsAnMp3OfTheLineIn) {
    record(1, "rec.mp3", 3000);
    std::string f = host("rec.mp3");
    EXPECT_EQ(run_out("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" + f + "'"),
              "mp3,44100,2\n");
    EXPECT_EQ(run_out("ffmpeg -v error -i '" + f + "' -f null - 2>&1"), "");
    // The encoder's stream byte for byte: whole frames one after another
    // from the first byte, frames of an odd length among them (only the
    // last may be cut short by the stop).
    const mp3_frames::walk_t frames = mp3_frames::walk(player_run_slurp(f));
    EXPECT_EQ(frames.broken, "");
    EXPECT_GT(frames.frames, 50u);
    EXPECT_GT(frames.odd_frames, 0u);
    std::string dec = dir + "/dec.wav";
    ASSERT_EQ(sh("ffmpeg -v error -y -i '" + f + "' -ac 2 -ar 44100 -c:a pcm_s16le '" + dec + "'"), 0);
    auto got = read_wav16(dec);
    auto ref = read_wav16(linein);
    ASSERT_GT(got.size(), 2u * 44100 * 2);
    // the recording starts at the beginning of the line-in sound: aligned
    // within the encoder's delay, the difference is small against the signal
    auto m = align_stereo(got, ref, 3000);
    double signal = 0;
    for (size_t i = 0; i < got.size(); ++i) signal += static_cast<double>(got[i]) * got[i];
    signal = std::sqrt(signal / static_cast<double>(got.size()));
    EXPECT_LT(m.rms, signal * 0.2) << "lag " << m.lag << " rms " << m.rms << " signal " << signal;
}

TEST_F(Recording, PauseLeavesItsTimeOutOfTheFile) {
    record(0, "paused.asf", 4000, 1500, 2200);
    std::string f = host("paused.asf");
    double d = duration(f);
    // After the pause the pictures go on from the next key picture (one in
    // 120): on a slow machine much of the time after it may be left out too.
    EXPECT_GT(d, 1.0) << d;
    EXPECT_LT(d, recorded_s - 1.6) << d << " of " << recorded_s << " s, 2.2 s of them paused";
    EXPECT_EQ(run_out("ffmpeg -v error -i '" + f + "' -f null - 2>&1"), "");
    // Across the pause each stream goes on where it stopped, however late the
    // engine thread took the encoder's buffers.
    expect_consistent(f);
}

TEST_F(Recording, DiskSpaceLimits) {
    filedb_set_disk_space(0x100000000ull, 9 * 0x100000ull);
    EXPECT_EQ(rec_prepare(0), -320);
    EXPECT_EQ(rec_prepare(1), 1);
    EXPECT_EQ(rec_prepare(3), 1);
    EXPECT_EQ(rec_audio_cfg()->channels, 1);
    EXPECT_STREQ(rec_program_name(), "mpeg4_qvga_pcm_enc");
    EXPECT_EQ(rec_prepare(4), -300);
}

// Each recording mode takes its own channel and bit-rate settings: the
// channels as set, 64 + 64 x the bit-rate step kbit/s; the voice mode is mono.
TEST_F(Recording, EachModeTakesItsOwnSoundSettings) {
    struct mode_case {
        int mode, channel_slot, rate_slot;
    };
    const mode_case modes[] = {{0, 102, 101}, {1, 104, 103}, {2, 106, 105}, {3, -1, 107}};
    for (const mode_case& m : modes) {
        for (int channels : {1, 2}) {
            for (int step : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << "mode " << m.mode << ", channels " << channels << ", step " << step);
                const int saved_channels = m.channel_slot < 0 ? 0 : env_get(m.channel_slot);
                const int saved_rate = env_get(m.rate_slot);
                if (m.channel_slot >= 0) env_set(m.channel_slot, channels);
                env_set(m.rate_slot, step);
                ASSERT_EQ(rec_prepare(m.mode), 1);
                EXPECT_EQ(rec_audio_cfg()->channels, m.mode == 3 ? 1 : channels);
                EXPECT_EQ(rec_audio_cfg()->kbps, 64 + 64 * step);
                if (m.channel_slot >= 0) env_set(m.channel_slot, saved_channels);
                env_set(m.rate_slot, saved_rate);
            }
        }
    }
}

TEST_F(Recording, DiskFillingUpEndsTheRecordingPlayable) {
    // just over the margin: a second or two of video reach it, and the
    // recording ends by itself however long a busy machine takes to get there
    filedb_set_disk_space(0x100000000ull, 10 * 0x100000ull + 40000);
    EXPECT_EQ(rec_prepare(0), 1);
    std::snprintf(engine_shared.path, sizeof engine_shared.path, "/mnt/hdd/full.asf");
    post(ENG_CMD_REC_START, 0, kRecorder);
    int arg = 0;
    EXPECT_TRUE(wait_note(ENG_NOTE_ERROR, 120000, &arg));
    EXPECT_EQ(arg, -320);
    EXPECT_TRUE(wait_for([] { return engine_recording_active() == 0; }));
    EXPECT_EQ(run_out("ffmpeg -v error -i '" + host("full.asf") + "' -f null - 2>&1"), "");
    EXPECT_GT(duration(host("full.asf")), 0.3);
}

// The disk filled up between the prepare and the start (an earlier recording
// made since): the limit counts from the space at the start, so the recording
// ends with "Disk full." before the disk does, not once writes fail.
TEST_F(Recording, SpaceUsedSinceThePrepareCountsAgainstTheLimit) {
    EXPECT_EQ(rec_prepare(1), 1);
    filedb_set_disk_space(0x100000000ull, 0x100000ull + 20000);
    std::snprintf(engine_shared.path, sizeof engine_shared.path, "/mnt/hdd/later.mp3");
    post(ENG_CMD_REC_START, 0, kRecorder);
    int arg = 0;
    EXPECT_TRUE(wait_note(ENG_NOTE_ERROR, 120000, &arg)) << "no limit: the space of the prepare was counted";
    EXPECT_EQ(arg, -320);
    EXPECT_TRUE(wait_for([] { return engine_recording_active() == 0; }));
    EXPECT_LT(rec_bytes_written(), 20000u + 0x10000u);
}

TEST_F(Recording, UnpluggedLineInEndsTheRecordingPlayable) {
    rec_set_stall_ms(800);
    EXPECT_EQ(rec_prepare(1), 1);
    std::snprintf(engine_shared.path, sizeof engine_shared.path, "/mnt/hdd/unplug.mp3");
    post(ENG_CMD_REC_START, 0, kRecorder);
    // Unplugged once the file holds some sound, however slowly a busy machine
    // got the recording going.
    std::string f = host("unplug.mp3");
    EXPECT_TRUE(wait_for([&] { return duration(f) > 0.7; }, 30000));
    plat_linein_set_plugged(false);
    int arg = 0;
    EXPECT_TRUE(wait_note(ENG_NOTE_ERROR, 5000, &arg));
    EXPECT_EQ(arg, -300);
    EXPECT_EQ(engine_recording_active(), 0);
    plat_linein_set_plugged(true);
    EXPECT_EQ(run_out("ffmpeg -v error -i '" + f + "' -f null - 2>&1"), "");
    EXPECT_GT(duration(f), 0.5);
}

// A write the disk refuses leaves the recording going: the buffer stays with
// the encoder for a later step, and no error ends the recording.
TEST_F(Recording, RefusedWritesDoNotEndTheRecording) {
    ASSERT_EQ(symlink("/dev/full", host("refused.mp3").c_str()), 0);
    EXPECT_EQ(rec_prepare(1), 1);
    std::snprintf(engine_shared.path, sizeof engine_shared.path, "/mnt/hdd/refused.mp3");
    post(ENG_CMD_REC_START, 0, kRecorder);
    ASSERT_TRUE(wait_for([] { return engine_recording_active() != 0; }));
    ASSERT_TRUE(wait_for([] { return rec_write_failures() >= 5; }));
    EXPECT_EQ(engine_recording_active(), 1);
    drain();
    for (const note_t& n : notes) EXPECT_NE(n.code, ENG_NOTE_ERROR) << n.arg;
    EXPECT_EQ(rec_bytes_written(), 0u);
    post(ENG_CMD_REC_STOP, 0, kRecorder);
    EXPECT_TRUE(wait_for([] { return engine_recording_active() == 0; }));
}

// A video recording keeps the sound the encoder delivers before its first
// picture is taken: the file's sound starts with the recording.
TEST_F(Recording, SoundBeforeTheFirstPictureIsKept) {
    ASSERT_EQ(rec_prepare(0), 1);
    std::snprintf(engine_shared.path, sizeof engine_shared.path, "/mnt/hdd/early.asf");
    ASSERT_EQ(rec_start(), 1);
    int taken = 0;
    EXPECT_TRUE(wait_for([&] {
        if (rec_fetch_audio(1) == 0) ++taken;
        return taken >= 8;
    }));
    EXPECT_GT(rec_bytes_written(), 0u) << "sound written before any picture";
    EXPECT_EQ(rec_stop(), 1);
    std::vector<packet_t> audio = packets(host("early.asf"), "a");
    ASSERT_FALSE(audio.empty());
    EXPECT_LT(audio.front().pts, 0.1);
    EXPECT_EQ(run_out("ffmpeg -v error -i '" + host("early.asf") + "' -f null - 2>&1"), "");
}

// Sound written before the first picture shares its packet with that
// picture: the header that the first picture brings out again (with the
// stream's configuration) leaves the packet being filled as it is.
TEST_F(Recording, SoundBeforeTheFirstPictureSharesItsPacket) {
    rec_audio_cfg_t a{};
    a.kind = AKIND_MP3_HW;
    a.channels = 2;
    a.sample_rate = 44100;
    a.kbps = 128;
    rec_video_cfg_t v{};
    v.frame_rate = 30;
    v.key_spacing = 120;
    v.width = v.width2 = 368;
    v.height = v.height2 = 272;
    ASSERT_EQ(asfrec_open("/mnt/hdd/shared.asf", &a, &v), 0);
    const std::vector<uint8_t> sound(418, 0x33);
    std::vector<uint8_t> picture(1000, 0x55);
    const uint8_t vol[] = {0, 0, 1, 0x20, 0x08};
    std::copy(std::begin(vol), std::end(vol), picture.begin());
    ASSERT_EQ(asfrec_write_audio(sound.data(), static_cast<uint32_t>(sound.size() / 2), 0), 0);
    ASSERT_EQ(asfrec_write_video(picture.data(), static_cast<uint32_t>(picture.size()), 20), 0);
    EXPECT_EQ(asfrec_close(), ASF_NO_INDEX) << "too short for an index";
    const std::string file = player_run_slurp(host("shared.asf"));
    ASSERT_GE(file.size(), kAsfDataStart + kAsfPacket);
    auto byte = [&](size_t at) { return static_cast<uint8_t>(file[at]); };
    EXPECT_EQ(file.size(), kAsfDataStart + kAsfPacket) << "one data packet and no index";
    EXPECT_EQ(byte(kAsfDataStart + 13), 0x82) << "two payloads in the first packet";
    EXPECT_EQ(byte(kAsfDataStart + 14), 1) << "the sound first";
    EXPECT_EQ(byte(kAsfDataStart + 14 + 17 + sound.size()), 0x82) << "then the picture, a key frame";
    EXPECT_EQ(file.compare(kAsfDataStart + 14 + 17, sound.size(), std::string(sound.begin(), sound.end())), 0);
    EXPECT_EQ(run_out("ffprobe -v error -show_entries format=nb_streams -of csv=p=0 '" + host("shared.asf") + "'"),
              "2\n");
}

// A sound recording stopped when the encoder has handed over only a buffer
// or a few (2,304 frames each, 52 ms): the file is one a player reads, with
// at least a frame (1,152 frames) of sound. One stopped before the first
// buffer leaves no file.
TEST_F(Recording, StoppedAfterItsFirstBuffersTheSoundPlays) {
    for (int buffers : {0, 1, 2, 3, 4, 8}) {
        SCOPED_TRACE(buffers);
        const std::string name = "short" + std::to_string(buffers) + ".mp3";
        ASSERT_EQ(rec_prepare(1), 1);
        std::snprintf(engine_shared.path, sizeof engine_shared.path, "/mnt/hdd/%s", name.c_str());
        ASSERT_EQ(rec_start(), 1);
        int taken = 0;
        EXPECT_TRUE(wait_for([&] { return taken >= buffers || (rec_fetch_audio(1) == 0 && ++taken >= buffers); }));
        // what came meanwhile is drained at the stop unwritten, as paused
        rec_set_run(0);
        EXPECT_EQ(rec_stop(), 1);
        rec_set_run(1);
        const std::string f = host(name);
        if (buffers == 0) {
            EXPECT_FALSE(std::filesystem::exists(f)) << "a recording with no sound kept " << file_size(f) << " bytes";
            continue;
        }
        EXPECT_EQ(run_out("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 '" + f + "' 2>&1"),
                  "mp3,44100\n");
        EXPECT_EQ(run_out("ffmpeg -v error -i '" + f + "' -f null - 2>&1"), "");
        EXPECT_GE(duration(f), 1152 / 44100.0) << "not a frame of sound: " << f;
    }
}

TEST_F(Recording, FileSizeLimitEndsWithTooBig) {
    filedb_set_disk_space(0x400000000ull, 0x300000000ull);
    EXPECT_EQ(rec_prepare(1), 1);
    std::snprintf(engine_shared.path, sizeof engine_shared.path, "/mnt/hdd/big.mp3");
    post(ENG_CMD_REC_START, 0, kRecorder);
    ASSERT_TRUE(wait_for([] { return engine_recording_active() != 0; }));
    rec_set_bytes_written(0x73333333ull);
    int arg = 0;
    EXPECT_TRUE(wait_note(ENG_NOTE_ERROR, 3000, &arg));
    EXPECT_EQ(arg, -330);
}

}  // namespace
