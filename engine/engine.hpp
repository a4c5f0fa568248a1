// The playback engine: the engine thread and its command protocol, the media
// engine on the coprocessor nodes, the codec plug-in registry, speed change and
// the sound-effect chain.
#pragma once
#include <cstdint>

#include "engine/engine_types.hpp"

// ---- Engine thread and command protocol ----
int engine_post(long type, int sender, int code, int arg, int qid);
int engine_is_busy();
int engine_is_exiting();
int engine_recording_active();
void engine_command_wait(int code);
int engine_state_word();
int engine_last_status();
int engine_pause_state();
int engine_client();
int engine_thread_init();
// Waits until the engine thread has opened its devices; their result (< 0 failed).
int engine_wait_started();
void* engine_thread_main(void*);
// The clean-up of the thread descriptor: closes the current media; 1.
int engine_thread_cleanup();
void engine_wait_command();
void engine_close_media(media_object_t* m);
int tuner_pump_init();
void* tuner_pump_main(void*);
// The tuner pump's clean-up: nothing to close; 1.
int tuner_pump_cleanup();
void tuner_pump_resume();
// The pump's sleep until tuner_pump_resume wakes it.
void tuner_pump_wait();
// 1 while the pump is awake (between a resume and the pause it sees).
int tuner_pump_running();
void tuner_pump_pause();
// Queue ids the engine thread opened (-1 before its init).
int engine_inbox_qid();
int engine_ui_qid();
// Returns the thread words to their start state so a test can start the thread again.
void engine_reset_for_tests();

// ---- Coprocessor devices, programs and stream readers ----
int engine_devices_open();
int reader_register(stream_reader_t* reader);
int reader_register_all();
stream_reader_t* reader_find_by_type(int type, int32_t* result);
// Clears the reader list (tests).
void reader_registry_clear();
// Decoder control helpers over the disk file layer.
int engine_dec_ioctl(uint32_t request, void* arg);
int engine_dec_value(uint32_t request, int value);
int engine_mgr_ioctl(uint32_t request, void* arg);
int engine_load_program(const char* name);

// ---- Opening, starting, seeking, closing ----
int engine_open_media(media_object_t* m);
void engine_close_reader(media_object_t* m);
int engine_check_media(media_object_t* m);
int engine_start_media(media_object_t* m, int start_now);
int engine_seek(media_object_t* m, int32_t* position_ms, int resume);
stream_reader_t* engine_current_reader();

// ---- Read-ahead ring and feeding ----
int readahead_fill(media_object_t* m);
int engine_feed_step(media_object_t* m, int timeout_ms);
int engine_prefill(media_object_t* m, int n);
void engine_ring_reset();
// The tuner pump's commit of the n bytes of block, for write offset wr, read
// while the ring had the given generation: copied into the ring there, or
// false (nothing written or committed) when the ring was reset meanwhile, so
// that the write offset and the filled count keep describing the same bytes.
bool engine_ring_commit(uint32_t generation, uint32_t wr, const uint8_t* block, uint32_t n);

// ---- Play state, position, pause ----
int engine_start_playback(media_object_t* m);
int engine_get_play_time(media_object_t* m, int32_t* pos_s, int32_t* pos_ms);
int engine_pause_decoders();
int engine_resume_decoders();
void engine_mute();
void engine_unmute();
int engine_is_muted();
void engine_rewind_reader(media_object_t* m);
int engine_set_window(int a, int b);

// ---- Display modes and video output ----
int engine_apply_display_mode(int mode);
int engine_set_zoom_percent(int percent);
int engine_output_lcd();
int engine_output_tv_480();
int engine_output_tv_576();
int engine_set_tv_variant(int flag);
int engine_set_tv_lines(int flag);
// The picture rectangle on the panel from the last applied display mode.
void engine_video_rect(int* x, int* y, int* w, int* h);
int engine_set_gain_offset(int value);
int engine_gain_offset();
int engine_decode_still(int force);
int engine_image_decoder_free();
int engine_image_fits(int width, int height, int size_check, int type, uint64_t file_size);
play_state_t engine_play_state();

// ---- Trick play ----
void engine_set_trick_step(int seconds, int pause_us);
int engine_ff_start(media_object_t* m, int32_t position_ms, int pause_flag, int pause_state);
int engine_rew_start(media_object_t* m, int32_t position_ms, int pause_flag, int pause_state);
int engine_ff_stop(media_object_t* m, int32_t position_ms, int unused = 0);
int engine_rew_stop(media_object_t* m, int32_t position_ms, int unused = 0);
int engine_seek_broadcast_file(media_object_t* m, int unused = 0);

// ---- Speed and pitch ----
int engine_set_movie_speed(int percent);
int engine_set_music_speed(int percent);
void engine_set_pitch_correction(int on);
int engine_speed_in_force();
int engine_pitch_correction();
void speed_filter_setup(float ratio, int channels, int sample_rate);
void speed_filter_set_ratio(float ratio);
int speed_apply(uint8_t* buffer, int length, int capacity = 0);
struct speed_state_t;
int16_t speed_filter_sample(speed_state_t* st, int16_t x);

// ---- Volume, equaliser, effects, spectrum ----
int engine_set_equalizer(int b1, int b2, int b3, int b4, int b5);
int engine_set_effect_params(int l1, int l2, int l3, int l4);
int engine_set_volume(int left, int right);
int engine_read_spectrum(int16_t* out10);
void engine_set_eq_bypass(int on);  // the "EQBypass" debug switch

// ---- Sound-effect chain ----
void sfx_reset();
void sfx_set_volume_range(int maximum, int step);
uint16_t sfx_set_volume(int v);
uint16_t sfx_set_levels(int l1, int l2, int l3, int l4);
int sfx_set_extra_gain(int x);
void sfx_process(int count, int32_t* samples);
int sfx_shift();
int sfx_any_level();

// ---- Codec plug-in registry ----
int codec_register_all();
int codec_register(codec_plugin_t* rec);
int codec_lookup(int audio_id, int video_id);
codec_plugin_t* codec_current_audio();
codec_plugin_t* codec_current_video();
void codec_registry_clear();  // tests
int pcm_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out);
