// Benchmark of a whole movie on the engine: the engine thread feeding the
// simulated coprocessor, which decodes the MPEG-4 pictures into the video
// layer and the sound to the null sink in real time.
//
//   bench_movie <device folder> <movie path under it> [speed percent]
//
// Prints the CPU time of the process (engine, coprocessor and decoders) per
// second of movie, and the pictures shown and dropped.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "shell/startup/media_register.hpp"
#include "core/msgq.hpp"
#include "engine/engine_internal.hpp"
#include "media/info/minfo.hpp"
#include "platform/audio_out.hpp"
#include "platform/coproc.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "tools/lib/filedb_enter.hpp"

namespace {

double cpu_s() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool wait_note(int code, int timeout_s) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    engine_msg_t m{};
    while (std::chrono::steady_clock::now() < until) {
        while (msgq_receive(engine_ui_qid(), &m, ENG_MSG_TYPE_NOTE, ENG_MSG_BODY) == 1) {
            if (m.code == code) return true;
            if (m.code == ENG_NOTE_ERROR) {
                fprintf(stderr, "engine error %d\n", m.arg);
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_movie <device folder> </mnt/hdd/movie.avi> [speed percent]\n");
        return 2;
    }
    int speed = argc > 3 ? atoi(argv[3]) : 100;
    plat_set_device_root(argv[1]);
    plat_mount_reset();
    minfo_register_all();
    audio_out_set_target("null");
    coproc_install();
    coproc_reset();
    if (reader_register_all() != 1 || codec_register_all() != 1) return 1;
    std::thread engine([] { engine_thread_main(nullptr); });
    for (int i = 0; i < 2000 && !E.init_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!E.init_done) return 1;
    engine_set_movie_speed(speed);
    // The film's summary comes through the file database.
    filedb_enter::device_path(argv[2]);
    strncpy(engine_shared.path, argv[2], sizeof engine_shared.path - 1);
    double cpu0 = cpu_s();
    auto wall0 = std::chrono::steady_clock::now();
    engine_post(ENG_MSG_TYPE_CMD, 1, ENG_CMD_OPEN, 0, engine_inbox_qid());  // the movie player's command
    bool ok = wait_note(ENG_NOTE_STARTED, 30) && wait_note(ENG_NOTE_ENDED, 600);
    double cpu = cpu_s() - cpu0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    double movie_s = engine_shared.duration_s.load() > 0 ? engine_shared.duration_s.load() : wall;
    printf("movie at %d%%: %s, %.1f s wall, %.1f ms CPU per second of movie, %llu pictures shown, %llu dropped\n",
           speed, ok ? "played to its end" : "did not end", wall, 1000.0 * cpu / movie_s,
           static_cast<unsigned long long>(coproc_video_frames_shown()),
           static_cast<unsigned long long>(coproc_video_frames_dropped()));
    engine_post(ENG_MSG_TYPE_CMD, -1, ENG_CMD_EXIT, 0, engine_inbox_qid());
    engine.join();
    audio_out_close();
    return ok ? 0 : 1;
}
