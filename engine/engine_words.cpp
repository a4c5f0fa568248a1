// The engine's words shared with the readers, parsers and codec plug-ins, and its own.
#include "engine/engine_types.hpp"

#include <sys/mman.h>

engine_shared_t engine_shared{};
readahead_ring_t engine_ring{};
engine_file_ops_t engine_file_ops{};
audio_format_t engine_audio_fmt{};
video_config_t engine_video_cfg{};
dec_buffer_t engine_audio_desc{};
dec_buffer_t engine_video_desc{};
dec_buffer_t* engine_cur_desc = nullptr;
media_object_t engine_media{};
std::atomic<int32_t> engine_sw_audio_mode{0};

void* dec_low_alloc(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void dec_low_free(void* p, size_t size) {
    if (p) munmap(p, size);
}

#include "engine/engine_internal.hpp"

engine_ctl_t eng_ctl{};
engine_words_t E{};
