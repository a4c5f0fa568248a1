// Coprocessor devices and programs, the stream reader registry, opening,
// starting, seeking and closing media.
#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/debug_ini.hpp"
#include "core/hdd.hpp"
#include "platform/coproc_abi.hpp"
#include "core/result.hpp"
#include "engine/engine_hooks.hpp"
#include "engine/engine_internal.hpp"
#include "engine/imgosd.hpp"
#include "engine/rec.hpp"
#include "media/info/minfo.hpp"
#include "media/info/minfo_formats.hpp"
#include "media/readers/asf_reader.hpp"
#include "media/readers/avi_reader.hpp"
#include "media/readers/ps_reader.hpp"
#include "media/readers/readers.hpp"
#include "media/subtitle/xsub.hpp"
#include "platform/coproc.hpp"

namespace {

constexpr int kMaxReaders = 1000;
constexpr int kMapProt = PROT_READ | PROT_WRITE;
// Buffer areas are mapped below 4 GiB so translated addresses fit the
// descriptor's 32-bit address word.
constexpr int kMapFlags = MAP_SHARED | MAP_32BIT;
constexpr uint32_t kMapSlack = 8192;

stream_reader_t* g_reader_head = nullptr;
int g_reader_count = 0;

bool is_avi_family(int t) { return t == 11 || t == 16 || t == 18; }
bool is_video_container(int t) { return (t >= 11 && t <= 16) || t == 18 || t == 19; }
bool is_bcast(int t) { return t == 17 || t == 72; }

int sw_mode_for_type(int t) {
    if (t >= 11 && t <= 19) return 0;
    if (t == 66 || t == 73) return 3;
    if (t == 65) return 2;
    return 1;
}

const char* program_for(int vkind, int akind) {
    switch (vkind) {
    case 0: return "mpeg4_pcm_dec";
    case 2: return "divx311_pcm_dec";
    case 3: return "wmv_wma_dec";
    case 4: return "h264_pcm_dec";
    case 5:
    case 6: return "mpeg2_pcm_dec";
    case 7: return akind == AKIND_MP3_HW ? "mpeg4sp_mp3_dec" : "jpeg_pcm_dec";
    default: return nullptr;
    }
}

const char* video_codec_for(int vkind) {
    switch (vkind) {
    case 0: return "mpeg4";
    case 2: return "divx311";
    case 3: return "wmv";
    case 4: return "h264";
    case 5:
    case 6: return "mpeg2";
    default: return nullptr;
    }
}

void translate(dec_buffer_t* b, uint8_t* map, uint32_t phys_base) {
    uintptr_t host = reinterpret_cast<uintptr_t>(map) + (b->addr - phys_base);
    b->addr = static_cast<uint32_t>(host);
}

void unmap_audio() {
    if (E.audio_map) hdd_munmap(E.audio_map, E.audio_map_len);
    E.audio_map = nullptr;
    E.audio_map_len = 0;
}

void unmap_video() {
    if (E.video_map) hdd_munmap(E.video_map, E.video_map_len);
    E.video_map = nullptr;
    E.video_map_len = 0;
}

int kbps_of(const audio_format_t& f) { return static_cast<int>(static_cast<int64_t>(f.bytes_per_sec) * 8 / 1000); }

}  // namespace

// ---- device helpers ----
int engine_dec_ioctl(uint32_t request, void* arg) { return hdd_ioctl(E.h_decode, request, arg); }

int engine_dec_value(uint32_t request, int value) {
    return hdd_ioctl(E.h_decode, request, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
}

int engine_mgr_ioctl(uint32_t request, void* arg) { return hdd_ioctl(E.h_manage, request, arg); }

int engine_load_program(const char* name) {
    return engine_mgr_ioctl(MGR_LOAD, const_cast<char*>(name));
}

stream_reader_t* engine_current_reader() { return E.reader; }

// ---- devices ----
int engine_devices_open() {
    // The simulated device attaches the coprocessor's nodes.
    coproc_install();
    // The read-ahead ring exists before the tuner pump is first woken (it
    // checks the pointer from its own thread).
    if (!engine_ring.data) engine_ring.data = new uint8_t[RING_SIZE];
    struct node_t {
        const char* path;
        int* slot;
        int code;
        int flags;
    };
    static const char* const vnames[] = {"/dev/vdecode0", "/dev/vdecode1", "/dev/vdecode2", "/dev/vdecode3"};
    static const char* const anames[] = {"/dev/adecode0", "/dev/adecode1", "/dev/adecode2", "/dev/adecode3"};
    node_t nodes[12] = {{"/dev/imanage", &E.h_manage, 20, O_RDWR}, {"/dev/idecode", &E.h_decode, 21, O_RDWR}};
    int n = 2;
    for (int i = 0; i < 4; ++i) {
        nodes[n++] = {vnames[i], &E.h_vdec[i], 22, O_RDWR};
        nodes[n++] = {anames[i], &E.h_adec[i], 23, O_RDWR};
    }
    nodes[n++] = {"/dev/mem", &E.h_mem, 24, O_RDWR | O_SYNC};
    nodes[n++] = {"/dev/imgd0", &E.h_img, 25, O_RDWR};
    for (int i = 0; i < n; ++i) {
        if (*nodes[i].slot >= 0) continue;
        int h = hdd_open(nodes[i].path, nodes[i].flags, 0);
        if (h < 0) return eng_fail(nodes[i].code);
        *nodes[i].slot = h;
    }
    E.output_mode = 1;
    engine_dec_ioctl(DEC_OUTPUT_MODE, &E.output_mode);
    E.still_ready = 0;
    E.picture_held = 0;
    E.picture_byte = 0;
    engine_sw_audio_mode = 0;
    E.tv_variant = eng_setting(18, 0) != 0 ? 2 : 1;
    E.subs_shown = eng_setting(15, 0) != 0;
    engine_audio_fmt.kind = AKIND_NONE;
    engine_video_cfg.kind = VKIND_NONE;
    E.play_state = PLAY_STOPPED;
    E.muted = 0;
    E.unmute_ms = 0;
    E.has_video = 0;
    E.bitmap_subs = 0;
    E.display_mode = eng_setting(17, 0);
    E.movie_speed = eng_setting(25, 100);
    E.music_speed = eng_setting(12, 100);
    E.pitch = eng_setting(41, 0);
    static const int fx_slots[4] = {80, 78, 79, 81};
    for (int i = 0; i < 4; ++i) E.fx_level[i] = eng_setting(fx_slots[i], 0);
    int p = eng_setting(42, 0);
    if (p < 0 || p > 6) p = 0;  // seven presets; never index past their bands
    bool strong = false;
    int16_t bands[5];
    for (int i = 0; i < 5; ++i) {
        bands[i] = static_cast<int16_t>(eng_setting(5 * p + 43 + i, 0));
        strong = strong || bands[i] > 2;
    }
    eng_eq_set_bands(bands);
    E.eq_strong = strong;
    E.vol_left = 0;
    E.vol_right = 0;
    E.gain_offset = 0;
    E.effect_on_video = 0;
    sfx_reset();
    sfx_set_volume_range(40, 4);
    return 1;
}

// ---- reader registry ----
int reader_register(stream_reader_t* reader) {
    if (!reader) return eng_fail(1);
    if (g_reader_count >= kMaxReaders) return eng_fail(1);
    reader->next = nullptr;
    if (!g_reader_head) {
        g_reader_head = reader;
    } else {
        stream_reader_t* p = g_reader_head;
        while (p->next) p = p->next;
        p->next = reader;
    }
    ++g_reader_count;
    return 1;
}

int reader_register_all() {
    stream_reader_t* order[] = {&h264_reader, &ps_reader, &mpa_reader, &asf_reader, &avi_reader,
                                &ogg_reader,  &wav_reader, engine_hooks().broadcast_reader, &flac_reader};
    for (stream_reader_t* r : order) {
        if (!r) continue;  // no broadcast reader in a program without the tuner
        int v = reader_register(r);
        if (v < 0) return v;
    }
    return 1;
}

stream_reader_t* reader_find_by_type(int type, int32_t* result) {
    int low = type & 0xff;
    for (stream_reader_t* r = g_reader_head; r; r = r->next)
        for (int c : r->types)
            if (c != 0 && c == low) return r;
    if (result) *result = eng_fail(3);
    return nullptr;
}

void reader_registry_clear() {
    g_reader_head = nullptr;
    g_reader_count = 0;
}

// ---- opening and closing ----
// The engine thread resets the ring while the tuner pump may be in the
// middle of a block (an open right after the pump was woken): the reset and
// the pump's commit exclude each other, and a block begun before the reset is
// dropped, else the write offset would run ahead of the read offset for good
// and the reader would take stale bytes of the ring for the stream.
namespace {
std::mutex g_ring_commit_lock;
}

void engine_ring_reset() {
    std::lock_guard<std::mutex> g(g_ring_commit_lock);
    engine_ring.rd = 0;
    engine_ring.wr = 0;
    engine_ring.avail = 0;
    engine_ring.idle = 0;
    engine_ring.generation.fetch_add(1);
    E.stream_end = 0;
    E.ran_out_since_ms = 0;
}

bool engine_ring_commit(uint32_t generation, uint32_t wr, const uint8_t* block, uint32_t n) {
    std::lock_guard<std::mutex> g(g_ring_commit_lock);
    if (engine_ring.generation.load() != generation || engine_ring.wr.load() != wr) return false;
    // Written only now: a block read across a reset never lands on the new stream.
    uint32_t first = n < RING_SIZE - wr ? n : RING_SIZE - wr;
    std::memcpy(engine_ring.data + wr, block, first);
    if (first < n) std::memcpy(engine_ring.data, block + first, n - first);
    engine_ring.wr = (wr + n) % RING_SIZE;
    engine_ring.avail.fetch_add(n);
    return true;
}

int engine_open_media(media_object_t* m) {
    if (!engine_ring.data) engine_ring.data = new uint8_t[RING_SIZE];
    // the read-ahead threshold and the effect chain's volume range, as the
    // debug file may have changed them since the last open
    const long preread = debug_preread_min();
    engine_ring.threshold = preread > 0 && preread < RING_SIZE ? static_cast<uint32_t>(preread) : RING_THRESHOLD_DEFAULT;
    long mpe[2];
    debug_mpe_params(mpe);
    if (mpe[0] > 0 || mpe[1] > 0) sfx_set_volume_range(mpe[0] > 0 ? static_cast<int>(mpe[0]) : 40,
                                                       mpe[1] > 0 ? static_cast<int>(mpe[1]) : 4);
    // 1. engine words to their open state
    E.file_flag = 1;
    E.reader = nullptr;
    engine_ring_reset();
    engine_ring.end = 0;
    engine_ring.disk_wake = 1;
    engine_ring.disk_managed = 0;
    engine_ring.image_busy = 0;
    engine_sw_audio_mode = 0;
    E.trick_step_ms = 0;
    E.trick_pause_us = 0;
    E.trick_dir = 0;
    E.decoders_started = 0;
    eng_eq_set_enable(0);
    E.play_state = PLAY_OPENED;
    // 2. type code
    if (strcmp(m->path, "/.system/dmb_match") == 0) {
        E.file_flag = 0;
        m->type = 17;
    } else if (strcmp(m->path, "/.system/dab_match") == 0) {
        E.file_flag = 0;
        m->type = 72;
    } else {
        int r = eng_minfo_set_type(m);
        if (r < 0) return r;
    }
    engine_file_source = E.file_flag.load();
    // 3. source word
    int32_t source = m->type == 17 ? (E.file_flag ? 1 : 2) : 0;
    engine_dec_ioctl(DEC_SOURCE, &source);
    // 4. file callbacks
    engine_file_ops.read = [](int h, void* b, int n) { return static_cast<int>(hdd_read(h, b, static_cast<size_t>(n))); };
    engine_file_ops.seek = [](int h, int off, int wh) { return static_cast<int>(hdd_lseek(h, off, wh)); };
    engine_file_ops.close = hdd_close;
    engine_file_ops.whence_set = 0;
    engine_file_ops.whence_cur = 1;
    engine_file_ops.whence_end = 2;
    // 5. reader
    stream_reader_t* rd = reader_find_by_type(m->type, nullptr);
    if (!rd) return -20;
    E.reader = rd;
    // 6. progress and ring
    engine_shared.open_progress = 5;
    engine_ring.chunk = 512;
    engine_ring_reset();
    engine_ring.end = 0;
    engine_ring.type = m->type;
    // 7. the AVI family: duration, largest chunk and sample width from the summary
    if (is_avi_family(m->type)) {
        static media_summary_t summary;
        summary = media_summary_t{};
        int r = media_info_get(&summary, m->path);
        if (r == 1305) {
            E.reader = nullptr;
            return -50;
        }
        m->duration = static_cast<int32_t>(summary.duration);
        m->largest_chunk = static_cast<int32_t>(summary.avi_buffer_size);
        m->bits_per_sample = static_cast<int16_t>(summary.bits_per_sample);
    }
    // 8. the reader's own open
    int r = rd->open(m, 512, &engine_ring.end);
    if (r < 0) {
        rd->close(m);
        E.reader = nullptr;
        return r;
    }
    // the AVI reader sets the decoder kinds and selects its streams
    if (m->type == 11 && rd == &avi_reader) avi_prepare_playback(m);
    // 9. audio tracks
    eng_popup_tracks(m);
    // 10. zoom and the software-audio mode
    if (E.file_flag) E.default_zoom = 100;
    engine_sw_audio_mode = sw_mode_for_type(m->type);
    eng_popup_pan_scan(E.default_zoom);
    return r;
}

void engine_close_reader(media_object_t* m) {
    E.trick_step_ms = 0;
    E.trick_pause_us = 0;
    E.trick_dir = 0;
    engine_pause_decoders();
    if (E.reader) {
        E.reader->close(m);
        E.reader = nullptr;
    }
    if (codec_plugin_t* a = codec_current_audio()) {
        if (a->close) a->close(m);
        codec_lookup(-1, -1);  // forget the current plug-ins
    }
    eng_clear_pending();
    if (E.decoders_started) {
        E.decoders_started = 0;
        if (E.bitmap_subs) xsub_free();
        E.bitmap_subs = 0;
        if (m->audio_track_count != 0) {
            if (eng_has_audio()) engine_dec_ioctl(DEC_AUDIO_STOP, nullptr);
            engine_dec_ioctl(DEC_AUDIO_RELEASE, nullptr);
            unmap_audio();
            eng_eq_set_enable(0);
            E.sw_decode = 1;
            engine_sw_audio_mode = 0;
        }
        if (eng_has_video()) {
            engine_dec_ioctl(DEC_VIDEO_STOP, nullptr);
            engine_dec_ioctl(DEC_VIDEO_STOP_A, nullptr);
            engine_dec_ioctl(DEC_VIDEO_RELEASE, nullptr);
            engine_dec_ioctl(DEC_VIDEO_STOP_B, nullptr);
            unmap_video();
            if (E.file_flag) E.default_zoom = 100;
        }
    }
    engine_video_cfg.kind = VKIND_NONE;
    engine_audio_fmt.kind = AKIND_NONE;
    E.bitmap_subs = 0;
    E.play_state = PLAY_STOPPED;
}

// ---- starting ----
int engine_check_media(media_object_t* m) {
    if (codec_lookup(m->audio_format, m->video_format) == 0) {
        if (E.reader) E.reader->close(m);
        E.reader = nullptr;
        return -40;
    }
    // A song's PCM is played as 16-bit samples of one or two channels (8-bit
    // ones are widened first): wider samples would come out as loud noise,
    // half as long again for 24 bits, and more channels as noise at the
    // wrong speed, so they are refused as a codec the player does not have.
    if (!is_video_container(m->type) && m->audio_format == FORMAT_PCM &&
        (m->bits_per_sample > 16 || m->channels > 2)) {
        if (E.reader) E.reader->close(m);
        E.reader = nullptr;
        return -40;
    }
    int vf = m->video_format;
    if (is_video_container(m->type) && m->type != 17 &&
        (vf == 0 || vf == 2 || vf == 10 || vf == 11 || vf == 13 || vf == 14)) {
        if (E.reader) E.reader->close(m);
        E.reader = nullptr;
        return -40;
    }
    if (static_cast<int64_t>(m->width) * m->height > 460800) return -100;
    if ((vf == 12 || vf == 16) && m->width > 720) return -100;
    engine_ring.disk_managed =
        (static_cast<int64_t>(m->bit_rate) - m->audio_bit_rate <= 0x100000) || is_bcast(m->type);
    int kind = engine_audio_fmt.kind;
    if (engine_sw_audio_mode != 0 || kind == AKIND_NONE || kind == AKIND_UNDECODED ||
        engine_audio_fmt.sample_rate <= 0) {
        E.audio_latency_ms = 0;
    } else {
        uint32_t lat = 8192000u / static_cast<uint32_t>(engine_audio_fmt.sample_rate);
        if (kind == AKIND_BCAST_B) lat = lat * 3 / 4;
        E.audio_latency_ms = static_cast<int32_t>(lat);
    }
    engine_shared.output_delay_ms = E.audio_latency_ms;
    E.has_video = engine_video_cfg.kind != VKIND_NONE;
    return 0;
}

// The Vorbis plug-in was just opened with a fresh decoder, which knows the
// stream only from its three header packets. When the file stands somewhere
// past its start (a seek, a restart, a resume), the feeding step hands it the
// pages that carry those packets from the start of the file, and the file and
// the ring go back to where they were. One step reads one page; a page that
// carries no header is not fed, or the sound of the file's start would come
// out before the sound of the place sought.
void eng_refeed_vorbis_headers(media_object_t* m) {
    const int at = engine_file_ops.seek(m->handle, 0, engine_file_ops.whence_cur);
    if (at <= 0) return;
    if (engine_file_ops.seek(m->handle, 0, engine_file_ops.whence_set) < 0) return;
    engine_ring_reset();
    engine_ring.end = 0;
    const int pages = ogg_reader_header_pages(m);
    for (int i = 0; i < pages; ++i) engine_feed_step(m, 0);
    engine_ring_reset();
    engine_ring.end = 0;
    engine_file_ops.seek(m->handle, at, engine_file_ops.whence_set);
}

namespace {

int start_audio_channel(media_object_t* m) {
    audio_format_t& f = engine_audio_fmt;
    E.sw_decode = 0;
    f.area_size = m->type == 14 ? 0x500000 : 0x300000;
    f.one = 1;
    if (eng_has_video()) {
        f.desc_capacity = 0xe0000;
        f.desc_count = 2600;
        f.area_size += 414720;
    } else if (f.kind == AKIND_ASF_A || f.kind == AKIND_ASF_B || f.kind == AKIND_AVI) {
        f.area_size = 0x100000, f.desc_count = 32, f.desc_capacity = 0x32000;
    } else if (f.kind == AKIND_VORBIS) {
        f.area_size = 0x100000, f.desc_count = 16, f.desc_capacity = 0x64000;
    } else {
        f.area_size = 0x100000, f.desc_count = 64, f.desc_capacity = 0x32000;
    }
    const char* name = "pcm";
    int k = f.kind;
    codec_plugin_t* plug = codec_current_audio();
    if (k >= AKIND_G7XX_FIRST && k <= AKIND_G7XX_LAST) {
        name = "g7xx";
    } else if (k == AKIND_MP3_HW) {
        name = "mp3";
        f.kbps = kbps_of(f);
    } else if (k == AKIND_PCM || k == AKIND_ASF_A || k == AKIND_ASF_B || (k >= 14 && k <= 20) ||
               k == AKIND_FLAC) {
        // The FLAC plug-in decodes in software like the others, so the feeder
        // must run its decode: the software-decode flag is set for it too.
        // It gives mono or stereo only: more channels are not played.
        if (k == AKIND_FLAC && m->channels > 2) return -40;
        // A plug-in that cannot open the stream (a Vorbis header it refuses)
        // would leave the song playing nothing to its end as if all were
        // well: it is refused as a codec the player does not have.
        if (plug && plug->open && plug->open(m, &f) < 0) return -40;
        f.kbps = kbps_of(f);
        E.sw_decode = 1;
    } else {
        E.sw_decode = 1;
        f.channels = 2;
        f.sample_rate = 48000;
    }
    if (f.channels > 2) f.channels = 2;
    if (engine_dec_ioctl(DEC_AUDIO_CODEC, const_cast<char*>(name)) < 0) return eng_fail(38);
    uint8_t ch = f.channels;
    if (ch == 1) f.channels = 2;
    int r = engine_dec_ioctl(DEC_AUDIO_CONFIG, &f);
    f.channels = ch;
    if (r < 0) return eng_fail(39);
    uint32_t phys = 0;
    if (engine_dec_ioctl(DEC_AUDIO_BASE, &phys) < 0) return eng_fail(40);
    unmap_audio();
    uint32_t len = f.area_size + kMapSlack;
    void* map = hdd_mmap(nullptr, len, kMapProt, kMapFlags, E.h_mem, static_cast<off_t>(phys));
    if (map == MAP_FAILED || map == nullptr) return eng_fail(41);
    E.audio_map = static_cast<uint8_t*>(map);
    E.audio_map_len = len;
    E.audio_phys = phys;
    if (engine_dec_ioctl(DEC_AUDIO_TAKE, &engine_audio_desc) == 0)
        translate(&engine_audio_desc, E.audio_map, E.audio_phys);
    if (f.kind == AKIND_VORBIS) eng_refeed_vorbis_headers(m);
    return 0;
}

int start_video_channel(media_object_t* m) {
    video_config_t& v = engine_video_cfg;
    int fw = 480, fh = 272;
    if (E.output_mode == 2 || E.output_mode == 4) fw = 640, fh = 480;
    if (E.output_mode == 3 || E.output_mode == 5) fw = 640, fh = 576;
    if (v.width == 0 || v.height == 0) v.width = fw, v.height = fh;
    engine_dec_ioctl(DEC_OUTPUT_MODE, &E.output_mode);
    uint32_t w32 = (static_cast<uint32_t>(v.width) + 31) & ~31u;
    uint32_t h32 = (static_cast<uint32_t>(v.height) + 31) & ~31u;
    int pics;
    if (m->audio_track_count == 0) {
        pics = m->type == 17 ? 12 : 8;
    } else {
        uint32_t area = w32 * h32;
        pics = area < 0x18c00 ? 8 : area < 0x4b000 ? 7 : 6;
    }
    display_config_t d{};
    d.one = 1;
    d.video_width = static_cast<uint16_t>(v.width);
    d.video_height = static_cast<uint16_t>(v.height);
    d.picture_buffers = pics;
    d.one16 = 1;
    uint32_t wp = static_cast<uint32_t>(fh) * static_cast<uint32_t>(v.width) / static_cast<uint32_t>(v.height);
    if (static_cast<uint32_t>(fw) >= wp) {
        d.disp_width = static_cast<int32_t>(wp), d.disp_height = fh;
    } else {
        d.disp_width = fw;
        d.disp_height = static_cast<int32_t>(static_cast<uint32_t>(fw) * static_cast<uint32_t>(v.height) /
                                             static_cast<uint32_t>(v.width));
    }
    if (engine_dec_ioctl(DEC_DISPLAY_CONFIG, &d) < 0) return eng_fail(33);
    if (engine_dec_ioctl(DEC_VIDEO_CODEC, const_cast<char*>(video_codec_for(v.kind))) < 0) return eng_fail(34);
    int64_t base = m->audio_track_count == 0 ? 0xaa7166 : m->type == 14 ? 0x5a7166 : 0x7a7166;
    int64_t area = base - static_cast<int64_t>(pics) * (2 * static_cast<int64_t>(w32) * h32 + 128);
    area += 414720;
    if (v.kind == VKIND_H264) area += 352672;
    if (area <= 0x100000) return -1;
    v.area_size = static_cast<uint32_t>(area);
    v.desc_count = 2600;
    uint32_t cap = 0xe0000;
    if (is_avi_family(m->type) && m->largest_chunk > 0) cap = static_cast<uint32_t>(m->largest_chunk);
    // The file's own figure is not trusted beyond the area it must fit in: a
    // larger one would let the reader write a chunk past the mapped area.
    v.desc_capacity = std::min(cap, v.area_size);
    v.zero = 0;
    v.one = 1;
    v.avi_flag = is_avi_family(m->type) ? 1 : 0;
    if (engine_dec_ioctl(DEC_VIDEO_CONFIG, &v) < 0) return eng_fail(35);
    uint32_t phys = 0;
    if (engine_dec_ioctl(DEC_VIDEO_BASE, &phys) < 0) return eng_fail(36);
    unmap_video();
    uint32_t len = v.area_size + kMapSlack;
    void* map = hdd_mmap(nullptr, len, kMapProt, kMapFlags, E.h_mem, static_cast<off_t>(phys));
    if (map == MAP_FAILED || map == nullptr) return eng_fail(37);
    E.video_map = static_cast<uint8_t*>(map);
    E.video_map_len = len;
    E.video_phys = phys;
    if (engine_dec_ioctl(DEC_VIDEO_TAKE, &engine_video_desc) == 0)
        translate(&engine_video_desc, E.video_map, E.video_phys);
    if (E.file_flag) engine_set_window(255, 255);
    return 0;
}

}  // namespace

int engine_start_media(media_object_t* m, int start_now) {
    // the AVI family: the video FourCC must have a decoder program
    if (is_avi_family(m->type) && E.reader == &avi_reader) {
        int fourcc = avi_check_video_fourcc(m, m->audio_track, 0);
        if (fourcc < 0) return fourcc;
        if (engine_video_cfg.kind == VKIND_WMV) return -40;
    }
    int r = engine_check_media(m);
    if (r < 0) return r;
    int result = 0;
    E.decoders_started = 1;
    engine_shared.open_progress = 10;
    // A picture load or decode under way keeps the decoder: wait for its end
    // (every path of the image decoder clears the word, a failed one too).
    while (engine_ring.image_busy) sleep_sec_usec(0, 1);
    if (E.picture_held && eng_has_video()) {
        hdd_ioctl(E.h_img, IMG_STOP, nullptr);
        E.picture_held = 0;
        E.still_ready = 0;
    }
    if (engine_mgr_ioctl(MGR_UNLOAD, nullptr) < 0) return eng_fail(30);
    int vk = engine_video_cfg.kind;
    const char* prog = program_for(vk, engine_audio_fmt.kind);
    if (!prog) return -40;
    if (engine_load_program(prog) < 0) return eng_fail(vk == VKIND_NONE ? 61 : 31);
    engine_audio_fmt.with_video = eng_has_video() && m->audio_track_count != 0;
    if (m->audio_track_count != 0) {
        r = start_audio_channel(m);
        if (r != 0) return r;
    }
    if (eng_has_video()) {
        r = start_video_channel(m);
        if (r != 0) return r;
    } else if (E.still_ready && E.sw_decode) {
        img_out_area_t out{0x570000, 0};
        if (hdd_ioctl(E.h_img, IMG_OUT_AREA, &out) < 0) return eng_fail(63);
        if (E.image_area) engine_hand_out_picture_buffer(out.offset, out.budget);
    } else if (m->type == 72) {
        // live DAB: the still decoder is ready for the first slide, and the
        // screen learns which of the radio's texts and pictures to show
        engine_decode_still(0);
        if (auto slideshow = engine_hooks().dmb_set_slideshow_mode) slideshow(eng_setting(124, 0));
    }
    // bitmap subtitles: an AVI with subtitle streams
    E.bitmap_subs = is_avi_family(m->type) && m->subtitle_streams > 0 ? 1 : 0;
    if (E.bitmap_subs && xsub_alloc(720, 720, 480) != 0) E.bitmap_subs = 0;
    // sound effects
    int k = engine_audio_fmt.kind;
    if (k == AKIND_NONE || k == AKIND_UNDECODED || !E.sw_decode) {
        E.sfx_on = 0;
        engine_set_gain_offset(0);
    } else {
        E.sfx_on = 1;
        if (!eng_has_video()) {
            sfx_set_extra_gain(E.eq_strong);
            sfx_set_levels(E.fx_level[0], E.fx_level[1], E.fx_level[2], E.fx_level[3]);
        } else if (E.effect_on_video == 0) {
            E.sfx_on = 0;
            engine_set_gain_offset(0);
        } else {
            sfx_set_extra_gain(0);
            sfx_set_levels(1, 4, 0, 0);
        }
        if (E.sfx_on) {
            int v = std::max<int>(E.vol_left, E.vol_right);
            engine_set_gain_offset(static_cast<int>(sfx_set_volume(v)) - v);
        }
    }
    if (eng_has_video()) {
        engine_dec_ioctl(DEC_ZOOM, &E.default_zoom);
        engine_apply_display_mode(E.display_mode);
        if (E.file_flag && E.reader) {
            uint32_t zero = 0;
            if (E.reader->seek(m, &zero) < 0 && m->type != 17) result = 17;
        }
    }
    int speed = engine_sw_audio_mode != 0 ? E.music_speed.load() : E.movie_speed.load();
    speed_filter_setup(static_cast<float>(speed) / 100.0f, engine_audio_fmt.channels, engine_audio_fmt.sample_rate);
    if (start_now) {
        int n;
        if (m->type == 17) n = E.file_flag ? 10 : 1000;
        else if (m->type == 72) n = 10;
        else if (m->type == 73) n = 30;
        else if (eng_has_video()) n = 50;
        else n = 1000;
        if (engine_prefill(m, n) == -600) return -600;
        // Readers of these types read the file themselves (or live data): the
        // engine must not read ahead from their file position.
        int t = m->type;
        bool ring_type = t != 14 && t != 17 && t != 72 && t != 66 && t != 73;
        if (ring_type && E.file_flag && !E.restart_marker) {
            uint32_t goal = engine_ring.avail + 0x100000;
            while (engine_ring.avail < goal && !engine_ring.end && !engine_ring.idle && !engine_shared.abort) {
                if (readahead_fill(m) != 1) break;
            }
        }
        if (eng_has_video() && engine_video_cfg.seekable == 0 && m->type != 17) result = 17;
    } else if (eng_has_video()) {
        if (result == 17 || engine_video_cfg.seekable == 0) {
            engine_prefill(m, 50);
        } else {
            // video alone: every buffer of this pre-feed goes out unpaced (the
            // feeding step copies the has-video word into the pacing word)
            int ak = engine_audio_fmt.kind;
            int32_t has_video = E.has_video;
            engine_audio_fmt.kind = AKIND_NONE;
            E.has_video = 0;
            engine_video_desc.pacing = 0;
            engine_prefill(m, 50);
            engine_audio_fmt.kind = ak;
            E.has_video = has_video;
            engine_video_desc.pacing = 1;
        }
    }
    E.restart_marker = 0;
    return result;
}

int engine_seek(media_object_t* m, int32_t* position_ms, int resume) {
    if (E.play_state == PLAY_STOPPED) return -1;
    if (eng_has_video() && engine_video_cfg.seekable == 0) return -1;
    if (!E.reader) return -1;
    uint32_t pos = static_cast<uint32_t>(std::max(*position_ms, 0));
    if (E.reader->seek(m, &pos) < 0) return eng_fail(11);
    engine_ring_reset();
    engine_ring.end = 0;
    *position_ms = static_cast<int32_t>(pos);
    if (!E.muted) engine_mute();
    E.trick_step_ms = 0;
    E.trick_pause_us = 0;
    E.trick_dir = 1;
    if (eng_has_audio()) engine_dec_ioctl(DEC_AUDIO_FLUSH, nullptr);
    if (!resume && eng_has_video()) engine_dec_ioctl(DEC_VIDEO_FLUSH, nullptr);
    codec_plugin_t* plug = codec_current_audio();
    if (!eng_has_video()) {
        engine_dec_ioctl(DEC_AUDIO_STOP, nullptr);
        engine_dec_ioctl(DEC_AUDIO_RELEASE, nullptr);
        if (plug && plug->close && m->type != 73) plug->close(m);
        engine_start_media(m, 1);
        if (!resume) engine_start_playback(m);
    } else if (resume) {
        engine_prefill(m, 50);
    } else {
        engine_dec_ioctl(DEC_AUDIO_STOP, nullptr);
        engine_dec_ioctl(DEC_AUDIO_RELEASE, nullptr);
        engine_dec_ioctl(DEC_VIDEO_STOP, nullptr);
        engine_dec_ioctl(DEC_VIDEO_STOP_A, nullptr);
        engine_dec_ioctl(DEC_VIDEO_RELEASE, nullptr);
        eng_sleep_ms(50);
        engine_dec_ioctl(DEC_VIDEO_STOP_B, nullptr);
        if (plug && plug->close) plug->close(m);
        engine_start_media(m, 1);
        engine_resume_decoders();
    }
    return 1;
}
