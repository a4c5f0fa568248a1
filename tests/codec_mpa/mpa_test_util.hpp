// Helpers of the MPEG audio decoder tests: fixture loading and decoding with
// the engine plug-in's calling pattern.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "codecs/mpa/mpa_decoder.hpp"

namespace mpa_test {

// Each occurrence of key in s replaced once: the search goes on after the
// inserted value, so a value that holds the key (a temporary folder named
// ".../mpa_test_GINFla" for the key "IN") is left as it is.
inline std::string replace(std::string s, const std::string& key, const std::string& value) {
    if (key.empty()) return s;
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
        s.replace(at, key.size(), value);
    return s;
}

// A directory under /tmp for files made at test time, removed with its contents.
struct temp_dir {
    std::string path;
    temp_dir() {
        char tmpl[] = "/tmp/mpa_test_XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~temp_dir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
};

inline std::vector<uint8_t> load(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

inline std::string fixture(const std::string& name) { return std::string(TEST_FIXTURES) + "/mpa/" + name; }

inline std::vector<int16_t> load_pcm(const std::string& path) {
    const std::vector<uint8_t> b = load(path);
    std::vector<int16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
    return out;
}

struct decoded {
    std::vector<int16_t> pcm;       // interleaved stereo, mono doubled
    std::vector<uint16_t> returns;  // every non-zero return value
    int frames = 0;                 // deliveries of PCM
    uint32_t skipped = 0;
    int channels = 0;
    uint32_t sample_rate = 0;
};

// Pushes `data` in blocks of `block` bytes (32 as the plug-in does), calling
// without input after every non-zero return until one returns 0. With
// `flush`, calls without input at the end decode what is still buffered.
inline decoded decode(const std::vector<uint8_t>& data, const mpa_params_t& params = mpa_params_t{},
                      size_t block = 32, bool flush = false, int16_t right_fill = 0) {
    static int16_t pcm[1152 * 2];
    decoded d;
    mpa_frame_info_t info{};
    info.pcm = pcm;
    codec_defaults_t defaults{};
    mpa_default_format(&defaults);
    mpa_init(&info, &params);
    auto take = [&](uint16_t r) {
        if (r == 0) return;
        d.returns.push_back(r);
        if (r <= 1) return;
        const uint32_t samples = info.delivered / 2;
        ++d.frames;
        d.channels = info.channels;
        d.sample_rate = info.sample_rate;
        for (uint32_t i = 0; i < samples; ++i) {
            d.pcm.push_back(pcm[2 * i]);
            d.pcm.push_back(info.channels == 1 ? pcm[2 * i] : pcm[2 * i + 1]);
        }
        if (info.channels == 1)
            for (uint32_t i = 0; i < 1152; ++i) pcm[2 * i + 1] = right_fill;
    };
    if (right_fill)
        for (int i = 0; i < 1152; ++i) pcm[2 * i + 1] = right_fill;
    for (size_t pos = 0; pos + block <= data.size(); pos += block) {
        uint16_t r = mpa_decode_frame(&info, &data[pos], static_cast<uint32_t>(block));
        take(r);
        while (r != 0) {
            r = mpa_decode_frame(&info, nullptr, 0);
            take(r);
        }
    }
    if (flush) {
        // The bytes of the last, incomplete block, then calls without input.
        const size_t tail = data.size() % block;
        if (tail) {
            uint16_t r = mpa_decode_frame(&info, &data[data.size() - tail], static_cast<uint32_t>(tail));
            take(r);
            while (r != 0) {
                r = mpa_decode_frame(&info, nullptr, 0);
                take(r);
            }
        }
        mpa_drain(&info, take);
    }
    mpa_decoder_info_t q{};
    mpa_query(0, &q);
    d.skipped = q.skipped;
    return d;
}

struct error_stats {
    double rms = 1e9;
    int max = 1 << 30;
    int lag = 0;
    size_t compared = 0;
    double snr_db = 0;  // signal (the reference) over error
};

// What every real stream is held to against a floating-point decoder: the
// error at least 40 dB below the signal, and no burst (no sample more than
// 256 LSB off, 42 dB below full scale).
constexpr double kMinSnrDb = 40.0;
constexpr int kMaxBurst = 256;

// Error of `a` against `ref` (both interleaved stereo) at the best lag within
// +-max_lag sample instants.
inline error_stats compare(const std::vector<int16_t>& a, const std::vector<int16_t>& ref, int max_lag = 2,
                           size_t skip_instants = 0) {
    error_stats best;
    for (int lag = -max_lag; lag <= max_lag; ++lag) {
        double sum = 0, signal = 0;
        int mx = 0;
        size_t n = 0;
        for (size_t i = skip_instants; i < a.size() / 2; ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || static_cast<size_t>(j) >= ref.size() / 2) continue;
            for (int c = 0; c < 2; ++c) {
                const int r = ref[2 * static_cast<size_t>(j) + c];
                const int e = a[2 * i + c] - r;
                sum += static_cast<double>(e) * e;
                signal += static_cast<double>(r) * r;
                mx = std::max(mx, std::abs(e));
                ++n;
            }
        }
        if (n == 0) continue;
        const double rms = std::sqrt(sum / static_cast<double>(n));
        const double snr = sum > 0 ? 10 * std::log10(signal / sum) : 200.0;
        if (rms < best.rms) best = error_stats{rms, mx, lag, n / 2, snr};
    }
    return best;
}

}  // namespace mpa_test
