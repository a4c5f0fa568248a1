// Helpers of the Vorbis tests: media made at test time with sox, oggenc,
// ffmpeg and the re-paginator, reference output from libvorbis (oggdec), and
// decoding through the plug-in in chunks of a chosen size.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/vorbis/vorbis_plugin.hpp"
#include "engine/engine_types.hpp"
#include "tests/support/wav_read.hpp"

namespace vorbis_test {

// A scratch folder for the files of one test binary, removed at exit.
inline const std::string& work_dir() {
    static const std::string* dir = [] {
        static char t[64] = "/tmp/vorbis_test_XXXXXX";
        if (!mkdtemp(t)) std::abort();
        std::atexit([] { std::filesystem::remove_all(t); });
        return new std::string(t);
    }();
    return *dir;
}

inline std::string path(const std::string& name) { return work_dir() + "/" + name; }

inline bool run(const std::string& cmd) { return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0; }

inline std::vector<uint8_t> load(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string repage_tool() { return std::string(TEST_SOURCE_DIR) + "/tools/vorbis/ogg_repage.py"; }

// Music-like test signal: two tones over pink and brown noise (the same
// noise on every run when `repeatable`).
inline bool make_source(const std::string& wav, int rate, int channels, double seconds, bool repeatable = false) {
    return run(std::string("sox ") + (repeatable ? "-R " : "") + "-n -r " + std::to_string(rate) + " -c " +
               std::to_string(channels) + " -b 16 -e signed " + wav + " synth " + std::to_string(seconds) +
               " sine 440 sine 3000 pinknoise brownnoise vol 0.6");
}

// Encodes with oggenc at quality q (or with ffmpeg's own encoder when q is
// "ffmpeg"), once per name. An oggenc file given a stream serial (0 and up)
// is the same on every run: oggenc otherwise draws the serial, and sox the
// noise, afresh each time.
inline bool make_ogg(const std::string& name, int rate, int channels, const std::string& q, double seconds = 2.0,
                     long serial = -1) {
    const std::string ogg = path(name + ".ogg");
    if (std::filesystem::exists(ogg)) return true;
    const std::string wav = path(name + ".src.wav");
    if (!make_source(wav, rate, channels, seconds, serial >= 0)) return false;
    if (serial >= 0) return run("oggenc -Q -q " + q + " -s " + std::to_string(serial) + " " + wav + " -o " + ogg);
    if (q == "ffmpeg") return run("ffmpeg -loglevel error -y -i " + wav + " -c:a vorbis -strict -2 " + ogg);
    if (q == "ffmpeg4k") {
        // ffmpeg's encoder, its pages re-paged to at most 4000 bytes.
        const std::string big = path(name + ".big.ogg");
        return run("ffmpeg -loglevel error -y -i " + wav + " -c:a vorbis -strict -2 " + big) &&
               run("python3 " + repage_tool() + " " + big + " " + ogg + " split 4000");
    }
    return run("oggenc -Q -q " + q + " " + wav + " -o " + ogg);
}

// libvorbis's output for a file: interleaved samples of all its channels.
inline std::vector<int16_t> reference(const std::string& ogg, int* channels) {
    const std::string out = ogg + ".ref.wav";
    if (!run("oggdec -Q -b 16 " + ogg + " -o " + out)) return {};
    return test_wav::read_wav16(out, nullptr, channels);
}

struct decoded {
    std::vector<int16_t> pcm;  // interleaved stereo
    std::vector<int> rates;    // sample rate after every call that produced output
    std::vector<int32_t> times;  // the time of that output
    int channels = 0;
    int refused = 0;           // chunks the plug-in refused
};

// Decodes through the plug-in: chunks of `chunk` bytes (0: one Ogg page a
// chunk), then calls without input until nothing more comes out.
inline decoded decode(const std::vector<uint8_t>& data, size_t chunk) {
    decoded d;
    media_object_t mo{};
    audio_format_t fmt{};
    EXPECT_EQ(vorbis_plugin_open(&mo, &fmt), 1);
    const size_t cap = 512 * 1024;
    void* area = dec_low_alloc(cap);
    dec_buffer_t buf{};
    EXPECT_TRUE(area && dec_buffer_set_data(&buf, area));
    auto take = [&]() {
        const auto* s = static_cast<const int16_t*>(area);
        d.pcm.insert(d.pcm.end(), s, s + buf.length / 2);
        if (buf.length) {
            d.rates.push_back(fmt.sample_rate);
            d.times.push_back(buf.time_ms);
        }
    };
    for (size_t pos = 0, n = 0; pos < data.size(); pos += n) {
        n = std::min(chunk, data.size() - pos);
        if (chunk == 0) {
            // One Ogg page a chunk, as the engine's Ogg reader hands them.
            n = pos + 27 <= data.size() ? 27u + data[pos + 26] : data.size() - pos;
            for (size_t i = 0; pos + 27 <= data.size() && i < data[pos + 26] && pos + 27 + i < data.size(); ++i) n += data[pos + 27 + i];
            n = std::min(n, data.size() - pos);
        }
        if (vorbis_plugin_decode(&fmt, data.data() + pos, static_cast<int>(n), &buf) < 0) ++d.refused;
        take();
    }
    for (int i = 0; i < 10000; ++i) {
        vorbis_plugin_decode(&fmt, nullptr, 0, &buf);
        take();
        if (buf.length == 0) break;
    }
    d.channels = fmt.channels;
    vorbis_plugin_close(&mo);
    dec_low_free(area, cap);
    return d;
}

// Limits against libvorbis's floating-point output, in LSB. The inverse
// transform turns by 16-bit factors, each truncated, and floors every
// product: its output lies about 1.2 LSB RMS (up to 1.5 on loud streams,
// 5 at the peak) from the reference, and half an LSB below it on average
// from the final shift.
constexpr double kMaxRmsLsb = 1.6;
constexpr int kMaxPeakLsb = 6;

struct difference {
    double rms = 0;
    int max = 0;
    double mean = 0;  // of output - reference
};

// Compares the stereo output with channels `left` and `right` of the
// reference (a mono reference is compared on both sides).
inline difference compare(const std::vector<int16_t>& ref, int ref_channels, const std::vector<int16_t>& out, int left = 0,
                          int right = 1) {
    difference r;
    if (ref_channels < 1) return difference{1e9, 1 << 16};
    const size_t frames = std::min(ref.size() / static_cast<size_t>(ref_channels), out.size() / 2);
    double sum = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < 2; ++c) {
            const int src = ref_channels == 1 ? 0 : (c == 0 ? left : right);
            const int signed_e = out[2 * f + static_cast<size_t>(c)] - ref[f * static_cast<size_t>(ref_channels) + static_cast<size_t>(src)];
            const int e = std::abs(signed_e);
            sum += static_cast<double>(e) * e;
            r.mean += signed_e;
            r.max = std::max(r.max, e);
        }
    }
    r.rms = frames ? std::sqrt(sum / (2.0 * static_cast<double>(frames))) : 0;
    r.mean = frames ? r.mean / (2.0 * static_cast<double>(frames)) : 0;
    return r;
}

}  // namespace vorbis_test
