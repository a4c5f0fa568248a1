// Benchmark of the engine's own work: a WAV file played through the engine
// thread to a capture file (run under callgrind, counting only the engine
// thread's calls), and the sound-effect chain alone.
//
//   bench_engine play <seconds> [effects] [speed <percent> [pitch]]
//   bench_engine sfx <seconds>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/msgq.hpp"
#include "engine/engine_internal.hpp"
#include "platform/audio_out.hpp"
#include "platform/coproc.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"

// The measured parts; callgrind counts only inside these (--toggle-collect).
extern "C" __attribute__((noinline)) void bench_engine_thread() { engine_thread_main(nullptr); }

extern "C" __attribute__((noinline)) void bench_sfx_run(int32_t* work, int frames, int block) {
    for (int done = 0; done < frames; done += block) sfx_process(std::min(block, frames - done), work + 2 * done);
}

static int play(int seconds, bool effects, int speed, int pitch) {
    char tmpl[] = "/tmp/bench_engine_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    mkdir((dir + "/hdd").c_str(), 0755);
    std::string cmd = "sox -n -r 44100 -c 2 -b 16 -e signed '" + dir + "/hdd/bench.wav' synth " +
                      std::to_string(seconds) + " sine 200:4000 vol 0.5";
    if (system(cmd.c_str()) != 0) return 1;
    plat_set_device_root(dir);
    plat_mount_reset();
    audio_out_set_target(dir + "/capture.wav");
    audio_out_set_capture_paced(false);  // as fast as it decodes
    coproc_install();
    reader_register_all();
    codec_register_all();
    std::thread t(bench_engine_thread);
    while (!E.init_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (effects) engine_set_effect_params(1, 3, 5, 2);
    int q = engine_inbox_qid();
    if (speed != 100) {
        engine_post(ENG_MSG_TYPE_CMD, 2, ENG_CMD_PITCH, pitch, q);
        engine_post(ENG_MSG_TYPE_CMD, 2, ENG_CMD_SPEED, speed, q);
    }
    strcpy(engine_shared.path, "/mnt/hdd/bench.wav");
    engine_post(ENG_MSG_TYPE_CMD, 2, ENG_CMD_OPEN, 0, q);
    engine_msg_t m{};
    for (;;) {
        if (msgq_receive(engine_ui_qid(), &m, ENG_MSG_TYPE_NOTE, ENG_MSG_BODY) == 1) {
            if (m.code == ENG_NOTE_ENDED || m.code == ENG_NOTE_ERROR) break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    engine_post(ENG_MSG_TYPE_CMD, 2, ENG_CMD_EXIT, -1, q);
    t.join();
    audio_out_close();
    printf("played %d s: %s\n", seconds, m.code == ENG_NOTE_ENDED ? "ended" : "error");
    cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
    return m.code == ENG_NOTE_ENDED ? 0 : 1;
}

static int sfx(int seconds) {
    int frames = seconds * 44100;
    std::vector<int32_t> work(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        work[2 * i] = static_cast<int32_t>(12000 * ((i / 50) % 2 ? 1 : -1));
        work[2 * i + 1] = static_cast<int32_t>((i * 37) % 20000 - 10000);
    }
    sfx_reset();
    sfx_set_volume_range(40, 4);
    sfx_set_extra_gain(1);
    sfx_set_levels(1, 3, 5, 2);
    sfx_set_volume(20);
    bench_sfx_run(work.data(), frames, 32767);
    printf("processed %d s of stereo samples\n", seconds);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s play|sfx <seconds> [effects] [speed <percent> [pitch]]\n", argv[0]);
        return 2;
    }
    int seconds = atoi(argv[2]);
    if (strcmp(argv[1], "sfx") == 0) return sfx(seconds);
    bool effects = false;
    int speed = 100, pitch = 0;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "effects") == 0) effects = true;
        else if (strcmp(argv[i], "speed") == 0 && i + 1 < argc) speed = atoi(argv[++i]);
        else if (strcmp(argv[i], "pitch") == 0) pitch = 1;
    }
    return play(seconds, effects, speed, pitch);
}
