// The engine's words shared with the readers, parsers and codec plug-ins.
#include "media/media_types.hpp"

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
std::atomic<int32_t> engine_live_wait{0};
std::atomic<int32_t> engine_file_source{1};
