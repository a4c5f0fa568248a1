// Test harness: a device folder with the fixtures on its disk, the simulated
// coprocessor capturing audio to a WAV file, and the engine thread driven
// through the real queues.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/msgq.hpp"
#include "engine/engine_internal.hpp"
#include "platform/audio_out.hpp"
#include "platform/coproc.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "tests/support/wait_until.hpp"
#include "tests/support/wav_read.hpp"
#include "tools/lib/filedb_enter.hpp"

namespace eng_test {

inline std::string fixture(const std::string& name) { return std::string(TEST_FIXTURES) + "/engine/" + name; }

inline int sh(const std::string& cmd) { return system(cmd.c_str()); }

using test_wav::read_wav16;

// The best lag (in frames) of captured stereo against a reference over the
// middle half of the shorter one, and the RMS and largest sample difference
// there once aligned.
struct lag_match_t {
    int lag = 0;
    double rms = 0;
    int worst = 0;
    double signal = 0;  // RMS of the reference over the compared span
    // Decibels by which the error lies below the signal.
    double below_db() const { return rms > 0 ? 20 * std::log10(signal / rms) : 200.0; }
};

inline lag_match_t align_stereo(const std::vector<int16_t>& got, const std::vector<int16_t>& ref, int max_lag) {
    lag_match_t m;
    size_t frames = std::min(got.size(), ref.size()) / 2;
    size_t from = frames / 4, len = frames / 2;
    double best = 1e300;
    for (int lag = -max_lag; lag <= max_lag; ++lag) {
        double e = 0;
        for (size_t i = from; i < from + len; i += 7) {
            long j = static_cast<long>(i) + lag;
            if (j < 0 || static_cast<size_t>(j) >= got.size() / 2) {
                e = 1e300;
                break;
            }
            double d = got[2 * static_cast<size_t>(j)] - ref[2 * i];
            e += d * d;
        }
        if (e < best) best = e, m.lag = lag;
    }
    double sum = 0, level = 0;
    size_t n = 0;
    for (size_t i = from; i < from + len; ++i) {
        size_t j = static_cast<size_t>(static_cast<long>(i) + m.lag);
        for (size_t c = 0; c < 2; ++c) {
            int d = std::abs(got[2 * j + c] - ref[2 * i + c]);
            m.worst = std::max(m.worst, d);
            sum += static_cast<double>(d) * d;
            level += static_cast<double>(ref[2 * i + c]) * ref[2 * i + c];
            ++n;
        }
    }
    m.rms = n ? std::sqrt(sum / static_cast<double>(n)) : 0;
    m.signal = n ? std::sqrt(level / static_cast<double>(n)) : 0;
    return m;
}

struct note_t {
    int code;
    int arg;
};

class EngineRun : public ::testing::Test {
protected:
    std::string dir;
    std::string capture;
    std::thread engine;
    std::vector<note_t> notes;

    void SetUp() override {
        char tmpl[] = "/tmp/engine_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(mkdir((dir + "/hdd").c_str(), 0755), 0);
        plat_set_device_root(dir);
        plat_mount_reset();
        capture = dir + "/capture.wav";
        audio_out_set_target(capture);
        audio_out_set_capture_paced(false);
        coproc_install();
        coproc_reset();
        engine_reset_for_tests();
        engine_shared.abort = 0;
        engine_shared.position_s = 0;
        engine_shared.position_ms = 0;
        engine_set_movie_speed(100);
        engine_set_music_speed(100);
        engine_set_pitch_correction(0);
        reader_registry_clear();
        ASSERT_EQ(reader_register_all(), 1);
        codec_registry_clear();
        ASSERT_EQ(codec_register_all(), 1);
        engine = std::thread([] { engine_thread_main(nullptr); });
        // However long a busy machine takes to open the devices.
        ASSERT_GE(engine_wait_started(), 0);
        ASSERT_TRUE(E.init_done);
    }

    void TearDown() override {
        if (engine.joinable()) {
            post(ENG_CMD_EXIT, -1, 2);
            engine.join();
        }
        audio_out_close();
        audio_out_set_target("");
        engine_set_effect_params(0, 0, 0, 0);
        engine_set_equalizer(0, 0, 0, 0, 0);
        sh("rm -rf '" + dir + "'");
    }

    // Copies a fixture onto the disk and returns its device path.
    std::string put(const std::string& name) {
        sh("cp '" + fixture(name) + "' '" + dir + "/hdd/" + name + "'");
        return "/mnt/hdd/" + name;
    }

    void post(int code, int arg = 0, int sender = 2) {
        int q = engine_inbox_qid();
        ASSERT_EQ(engine_post(ENG_MSG_TYPE_CMD, sender, code, arg, q), 1);
    }

    void play(const std::string& path, int code = ENG_CMD_OPEN, int sender = 2) {
        // The engine reads an AVI's summary, which knows files through the
        // file database, as the player's disk scan fills it.
        filedb_enter::device_path(path);
        strncpy(engine_shared.path, path.c_str(), sizeof engine_shared.path - 1);
        engine_shared.open_progress = 0;
        post(code, 0, sender);
    }

    void drain() {
        engine_msg_t m{};
        while (msgq_receive(engine_ui_qid(), &m, ENG_MSG_TYPE_NOTE, ENG_MSG_BODY) == 1) {
            EXPECT_EQ(m.sender, ENG_SENDER_ENGINE);
            notes.push_back({m.code, m.arg});
        }
    }

    // Waits for a notification; false on time-out.
    bool wait_note(int code, int timeout_ms = 10000, int* arg = nullptr) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 30000));
        size_t seen = 0;
        for (;;) {
            drain();
            for (; seen < notes.size(); ++seen)
                if (notes[seen].code == code) {
                    if (arg) *arg = notes[seen].arg;
                    return true;
                }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The time-out only catches a hang: a machine whose every core is busy may
    // take many times longer than an idle one, so it is never below 30 s.
    template <class F>
    bool wait_for(F cond, int timeout_ms = 5000) {
        return test_wait::until(cond, std::max(timeout_ms, 30000));
    }

    std::vector<int16_t> captured() {
        audio_out_close();
        return read_wav16(capture);
    }

    // Writes a 16-bit stereo WAV file of the given frames onto the disk.
    std::string put_pcm(const std::string& name, int rate, const std::vector<int16_t>& frames) {
        std::string host = dir + "/hdd/" + name;
        FILE* f = fopen(host.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        auto le32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) fputc(static_cast<int>((v >> (8 * i)) & 0xff), f); };
        auto le16 = [&](uint32_t v) { fputc(static_cast<int>(v & 0xff), f); fputc(static_cast<int>((v >> 8) & 0xff), f); };
        uint32_t bytes = static_cast<uint32_t>(frames.size() * 2);
        fputs("RIFF", f); le32(36 + bytes); fputs("WAVEfmt ", f); le32(16); le16(1); le16(2);
        le32(static_cast<uint32_t>(rate)); le32(static_cast<uint32_t>(rate) * 4); le16(4); le16(16);
        fputs("data", f); le32(bytes);
        fwrite(frames.data(), 2, frames.size(), f);
        fclose(f);
        return "/mnt/hdd/" + name;
    }

    // A four-second film made by ffmpeg on the disk: a test picture and a
    // 440 Hz tone at 48 kHz, with ffmpeg's output options. ffmpeg's status.
    int make_film(const std::string& name, const std::string& options) {
        return sh("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=4 -f lavfi -i "
                  "sine=frequency=440:sample_rate=48000:duration=4 " +
                  options + " '" + dir + "/hdd/" + name + "'");
    }

    // sox's 16-bit stereo conversion of a file (FLAC decoded by flac first).
    std::vector<int16_t> reference(const std::string& name) {
        std::string src = fixture(name);
        std::string ref = dir + "/ref.wav";
        if (name.size() > 5 && name.substr(name.size() - 5) == ".flac") {
            std::string dec = dir + "/dec.wav";
            EXPECT_EQ(sh("flac -s -d -f -o '" + dec + "' '" + src + "'"), 0);
            src = dec;
        }
        EXPECT_EQ(sh("sox -D '" + src + "' -b 16 -e signed -c 2 '" + ref + "'"), 0);
        return read_wav16(ref);
    }
};

}  // namespace eng_test
