// Recording on the coprocessor's encoders: preparing the configuration from
// the settings, loading and configuring the encoder program, moving encoded
// buffers to the recording writer, time across pauses, the disk and file-size
// limits, stopping and draining.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "codecs/mp3enc/mp3enc_glue.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/journal.hpp"
#include "core/result.hpp"
#include "platform/coproc_abi.hpp"
#include "engine/engine_internal.hpp"
#include "engine/rec.hpp"
#include "platform/mount.hpp"

namespace {

constexpr int kStatusDiskFull = -320;
constexpr int kStatusFailed = -300;
constexpr int kStatusTooBig = -330;
constexpr uint64_t kMiB = 0x100000;
constexpr uint64_t kVideoMargin = 10 * kMiB;
constexpr uint64_t kAudioMargin = 1 * kMiB;
constexpr uint64_t kFileLimit = 0x73333333;  // 1,932,735,283 bytes
constexpr int kSubmodule = 16;
constexpr uint32_t kMapSlack = 8192;
constexpr size_t kMp3Area = 8192;
// The MP3 glue's output for one 4,608-byte PCM block is at most two frames,
// so pieces of that size always fit the 8 KiB area.
constexpr int32_t kPcmPiece = mp3enc_glue_block_bytes;
// The PCM whose MP3 the 8 KiB output area always holds: two blocks, the
// encoder's whole buffer.
constexpr uint32_t kPcmShare = 2 * kPcmPiece;
static_assert((kPcmShare + kPcmPiece - 1) / kPcmPiece * 2882 <= kMp3Area);
// The glue's last output (held bytes and the encoder's end) at close.
constexpr size_t kMp3Tail = 2 * 2882 + 4 * 1441;
// A sound stream shorter than this many frames at its stop is ended with
// the encoder's last frames (rec_stop): cut off before them, a stream of
// three buffers (about six frames) still ended on frames whose bit
// reservoir decoders find broken.
constexpr uint32_t kShortStreamFrames = 8;
constexpr int kSelectSliceMs = 100;
constexpr uint8_t kTypeVideo = 12;
constexpr uint8_t kTypeAudio = 64;
constexpr int kSettingTvStandard = 30;
constexpr int kSettingVideoQuality = 100;

struct video_quality_t {
    uint32_t width, height, kbps;
};
constexpr video_quality_t kVideoQuality[] = {{368, 272, 500}, {368, 272, 800}, {640, 480, 800}, {640, 480, 1000}};

struct rec_state_t {
    int mode = -1;
    int running = 0;
    int tvout = 1;
    const rec_writer_t* writer = nullptr;
    int video_started = 0;
    // Pauses are measured on the encoder's own clock (the time of the first
    // buffer passed over and of the first one written again), so the times
    // in the file run on without a gap and never go back.
    int64_t pause_start_ms = -1;
    int64_t paused_total_ms = 0;
    // The encoder's time of the first buffer written after the last pause:
    // sound captured before it but taken only now (a busy engine thread
    // falls behind the encoder) belongs to the pause.
    int64_t resumed_ms = -1;
    int64_t last_video_ms = -1, last_audio_ms = -1;
    int32_t elapsed = 0;
    uint64_t written = 0;
    uint64_t free_at_prepare = 0;
    uint8_t* vmap = nullptr;
    uint32_t vphys = 0;
    size_t vmap_len = 0;
    uint8_t* amap = nullptr;
    uint32_t aphys = 0;
    size_t amap_len = 0;
    uint8_t* mp3 = nullptr;
    int mp3_open = 0;
    int fd_ctl = -1, fd_video = -1, fd_audio = -1;
    int max_fd = -1;
    rec_audio_cfg_t audio{};
    rec_video_cfg_t video{};
    // the recording record
    int run = 1;
    char path[512] = {};
    uint8_t type = kTypeAudio;
    int stall_ms = 3000;
    int stalled_ms = 0;
    int writer_failed = 0;  // the writer did not open: nothing goes to the file
    std::atomic<uint32_t> write_failures{0};  // writes refused since the start (read by tests)
    int journal = -1;  // the journal's ticket of the file being written
    uint32_t next_audio_ms = 0;  // time after the last PCM encoded
    const char* program = "";
};
rec_state_t R;

int ctl(uint32_t request, void* arg) { return R.fd_ctl < 0 ? -1 : plat_fs_ioctl(R.fd_ctl, request, arg); }
int ctl_value(uint32_t request, long value) {
    return ctl(request, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
}
int ctl_name(uint32_t request, const char* name) {
    char buf[32] = {};
    std::snprintf(buf, sizeof buf, "%s", name);
    return ctl(request, buf);
}

void unmap_areas() {
    if (R.vmap) hdd_munmap(R.vmap, R.vmap_len);
    if (R.amap) hdd_munmap(R.amap, R.amap_len);
    R.vmap = R.amap = nullptr;
    R.vmap_len = R.amap_len = 0;
}

uint8_t* map_area(uint32_t phys, uint32_t size, size_t* len) {
    *len = static_cast<size_t>(size) + kMapSlack;
    void* p = hdd_mmap(nullptr, *len, PROT_READ | PROT_WRITE, MAP_SHARED, E.h_mem, phys);
    if (p == MAP_FAILED || !p) {
        *len = 0;
        return nullptr;
    }
    return static_cast<uint8_t*>(p);
}

int64_t buffer_ms(const dec_buffer_t& b) { return static_cast<int64_t>(b.sec) * 1000 + b.usec / 1000; }

// The data of a taken buffer inside its mapped area, or null when the
// driver's address and length fall outside it.
const uint8_t* buffer_data(const dec_buffer_t& b, uint8_t* map, uint32_t phys, size_t map_len) {
    if (!map || b.addr < phys) return nullptr;
    uint64_t off = b.addr - phys;
    if (off + b.length > map_len) return nullptr;
    return map + off;
}

int free_space(uint64_t* out) {
    uint64_t total = 0;
    return filedb_disk_space(&total, out);
}

// The writers take the MP3 bytes in 16-bit units. The encoder hands its
// stream out by the 16-bit word (its output ring is read a word at a time),
// so every piece it gives while recording is a whole number of units.
int write_mp3(const uint8_t* area, uint32_t bytes, uint32_t when) {
    int w = R.writer->write_audio(area, bytes / 2, when);
    if (w != 0) return w;
    R.written += bytes;
    return 0;
}

// The longest MP3 frame at the recording's bit rate and sample rate (Layer
// III: 144 x bit rate / sample rate bytes, one more when padded).
uint32_t mp3_frame_bytes() {
    if (R.audio.sample_rate <= 0) return 0;
    return 144u * 1000u * static_cast<uint32_t>(R.audio.kbps) / static_cast<uint32_t>(R.audio.sample_rate) + 1;
}

void end_pause(int64_t now_ms) {
    if (R.pause_start_ms < 0) return;
    if (now_ms > R.pause_start_ms) R.paused_total_ms += now_ms - R.pause_start_ms;
    R.pause_start_ms = -1;
    R.resumed_ms = now_ms;
}

// A buffer's time in the file: the encoder's time less the pauses, and
// never before the stream's last one.
int64_t stream_time(int64_t encoder_ms, int64_t* last) {
    int64_t t = encoder_ms - R.paused_total_ms;
    if (t < 0) t = 0;
    if (*last >= 0 && t <= *last) t = *last + 1;
    *last = t;
    return t;
}

}  // namespace

// ---- nodes ----
int rec_encoder_open() {
    static const char* const kNodes[] = {"/dev/iencode", "/dev/vencode0", "/dev/aencode0"};
    int* fds[] = {&R.fd_ctl, &R.fd_video, &R.fd_audio};
    for (int i = 0; i < 3; ++i) {
        if (*fds[i] >= 0) continue;
        int fd = plat_fs_open(kNodes[i], O_RDWR, 0);
        if (fd < 0) return result_new(1, 2, 0, kSubmodule, i + 1);
        *fds[i] = fd;
    }
    R.tvout = 1;
    R.running = 0;
    return 1;
}

// ---- prepare and set up ----
int rec_prepare(int mode) {
    if (mode >= 0) R.mode = mode;
    if (R.mode < 0 || R.mode > 3) return kStatusFailed;
    uint64_t free_bytes = 0;
    free_space(&free_bytes);
    R.free_at_prepare = free_bytes;
    if (free_bytes < (R.mode == 0 ? kVideoMargin : kAudioMargin)) return kStatusDiskFull;
    R.writer = R.mode == 0 ? &asf_rec_writer : &raw_rec_writer;

    static const int kChannelSlot[] = {102, 104, 106, -1};
    static const int kRateSlot[] = {101, 103, 105, 107};
    R.audio = rec_audio_cfg_t{};
    R.audio.kind = AKIND_PCM;
    R.audio.sample_rate = REC_SAMPLE_RATE;
    R.audio.area_size = REC_AUDIO_AREA;
    R.audio.v512 = 512;
    // (these slots stay in their ranges, 1 or 2 channels and bit-rate steps
    // 0 to 2: the store's guards when it loads, the popup's limits when set)
    R.audio.channels = static_cast<uint8_t>(R.mode == 3 ? 1 : eng_setting(kChannelSlot[R.mode], 2));
    R.audio.kbps = 64 + 64 * eng_setting(kRateSlot[R.mode], 1);

    if (R.mode == 0) {
        int q = eng_setting(kSettingVideoQuality, 1);
        if (q < 0 || q > 3) return kStatusFailed;
        rec_video_cfg_t& v = R.video;
        v.frame_rate = 30;
        v.key_spacing = 120;
        v.width = v.width2 = kVideoQuality[q].width;
        v.height = v.height2 = kVideoQuality[q].height;
        v.zero26 = v.zero27 = 0;
        v.kbps = kVideoQuality[q].kbps;
        v.one32 = 1;
        v.v40 = v.v44 = 32768;
        v.v48 = 1000;
        v.one50 = 1;
        v.one60 = 1;
        v.area_size = REC_VIDEO_AREA;
        v.v68 = 300;
        v.tv_standard = static_cast<uint8_t>(eng_setting(kSettingTvStandard, 0) ? 1 : 0);
    }
    return rec_encoder_setup();
}

int rec_encoder_setup() {
    if (R.running) rec_encoder_stop();
    unmap_areas();
    if (engine_mgr_ioctl(MGR_UNLOAD, nullptr) < 0) {
        result_new(1, 2, 0, kSubmodule, 4);
        return kStatusFailed;
    }
    // the video record stays from the last video recording, audio ones included
    R.program = R.video.width == 640 ? "mpeg4_vga_pcm_enc" : "mpeg4_qvga_pcm_enc";
    if (engine_load_program(R.program) < 0) {
        result_new(1, 2, 0, kSubmodule, 5);
        return kStatusFailed;
    }
    if (R.mode == 0) {
        if (ctl_name(ENC_VIDEO_CODEC, "mpeg4") < 0) return kStatusFailed;
        ctl_value(ENC_TVOUT, R.tvout);
        if (ctl(ENC_VIDEO_CONFIG, &R.video) < 0) return kStatusFailed;
        uint32_t base = 0;
        if (ctl(ENC_VIDEO_BASE, &base) < 0) return kStatusFailed;
        R.vphys = base;
        R.vmap = map_area(base, R.video.area_size, &R.vmap_len);
        if (!R.vmap) return kStatusFailed;
    }
    if (ctl_name(ENC_AUDIO_CODEC, "pcm") < 0) return kStatusFailed;
    if (ctl(ENC_AUDIO_CONFIG, &R.audio) < 0) return kStatusFailed;
    uint32_t base = 0;
    if (ctl(ENC_AUDIO_BASE, &base) < 0) return kStatusFailed;
    R.aphys = base;
    R.amap = map_area(base, R.audio.area_size, &R.amap_len);
    if (!R.amap) return kStatusFailed;
    R.running = 1;
    return 1;
}

// ---- start, step, stop ----
int rec_start() {
    R.pause_start_ms = -1;
    R.last_video_ms = R.last_audio_ms = -1;
    R.elapsed = 0;
    R.written = 0;
    R.paused_total_ms = 0;
    R.resumed_ms = -1;
    R.video_started = 1;
    R.stalled_ms = 0;
    R.writer_failed = 0;
    R.write_failures = 0;
    R.next_audio_ms = 0;
    R.run = 1;
    R.type = R.mode == 0 ? kTypeVideo : kTypeAudio;
    std::snprintf(R.path, sizeof R.path, "%s", engine_shared.path);
    if (!R.writer) return kStatusFailed;
    // The space now: an earlier recording since the prepare has used some.
    free_space(&R.free_at_prepare);
    int r = rec_encoder_setup();
    if (r < 0) return r;
    delete[] R.mp3;
    R.mp3 = new uint8_t[kMp3Area];
    mp3enc_audio_rec_t a{R.audio.sample_rate, R.audio.channels, R.audio.kbps};
    if (mp3enc_glue_open(0, &a) != 1) return kStatusFailed;
    R.mp3_open = 1;
    R.audio.kind = AKIND_MP3_HW;
    R.journal = journal_begin(JOURNAL_RECORDING, R.path);
    r = R.writer->open(R.path, &R.audio, R.mode == 0 ? &R.video : nullptr);
    R.audio.kind = AKIND_PCM;
    if (r != 0) {
        journal_end(R.journal);
        R.journal = -1;
        R.writer_failed = 1;  // nothing is written to a file that did not open
        return kStatusFailed;
    }
    if (ctl(ENC_AUDIO_START, &R.audio) < 0) return -1;
    if (R.mode == 0) ctl(ENC_VIDEO_START, &R.video);
    R.max_fd = R.fd_ctl;
    if (R.fd_video > R.max_fd) R.max_fd = R.fd_video;
    if (R.fd_audio > R.max_fd) R.max_fd = R.fd_audio;
    int mem_fd = hdd_slot_fd(E.h_mem);
    if (mem_fd > R.max_fd) R.max_fd = mem_fd;
    return 1;
}

void rec_set_run(int run) { R.run = run; }

// A count of written bytes set from another thread (tests); the engine thread
// takes it over at its next step. 0: none waiting.
static std::atomic<uint64_t> g_set_written{0};

int rec_step() {
    if (uint64_t w = g_set_written.exchange(0, std::memory_order_acq_rel)) R.written = w;
    uint64_t margin = R.mode == 0 ? kVideoMargin : kAudioMargin;
    if (R.free_at_prepare < R.written + margin) return kStatusDiskFull;
    if (R.written + (R.mode == 0 ? kVideoMargin : 0) > kFileLimit) return kStatusTooBig;
    fd_set set;
    FD_ZERO(&set);
    if (R.mode == 0 && R.fd_video >= 0) FD_SET(R.fd_video, &set);
    if (R.fd_audio >= 0) FD_SET(R.fd_audio, &set);
    // A bounded wait: the engine takes its commands between steps, and an
    // encoder that stops delivering (input gone) ends the recording.
    struct timeval tv = {0, kSelectSliceMs * 1000};
    int n = plat_fs_select(R.max_fd + 1, &set, nullptr, nullptr, &tv);
    if (n < 0) return 1;
    if (n == 0) {
        R.stalled_ms += kSelectSliceMs;
        return R.stalled_ms >= R.stall_ms ? kStatusFailed : 1;
    }
    R.stalled_ms = 0;
    // A failed take or write is passed over: a buffer whose write failed
    // stays with the encoder and is taken again by a later step.
    if (R.mode == 0 && R.fd_video >= 0 && FD_ISSET(R.fd_video, &set)) rec_fetch_video(R.run);
    if (R.fd_audio >= 0 && FD_ISSET(R.fd_audio, &set)) rec_fetch_audio(R.run);
    return 1;
}

int rec_fetch_video(int run) {
    dec_buffer_t b{};
    int r = ctl(ENC_VIDEO_TAKE, &b);
    if (r < 0) return r;
    const uint8_t* data = buffer_data(b, R.vmap, R.vphys, R.vmap_len);
    if (run <= 0) {
        R.video_started = run;
        if (R.pause_start_ms < 0) R.pause_start_ms = buffer_ms(b);
        ctl_value(ENC_VIDEO_GIVE, 0);
        return 0;
    }
    if (!data) {
        ctl_value(ENC_VIDEO_GIVE, 0);
        return 0;
    }
    if (!R.video_started) {
        // Restart only at an intra-coded picture (the VOP's coding type, in
        // the top bits of its fifth byte, is 0); a frame too short to tell waits too.
        if (b.length < 5 || (data[4] & 0xC0) != 0) {
            ctl_value(ENC_VIDEO_GIVE, 0);
            return 0;
        }
        R.video_started = 1;
        end_pause(buffer_ms(b));
    }
    int64_t last = R.last_video_ms;
    int64_t t = stream_time(buffer_ms(b), &last);
    int w = R.writer && R.writer->write_video
                ? R.writer->write_video(data, b.length, static_cast<uint32_t>(t < 0 ? 0 : t))
                : 0;
    if (w != 0) {
        ++R.write_failures;
        return w;  // the buffer stays with the encoder
    }
    R.last_video_ms = last;
    R.written += b.length;
    ctl_value(ENC_VIDEO_GIVE, 0);
    return 0;
}

int rec_fetch_audio(int run) {
    dec_buffer_t b{};
    int r = ctl(ENC_AUDIO_TAKE, &b);
    if (r < 0) return r;
    int64_t ms = buffer_ms(b);
    const uint8_t* data = buffer_data(b, R.amap, R.aphys, R.amap_len);
    if (R.mode == 0) run = R.video_started;
    if (run <= 0) {
        if (R.pause_start_ms < 0) R.pause_start_ms = ms;
        ctl_value(ENC_AUDIO_GIVE, 0);
        return 0;
    }
    // (the video-started flag is 1 from the start: the sound is written
    // from the first buffer, before the first picture comes)
    end_pause(ms);
    int64_t t = ms - R.paused_total_ms;
    if (t < 0) t = 0;
    // A buffer lasts longer than the step between two buffer times: the
    // sound before a pause may reach past the pause's start, and the first
    // buffer after it would then go back into it. Sound from the pause
    // itself and sound wholly behind what is written are left out; the
    // rest starts where the written sound ends, so the times in the file
    // only go forward.
    const int64_t span_ms = static_cast<int64_t>(b.length / 4) * 1000 / REC_SAMPLE_RATE;
    const bool written_before = R.last_audio_ms >= 0;
    if (ms < R.resumed_ms || (written_before && t + span_ms <= R.next_audio_ms)) {
        ctl_value(ENC_AUDIO_GIVE, 0);
        return 0;
    }
    if (written_before) t = std::max<int64_t>({t, R.last_audio_ms + 1, R.next_audio_ms});
    R.elapsed = static_cast<int32_t>(t / 1000);
    uint32_t when = static_cast<uint32_t>(t < 0 ? 0 : t);
    uint32_t next = R.next_audio_ms;
    if (data && R.mp3 && R.writer) {
        // The whole buffer is encoded into the output area and written at
        // once; a buffer longer than the area's share holds (two blocks, the
        // device's buffer) goes in such shares, each at its own time.
        for (uint32_t off = 0; off < b.length; off += kPcmShare) {
            int32_t piece = static_cast<int32_t>(std::min<uint32_t>(b.length - off, kPcmShare));
            mp3enc_glue_out_t out{R.mp3, 0};
            mp3enc_glue_encode(0, data + off, piece, &out);
            uint32_t at = when + static_cast<uint32_t>(static_cast<uint64_t>(off / 4) * 1000 / REC_SAMPLE_RATE);
            next = at + static_cast<uint32_t>(static_cast<uint64_t>(piece / 4) * 1000 / REC_SAMPLE_RATE);
            if (out.length <= 0) continue;
            int w = write_mp3(R.mp3, static_cast<uint32_t>(out.length), at);
            if (w != 0) {
                ++R.write_failures;
                return -w;  // the buffer stays with the encoder
            }
        }
    }
    R.last_audio_ms = t;
    R.next_audio_ms = next;
    ctl_value(ENC_AUDIO_GIVE, 0);
    return 0;
}

int rec_stop() {
    if (R.mode == 0) {
        ctl_value(ENC_VIDEO_STOP_A, 0);
        ctl_value(ENC_VIDEO_STOP_B, 0);
    }
    ctl_value(ENC_AUDIO_STOP_A, 0);
    ctl_value(ENC_AUDIO_STOP_B, 0);
    // Drain what the encoder still holds; a bounded number of turns.
    for (int i = 0; R.mode == 0 && i < 4096 && !R.writer_failed; ++i)
        if (rec_fetch_video(R.run) < 0) break;
    for (int i = 0; i < 4096 && !R.writer_failed; ++i)
        if (rec_fetch_audio(R.run) < 0) break;
    // A sound recording stopped moments after its sound began (a stop soon
    // after the start, or a start posted late on a busy machine) had nearly
    // all of its sound still in the encoder: the file kept a piece of its
    // first frame that no player reads, or two frames and a cut one that
    // decoders stumble over. When the stream written is that short, the
    // encoder's end goes into the file too, so that what is kept is whole
    // frames; a longer recording leaves the encoder's last frames out.
    // One stopped before the encoder handed over any sound at all (its start
    // and stop taken one after the other on a busy machine) was kept as an
    // empty file and listed, again a file no player reads: it has nothing
    // to keep, and its empty file goes as for a recording that never began.
    const bool no_sound = R.mode != 0 && R.last_audio_ms < 0 && R.written == 0;
    if (R.mode != 0 && !no_sound && R.mp3_open && R.mp3 && R.writer && !R.writer_failed &&
        R.written < kShortStreamFrames * mp3_frame_bytes()) {
        static uint8_t tail[kMp3Tail + 64];
        mp3enc_glue_out_t out{tail, 0};
        mp3enc_glue_close(0, &out);
        R.mp3_open = 0;
        // The writer takes whole 16-bit units; an odd last byte stays out, as
        // for every recording (a zero byte added after it made the file's end
        // one that decoders report as damaged).
        const uint32_t total = static_cast<uint32_t>(out.length > 0 ? out.length : 0);
        if (total > 0) write_mp3(tail, total, R.next_audio_ms);
    }
    if (R.writer) R.writer->close();
    if (R.mp3_open) {
        static uint8_t held[kMp3Tail + 64];  // what the encoder still held: not written
        mp3enc_glue_out_t out{held, 0};
        mp3enc_glue_close(0, &out);
        R.mp3_open = 0;
    }
    delete[] R.mp3;
    R.mp3 = nullptr;
    if (no_sound)
        journal_end(R.journal);  // the empty file it made is removed, not listed
    else
        journal_end_recording(R.journal, R.path, R.type);
    R.journal = -1;
    rec_encoder_setup();
    return 1;
}

int rec_encoder_stop() {
    if (R.mode == 0) {
        ctl_value(ENC_VIDEO_STOP_A, 0);
        ctl_value(ENC_VIDEO_STOP_B, 0);
    }
    ctl_value(ENC_AUDIO_STOP_A, 0);
    ctl_value(ENC_AUDIO_STOP_B, 0);
    R.running = 0;
    return 1;
}

int rec_elapsed_s() { return R.elapsed; }
uint32_t rec_write_failures() { return R.write_failures; }

void rec_tvout_store(int state) { R.tvout = state; }
int rec_encoder_running() { return R.running; }
void rec_tvout_send(int state) { ctl_value(ENC_TVOUT, state); }

int rec_mode() { return R.mode; }
uint64_t rec_bytes_written() { return R.written; }
void rec_set_bytes_written(uint64_t bytes) { g_set_written.store(bytes, std::memory_order_release); }
const rec_audio_cfg_t* rec_audio_cfg() { return &R.audio; }
const rec_video_cfg_t* rec_video_cfg() { return &R.video; }
const char* rec_program_name() { return R.program; }
void rec_set_stall_ms(int ms) { R.stall_ms = ms; }
