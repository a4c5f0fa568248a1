// Playback speed: frames inserted or dropped in fixed patterns, and the
// pitch-correcting delay-line filter.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/engine_internal.hpp"

// Changes the number of frames in a buffer to alter its playing time, then shifts the pitch back
// by reading a circular line faster or slower than it is written. The setters store a percent and
// pass its ratio to both channel states; speed_apply picks the speed in force, lays out the frames
// and runs each through the filter when pitch correction is on. Two read heads take turns: one
// sounds while the other waits at gain 0 to be moved and faded in. speed_filter_setup must come
// first, as a state without a line returns its input unchanged.
struct speed_state_t {
    int32_t step = 0;
    int32_t W = 0, O = 0;
    int32_t direction = 0;  // 1 slower than normal
    std::vector<int32_t> line;
    int32_t L = 0;
    int32_t m = 0, xfade = 0;
    int32_t S = 0, seg = 0;
    int32_t write = 0;
    int32_t a_cur = 0, a_prev = 0, b_cur = 0, b_prev = 0;
    // The low 16 bits are the fraction between the prev and cur samples; anything above them
    // signals an overflow.
    uint32_t phase = 0;
    int32_t GA = 10000, GB = 0;
    std::vector<int32_t> sine, cosine;
    const std::vector<int32_t>* tab_a = nullptr;  // table GA follows
    const std::vector<int32_t>* tab_b = nullptr;
    int32_t toggle = 1;
};

namespace {

struct speed_params_t {
    float window_ms = 35.0f;
    float overlap_ms = 0.0f;
    float q = 0.0f;
    int channels = 2;
    int rate = 0;
};

// The filter runs in the engine thread; the players change its ratio from
// theirs. One lock keeps a buffer's run and a ratio change apart.
std::mutex g_lock;
speed_params_t P;
speed_state_t g_state[2];
std::vector<uint8_t> g_stage;

// Distance from the write position to a fresh head, modulo L. At 48000 Hz W is 1680 and L 3360:
// slower starts 1682 samples behind the write, with room to catch up, and faster starts 2 behind,
// with room to fall back.
int32_t jump_of(const speed_state_t& s) { return s.direction ? s.W + s.O - 2 : 2 * s.W + s.O - 2; }

void set_ratio_terms(speed_state_t& s) {
    s.step = static_cast<int32_t>(P.q * 65535.0f);
    s.direction = P.q > 0 ? 1 : 0;
    // The drift during a crossfade. At 80 percent and 48000 Hz q is 0.25 and m 576, so d is 144
    // and S 1534, and the old head fades out just before it reaches the write position.
    int32_t d = static_cast<int32_t>(static_cast<float>(s.m) * P.q);
    s.S = s.W - d - 2;
    s.seg = s.S;
}

// Also brings a negative v into 0..L-1: mod(-1, 10) is 9.
int32_t mod(int32_t v, int32_t L) { return L > 0 ? ((v % L) + L) % L : 0; }

int32_t next_index(int32_t i, int32_t L) { return i + 1 >= L ? 0 : i + 1; }

void advance(speed_state_t& s) {
    s.a_prev = s.a_cur;
    s.a_cur = next_index(s.a_cur, s.L);
    s.b_prev = s.b_cur;
    s.b_cur = next_index(s.b_cur, s.L);
}

// Moves the silent head and swaps the tables so that it fades in while the other fades out. Its
// prev index stays old for one sample, which is read at gain 0.
void new_segment(speed_state_t& s) {
    s.seg = s.S;
    s.xfade = s.m;
    int32_t at = mod(s.write + jump_of(s), s.L);
    if (s.toggle) {
        s.toggle = 0;
        s.b_cur = at;
        s.tab_a = &s.sine;
        s.tab_b = &s.cosine;
    } else {
        s.toggle = 1;
        s.a_cur = at;
        s.tab_a = &s.cosine;
        s.tab_b = &s.sine;
    }
}

// Runs only on a phase overflow, so seg counts samples of drift between heads and write position,
// not output samples.
void count_segment(speed_state_t& s) {
    if (s.seg == 0) new_segment(s);
    else --s.seg;
}

bool live_broadcast() {
    int t = engine_ring.type;
    return t == 72 || (t == 17 && !E.file_flag);
}

}  // namespace

int engine_speed_in_force() { return engine_sw_audio_mode != 0 ? E.music_speed.load() : E.movie_speed.load(); }
int engine_pitch_correction() { return E.pitch; }

static int set_speed(std::atomic<int32_t>& word, int percent) {
    if (percent < 70 || percent > 150) return -1;
    // An unchanged percent must stop here, because setting the ratio would restart the segment
    // count.
    if (word == percent) return 1;
    word = percent;
    // 100 needs no ratio, since speed_apply leaves such buffers alone.
    if (percent != 100) speed_filter_set_ratio(static_cast<float>(percent) / 100.0f);
    return 1;
}

int engine_set_movie_speed(int percent) { return set_speed(E.movie_speed, percent); }
int engine_set_music_speed(int percent) { return set_speed(E.music_speed, percent); }
void engine_set_pitch_correction(int on) { E.pitch = on; }

void speed_filter_setup(float ratio, int channels, int sample_rate) {
    std::lock_guard<std::mutex> g(g_lock);
    if (ratio <= 0) ratio = 1.0f;
    P.q = 1.0f / ratio - 1.0f;
    P.channels = channels;
    P.rate = sample_rate;
    speed_state_t& s = g_state[0];
    s.W = static_cast<int32_t>(35.0 * sample_rate / 1000);
    s.O = static_cast<int32_t>(0.0 * sample_rate / 1000);
    s.L = 2 * (s.W + s.O);
    s.line.assign(static_cast<size_t>(std::max(s.L, 1)), 0);
    s.m = static_cast<int32_t>(12.0 * sample_rate / 1000);
    s.sine.assign(static_cast<size_t>(std::max(s.m, 1)), 0);
    s.cosine.assign(static_cast<size_t>(std::max(s.m, 1)), 0);
    // A quarter wave scaled to 10000. Sine and cosine keep the summed power of the two heads even:
    // halfway both are about 7071.
    for (int32_t i = 0; i < s.m; ++i) {
        s.sine[static_cast<size_t>(i)] = static_cast<int32_t>(std::sin(i * M_PI / (2.0 * s.m)) * 10000);
        s.cosine[static_cast<size_t>(i)] = static_cast<int32_t>(std::cos(i * M_PI / (2.0 * s.m)) * 10000);
    }
    // Has to precede jump_of below, which depends on direction.
    set_ratio_terms(s);
    s.write = 0;
    s.phase = 0;
    s.xfade = 0;
    s.b_cur = s.b_prev = 0;
    s.a_cur = s.a_prev = mod(jump_of(s), s.L);
    s.seg = s.S;
    s.GA = 10000;
    s.GB = 0;
    s.tab_a = &s.sine;
    s.tab_b = &s.cosine;
    s.toggle = 1;
    g_state[1] = s;
    // The copied pointers still lead to the first state's tables, so they are turned to the copy's
    // own.
    g_state[1].tab_a = &g_state[1].sine;
    g_state[1].tab_b = &g_state[1].cosine;
}

void speed_filter_set_ratio(float ratio) {
    if (ratio <= 0) return;
    std::lock_guard<std::mutex> g(g_lock);
    P.q = 1.0f / ratio - 1.0f;
    // Line, heads and gains keep their place; both channels change together to stay aligned.
    for (auto& s : g_state) set_ratio_terms(s);
}

int16_t speed_filter_sample(speed_state_t* st, int16_t x) {
    speed_state_t& s = *st;
    if (s.L <= 0) return x;
    int64_t f = s.phase & 0xffff;
    auto at = [&](int32_t i) { return static_cast<int64_t>(s.line[static_cast<size_t>(i)]); };
    // Dividing by 10000 here and by 65536 below cancels the gain and fraction scales, so a steady
    // 10000 at full gain comes out as 10000.
    int64_t A = ((65536 - f) * at(s.a_prev) + f * at(s.a_cur)) / 10000;
    int64_t B = ((65536 - f) * at(s.b_prev) + f * at(s.b_cur)) / 10000;
    int64_t y = (s.GA * A + s.GB * B) / 65536;
    s.line[static_cast<size_t>(s.write)] = x;
    if (s.xfade > 0) {
        --s.xfade;
        s.GA = (*s.tab_a)[static_cast<size_t>(s.xfade)];
        s.GB = (*s.tab_b)[static_cast<size_t>(s.xfade)];
    }
    s.write = next_index(s.write, s.L);
    // For faster playback step is negative and the unsigned sum wraps below zero, which also sets
    // the upper bits and counts as an overflow.
    s.phase += static_cast<uint32_t>(s.step);
    bool overflow = (s.phase >> 16) != 0;
    if (s.direction) {
        advance(s);
        // A second advance makes the heads outrun the write: with q 0.25, about five reads to four
        // writes.
        if (overflow) {
            s.phase &= 0xffff;
            advance(s);
            count_segment(s);
        }
    } else if (!overflow) {
        advance(s);
    } else {
        // The heads stand still for this sample and so fall one further behind the write.
        s.phase &= 0xffff;
        count_segment(s);
    }
    return static_cast<int16_t>(std::clamp<int64_t>(y, -32768, 32767));
}

int speed_apply(uint8_t* buffer, int length, int capacity) {
    int speed = engine_speed_in_force();
    if (live_broadcast() || speed == 100 || length <= 0) return length;
    std::lock_guard<std::mutex> g(g_lock);
    int n = length / 4;
    // Without a capacity the limit follows the slowest pattern, 10 frames out for 7 in, so the
    // buffer must have that room: 700 frames may become 1000.
    int max_frames = capacity > 0 ? capacity / 4 : n * 10 / 7 + 1;
    g_stage.resize(static_cast<size_t>(n) * 4);
    // Slower output grows past the input position in the same buffer, so reading needs a copy.
    memcpy(g_stage.data(), buffer, static_cast<size_t>(n) * 4);
    const auto* in = reinterpret_cast<const int16_t*>(g_stage.data());
    auto* out = reinterpret_cast<int16_t*>(buffer);
    bool pitch = E.pitch != 0;
    bool mono = engine_audio_fmt.channels == 1;
    int written = 0;
    auto put = [&](int16_t l, int16_t r) {
        if (written >= max_frames) return;
        if (pitch) {
            l = speed_filter_sample(&g_state[0], l);
            r = mono ? l : speed_filter_sample(&g_state[1], r);
        }
        out[2 * written] = l;
        out[2 * written + 1] = r;
        ++written;
    };
    int M = 0;
    const int* marks = nullptr;
    int nmarks = 0;
    static const int k70[] = {1, 3, 5}, k80[] = {1}, k90[] = {1}, k110[] = {10}, k120[] = {5}, k130[] = {4, 8, 12},
                     k140[] = {3, 6}, k150[] = {2};
    switch (speed) {
    case 70: M = 7, marks = k70, nmarks = 3; break;
    case 80: M = 4, marks = k80, nmarks = 1; break;
    case 90: M = 9, marks = k90, nmarks = 1; break;
    case 110: M = 11, marks = k110, nmarks = 1; break;
    case 120: M = 6, marks = k120, nmarks = 1; break;
    case 130: M = 13, marks = k130, nmarks = 3; break;
    case 140: M = 7, marks = k140, nmarks = 2; break;
    case 150: M = 3, marks = k150, nmarks = 1; break;
    default: break;
    }
    // Frames count from 1 in each buffer. At 80 percent every fourth frame is marked, giving 5 for
    // 4; at 150 frame 2 of 3 is marked and the third skipped. M of 0 marks nothing.
    auto marked = [&](int i) { return M && std::find(marks, marks + nmarks, i % M) != marks + nmarks; };
    if (speed < 100) {
        for (int i = 1; i <= n; ++i) {
            const int16_t* a = in + 2 * (i - 1);
            put(a[0], a[1]);
            if (marked(i)) {
                // after the last frame the frame itself stands in for the next one
                const int16_t* b = i < n ? a + 2 : a;
                put(static_cast<int16_t>((a[0] + b[0]) / 2), static_cast<int16_t>((a[1] + b[1]) / 2));
            }
        }
    } else {
        // i counts input frames: after copying frame i the next one is skipped
        for (int i = 1; i <= n; ++i) {
            const int16_t* a = in + 2 * (i - 1);
            put(a[0], a[1]);
            if (marked(i)) ++i;
        }
    }
    return written * 4;
}
