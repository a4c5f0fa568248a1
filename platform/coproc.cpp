// The simulated media coprocessor: program manager, decoder control, buffer
// areas in simulated physical memory, the audio channel and its clock.
#include "platform/coproc.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/coproc_abi.hpp"
#include "platform/audio_out.hpp"
#include "platform/coproc_audio.hpp"
#include "platform/coproc_channel.hpp"
#include "platform/coproc_encode.hpp"
#include "platform/coproc_image.hpp"
#include "platform/coproc_node.hpp"
#include "platform/coproc_video.hpp"
#include "platform/display/display.hpp"
#include "platform/mount.hpp"
#include "platform/sysdev_sim.hpp"

namespace {

using clk = std::chrono::steady_clock;

constexpr uint64_t kPhysSize = 0x10000000;   // 256 MiB of simulated memory
constexpr uint32_t kAudioPhys = 0x01000000;  // audio buffer area
constexpr uint32_t kVideoPhys = 0x02000000;  // video buffer area
constexpr size_t kOrderKept = 200000;        // requests kept in order for tests
constexpr uint32_t kImagePhys = 0x04000000;  // image output area (reserved by the image decoder)
constexpr uint32_t kAudioAreaMax = kVideoPhys - kAudioPhys;
constexpr uint32_t kVideoAreaMax = kImagePhys - kVideoPhys;
constexpr size_t kPiece = 1024;
constexpr auto kClearAfterRelease = std::chrono::milliseconds(200);
// A film's sound that resumes later than the clock by more than the first
// (its frames in between were lost to damage) is waited for in silence, up
// to the second: farther ahead, or more than the third behind, the stamp
// itself is taken for the damage and the sound goes on from the clock.
// The first is well above a frame or two: the stamps of a whole stream's
// units can stray that far either way (a recording's came 23 to 46 ms off),
// and silence put there would break up sound that lost nothing.
constexpr int64_t kGapFillMinUs = 100000, kGapFillMaxUs = 3000000, kStampBehindMaxUs = 1000000;
constexpr int64_t kLateUs = 60000;  // a picture this far behind the audio clock is dropped  // frames played per step of the audio thread

const char* const kPrograms[] = {
    "mpeg4_pcm_dec", "divx311_pcm_dec", "wmv_wma_dec", "h264_pcm_dec", "mpeg2_pcm_dec",
    "mpeg4sp_mp3_dec", "jpeg_pcm_dec", "mpeg4_vga_pcm_enc", "mpeg4_qvga_pcm_enc", "mpeg4_pcm_enc",
};

enum node_id : int {
    NODE_MANAGER = 1,
    NODE_DECODE,
    NODE_VDEC,
    NODE_ADEC,
    NODE_IMAGE,
    NODE_MEM,
};

using slot_t = coproc_slot_t;
using channel_t = coproc_channel_t;

// Five peaking filters over the played audio, from the equaliser record.
struct eq_filter_t {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z[2][2] = {{0, 0}, {0, 0}};
};

struct sim_t {
    std::mutex m;
    std::set<uint32_t> refused;  // requests a test makes fail
    std::condition_variable cv;
    bool installed = false;
    int phys_fd = -1;
    uint8_t* phys = nullptr;
    int image_fd = -1;
    uint8_t* image_mem = nullptr;  // the image node's memory, input area included

    std::string program;
    audio_format_t afmt{};
    std::string acodec, vcodec;
    video_config_t vcfg{};
    channel_t audio, video;

    // audio clock
    int playing = -1;        // slot being played
    uint32_t played = 0;     // bytes of its PCM played
    int64_t gap_us = 0;      // silence still to play before it

    // audio program (a decoder for compressed audio; owned by the player thread)
    coproc_adec_t* adec = nullptr;
    bool adec_reopen = true;        // the codec or its configuration changed
    bool adec_flush = false;        // flushed or stopped: forget the decoder's history
    std::vector<int16_t> decoded;   // PCM of the slot being played (compressed audio)
    bool decoded_ready = false;
    int decoded_rate = 0;
    coproc_out_stage_t out_stage;   // owned by the player thread
    bool out_stage_restart = true;  // playback (re)starts: the level applies at once
    bool have_clock = false;
    int64_t clock_us = 0;
    clk::time_point last_give = clk::now();
    int runout_ms = 150;
    uint64_t bytes_played = 0;
    uint32_t generation = 0;  // bumped by flush, stop and release
    int64_t video_clock_us = -1;

    eq_record_t eq{};
    bool eq_set = false;
    eq_filter_t eqf[5];
    int eq_rate = 0;
    int16_t gain_offset = 0;
    int16_t recent[512 * 2] = {};  // last played frames, for the spectrum

    clock_rec_t start_time{};
    int32_t source = 0;
    int32_t output_mode = 1;
    int32_t zoom = 100;
    int32_t display_mode = 0;

    // video decoding
    display_config_t disp{};
    coproc_video_t* vdec = nullptr;
    uint32_t vextra_pending = 0;  // private bytes in front of the first frame still to take
    std::vector<uint8_t> vextra;  // the stream's set-up data taken from its first frame
    std::deque<int> vqueue;
    std::thread vplayer;
    bool vrun = false;
    int64_t vstart_us = 0;
    clk::time_point vstart_wall = clk::now();
    uint32_t vgeneration = 0;
    // A released video decoder takes its picture off the layer a moment later,
    // unless a new configuration (the next film, the restart after a seek) came.
    bool vclear_pending = false;
    clk::time_point vclear_due{};
    uint64_t vframes = 0;
    int64_t vheld_from_us = -1;  // the time of the frame whose second picture the decoder holds
    uint64_t vdropped = 0;
    uint64_t vunpaced = 0;  // video buffers handed in with the pacing word 0

    // image decoder
    bool image_started = false;

    std::map<uint32_t, int> counts;
    std::vector<uint32_t> order;  // requests as they came (the first kOrderKept)
    std::thread player;
    bool run = false;
};

// Never destroyed: the player thread may outlive static destruction at exit.
sim_t& S() {
    static sim_t* s = new sim_t;
    return *s;
}

bool known_program(const char* name) {
    for (const char* p : kPrograms)
        if (strcmp(p, name) == 0) return true;
    return false;
}

int64_t rec_us(int32_t sec, int32_t usec) {
    return static_cast<int64_t>(sec) * 1000000 + usec;
}

void eq_design(sim_t& s, int rate) {
    static const double centres[5] = {100, 330, 1000, 3300, 10000};
    s.eq_rate = rate;
    for (int i = 0; i < 5; ++i) {
        eq_filter_t& f = s.eqf[i];
        double gain_db = 2.0 * s.eq.band[i];
        double fc = std::min(centres[i], rate * 0.45);
        double A = std::pow(10.0, gain_db / 40.0);
        double w = 2 * M_PI * fc / rate;
        double alpha = std::sin(w) / (2 * 1.0);
        double a0 = 1 + alpha / A;
        f.b0 = (1 + alpha * A) / a0;
        f.b1 = -2 * std::cos(w) / a0;
        f.b2 = (1 - alpha * A) / a0;
        f.a1 = -2 * std::cos(w) / a0;
        f.a2 = (1 - alpha / A) / a0;
    }
}

bool eq_active(const sim_t& s) {
    if (!s.eq_set || s.eq.enable == 0) return false;
    for (int16_t b : s.eq.band)
        if (b) return true;
    return false;
}

void eq_run(sim_t& s, int16_t* pcm, size_t frames, int rate) {
    if (!eq_active(s)) return;
    if (rate != s.eq_rate) eq_design(s, rate);
    for (size_t n = 0; n < frames; ++n) {
        for (int c = 0; c < 2; ++c) {
            double x = pcm[2 * n + c];
            for (auto& f : s.eqf) {
                if (f.b0 == 1 && f.b1 == f.a1 && f.b2 == f.a2) continue;
                double y = f.b0 * x + f.z[c][0];
                f.z[c][0] = f.b1 * x - f.a1 * y + f.z[c][1];
                f.z[c][1] = f.b2 * x - f.a2 * y;
                x = y;
            }
            long v = std::lround(x);
            pcm[2 * n + c] = static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
        }
    }
}

void reset_audio_clock(sim_t& s) {
    s.playing = -1;
    s.played = 0;
    s.gap_us = 0;
    s.have_clock = false;
    s.clock_us = 0;
    ++s.generation;
}

void drop_audio_queue(sim_t& s) {
    s.audio.release_all();
    reset_audio_clock(s);
    s.adec_flush = true;
    s.out_stage_restart = true;
}

bool compressed_audio(const sim_t& s) { return !(s.acodec == "pcm" || s.acodec.empty()); }

// Decodes the compressed slot being played into s.decoded, outside the lock.
// False when the queue was flushed meanwhile.
bool decode_playing_slot(sim_t& s, std::unique_lock<std::mutex>& g) {
    slot_t& sl = s.audio.slots[static_cast<size_t>(s.playing)];
    bool reopen = s.adec_reopen, flush = s.adec_flush;
    s.adec_reopen = s.adec_flush = false;
    std::string codec = s.acodec;
    audio_format_t fmt = s.afmt;
    std::vector<uint8_t> bytes(sl.len + 64, 0);  // zeroed tail for the frame parser
    memcpy(bytes.data(), s.phys + sl.phys, sl.len);
    uint32_t gen = s.generation;
    g.unlock();
    if (reopen) {
        coproc_adec_close(s.adec);
        s.adec = coproc_adec_open(codec.c_str(), fmt);
    } else if (flush) {
        coproc_adec_flush(s.adec);
    }
    std::vector<int16_t> pcm;
    int rate = coproc_adec_decode(s.adec, bytes.data(), bytes.size() - 64, &pcm);
    g.lock();
    if (gen != s.generation || s.playing < 0) return false;
    s.decoded = std::move(pcm);
    s.decoded_ready = true;
    if (rate > 0) s.decoded_rate = rate;
    return true;
}

// The audio channel's player thread.
void player_main() {
    sim_t& s = S();
    std::vector<int16_t> piece(kPiece * 2);
    std::unique_lock<std::mutex> g(s.m);
    while (s.run) {
        bool can_play = s.audio.started && !s.audio.paused && (s.playing >= 0 || !s.audio.queue.empty());
        if (!can_play) {
            s.cv.wait(g);
            continue;
        }
        bool compressed = compressed_audio(s);
        if (s.playing < 0) {
            s.playing = s.audio.queue.front();
            s.audio.queue.pop_front();
            s.played = 0;
            s.decoded.clear();
            s.decoded_ready = false;
            // A film's sound with a hole in it (packets lost to damage) kept
            // the clock leaping over the hole: the pictures, paced by it, ran
            // at up to twice their speed and the film ended early. The hole is
            // played as silence, so the clock keeps the film's own pace; not
            // when the slot after this one lies before it (this stamp is the
            // damaged one).
            // A stamp far from the clock (a damaged one, or one counted from a
            // damaged length) leapt the clock, and the position, past the
            // film's end, which then ended at once without a word: the sound
            // goes on from the clock instead.
            int64_t& at = s.audio.slots[static_cast<size_t>(s.playing)].time_us;
            const bool film = s.have_clock && s.video.started;
            if (film && (at - s.clock_us > kGapFillMaxUs || s.clock_us - at > kStampBehindMaxUs)) at = s.clock_us;
            const int64_t gap = at - s.clock_us;
            const bool stamp_ok =
                s.audio.queue.empty() || s.audio.slots[static_cast<size_t>(s.audio.queue.front())].time_us > at;
            s.gap_us = film && stamp_ok && gap > kGapFillMinUs ? gap : 0;
        }
        if (compressed && !s.decoded_ready && !decode_playing_slot(s, g)) continue;
        slot_t& sl = s.audio.slots[static_cast<size_t>(s.playing)];
        uint32_t total = compressed ? static_cast<uint32_t>(s.decoded.size() * 2) : sl.len;
        uint32_t left = total > s.played ? total - s.played : 0;
        size_t frames = std::min<size_t>(left / 4, kPiece);
        // PCM plays at the rate its buffer names when a software codec wrote
        // one: a stream may change its rate on the way (the links of a chained
        // Ogg), and each buffer is heard at its own, queued ones included.
        int rate = compressed && s.decoded_rate > 0 ? s.decoded_rate
                   : !compressed && sl.rate > 0    ? sl.rate
                   : s.afmt.sample_rate > 0        ? s.afmt.sample_rate
                                                   : 48000;
        if (s.gap_us > 0) {
            const size_t quiet =
                static_cast<size_t>(std::clamp<int64_t>(s.gap_us * rate / 1000000, 1, static_cast<int64_t>(kPiece)));
            std::fill(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(quiet * 2), int16_t{0});
            uint32_t gen = s.generation;
            g.unlock();
            if (audio_out_open(rate)) audio_out_write(piece.data(), quiet);
            g.lock();
            if (gen != s.generation || s.playing < 0) continue;  // flushed meanwhile
            const int64_t us = static_cast<int64_t>(quiet) * 1000000 / rate;
            s.clock_us += us;
            s.gap_us = std::max<int64_t>(s.gap_us - std::max<int64_t>(us, 1), 0);
            continue;
        }
        if (frames > 0) {
            const uint8_t* src = compressed ? reinterpret_cast<const uint8_t*>(s.decoded.data()) : s.phys + sl.phys;
            memcpy(piece.data(), src + s.played, frames * 4);
            eq_run(s, piece.data(), frames, rate);
            size_t keep = std::min<size_t>(frames, 512);
            memmove(s.recent, s.recent + keep * 2, (512 - keep) * 4);
            memcpy(s.recent + (512 - keep) * 2, piece.data() + (frames - keep) * 2, keep * 4);
        }
        int32_t gain_db = sl.gain_db;
        uint32_t gen = s.generation;
        bool restart = s.out_stage_restart && frames > 0;
        if (restart) s.out_stage_restart = false;
        g.unlock();
        if (restart) s.out_stage = coproc_out_stage_t{};
        if (frames > 0 && audio_out_open(rate)) {
            coproc_out_stage_run(&s.out_stage, piece.data(), frames, plat_sysdev_volume_left(),
                                 plat_sysdev_volume_right(), gain_db);
            audio_out_write(piece.data(), frames);
        }
        g.lock();
        if (gen != s.generation || s.playing < 0) continue;  // flushed meanwhile
        slot_t& cur = s.audio.slots[static_cast<size_t>(s.playing)];
        s.played += frames ? static_cast<uint32_t>(frames * 4) : left;
        s.bytes_played += frames * 4;
        s.clock_us = cur.time_us + static_cast<int64_t>(s.played / 4) * 1000000 / rate;
        s.have_clock = true;
        if (s.played >= total) {
            cur.busy = false;
            s.playing = -1;
            s.played = 0;
            s.cv.notify_all();  // a slot is free for the feeder
        }
    }
}

void start_player(sim_t& s) {
    if (s.run) return;
    s.run = true;
    s.player = std::thread(player_main);
}

void stop_player(sim_t& s, std::unique_lock<std::mutex>& g) { coproc_worker_stop(&s.run, s.cv, s.player, g); }

// The video channel's presenter: each handed-back frame is decoded and drawn
// when its time comes, by the audio clock while audio plays, else by the
// wall clock from the start time. A scan's pictures (the trick flag) are
// shown as they come, and the video clock follows them.
void video_main() {
    sim_t& s = S();
    std::unique_lock<std::mutex> g(s.m);
    while (s.vrun) {
        if (!(s.video.started && !s.video.paused && !s.vqueue.empty())) {
            if (!s.vclear_pending) {
                s.cv.wait(g);
            } else if (clk::now() < s.vclear_due) {
                s.cv.wait_until(g, s.vclear_due);
            } else {
                s.vclear_pending = false;
                if (!coproc_image_output_on()) plat_video_clear();  // a picture shown meanwhile stays
            }
            continue;
        }
        int i = s.vqueue.front();
        int64_t t = s.video.slots[static_cast<size_t>(i)].time_us;
        uint32_t gen = s.vgeneration;
        const bool trick = s.video.slots[static_cast<size_t>(i)].trick;
        // Waits for the time `when` by the clock that paces the pictures.
        auto wait_for = [&](int64_t when) {
            bool wait_more = !trick;
            while (wait_more && s.vrun && gen == s.vgeneration && s.video.started && !s.video.paused) {
                if (s.audio.started && s.have_clock) {
                    wait_more = s.clock_us + 20000 < when && !(s.playing < 0 && s.audio.queue.empty());
                    if (wait_more) s.cv.wait_for(g, std::chrono::milliseconds(5));
                } else {
                    auto due = s.vstart_wall + std::chrono::microseconds(when - s.vstart_us);
                    wait_more = clk::now() < due;
                    if (wait_more) s.cv.wait_until(g, std::min(due, clk::now() + std::chrono::milliseconds(50)));
                }
            }
            return s.vrun && gen == s.vgeneration && !s.vqueue.empty() && s.vqueue.front() == i && s.video.started &&
                   !s.video.paused;
        };
        // behind the audio clock: decoded for the frames after it, never shown
        auto late_at = [&](int64_t when) { return !trick && s.audio.started && s.have_clock && s.clock_us > when + kLateUs; };
        // The second picture of a packed frame goes halfway to this frame.
        // (During a scan only key pictures come: a held B-picture would be
        // drawn against references the scan passed over, so it goes.)
        if (s.vdec && trick && coproc_video_has_held(s.vdec)) coproc_video_drop_held(s.vdec);
        if (s.vdec && coproc_video_has_held(s.vdec) && s.vheld_from_us >= 0 && t > s.vheld_from_us) {
            const int64_t mid = s.vheld_from_us + (t - s.vheld_from_us) / 2;
            if (!wait_for(mid)) continue;
            const bool late = late_at(mid);
            if (coproc_video_decode_held(s.vdec, !late) > 0) {
                ++s.vframes;
                s.video_clock_us = mid;
            }
            if (late) ++s.vdropped;
        }
        if (!wait_for(t)) continue;
        slot_t& sl = s.video.slots[static_cast<size_t>(i)];
        bool decoded = false;
        if (s.vdec && sl.len > 0) {
            const bool late = late_at(t);
            decoded = coproc_video_decode(s.vdec, s.phys + sl.phys, sl.len, !late) > 0;
            if (decoded) ++s.vframes;
            if (late) ++s.vdropped;
            s.vheld_from_us = t;
        }
        sl.busy = false;
        s.vqueue.pop_front();
        // The clock starts with the first picture the decoder gives out: a
        // stream none of whose pictures decodes never has one.
        if (decoded || trick || s.video_clock_us >= 0) s.video_clock_us = t;
        s.cv.notify_all();
    }
}

void start_video_player(sim_t& s) {
    if (s.vrun) return;
    s.vrun = true;
    s.vplayer = std::thread(video_main);
}

void stop_video_player(sim_t& s, std::unique_lock<std::mutex>& g) {
    coproc_worker_stop(&s.vrun, s.cv, s.vplayer, g);
}

void drop_video_queue(sim_t& s) {
    for (int i : s.vqueue) s.video.slots[static_cast<size_t>(i)].busy = false;
    s.vqueue.clear();
    ++s.vgeneration;
    if (s.vdec) coproc_video_flush(s.vdec);
}

// The picture rectangle in the current output frame for the display mode and
// zoom; the video layer has the framebuffer's size.
void place_video(sim_t& s) {
    if (!s.vdec) return;
    // the same rectangle the engine computes for the panel (a size of 0: the frame's)
    coproc_video_set_rect(s.vdec, video_rect_for(s.vcfg.width, s.vcfg.height, s.display_mode, static_cast<uint32_t>(s.zoom),
                                                 plat_fb_width(), plat_fb_height()));
}

coproc_video_t* open_video_decoder(sim_t& s) {
    // The reader's first private word carries the stream's FourCC; for the
    // "wmv" program the second counts the codec's private bytes that lead the
    // first frame: the decoder is made when that frame arrives.
    s.vextra_pending = s.vcodec == "wmv" && s.vcfg.reader_words[1] > 0 && s.vcfg.reader_words[1] < 4096
                           ? static_cast<uint32_t>(s.vcfg.reader_words[1])
                           : 0;
    if (s.vextra_pending && s.vextra.size() != s.vextra_pending) {
        s.vextra.clear();
        return nullptr;
    }
    if (!s.vextra_pending) s.vextra.clear();
    s.vextra_pending = 0;
    // the same stream again (after a seek): its set-up data is known
    s.vdec = coproc_video_open(s.vcodec.c_str(), static_cast<uint32_t>(s.vcfg.reader_words[0]), s.vcfg.width,
                               s.vcfg.height, s.vextra.empty() ? nullptr : s.vextra.data(), s.vextra.size());
    place_video(s);
    return s.vdec;
}

// The first frame of a stream whose private bytes lead it: they become the
// decoder's set-up data and the frame is what follows them.
void open_video_decoder_from(sim_t& s, slot_t& sl) {
    uint32_t n = s.vextra_pending;
    s.vextra_pending = 0;
    if (sl.len <= n) return;
    s.vextra.assign(s.phys + sl.phys, s.phys + sl.phys + n);
    s.vdec = coproc_video_open(s.vcodec.c_str(), static_cast<uint32_t>(s.vcfg.reader_words[0]), s.vcfg.width,
                               s.vcfg.height, s.vextra.data(), n);
    sl.phys += n;
    sl.len -= n;
    place_video(s);
}

// A frame that the reader led with the set-up data again (the first after a
// seek) loses it.
void strip_video_extra(sim_t& s, slot_t& sl) {
    size_t n = s.vextra.size();
    if (n == 0 || sl.len <= n || memcmp(s.phys + sl.phys, s.vextra.data(), n) != 0) return;
    sl.phys += static_cast<uint32_t>(n);
    sl.len -= static_cast<uint32_t>(n);
}

void write_clock(clock_rec_t* out, int64_t us) {
    out->sec = static_cast<int32_t>(us / 1000000);
    out->usec = static_cast<int32_t>(us % 1000000);
}

int audio_clock(sim_t& s, clock_rec_t* out) {
    if (!out) return -EFAULT;
    if (!s.audio.configured) {
        out->sec = CLOCK_UNAVAILABLE;
        out->usec = 0;
        return 0;
    }
    if (s.have_clock) {
        bool idle = s.playing < 0 && s.audio.queue.empty() && !s.audio.paused;
        auto quiet = clk::now() - s.last_give;
        if (idle && quiet > std::chrono::milliseconds(s.runout_ms)) {
            // live broadcast waits for data; anything else has run out
            out->sec = s.source == 2 ? CLOCK_LIVE_WAITING : CLOCK_AUDIO_RAN_OUT;
            out->usec = 0;
        } else {
            write_clock(out, s.clock_us);
        }
        return 0;
    }
    // Before its first piece is out, the clock is the time of the buffer the
    // player has taken up, or else of the first one waiting.
    if (s.playing >= 0) {
        write_clock(out, s.audio.slots[static_cast<size_t>(s.playing)].time_us);
        return 0;
    }
    if (!s.audio.queue.empty()) {
        write_clock(out, s.audio.slots[static_cast<size_t>(s.audio.queue.front())].time_us);
        return 0;
    }
    out->sec = CLOCK_NONE_YET;
    out->usec = 0;
    return 0;
}

int16_t spectrum_band(const int16_t* frames, int rate, double fc) {
    if (fc >= rate / 2.0) return -52;
    double w = 2 * M_PI * fc / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (int n = 0; n < 512; ++n) {
        double x = (frames[2 * n] + frames[2 * n + 1]) / 65536.0;
        double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    double amp = std::sqrt(std::max(power, 0.0)) / 256.0;
    double db = amp > 0 ? 20 * std::log10(amp) : -100;
    return static_cast<int16_t>(std::clamp(std::lround(db), -52L, 0L));
}

int decode_ioctl(sim_t& s, std::unique_lock<std::mutex>& g, uint32_t req, void* arg) {
    auto* word = static_cast<int32_t*>(arg);
    switch (req) {
    // ---- audio ----
    case DEC_AUDIO_CODEC:
        if (!arg) return -EFAULT;
        if (s.program.empty()) return -EPERM;
        s.acodec = static_cast<const char*>(arg);
        s.adec_reopen = true;
        return 0;
    case DEC_AUDIO_CONFIG:
        if (!arg) return -EFAULT;
        if (s.program.empty()) return -EPERM;
        memcpy(&s.afmt, arg, sizeof s.afmt);
        if (s.afmt.sample_rate <= 0 || s.afmt.area_size > kAudioAreaMax) return -EINVAL;
        s.audio.configured = true;
        s.adec_reopen = true;
        s.decoded_rate = 0;
        return 0;
    case DEC_AUDIO_BASE:
        if (!arg) return -EFAULT;
        if (!s.audio.configured) return -EINVAL;
        s.audio.cut(kAudioPhys, s.afmt.area_size, s.afmt.desc_capacity, s.afmt.desc_count);
        s.audio.mapped = true;
        *static_cast<uint32_t*>(arg) = kAudioPhys;
        return 0;
    case DEC_AUDIO_START:
        if (!s.audio.configured) return -EINVAL;
        if (arg) {
            audio_format_t f;
            memcpy(&f, arg, sizeof f);
            if (f.sample_rate > 0) s.afmt.sample_rate = f.sample_rate;
        }
        s.audio.started = true;
        s.audio.paused = false;
        s.last_give = clk::now();
        start_player(s);
        s.cv.notify_all();
        return 0;
    case DEC_AUDIO_PAUSE:
        s.audio.paused = reinterpret_cast<uintptr_t>(arg) != 0;
        s.cv.notify_all();
        return 0;
    case DEC_AUDIO_STOP:
        s.audio.started = false;
        drop_audio_queue(s);
        return 0;
    case DEC_AUDIO_RELEASE:
        s.audio.started = false;
        s.audio.configured = false;
        s.audio.mapped = false;
        drop_audio_queue(s);
        s.audio.slots.clear();
        (void)g;
        return 0;
    case DEC_AUDIO_FLUSH:
        drop_audio_queue(s);
        return 0;
    case DEC_AUDIO_TAKE:
        if (!arg) return -EFAULT;
        return coproc_take_free(s.audio, static_cast<dec_buffer_t*>(arg)) ? 0 : -EAGAIN;
    case DEC_AUDIO_GIVE: {
        if (!s.audio.mapped) return -EINVAL;
        // PCM is kept in whole stereo frames, a compressed stream byte for byte
        int i = coproc_give_filled(s.audio, static_cast<const dec_buffer_t*>(arg), compressed_audio(s) ? 1 : 4);
        if (i < 0) return i;
        s.audio.hand_over(i);
        s.last_give = clk::now();
        s.cv.notify_all();
        return 0;
    }
    case DEC_AUDIO_CLOCK:
        return audio_clock(s, static_cast<clock_rec_t*>(arg));
    case DEC_EQ_SET:
    case DEC_EQ_REQ:
        if (!arg) return -EFAULT;
        if (s.program.empty()) return -EPERM;
        memcpy(&s.eq, arg, sizeof s.eq);
        s.eq_set = true;
        s.eq_rate = 0;  // redesign on the next piece
        for (auto& f : s.eqf) f = eq_filter_t{};
        return 0;
    case DEC_SPECTRUM: {
        if (!arg) return -EFAULT;
        static const double bands[10] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
        auto* out = static_cast<int16_t*>(arg);
        int rate = s.afmt.sample_rate > 0 ? s.afmt.sample_rate : 48000;
        for (int i = 0; i < 10; ++i) out[i] = spectrum_band(s.recent, rate, bands[i]);
        return 0;
    }
    case DEC_GAIN_OFFSET:
        if (!arg) return -EFAULT;
        s.gain_offset = *static_cast<int16_t*>(arg);
        return 0;
    // ---- video ----
    case DEC_VIDEO_CONFIG:
        if (!arg) return -EFAULT;
        if (s.program.empty()) return -EPERM;
        memcpy(&s.vcfg, arg, sizeof s.vcfg);
        if (s.vcfg.area_size > kVideoAreaMax) return -EINVAL;
        s.video.configured = true;
        s.vclear_pending = false;
        // the decoder is ready before the first frames are pre-fed
        coproc_video_close(s.vdec);
        s.vdec = open_video_decoder(s);
        return 0;
    case DEC_VIDEO_BASE:
        if (!arg) return -EFAULT;
        if (!s.video.configured) return -EINVAL;
        s.video.cut(kVideoPhys, s.vcfg.area_size, s.vcfg.desc_capacity, s.vcfg.desc_count);
        s.video.mapped = true;
        *static_cast<uint32_t*>(arg) = kVideoPhys;
        return 0;
    case DEC_VIDEO_START:
        if (!s.video.configured) return -EINVAL;
        if (!s.vdec)
            s.vdec = open_video_decoder(s);
        s.video.started = true;
        s.video.paused = false;
        s.vstart_us = rec_us(s.start_time.sec, s.start_time.usec);
        s.vstart_wall = clk::now();
        start_video_player(s);
        s.cv.notify_all();
        return 0;
    case DEC_VIDEO_PAUSE:
        s.video.paused = reinterpret_cast<uintptr_t>(arg) != 0;
        if (!s.video.paused) {
            s.vstart_wall = clk::now();
            s.vstart_us = s.video_clock_us >= 0 ? s.video_clock_us : s.vstart_us;
        }
        s.cv.notify_all();
        return 0;
    case DEC_VIDEO_STOP:
        s.video.started = false;
        return 0;
    case DEC_VIDEO_RELEASE:
        s.video.started = false;
        s.video.configured = false;
        s.video.mapped = false;
        drop_video_queue(s);
        s.video.slots.clear();
        s.video_clock_us = -1;
        coproc_video_close(s.vdec);
        s.vdec = nullptr;
        s.vclear_pending = true;
        s.vclear_due = clk::now() + kClearAfterRelease;
        s.cv.notify_all();
        return 0;
    case DEC_VIDEO_FLUSH:
        drop_video_queue(s);
        for (auto& sl : s.video.slots) sl.busy = false;
        return 0;
    case DEC_VIDEO_TAKE:
    case DEC_TRICK_REW:
    case DEC_TRICK_FF:
    case DEC_TRICK_END:
        if (!arg) return -EFAULT;
        return coproc_take_free(s.video, static_cast<dec_buffer_t*>(arg)) ? 0 : -EAGAIN;
    case DEC_VIDEO_GIVE: {
        if (!s.video.mapped) return -EINVAL;
        int i = coproc_give_filled(s.video, static_cast<const dec_buffer_t*>(arg), 1);
        if (i < 0) return i;
        s.video.slots[static_cast<size_t>(i)].trick = static_cast<const dec_buffer_t*>(arg)->trick != 0;
        if (static_cast<const dec_buffer_t*>(arg)->pacing == 0) ++s.vunpaced;
        int64_t t = s.video.slots[static_cast<size_t>(i)].time_us;
        if (!s.vdec && s.vextra_pending) open_video_decoder_from(s, s.video.slots[static_cast<size_t>(i)]);
        else if (s.vdec) strip_video_extra(s, s.video.slots[static_cast<size_t>(i)]);
        if (!s.vdec) {
            s.video_clock_us = t;  // no decoder for this codec: the slot is free again at once
            return 0;
        }
        s.video.slots[static_cast<size_t>(i)].busy = true;
        s.vqueue.push_back(i);
        s.cv.notify_all();
        return 0;
    }
    case DEC_VIDEO_CLOCK: {
        auto* out = static_cast<clock_rec_t*>(arg);
        if (!out) return -EFAULT;
        if (s.video_clock_us < 0 && s.video.started && !s.vqueue.empty()) {
            // started, the first picture on its way: its own time (as the audio clock does)
            write_clock(out, s.video.slots[static_cast<size_t>(s.vqueue.front())].time_us);
        } else if (s.video_clock_us < 0) {
            out->sec = CLOCK_NONE_YET;
            out->usec = 0;
        } else {
            write_clock(out, s.video_clock_us);
        }
        return 0;
    }
    case DEC_VIDEO_CODEC:
        if (!arg) return -EFAULT;
        s.vcodec = static_cast<const char*>(arg);
        return 0;
    case DEC_START_TIME:
        if (!arg) return -EFAULT;
        memcpy(&s.start_time, arg, sizeof s.start_time);
        return 0;
    case DEC_SOURCE:
        if (!word) return -EFAULT;
        s.source = *word;
        return 0;
    case DEC_OUTPUT_MODE:
        if (!word) return -EFAULT;
        if (*word < 1 || *word > 5) return -EINVAL;
        s.output_mode = *word;
        return 0;
    case DEC_ZOOM:
        if (!word) return -EFAULT;
        s.zoom = *word;
        place_video(s);
        return 0;
    case DEC_DISPLAY_CONFIG:
        if (!arg) return -EFAULT;
        memcpy(&s.disp, arg, sizeof s.disp);
        return 0;
    case DEC_WINDOW:
        if (!arg) return -EFAULT;
        return 0;
    case DEC_APPLY_START:
    case DEC_VIDEO_STOP_A:
    case DEC_VIDEO_STOP_B:
        return 0;
    case DEC_OUT_LCD:
    case DEC_OUT_TV_480_1:
    case DEC_OUT_TV_576_1:
    case DEC_OUT_TV_480_2:
    case DEC_OUT_TV_576_2:
        s.output_mode = static_cast<int32_t>(req - DEC_OUT_LCD) + 1;
        place_video(s);
        return 0;
    case DEC_DISPLAY_MODE:
        if (!word) return -EFAULT;
        s.display_mode = *word;
        place_video(s);
        return 0;
    default:
        return -ENOTTY;
    }
}

int image_ioctl(sim_t& s, std::unique_lock<std::mutex>& g, uint32_t req, void* arg) {
    switch (req) {
    case IMG_CODEC:
        if (!arg) return -EFAULT;
        return strcmp(static_cast<const char*>(arg), "image") == 0 ? 0 : -EINVAL;
    case IMG_START:
        s.image_started = true;
        return 0;
    case IMG_STOP:
        s.image_started = false;
        coproc_image_reset();
        return 0;
    case IMG_OUT_AREA: {
        if (!arg) return -EFAULT;
        auto* r = static_cast<img_out_area_t*>(arg);
        if (r->budget > IMG_NODE_SIZE) return -ENOMEM;
        r->offset = 0;
        return 0;
    }
    case IMG_WORK_AREA: {
        if (!arg) return -EFAULT;
        auto* r = static_cast<img_work_area_t*>(arg);
        r->offset = 0x680000;
        return 0;
    }
    case IMG_REQ_6851: {
        if (!arg) return -EFAULT;
        if (!s.image_started || !s.image_mem) return -EIO;
        const auto* r = static_cast<const img_decode_rec_t*>(arg);
        return coproc_image_decode(s.image_mem + IMG_INPUT_OFFSET, r->length, r->width, r->height, &g);
    }
    case IMG_REQ_6859:
        if (!arg) return -EFAULT;
        return coproc_image_window(*static_cast<const img_window_rec_t*>(arg));
    case IMG_REQ_6857:
        coproc_image_output(reinterpret_cast<uintptr_t>(arg) != 0);
        return 0;
    case IMG_REQ_685D:
        coproc_image_refresh();
        return 0;
    case IMG_REQ_685E:
        if (!arg) return -EFAULT;
        return coproc_image_fetch(*static_cast<const img_fetch_rec_t*>(arg));
    case IMG_REQ_6853:
        return 0;
    default:
        return -ENOTTY;
    }
}

// A caller held up once on its way to the audio clock (a busy machine that
// leaves the engine thread waiting for a core): -1 when not armed.
std::atomic<int> g_clock_stall_after{-1};
std::atomic<int> g_clock_stall_ms{0};

void clock_reader_stall() {
    if (g_clock_stall_after.load() < 0) return;
    if (g_clock_stall_after.fetch_sub(1) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(g_clock_stall_ms.load()));
}

// ---- node calls ----
int node_ioctl(void* state, unsigned long request, void* arg) {
    sim_t& s = S();
    auto id = coproc_node_id<node_id>(state);
    uint32_t req = static_cast<uint32_t>(request);
    if (req != request) return -ENOTTY;  // numbers are 32-bit
    if (req == DEC_AUDIO_CLOCK) clock_reader_stall();
    std::unique_lock<std::mutex> g(s.m);
    ++s.counts[req];
    if (s.order.size() < kOrderKept) s.order.push_back(req);
    if (s.refused.count(req)) return -EIO;
    switch (id) {
    case NODE_MANAGER:
        if (req == MGR_UNLOAD) {
            s.program.clear();
            return 0;
        }
        if (req == MGR_LOAD) {
            if (!arg) return -EFAULT;
            const char* name = static_cast<const char*>(arg);
            if (!known_program(name)) return -ENOENT;
            if (!s.program.empty()) return -EBUSY;  // unload first
            s.program = name;
            return 0;
        }
        return -ENOTTY;
    case NODE_DECODE:
        return decode_ioctl(s, g, req, arg);
    case NODE_IMAGE:
        return image_ioctl(s, g, req, arg);
    default:
        return -ENOTTY;
    }
}

int node_poll(void* state, short events, int timeout_ms) {
    sim_t& s = S();
    auto id = coproc_node_id<node_id>(state);
    channel_t* ch = id == NODE_ADEC ? &s.audio : id == NODE_VDEC ? &s.video : nullptr;
    if (!ch) return events;
    std::unique_lock<std::mutex> g(s.m);
    auto ready = [&] { return ch->mapped && ch->free_slot() >= 0; };
    if (!ready()) {
        // The device answers a full channel after a short while, so a caller that
        // polls without waiting does not spin.
        int wait = timeout_ms < 0 ? 1000000 : std::max(timeout_ms, 1);
        s.cv.wait_for(g, std::chrono::milliseconds(wait), ready);
    }
    return ready() ? (events & DEC_POLL_READY) : 0;
}

void* node_mmap(void* state, void* addr, size_t length, int prot, int flags, off_t offset) {
    sim_t& s = S();
    auto id = coproc_node_id<node_id>(state);
    if (id == NODE_MEM) {
        if (offset < 0 || static_cast<uint64_t>(offset) + length > kPhysSize) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        return mmap(addr, length, prot, flags, s.phys_fd, offset);
    }
    if (id == NODE_IMAGE) {
        if (offset < 0 || static_cast<uint64_t>(offset) + length > IMG_NODE_SIZE) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        return mmap(addr, length, prot, flags, s.image_fd, offset);
    }
    errno = ENODEV;
    return MAP_FAILED;
}

const plat_node_ops kOps = {coproc_node_open, coproc_node_close, nullptr, nullptr, node_ioctl, node_poll, node_mmap};

void reg(const char* path, node_id id) { coproc_node_add(path, &kOps, id); }

}  // namespace

void coproc_install() {
    sim_t& s = S();
    std::lock_guard<std::mutex> g(s.m);
    if (s.installed) return;
    s.phys_fd = memfd_create("coproc-phys", MFD_CLOEXEC);
    s.image_fd = memfd_create("coproc-image", MFD_CLOEXEC);
    if (s.phys_fd < 0 || s.image_fd < 0 || ftruncate(s.phys_fd, static_cast<off_t>(kPhysSize)) != 0 ||
        ftruncate(s.image_fd, IMG_NODE_SIZE) != 0)
        return;
    void* p = mmap(nullptr, kPhysSize, PROT_READ | PROT_WRITE, MAP_SHARED, s.phys_fd, 0);
    if (p == MAP_FAILED) return;
    s.phys = static_cast<uint8_t*>(p);
    void* img = mmap(nullptr, IMG_NODE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, s.image_fd, 0);
    if (img == MAP_FAILED) return;
    s.image_mem = static_cast<uint8_t*>(img);
    // the system-control frame record is the picture the video program shows,
    // as planar YUV 4:2:2
    plat_sysdev_set_frame_source([](uint16_t* w, uint16_t* h, uint8_t* pixels, size_t cap) {
        sim_t& sim = S();
        std::lock_guard<std::mutex> lock(sim.m);
        return coproc_video_last_picture_yuv(sim.vdec, w, h, pixels, cap);
    });
    reg("/dev/imanage", NODE_MANAGER);
    reg("/dev/idecode", NODE_DECODE);
    static const char* const vnodes[] = {"/dev/vdecode0", "/dev/vdecode1", "/dev/vdecode2", "/dev/vdecode3"};
    static const char* const anodes[] = {"/dev/adecode0", "/dev/adecode1", "/dev/adecode2", "/dev/adecode3"};
    for (int i = 0; i < 4; ++i) {
        reg(vnodes[i], NODE_VDEC);
        reg(anodes[i], NODE_ADEC);
    }
    reg("/dev/imgd0", NODE_IMAGE);
    reg("/dev/mem", NODE_MEM);
    s.installed = true;
    coproc_encode_install();
}

void coproc_reset() {
    coproc_encode_reset();
    sim_t& s = S();
    std::unique_lock<std::mutex> g(s.m);
    s.refused.clear();
    stop_player(s, g);
    stop_video_player(s, g);
    coproc_adec_close(s.adec);
    s.adec = nullptr;
    s.adec_reopen = true;
    s.adec_flush = false;
    s.decoded.clear();
    s.decoded_ready = false;
    s.decoded_rate = 0;
    s.out_stage = coproc_out_stage_t{};
    s.out_stage_restart = true;
    drop_video_queue(s);
    coproc_video_close(s.vdec);
    s.vdec = nullptr;
    s.vframes = 0;
    s.vunpaced = 0;
    s.disp = display_config_t{};
    s.program.clear();
    s.afmt = audio_format_t{};
    s.vcfg = video_config_t{};
    s.acodec.clear();
    s.vcodec.clear();
    s.audio = channel_t{};
    s.video = channel_t{};
    reset_audio_clock(s);
    s.bytes_played = 0;
    s.video_clock_us = -1;
    s.eq = eq_record_t{};
    s.eq_set = false;
    s.gain_offset = 0;
    s.counts.clear();
    s.order.clear();
    s.image_started = false;
    coproc_image_reset();
    s.runout_ms = 150;
    memset(s.recent, 0, sizeof s.recent);
}

uint8_t* coproc_phys_memory() { return S().phys; }

std::unique_lock<std::mutex> coproc_output_lock() { return std::unique_lock<std::mutex>(S().m); }

std::string coproc_program() {
    std::lock_guard<std::mutex> g(S().m);
    return S().program;
}

void coproc_refuse_request(uint32_t request, bool refuse) {
    sim_t& s = S();
    std::lock_guard<std::mutex> g(s.m);
    if (refuse) s.refused.insert(request);
    else s.refused.erase(request);
}

int coproc_request_count(uint32_t request) {
    std::lock_guard<std::mutex> g(S().m);
    auto it = S().counts.find(request);
    return it == S().counts.end() ? 0 : it->second;
}

std::vector<uint32_t> coproc_request_order() {
    std::lock_guard<std::mutex> g(S().m);
    return S().order;
}

uint64_t coproc_audio_bytes_played() {
    std::lock_guard<std::mutex> g(S().m);
    return S().bytes_played;
}

bool coproc_audio_running() {
    std::lock_guard<std::mutex> g(S().m);
    return S().audio.started && !S().audio.paused;
}

bool coproc_eq_last(eq_record_t* out) {
    std::lock_guard<std::mutex> g(S().m);
    if (!S().eq_set) return false;
    *out = S().eq;
    return true;
}

int16_t coproc_gain_offset() {
    std::lock_guard<std::mutex> g(S().m);
    return S().gain_offset;
}

int coproc_audio_queued() {
    std::lock_guard<std::mutex> g(S().m);
    return static_cast<int>(S().audio.queue.size()) + (S().playing >= 0 ? 1 : 0);
}

uint64_t coproc_video_unpaced() {
    std::lock_guard<std::mutex> g(S().m);
    return S().vunpaced;
}

uint64_t coproc_video_frames_dropped() {
    sim_t& s = S();
    std::lock_guard<std::mutex> g(s.m);
    return s.vdropped;
}

uint64_t coproc_video_frames_shown() {
    std::lock_guard<std::mutex> g(S().m);
    return S().vframes;
}

void coproc_stall_audio_clock(int after_reads, int ms) {
    g_clock_stall_ms = ms;
    g_clock_stall_after = after_reads;
}

void coproc_set_runout_ms(int ms) {
    std::lock_guard<std::mutex> g(S().m);
    S().runout_ms = ms;
}
