// The MPEG audio codec plug-in of the playback engine: pushes the stream into
// the decoder 32 bytes at a time and collects the PCM of every delivered frame
// as interleaved 16-bit stereo.
//
// The output descriptor's length is its capacity on entry (0: no limit). Input
// that would decode beyond it is kept, and decoded on the next call; a call
// without input (null, 0) marks the end of the stream and delivers what is
// still buffered, the last frame included: the decoder hands a frame out only
// once the next frame's header is seen, and the bytes short of a block stay
// held, so without that call every song would lose its last frame (and the
// block-staging tail before it). Writing every frame of a chunk
// whatever the room would run past the engine's buffer: a film's sound
// chunk may be as large as the engine's staging area (close to 1 MB), and
// MPEG-2 Layer III at 8 kbit/s decodes to 96 times its size. So the room is
// kept to, the rest carried, and a chunk that does not fit beside the kept
// input is refused (-1) whole rather than overwritten.
#include "codecs/mpa/mpa_plugin.hpp"

#include <algorithm>
#include <cstring>

#include "codecs/mpa/mpa_decoder.hpp"
#include "codecs/mpa/mpa_internal.hpp"
#include "codecs/codec_api.hpp"

namespace {

constexpr uint32_t kStageBytes = 32;
constexpr uint32_t kFrameBytes = 1152 * 4;  // the largest output of one delivery

int16_t g_pcm[kFrameBytes / 2];
mpa_frame_info_t g_info;
mpa_params_t g_params;
codec_defaults_t g_defaults;
// Bytes handed over and not yet pushed ([g_input_pos, g_input_end)), and PCM
// decoded beyond the last call's capacity. Both are fixed areas: a chunk's
// work allocates nothing.
uint8_t g_input[kMpaPluginInputBytes];
size_t g_input_pos;
size_t g_input_end;
// Blocks are pushed only while nothing is carried, but one push (or the
// end of the stream) hands out every frame the decoder holds: at most its
// input buffer and one block, in frames as short as 24 bytes (MPEG-2 Layer
// III at 8 kbit/s and 24 kHz) of 576 stereo samples each.
constexpr size_t kCarryBytes = (mpa::kInputBytes + kStageBytes) / 24 * (576 * 4) + kFrameBytes;
uint8_t g_carry[kCarryBytes];
size_t g_carry_pos;
size_t g_carry_end;

struct sink {
    audio_format_t* fmt;
    dec_buffer_t* out;
    uint32_t capacity;  // 0: no limit

    uint32_t room() const { return capacity == 0 ? UINT32_MAX : capacity - out->length; }

    void put(const uint8_t* p, uint32_t n) {
        const uint32_t fit = std::min(n, room());
        if (fit) {
            std::memcpy(dec_buffer_data(out) + out->length, p, fit);
            out->length += fit;
        }
        if (fit < n) {
            // The area holds whatever the decoder can hand out (see above).
            const size_t keep = std::min<size_t>(n - fit, kCarryBytes - g_carry_end);
            std::memcpy(g_carry + g_carry_end, p + fit, keep);
            g_carry_end += keep;
        }
    }

    // Appends the frame just delivered: frames of 384, 576 or 1152 samples.
    void take(uint16_t r) {
        const uint32_t samples = g_info.delivered / 2;
        if (r == 0 || (samples != 384 && samples != 576 && samples != 1152)) return;
        fmt->sample_rate = static_cast<int32_t>(g_info.sample_rate);
        fmt->bytes_per_sec = static_cast<int32_t>(g_info.sample_rate * 4);
        fmt->bit_rate = static_cast<int32_t>(g_info.bit_rate);
        // A one-channel stream has only its left positions written: the left
        // sample is doubled (also when the container claimed two channels).
        if (fmt->channels == 1 || g_info.channels == 1)
            for (uint32_t i = 0; i < samples; ++i) g_pcm[2 * i + 1] = g_pcm[2 * i];
        put(reinterpret_cast<const uint8_t*>(g_pcm), samples * 4);
    }

    void push(const uint8_t* p, uint32_t n) {
        uint16_t r = mpa_decode_frame(&g_info, p, n);
        // The status word of the frame information: nothing is taken for
        // this block unless it is 0.
        if (g_info.status != 0) return;
        take(r);
        while (r != 0) {
            r = mpa_decode_frame(&g_info, nullptr, 0);
            take(r);
        }
    }
};

}  // namespace

int mpa_plugin_open(media_object_t* m, audio_format_t* fmt) {
    (void)m;
    (void)fmt;
    std::memset(g_pcm, 0, sizeof g_pcm);
    g_input_pos = g_input_end = 0;
    g_carry_pos = g_carry_end = 0;
    g_params = mpa_params_t{};
    g_info = mpa_frame_info_t{};
    g_info.pcm = g_pcm;
    mpa_default_format(&g_defaults);
    mpa_init(&g_info, &g_params);
    return 1;
}

int mpa_plugin_decode(audio_format_t* fmt, const uint8_t* in, int len, dec_buffer_t* out) {
    const bool end = !in || len <= 0;
    if (!end) {
        const size_t held = g_input_end - g_input_pos;
        if (static_cast<size_t>(len) > kMpaPluginInputBytes - held) {
            // More than the input area holds beside the kept bytes: refused
            // whole, so that what is kept still decodes in order.
            out->length = 0;
            return -1;
        }
        if (g_input_end + static_cast<size_t>(len) > kMpaPluginInputBytes) {
            std::memmove(g_input, g_input + g_input_pos, held);
            g_input_pos = 0;
            g_input_end = held;
        }
        std::memcpy(g_input + g_input_end, in, static_cast<size_t>(len));
        g_input_end += static_cast<size_t>(len);
    }
    sink s{fmt, out, out->length};
    out->length = 0;
    // PCM left over from the last call goes first.
    if (g_carry_pos < g_carry_end) {
        const uint32_t n = std::min(static_cast<uint32_t>(g_carry_end - g_carry_pos), s.room());
        std::memcpy(dec_buffer_data(out) + out->length, g_carry + g_carry_pos, n);
        out->length += n;
        g_carry_pos += n;
    }
    if (g_carry_pos == g_carry_end) g_carry_pos = g_carry_end = 0;
    // Whole blocks while a frame's output still fits (or nothing came out
    // yet); at the end also the last, shorter block.
    while (g_carry_end == 0 && (s.room() >= kFrameBytes || out->length == 0)) {
        const size_t left = g_input_end - g_input_pos;
        if (left < kStageBytes && !(end && left > 0)) break;
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, kStageBytes));
        s.push(g_input + g_input_pos, n);
        g_input_pos += n;
    }
    if (g_input_pos == g_input_end) g_input_pos = g_input_end = 0;
    if (end && g_input_end == 0 && g_carry_end == 0) mpa_drain(&g_info, [&](uint16_t r) { s.take(r); });
    out->sample_rate = fmt->sample_rate;
    out->bytes_per_sec = fmt->bytes_per_sec;
    return 1;
}
