// Test-side helpers: streams made by ffmpeg's WMA encoders, taken apart with a
// small ASF walker (format record) and ffmpeg's stream copy (packets), decoded
// by our decoder and by ffmpeg, and compared after lag alignment.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/wma/wma_superframe.hpp"

#include "codecs/wma/wma_core.hpp"
#include "tools/wma/asf_walk.hpp"

namespace wmatest {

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

inline bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A scratch folder removed with the object.
struct scratch_t {
    std::string dir;
    scratch_t() {
        char tmpl[] = "/tmp/wma_test_XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~scratch_t() { run("rm -rf '" + dir + "'"); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

struct stream_t {
    wma::wma_format_t fmt;
    std::vector<uint8_t> packets;  // block-align bytes each
    std::vector<int16_t> ref;      // ffmpeg's decode, interleaved
    bool ok = false;
};

// The format of a version 2 stream from the syntax writer (superframes of
// 256 bytes).
inline wma::wma_format_t written_format(int rate, int channels, int kbps, uint16_t options) {
    wma::wma_format_t f;
    f.sample_rate = static_cast<uint32_t>(rate);
    f.channels = static_cast<uint16_t>(channels);
    f.avg_bytes_per_sec = static_cast<uint32_t>(kbps * 125);
    f.version = 2;
    f.options = options;
    f.block_align = 256;
    return f;
}

// Encodes seconds of pink noise plus a tone with ffmpeg's encoder, or the
// given ffmpeg input arguments (which set rate and length themselves).
inline stream_t make_stream(const scratch_t& s, const std::string& codec, int rate, int channels, int kbps,
                            double seconds = 2.0, const std::string& source = "") {
    stream_t st;
    std::string asf = s.path("x.asf");
    char src[512];
    std::snprintf(src, sizeof src,
                  "-f lavfi -i \"anoisesrc=c=pink:a=0.2:r=%d:d=%.2f:seed=7\" -f lavfi -i \"sine=f=%d:r=%d:d=%.2f\" "
                  "-filter_complex \"[0][1]amix=inputs=2:normalize=0\"",
                  rate, seconds, rate / 17, rate, seconds);
    char cmd[2048];
    std::snprintf(cmd, sizeof cmd, "ffmpeg -y -loglevel error %s -ac %d -c:a %s -b:a %dk '%s'",
                  source.empty() ? src : source.c_str(), channels, codec.c_str(), kbps, asf.c_str());
    if (!run(cmd)) return st;
    if (!run("ffmpeg -y -loglevel error -i '" + asf + "' -map 0:a -c copy -f data '" + s.path("x.bin") + "'")) return st;
    if (!run("ffmpeg -y -loglevel error -i '" + asf + "' -f s16le '" + s.path("x.raw") + "'")) return st;
    asfwalk::audio_t a;
    if (!asfwalk::walk(load(asf), a)) return st;
    st.fmt = a.fmt;
    // The walker's payload bytes must be ffmpeg's packets.
    if (a.bytes != load(s.path("x.bin"))) return st;
    st.packets = load(s.path("x.bin"));
    st.ref = load_s16(s.path("x.raw"));
    st.ok = st.fmt.block_align > 0 && !st.packets.empty();
    return st;
}

// Decodes every packet; failed packets are counted.
inline std::vector<int16_t> decode(wma::wma_core_t& core, const stream_t& st, int* failed = nullptr) {
    std::vector<int16_t> out;
    if (core.open(st.fmt) != wma::WMA_OK) return out;
    int bad = 0;
    std::vector<int16_t> buf(4096);
    const size_t ba = st.fmt.block_align;
    auto take = [&] {
        size_t n;
        while ((n = core.take_pcm(buf.data(), buf.size() / st.fmt.channels)) > 0)
            out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(n * st.fmt.channels));
    };
    for (size_t p = 0; p + ba <= st.packets.size(); p += ba) {
        if (wma::wma_failed(core.decode_packet(st.packets.data() + p, ba))) ++bad;
        take();
    }
    // The end of the stream: a frame held for a next packet comes out now.
    if (wma::wma_failed(core.finish_stream())) ++bad;
    take();
    if (failed) *failed = bad;
    return out;
}

// The plain stream's frames with their exact lengths (for repacking into
// superframes).
inline std::vector<wmasf::frame_t> frames_of(const stream_t& st) {
    static wma::wma_core_t core;
    core.open(st.fmt);
    std::vector<wmasf::frame_t> frames;
    std::vector<int16_t> buf(8192);
    const size_t ba = st.fmt.block_align;
    for (size_t p = 0; p + ba <= st.packets.size(); p += ba) {
        EXPECT_EQ(core.decode_packet(st.packets.data() + p, ba), wma::WMA_OK);
        frames.push_back({st.packets.data() + p, core.last_frame_bits()});
        while (core.take_pcm(buf.data(), 4096 / st.fmt.channels) > 0) {
        }
    }
    return frames;
}

struct err_t {
    double rms = 1e9;
    double max = 1e9;
    long lag = 0;
    size_t count = 0;
};

// Finds the lag (in sample frames, ours later than the reference) that
// matches best, then measures over the whole overlap.
inline err_t compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int ch, long max_lag) {
    err_t best;
    const long nr = static_cast<long>(ref.size()) / ch, no = static_cast<long>(ours.size()) / ch;
    const long probe0 = std::min<long>(nr / 3, 8192), probe1 = std::min<long>(probe0 + 4096, nr);
    double best_e = 1e300;
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        double e = 0;
        for (long i = probe0; i < probe1 && i + lag < no; i += 3) {
            if (i + lag < 0) continue;
            double d = double(ours[(i + lag) * ch]) - double(ref[i * ch]);
            e += d * d;
        }
        if (e < best_e) {
            best_e = e;
            best.lag = lag;
        }
    }
    double sum = 0, mx = 0;
    size_t n = 0;
    for (long i = 0; i < nr; ++i) {
        long j = i + best.lag;
        if (j < 0 || j >= no) continue;
        for (int c = 0; c < ch; ++c) {
            double d = double(ours[j * ch + c]) - double(ref[i * ch + c]);
            sum += d * d;
            mx = std::max(mx, std::fabs(d));
            ++n;
        }
    }
    best.count = n / ch;
    best.rms = n ? std::sqrt(sum / n) : 1e9;
    best.max = mx;
    return best;
}

inline double rms_of(const std::vector<int16_t>& v) {
    double s = 0;
    for (int16_t x : v) s += double(x) * x;
    return v.empty() ? 0 : std::sqrt(s / v.size());
}

}  // namespace wmatest
