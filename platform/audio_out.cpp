// Audio sinks of the simulated coprocessor.
#include "platform/audio_out.hpp"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// ALSA is loaded at run time so the build needs only its header.
struct alsa_api {
    bool tried = false;
    void* lib = nullptr;
    int (*open)(snd_pcm_t**, const char*, snd_pcm_stream_t, int) = nullptr;
    int (*set_params)(snd_pcm_t*, snd_pcm_format_t, snd_pcm_access_t, unsigned, unsigned, int,
                      unsigned) = nullptr;
    snd_pcm_sframes_t (*writei)(snd_pcm_t*, const void*, snd_pcm_uframes_t) = nullptr;
    int (*recover)(snd_pcm_t*, int, int) = nullptr;
    int (*drain)(snd_pcm_t*) = nullptr;
    int (*close)(snd_pcm_t*) = nullptr;
    const char* (*strerror)(int) = nullptr;
    int (*set_error_handler)(snd_lib_error_handler_t) = nullptr;
};

// The library's own error lines are not wanted: a failed open is reported once, by us.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

alsa_api& alsa() {
    static alsa_api a;
    if (a.tried) return a;
    a.tried = true;
    a.lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!a.lib) return a;
    a.open = reinterpret_cast<decltype(a.open)>(dlsym(a.lib, "snd_pcm_open"));
    a.set_params = reinterpret_cast<decltype(a.set_params)>(dlsym(a.lib, "snd_pcm_set_params"));
    a.writei = reinterpret_cast<decltype(a.writei)>(dlsym(a.lib, "snd_pcm_writei"));
    a.recover = reinterpret_cast<decltype(a.recover)>(dlsym(a.lib, "snd_pcm_recover"));
    a.drain = reinterpret_cast<decltype(a.drain)>(dlsym(a.lib, "snd_pcm_drain"));
    a.close = reinterpret_cast<decltype(a.close)>(dlsym(a.lib, "snd_pcm_close"));
    a.strerror = reinterpret_cast<decltype(a.strerror)>(dlsym(a.lib, "snd_strerror"));
    a.set_error_handler =
        reinterpret_cast<decltype(a.set_error_handler)>(dlsym(a.lib, "snd_lib_error_set_handler"));
    if (a.set_error_handler) a.set_error_handler(quiet_alsa);
    if (!a.open || !a.set_params || !a.writei || !a.recover || !a.drain || !a.close) a.open = nullptr;
    return a;
}

struct sink_state {
    std::mutex lock;
    bool overridden = false;
    std::string target;
    int paced_override = -1;  // -1: DEVICE_AUDIO_FAST decides
    bool alsa_failed = false;  // the sound card did not open: null sink from then on
    bool is_open = false;
    audio_sink_kind kind = audio_sink_kind::null;
    int rate = 0;
    snd_pcm_t* pcm = nullptr;
    FILE* wav = nullptr;
    uint64_t wav_frames = 0;
    int wav_rate = 0;          // the capture file's rate (the highest of its audio)
    double resample_pos = 0;   // next output frame's place in the input, -1 = the kept frame
    bool have_prev = false;    // prev holds the last input frame of the previous piece
    int16_t prev[2] = {0, 0};
    bool capture_started = false;  // the capture file was created by this process
    std::chrono::steady_clock::time_point epoch;
    uint64_t paced_frames = 0;
};

sink_state& st() {
    static sink_state s;
    return s;
}

std::atomic<uint64_t> g_frames{0};

std::string current_target(sink_state& s) {
    if (s.overridden) return s.target;
    const char* e = getenv("DEVICE_AUDIO");
    return e ? e : "";
}

audio_sink_kind kind_of(const std::string& t) {
    if (t.empty() || t == "alsa") return audio_sink_kind::alsa;
    if (t == "null") return audio_sink_kind::null;
    return audio_sink_kind::capture;
}

// The sink a target really opens: the null sink once the sound card has failed.
audio_sink_kind effective_kind(const sink_state& s, audio_sink_kind k) {
    return k == audio_sink_kind::alsa && s.alsa_failed ? audio_sink_kind::null : k;
}

bool capture_paced(const sink_state& s) {
    if (s.paced_override >= 0) return s.paced_override != 0;
    const char* fast = getenv("DEVICE_AUDIO_FAST");
    return !(fast && *fast && strcmp(fast, "0") != 0);
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void write_wav_header(FILE* f, int rate, uint64_t frames) {
    uint8_t h[44];
    uint64_t bytes64 = frames * 4;
    uint32_t bytes = bytes64 > 0xffffffd3u ? 0xffffffd3u : static_cast<uint32_t>(bytes64);
    memcpy(h, "RIFF", 4);
    put_le32(h + 4, 36 + bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);
    h[20] = 1; h[21] = 0;  // PCM
    h[22] = 2; h[23] = 0;  // stereo
    put_le32(h + 24, static_cast<uint32_t>(rate));
    put_le32(h + 28, static_cast<uint32_t>(rate) * 4);
    h[32] = 4; h[33] = 0;
    h[34] = 16; h[35] = 0;
    memcpy(h + 36, "data", 4);
    put_le32(h + 40, bytes);
    long pos = ftell(f);
    fseek(f, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, f);
    if (pos > 0) fseek(f, pos, SEEK_SET);
}

void close_locked(sink_state& s) {
    if (!s.is_open) return;
    if (s.pcm) {
        alsa().drain(s.pcm);
        alsa().close(s.pcm);
        s.pcm = nullptr;
    }
    if (s.wav) {
        write_wav_header(s.wav, s.wav_rate, s.wav_frames);
        fclose(s.wav);
        s.wav = nullptr;
    }
    s.is_open = false;
}

// Real-time pacing of the null sink and the capture: the write of a piece
// returns when the piece would have finished playing. Returns how long to wait.
std::chrono::steady_clock::duration pace(sink_state& s, size_t count) {
    using namespace std::chrono;
    s.paced_frames += count;
    auto due = s.epoch + microseconds(s.paced_frames * 1000000ull / static_cast<uint64_t>(s.rate));
    auto now = steady_clock::now();
    if (due > now) return due - now;
    if (now - due > milliseconds(200)) {  // fell behind: restart the pacing clock
        s.epoch = now;
        s.paced_frames = 0;
    }
    return steady_clock::duration::zero();
}

// Converts a piece of stereo frames at s.rate to the capture file's rate by
// linear interpolation, carrying the place and the last frame over to the
// next piece so that the pieces join without a step.
std::vector<int16_t> resample_piece(sink_state& s, const int16_t* in, size_t count) {
    std::vector<int16_t> out;
    const double step = static_cast<double>(s.rate) / static_cast<double>(s.wav_rate);
    out.reserve(static_cast<size_t>(static_cast<double>(count) / step) * 2 + 4);
    auto sample = [&](long i, int c) -> double {
        if (i < 0) return s.have_prev ? s.prev[c] : in[c];
        return in[2 * i + c];
    };
    const double last = static_cast<double>(count) - 1;
    double pos = s.resample_pos;
    while (pos <= last) {
        const long i = static_cast<long>(std::floor(pos));
        const double f = pos - static_cast<double>(i);
        for (int c = 0; c < 2; ++c) {
            const double a = sample(i, c), b = sample(i + 1 <= static_cast<long>(last) ? i + 1 : i, c);
            out.push_back(static_cast<int16_t>(std::lround(a + (b - a) * f)));
        }
        pos += step;
    }
    s.resample_pos = pos - static_cast<double>(count);
    s.prev[0] = in[2 * (count - 1)];
    s.prev[1] = in[2 * (count - 1) + 1];
    s.have_prev = true;
    return out;
}

// Audio at a higher rate than the capture file's: the file is rewritten at
// that rate (what it holds is widened), so that no sound is ever narrowed to
// a lower rate, where its high tones would fold back as other tones. Audio at
// a lower rate is widened to the file's as it is written.
void widen_capture(sink_state& s, int rate) {
    std::vector<int16_t> held(static_cast<size_t>(s.wav_frames) * 2);
    fseek(s.wav, 44, SEEK_SET);
    size_t got = held.empty() ? 0 : fread(held.data(), 4, s.wav_frames, s.wav);
    held.resize(got * 2);
    std::vector<int16_t> wide;
    if (got > 0) {
        sink_state conv;
        conv.rate = s.wav_rate;
        conv.wav_rate = rate;
        wide = resample_piece(conv, held.data(), got);
    }
    fseek(s.wav, 44, SEEK_SET);
    if (!wide.empty()) fwrite(wide.data(), 4, wide.size() / 2, s.wav);
    s.wav_frames = wide.size() / 2;
    s.wav_rate = rate;
    s.have_prev = false;
    s.resample_pos = 0;
    fflush(s.wav);
    write_wav_header(s.wav, s.wav_rate, s.wav_frames);
    fseek(s.wav, 0, SEEK_END);
    fflush(s.wav);
}

// Opens the sound card; false (and one line on stderr) when it does not open.
bool open_alsa(sink_state& s, int sample_rate) {
    auto& a = alsa();
    const char* why = "the sound library libasound.so.2 is missing";
    if (a.open) {
        int r = a.open(&s.pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
        if (r >= 0) {
            r = a.set_params(s.pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                             static_cast<unsigned>(sample_rate), 1, 200000);
            if (r >= 0) return true;
            a.close(s.pcm);
            s.pcm = nullptr;
        }
        why = a.strerror ? a.strerror(r) : "error";
    }
    s.alsa_failed = true;
    fprintf(stderr, "audio: no sound card (ALSA: %s); playing without sound (DEVICE_AUDIO=null)\n", why);
    return false;
}

}  // namespace

void audio_out_set_target(const std::string& target) {
    auto& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    close_locked(s);
    s.overridden = !target.empty();
    s.target = target;
    s.capture_started = false;
}

audio_sink_kind audio_out_kind() {
    auto& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    return effective_kind(s, kind_of(current_target(s)));
}

void audio_out_set_capture_paced(bool paced) {
    auto& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    s.paced_override = paced ? 1 : 0;
}

void audio_out_capture_pacing_from_env() {
    auto& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    s.paced_override = -1;
}

bool audio_out_open(int sample_rate) {
    if (sample_rate <= 0) return false;
    auto& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    std::string t = current_target(s);
    audio_sink_kind k = effective_kind(s, kind_of(t));
    if (s.is_open && s.rate == sample_rate && s.kind == k) return true;
    if (s.is_open && s.kind == audio_sink_kind::capture && k == audio_sink_kind::capture) {
        // One capture file holds one rate: the highest one played into it.
        // The pacing follows the audio's own rate.
        if (sample_rate > s.wav_rate) widen_capture(s, sample_rate);
        s.rate = sample_rate;
        s.epoch = std::chrono::steady_clock::now();
        s.paced_frames = 0;
        return true;
    }
    close_locked(s);
    s.rate = sample_rate;
    s.kind = k;
    s.epoch = std::chrono::steady_clock::now();
    s.paced_frames = 0;
    if (k == audio_sink_kind::alsa) {
        if (!open_alsa(s, sample_rate)) s.kind = audio_sink_kind::null;
    } else if (k == audio_sink_kind::capture) {
        // The first open of a capture target truncates it; later opens append.
        s.wav = fopen(t.c_str(), s.capture_started ? "r+b" : "w+b");
        if (!s.wav) return false;
        if (!s.capture_started) {
            s.wav_frames = 0;
            s.wav_rate = sample_rate;
            s.have_prev = false;
            s.resample_pos = 0;
            s.capture_started = true;
            write_wav_header(s.wav, sample_rate, 0);
        } else {
            fseek(s.wav, 0, SEEK_END);
            if (sample_rate > s.wav_rate) widen_capture(s, sample_rate);
        }
    }
    s.is_open = true;
    return true;
}

void audio_out_write(const int16_t* frames, size_t count) {
    auto& s = st();
    std::unique_lock<std::mutex> g(s.lock);
    if (!s.is_open || count == 0) return;
    g_frames += count;
    auto wait = std::chrono::steady_clock::duration::zero();
    switch (s.kind) {
    case audio_sink_kind::alsa: {
        auto& a = alsa();
        size_t done = 0;
        snd_pcm_t* pcm = s.pcm;
        g.unlock();
        while (done < count) {
            snd_pcm_sframes_t r = a.writei(pcm, frames + 2 * done, count - done);
            if (r < 0) {
                if (a.recover(pcm, static_cast<int>(r), 1) < 0) break;
                continue;
            }
            done += static_cast<size_t>(r);
        }
        return;
    }
    case audio_sink_kind::null:
        wait = pace(s, count);
        break;
    case audio_sink_kind::capture: {
        size_t written = count;
        if (s.rate == s.wav_rate) {
            fwrite(frames, 4, count, s.wav);
            s.have_prev = false;
            s.resample_pos = 0;
        } else {
            const std::vector<int16_t> out = resample_piece(s, frames, count);
            written = out.size() / 2;
            fwrite(out.data(), 4, written, s.wav);
        }
        s.wav_frames += written;
        // The data goes out before the header that counts it, so that a reader
        // never finds a length beyond the data.
        fflush(s.wav);
        write_wav_header(s.wav, s.wav_rate, s.wav_frames);
        fflush(s.wav);
        if (capture_paced(s)) wait = pace(s, count);
        break;
    }
    }
    g.unlock();
    if (wait > wait.zero()) std::this_thread::sleep_for(wait);
}

void audio_out_close() {
    auto& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    close_locked(s);
}

uint64_t audio_out_frames_written() { return g_frames.load(); }
