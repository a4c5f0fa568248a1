#include "codecs/ac3/ac3_plugin.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/ac3/ac3_decoder.hpp"

namespace {

constexpr uint32_t kFrameArea = 256 * 1024;
constexpr uint32_t kJoinArea = 60 * 1024;
constexpr uint32_t kMaxFrameWords = 1920;
constexpr uint32_t kSlots = 6;
constexpr uint32_t kSamplesPerFrame = 1536;

struct plugin_state_t {
    ac3::ialg_obj_t* dec;
    ac3::ac3_status_t status;
    uint8_t status_pad[16 - sizeof(ac3::ac3_status_t)];
    uint16_t frame_words[kFrameArea / 2];  // the frame area, decoded in place
    uint8_t* frame() { return reinterpret_cast<uint8_t*>(frame_words); }
    uint32_t fill;     // bytes held in the frame area
    uint32_t needed;   // bytes still missing from the frame in assembly
    uint8_t join[kJoinArea];
    int32_t order;     // -1 not fixed, 1 sync arrives as 0x0B 0x77, 0 swapped
};
static_assert(sizeof(ac3::ac3_status_t) <= 16);

plugin_state_t g_plugin;

// The decoder writes a frame's six slots at the output address before the
// plug-in compacts them to stereo: the room that frame needs.
constexpr uint32_t kSlotFrameBytes = kSamplesPerFrame * kSlots * sizeof(int16_t);

// Input left over when the output had no room for another frame: decoded
// first by the next call. A fixed area, so that no call allocates. Decoding
// every frame of a chunk whatever the room would write past the engine's
// buffer: a program-stream or AVI reader hands on chunks of many frames, each
// needing 18,432 bytes while it is decoded.
constexpr uint32_t kHeldArea = 1024 * 1024;
uint8_t g_held[kHeldArea];
uint32_t g_held_len = 0;

// Appends bytes to the held input; what would not fit is dropped (over a
// second of the fastest stream waiting already).
void hold(const uint8_t* p, uint32_t n) {
    n = std::min(n, kHeldArea - g_held_len);
    if (n == 0) return;
    std::memmove(g_held + g_held_len, p, n);
    g_held_len += n;
}

// A sync word in either byte order.
bool is_sync(const uint8_t* p) { return (p[0] == 0x0B && p[1] == 0x77) || (p[0] == 0x77 && p[1] == 0x0B); }

// Decodes the frame held in the frame area at the output address and
// appends its stereo to the output.
void decode_frame(audio_format_t* fmt, dec_buffer_t* out) {
    plugin_state_t& s = g_plugin;
    uint32_t n = std::min(s.fill / 2, kMaxFrameWords);
    // Every word is turned into host order in place. A stream whose sync word
    // came as 0x0B 0x77 has each word's bytes swapped; one that came as
    // 0x77 0x0B is already in this host's order and is left as it is:
    // swapping it too would give the decoder 0x770B and every frame of such
    // a stream would be refused.
    uint16_t* words = s.frame_words;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t a = s.frame()[2 * i], b = s.frame()[2 * i + 1];
        words[i] = static_cast<uint16_t>(s.order == 1 ? (a << 8 | b) : (b << 8 | a));
    }
    s.fill = 0;
    uint8_t* base = out ? dec_buffer_data(out) : nullptr;
    if (!s.dec || !base) return;
    auto* at = reinterpret_cast<int16_t*>(base + out->length);
    ac3::ac3_set_output(s.dec, at);
    uint16_t r = ac3::ac3_decode(s.dec, words, n);
    if (r == 0) return;
    uint32_t samples = 0;
    const int16_t* pcm = ac3::ac3_get_output(s.dec, &samples);
    ac3::ac3_control(s.dec, 0, &s.status);
    fmt->channels = static_cast<uint8_t>(s.status.full_channels);
    if (!pcm) return;
    // The decoder is set up for two output channels: left and right are the
    // slots 0 and 2, compacted in place. Only the blocks it decoded are taken
    // (a frame that fails part-way reports the blocks before the failure):
    // counting the whole frame would put whatever the buffer held after those
    // blocks into the song.
    uint32_t count = std::min(samples / 2, kSamplesPerFrame);
    for (uint32_t k = 0; k < count; ++k) {
        int16_t l = pcm[k * kSlots + 0], rr = pcm[k * kSlots + 2];
        at[2 * k] = l;
        at[2 * k + 1] = rr;
    }
    out->length += count * 2 * static_cast<uint32_t>(sizeof(int16_t));
}

// Assembles and decodes the frames of one run of input. Returns the bytes
// used: fewer than n when the output has no room for another frame. *ended:
// an invalid frame header ended the call (the rest is dropped).
uint32_t run(audio_format_t* fmt, const uint8_t* in, uint32_t len, dec_buffer_t* out, uint32_t room, bool* ended) {
    plugin_state_t& s = g_plugin;
    const uint8_t* p = in;
    uint32_t n = len;
    auto full = [&] { return out && room > 0 && out->length + kSlotFrameBytes > room; };
    while (n > 0) {
        if (full()) break;
        if (s.needed > 0) {
            if (n < s.needed) {
                std::memcpy(s.frame() + s.fill, p, n);
                s.fill += n;
                s.needed -= n;
                p += n;
                n = 0;
                break;
            }
            std::memcpy(s.frame() + s.fill, p, s.needed);
            s.fill += s.needed;
            p += s.needed;
            n -= s.needed;
            s.needed = 0;
            decode_frame(fmt, out);
            continue;
        }
        // Search the held bytes joined with the input, or the input alone.
        const uint8_t* v = p;
        uint32_t vn = n, held = s.fill;
        if (held > 0) {
            uint32_t take = std::min(n, kJoinArea - held);
            std::memcpy(s.join, s.frame(), held);
            std::memcpy(s.join + held, p, take);
            v = s.join;
            vn = held + take;
        }
        auto consume = [&](uint32_t joined_bytes) {  // advance the input past joined bytes
            uint32_t k = joined_bytes - held;
            p += k;
            n -= k;
        };
        uint32_t i = 0;
        while (i + 1 < vn && !is_sync(v + i)) ++i;
        if (i + 1 >= vn) {
            // No sync word: keep only a last byte that may begin one.
            uint8_t last = v[vn - 1];
            s.fill = 0;
            if (last == 0x0B || last == 0x77) s.frame()[s.fill++] = last;
            consume(vn);
            continue;
        }
        if (vn - i < 6) {
            std::memmove(s.frame(), v + i, vn - i);
            s.fill = vn - i;
            consume(vn);
            continue;
        }
        if (s.order < 0) s.order = (v[i] == 0x0B) ? 1 : 0;
        uint8_t code = v[i + (s.order == 1 ? 4 : 5)];
        uint32_t words = static_cast<uint32_t>(ac3::ac3_frame_words(code));
        if (words == 0 || words > kMaxFrameWords) {
            s.fill = 0;  // drop what is pending and the rest of this call's input
            *ended = true;
            return len;
        }
        uint32_t bytes = words * 2, avail = vn - i;
        if (bytes > avail) {
            std::memmove(s.frame(), v + i, avail);
            s.fill = avail;
            s.needed = bytes - avail;
            consume(vn);
            continue;
        }
        std::memmove(s.frame(), v + i, bytes);
        s.fill = bytes;
        consume(i + bytes);
        decode_frame(fmt, out);
    }
    return len - n;
}

}  // namespace

int ac3_plugin_open(media_object_t*, audio_format_t* fmt) {
    plugin_state_t& s = g_plugin;
    s.dec = ac3::ac3_create();
    std::memset(&s.status, 0, sizeof s.status);
    s.fill = 0;
    s.needed = 0;
    s.order = -1;
    g_held_len = 0;
    if (fmt) fmt->bytes_per_sec = fmt->sample_rate * 4;
    return s.dec ? 0 : -1;
}

int ac3_plugin_reset() {
    g_plugin.fill = 0;
    g_plugin.needed = 0;
    g_held_len = 0;
    return 0;
}

int ac3_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out) {
    // The room the caller gives (0: no limit); the output starts empty.
    const uint32_t room = out ? out->length : 0;
    if (out) out->length = 0;
    const uint32_t n = in && len > 0 ? static_cast<uint32_t>(len) : 0;
    bool ended = false;
    if (g_held_len > 0) {
        uint32_t used = run(fmt, g_held, g_held_len, out, room, &ended);
        if (ended) {
            g_held_len = 0;
        } else if (used < g_held_len) {
            // Still no room: the new input waits behind what is held.
            std::memmove(g_held, g_held + used, g_held_len - used);
            g_held_len -= used;
            hold(in, n);
        } else {
            g_held_len = 0;
        }
    }
    if (!ended && g_held_len == 0 && n > 0) {
        uint32_t used = run(fmt, in, n, out, room, &ended);
        if (!ended && used < n) hold(in + used, n - used);
    }
    if (out) {
        out->bytes_per_sec = fmt ? fmt->bytes_per_sec : 0;
        out->sample_rate = fmt ? fmt->sample_rate : 0;
    }
    return 1;
}
