// ac3_dump IN.ac3 OUT.s16 [config] [lfe]: decodes an AC-3 elementary stream
// with our decoder and writes the channels of the output configuration
// (config 0..7, default 2) interleaved; lfe 1 adds the LFE channel.
// ac3_dump --null IN.ac3 [config] [lfe] decodes the same way and discards the
// PCM (for measuring the decoder alone).
// --portable before the other arguments is accepted and changes nothing:
// the decoder has only its portable inverse transform.
// Frames the decoder refuses are reported and decoding goes on with the next
// frame; so are frames lost to damage (bytes between two frames, or a tail
// of a frame or more after the last, where no frame header is found), which
// are written as silence too; the exit status is 1 when any frame was refused
// or lost, or none was found,
// 3 for an E-AC-3 stream (its first frame has a bitstream id above 10), which
// this decoder does not support; later such headers are sync words inside
// damaged data and are passed over. The output file is written only when a
// frame was found (refused frames in it are silence). A sync word whose
// header names no AC-3 or E-AC-3 frame that the next sync word confirms is
// taken as a chance pattern in other data (noise, another format).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "codecs/ac3/ac3_decoder.hpp"
#include "tools/lib/open_input.hpp"
#include "tools/lib/out_file.hpp"

namespace {

// True when an E-AC-3 frame header (bitstream id 11..16) sits at `pos` and its
// frame size leads to the end of the data or to the next sync word.
bool eac3_frame_at(const std::vector<uint8_t>& data, size_t pos) {
    int bsid = data[pos + 5] >> 3;
    if (bsid < 11 || bsid > 16) return false;
    size_t words = (static_cast<size_t>(data[pos + 2] & 0x07) << 8 | data[pos + 3]) + 1;
    size_t next = pos + 2 * words;
    if (next == data.size()) return true;
    return next + 1 < data.size() && data[next] == 0x0B && data[next + 1] == 0x77;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--portable") == 0) {
        ac3::ac3_use_vector_transform(false);
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    bool null_out = argc > 1 && std::strcmp(argv[1], "--null") == 0;
    if (null_out) {
        ++argv;
        --argc;
    }
    int first_opt = null_out ? 2 : 3;
    if (argc < first_opt) {
        std::fprintf(stderr, "usage: %s [--portable] in.ac3 out.s16 [config] [lfe]\n       %s [--portable] --null in.ac3 [config] [lfe]\n", argv[0],
                     argv[0]);
        return 2;
    }
    std::vector<uint8_t> data;
    if (!tool_input::read_all("ac3_dump", argv[1], data)) return 1;
    int config = argc > first_opt ? std::atoi(argv[first_opt]) : 2;
    int lfe = argc > first_opt + 1 ? std::atoi(argv[first_opt + 1]) : 0;
    if (config < 0 || config > 7) config = 2;
    static const int order[8][6] = {{0, 2}, {1}, {0, 2}, {0, 1, 2}, {0, 2, 3}, {0, 1, 2, 3}, {0, 2, 3, 4}, {0, 1, 2, 3, 4}};
    static const int count[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    ac3::ialg_obj_t* dec = ac3::ac3_create();
    ac3::ac3_params_t p = ac3::ac3_default_params();
    p.out_config = config;
    p.out_channels = count[config] + lfe;
    p.lfe_out = lfe;
    ac3::ac3_init_params(dec, &p);
    std::optional<tool_output::out_file> out;
    if (!null_out) {
        out.emplace("ac3_dump", argv[2]);
        if (!out->open()) return 1;
    }
    std::vector<int16_t> pcm(6 * 256 * 6);
    std::vector<int16_t> frame_out(1536 * 6);
    std::vector<uint16_t> w(1920);
    size_t pos = 0;
    int frames = 0, refused = 0;
    const int nch = count[config] + lfe;
    // Where the last frame ended and the first frame's size: bytes between one frame and
    // the next sync word found are frames whose sync word or header the
    // damage destroyed. Passing over them without a word left a damaged
    // input reported as decoded whole (exit 0) with its lost frames missing
    // from the output; they are counted as refused and written as silence.
    size_t last_end = 0, last_bytes = 0;
    auto lost_frames = [&](size_t gap, bool at_least_one) {
        if (last_bytes == 0 || gap == 0) return 0;
        const size_t n = (gap + last_bytes / 2) / last_bytes;
        return static_cast<int>(n == 0 && at_least_one ? 1 : n);
    };
    auto write_silence = [&](int n) {
        if (!out) return true;
        std::fill(frame_out.begin(), frame_out.end(), int16_t{0});
        for (int i = 0; i < n; ++i)
            if (!out->write(frame_out.data(), sizeof(int16_t) * 1536 * static_cast<size_t>(nch))) return false;
        return true;
    };
    auto damaged = [&](size_t gap, int lost) {
        std::fprintf(stderr, "ac3_dump: %s: %zu damaged bytes at offset %zu: %d frame%s lost\n", argv[1], gap, last_end,
                     lost, lost == 1 ? "" : "s");
        refused += lost;
        return write_silence(lost);
    };
    while (pos + 6 <= data.size()) {
        if (data[pos] != 0x0B || data[pos + 1] != 0x77) {
            ++pos;
            continue;
        }
        int bsid = data[pos + 5] >> 3;
        if (bsid > 10 && (frames > 0 || !eac3_frame_at(data, pos))) {
            ++pos;  // a sync word inside damaged or other data, not a frame
            continue;
        }
        if (bsid > 10) {
            std::fprintf(stderr, "ac3_dump: %s: E-AC-3 stream (bitstream id %d): not supported\n", argv[1], bsid);
            return 3;
        }
        int words = ac3::ac3_frame_words(data[pos + 4]);
        if (words == 0) {
            ++pos;  // not a frame header after all
            continue;
        }
        if (pos + 2 * static_cast<size_t>(words) > data.size()) break;
        // Inside damaged data, or with a size other than the first frame's (a
        // damaged size code), a sync word is taken for a frame only when the
        // next one follows it where its size says (or the data ends there).
        const size_t bytes = 2 * static_cast<size_t>(words);
        // The first frame, whose size the others are measured by, is confirmed
        // so too.
        if (frames == 0 || pos > last_end || bytes + 2 < last_bytes || bytes > last_bytes + 2) {
            const size_t next = pos + 2 * static_cast<size_t>(words);
            if (next != data.size() && !(next + 1 < data.size() && data[next] == 0x0B && data[next + 1] == 0x77)) {
                ++pos;
                continue;
            }
        }
        if (frames > 0 && pos > last_end && !damaged(pos - last_end, lost_frames(pos - last_end, true))) break;
        for (int i = 0; i < words; ++i) w[i] = static_cast<uint16_t>(data[pos + 2 * i] << 8 | data[pos + 2 * i + 1]);
        ac3::ac3_set_output(dec, pcm.data());
        uint16_t r = ac3::ac3_decode(dec, w.data(), static_cast<uint32_t>(words) * 2);
        uint32_t samples = 0;
        ac3::ac3_get_output(dec, &samples);
        if (r != nch * 256) {
            ac3::ac3_status_t st{};
            ac3::ac3_control(dec, 0, &st);
            std::fprintf(stderr, "frame %d: error %d (%s)\n", frames, st.error, ac3::ac3_last_report());
            ++refused;
        }
        if (out) {
            // Whole frames keep the output aligned with the stream: blocks a
            // refused frame did not decode are written as silence.
            size_t good = samples / static_cast<uint32_t>(nch);
            size_t k = 0;
            for (size_t n = 0; n < 1536; ++n) {
                for (int c = 0; c < count[config]; ++c) frame_out[k++] = n < good ? pcm[n * 6 + order[config][c]] : 0;
                if (lfe) frame_out[k++] = n < good ? pcm[n * 6 + 5] : 0;
            }
            if (!out->write(frame_out.data(), sizeof(int16_t) * k)) break;
        }
        pos += 2 * static_cast<size_t>(words);
        last_end = pos;
        if (frames == 0) last_bytes = bytes;
        ++frames;
    }
    // A tail of a frame or more after the last frame found: frames lost too.
    if (frames > 0 && !(out && out->failed())) {
        const int lost = lost_frames(data.size() - last_end, false);
        if (lost > 0) damaged(data.size() - last_end, lost);
    }
    if (out && out->failed()) {
        out->commit();  // says why the output cannot be written
        return 1;
    }
    if (frames == 0) {
        std::fprintf(stderr, "ac3_dump: %s: no AC-3 frames found\n", argv[1]);
        return 1;
    }
    if (out && !out->commit()) return 1;
    std::fprintf(stderr, "%d frames", frames);
    if (refused) std::fprintf(stderr, ", %d refused", refused);
    std::fprintf(stderr, "\n");
    return refused ? 1 : 0;
}
