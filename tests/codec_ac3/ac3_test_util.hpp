// Shared helpers of the AC-3 decoder tests: fixture loading, whole-stream
// decoding through the decoder interface, and error figures.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/ac3/ac3_decoder.hpp"
#include "tools/ac3/ac3_ref.hpp"
#include "tools/ac3/ac3_stream_edit.hpp"

namespace ac3test {

inline std::string fixture(const std::string& name) { return std::string(TEST_FIXTURES) + "/ac3/" + name; }

inline std::vector<uint8_t> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<int16_t> load_s16(const std::string& path) {
    std::vector<uint8_t> b = load(path);
    std::vector<int16_t> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
    return s;
}

// Decodes every frame of a stream; returns the six-slot output of all frames
// (1536 x 6 samples per frame). Stops at the first frame the decoder refuses.
inline std::vector<int16_t> decode_slots(const std::vector<uint8_t>& stream, const ac3::ac3_params_t& params,
                                         int* frames_out = nullptr) {
    ac3::ialg_obj_t* dec = ac3::ac3_create();
    ac3::ac3_init_params(dec, &params);
    std::vector<int16_t> all;
    std::vector<int16_t> pcm(6 * 256 * 6, 0);
    int frames = 0;
    for (auto& f : ac3edit::split_frames(stream)) {
        ac3::ac3_set_output(dec, pcm.data());
        if (ac3::ac3_decode(dec, f.data(), static_cast<uint32_t>(f.size())) == 0) break;
        all.insert(all.end(), pcm.begin(), pcm.end());
        ++frames;
    }
    if (frames_out) *frames_out = frames;
    return all;
}

// Picks slots out of the six-slot output, interleaved.
inline std::vector<int16_t> pick(const std::vector<int16_t>& slots, const std::vector<int>& which) {
    std::vector<int16_t> out;
    out.reserve(slots.size() / 6 * which.size());
    for (size_t n = 0; n + 6 <= slots.size(); n += 6)
        for (int w : which) out.push_back(slots[n + static_cast<size_t>(w)]);
    return out;
}

struct err_fig_t {
    double rms = 0;
    double max = 0;
    size_t count = 0;
};

template <typename A, typename B>
err_fig_t compare(const std::vector<A>& mine, const std::vector<B>& ref) {
    err_fig_t e;
    e.count = std::min(mine.size(), ref.size());
    double sum = 0;
    for (size_t i = 0; i < e.count; ++i) {
        double d = double(mine[i]) - double(ref[i]);
        sum += d * d;
        e.max = std::max(e.max, std::fabs(d));
    }
    e.rms = e.count ? std::sqrt(sum / double(e.count)) : 0;
    return e;
}

// liba52's output of a stream, rounded to 16 bits like our output.
inline std::vector<int16_t> reference(const std::vector<uint8_t>& stream, ac3ref::mix_t mix, int* channels) {
    ac3ref::pcm_t pcm;
    std::vector<int16_t> out;
    if (!ac3ref::decode(stream, mix, pcm)) return out;
    if (channels) *channels = pcm.channels;
    for (float v : pcm.samples) out.push_back(static_cast<int16_t>(std::lrint(std::min(32767.0f, std::max(-32768.0f, v)))));
    return out;
}

}  // namespace ac3test
