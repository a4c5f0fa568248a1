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
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/wma/wma_superframe.hpp"

#include "codecs/wma/wma_api.hpp"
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

// The input as the plug-in serves it: bytes made available piece by piece,
// all or nothing for each read.
struct feeder_t {
    const uint8_t* data = nullptr;
    size_t avail = 0;
    size_t pos = 0;
    static int read(void* ctx, int count, const uint8_t** out) {
        auto* f = static_cast<feeder_t*>(ctx);
        if (count <= 0 || f->pos + static_cast<size_t>(count) > f->avail) return 0;
        *out = f->data + f->pos;
        f->pos += static_cast<size_t>(count);
        return count;
    }
};

// What one decode run saw.
struct run_t {
    std::vector<int16_t> pcm;
    int failed = 0;                 // calls whose result word was a failure
    std::vector<size_t> frame_bits; // plain mode: bits each packet's frame took
    wma::wma_setup_t su;
};

// Decodes the packets through the decoder's API, the bytes made available in
// pieces of piece() bytes (whole when no piece function is given); after each
// piece the decoder runs until it makes no more progress (it neither takes
// bytes nor gives PCM nor finishes a step three times in a row), and every
// sub-frame's PCM is taken before the next decode call.
inline run_t decode_run(const wma::wma_format_t& fmt, const std::vector<uint8_t>& packets,
                        const std::function<size_t()>& piece = {}) {
    run_t out;
    static wma::wma_context_t ctx;
    feeder_t in;
    in.data = packets.data();
    wma::wma_api_reset(&ctx, feeder_t::read, &in);
    wma::wma_set_format(&ctx, fmt.sample_rate, fmt.avg_bytes_per_sec, fmt.block_align, fmt.version, fmt.channels,
                        fmt.options);
    if (wma::wma_api_open(&ctx) != wma::WMA_API_OK) return out;
    out.su = ctx.decoder->setup();
    std::vector<int16_t> buf(4096);
    while (in.avail < packets.size() || in.pos < packets.size()) {
        in.avail = piece ? std::min(packets.size(), in.avail + std::max<size_t>(piece(), 1)) : packets.size();
        for (int idle = 0; idle < 3;) {
            const size_t before = in.pos;
            wma::wma_api_decode(&ctx);
            const uint32_t w = ctx.last_word;
            if (ctx.last_failure) ++out.failed;
            if (w == wma::WMA_NO_MORE_FRAMES && !out.su.superframes)
                out.frame_bits.push_back((fmt.block_align - ctx.packet_left) * 8 - ctx.decoder->bits_unread());
            bool got = false;
            int n;
            while ((n = wma::wma_api_get_pcm(&ctx, buf.data(), static_cast<int>(buf.size()) / fmt.channels)) > 0) {
                out.pcm.insert(out.pcm.end(), buf.begin(), buf.begin() + static_cast<long>(n) * fmt.channels);
                got = true;
            }
            idle = (in.pos == before && !got && !wma::wma_decoder_t::progress(w)) ? idle + 1 : 0;
        }
        if (in.avail >= packets.size()) break;
    }
    wma::wma_api_close(&ctx);
    return out;
}

inline wma::wma_setup_t setup_of(const wma::wma_format_t& f) {
    wma::wma_setup_t su;
    wma::wma_derive_setup(f, su);
    return su;
}

// Decodes the whole stream; failed calls are counted.
inline std::vector<int16_t> decode(const stream_t& st, int* failed = nullptr) {
    run_t r = decode_run(st.fmt, st.packets);
    if (failed) *failed = r.failed;
    return r.pcm;
}

// The plain stream's frames with their exact lengths (for repacking into
// superframes).
inline std::vector<wmasf::frame_t> frames_of(const stream_t& st) {
    run_t r = decode_run(st.fmt, st.packets);
    std::vector<wmasf::frame_t> frames;
    const size_t ba = st.fmt.block_align;
    for (size_t i = 0; i < r.frame_bits.size() && (i + 1) * ba <= st.packets.size(); ++i)
        frames.push_back({st.packets.data() + i * ba, r.frame_bits[i]});
    return frames;
}

// How far our PCM may lie from ffmpeg's on a stream without noise
// substitution: PCM and the overlap are floored to whole steps where ffmpeg
// rounds (about half a step low on average). In version 1 the transform scale
// sqrt(2/N) n 2^29 needs more than 31 bits: it is halved five times (at
// N = 2048) and the output shifted back, so the transform's rounding counts
// 32-fold.
struct pcm_limit_t {
    double rms, max;
};
inline pcm_limit_t pcm_limit(int version) { return version == 1 ? pcm_limit_t{4.0, 24.0} : pcm_limit_t{1.5, 4.0}; }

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
