// The inverse transform against its definition, the plug-in's time queue,
// input thresholds and end-of-stream drain, and the arena's peak.
#include <cstddef>

#include "codecs/vorbis/oggv_decoder.hpp"
#include "codecs/vorbis/oggv_internal.hpp"
#include "codecs/vorbis/oggv_ogg.hpp"
#include "tests/codec_vorbis/vorbis_test_util.hpp"

using namespace vorbis_test;

namespace {

// y[i] = sum over k of X[k] cos(2 pi / n (i + 1/2 + n/4)(k + 1/2)), for all
// block sizes, against the direct sum in floating point, read through the
// kept layout. The 16-bit factors and floored products leave errors of a
// few parts in 10,000 of the output's RMS (a wrong turn or place leaves
// errors of the output's own size).
TEST(Imdct, MatchesDefinition) {
    std::mt19937 rng(7);
    for (int n : {64, 128, 256, 512, 1024, 2048, 4096, 8192}) {
        SCOPED_TRACE("n " + std::to_string(n));
        const int m = n / 2;
        std::vector<int32_t> x(static_cast<size_t>(m));
        for (int32_t& v : x) v = static_cast<int32_t>(rng() % 200001) - 100000;  // Q23: about 0.01
        std::vector<int32_t> u = x;  // transformed in place
        oggv_imdct(n, u.data());
        double worst = 0, sq = 0;
        int count = 0;
        for (int i = 0; i < n; i += (n > 512 ? 7 : 1)) {
            double y = 0;
            for (int k = 0; k < m; ++k) y += x[static_cast<size_t>(k)] * std::cos(2 * M_PI / n * (i + 0.5 + n / 4.0) * (k + 0.5));
            worst = std::max(worst, std::fabs(y - static_cast<double>(oggv::block_sample(u.data(), n, i))));
            sq += y * y;
            ++count;
        }
        EXPECT_LT(worst, std::sqrt(sq / count) / 1024);
    }
}

// The transform's arithmetic decides the output samples to the last bit:
// its 16-bit tables, the floor of every product and the order of the
// stages. A digest of its output for a fixed input of every block size
// (values up to 2^22, both signs) pins them.
TEST(Imdct, ArithmeticPinned) {
    struct size_case {
        int n;
        uint64_t digest;
    };
    const size_case cases[] = {
        {64, 8801131940581777514ull},
        {128, 15209971060291400456ull},
        {256, 5368667115901186444ull},
        {512, 12612710188225007825ull},
        {1024, 7249945451896973695ull},
        {2048, 13318992479620113214ull},
        {4096, 5530455080196781582ull},
        {8192, 18115897848743212041ull},
    };
    for (const size_case& c : cases) {
        std::vector<int32_t> v(static_cast<size_t>(c.n / 2));
        uint32_t seed = 12345;
        for (int32_t& x : v) {
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<int32_t>(seed >> 9) - (1 << 22);
        }
        oggv_imdct(c.n, v.data());
        uint64_t h = 14695981039346656037ull;  // FNV-1a over the 32-bit values
        for (int32_t x : v)
            for (int b = 0; b < 32; b += 8) h = (h ^ ((static_cast<uint32_t>(x) >> b) & 0xff)) * 1099511628211ull;
        EXPECT_EQ(h, c.digest) << "n " << c.n;
    }
}

// Sizes the transform does not know leave the values as they are.
TEST(Imdct, OtherSizesUntouched) {
    for (int n : {0, 32, 96, 16384}) {
        std::vector<int32_t> v(64, 1234);
        oggv_imdct(n, v.data());
        EXPECT_EQ(v, std::vector<int32_t>(64, 1234)) << n;
    }
}

// Window tables: one for every half size from 32 to 4096 and none for other
// sizes; 16-bit factors in Q15 that rise to at most 32767, and whose rising
// and falling halves are power-complementary (w[i]^2 + w[h-1-i]^2 = 2^30)
// to within their truncation.
TEST(Window, TablesOfEveryHalfSize) {
    for (int h : {16, 48, 100, 8192}) EXPECT_EQ(oggv_window(h), nullptr) << h;
    for (int h = 32; h <= 4096; h *= 2) {
        SCOPED_TRACE("half size " + std::to_string(h));
        const uint16_t* w = oggv_window(h);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w[h - 1], 32767);
        EXPECT_LT(w[0], 32);
        for (int i = 0; i < h; ++i) {
            if (i > 0) {
                EXPECT_GE(w[i], w[i - 1]);
            }
            // Each truncated factor squared lies up to 2 x 32768 below its exact value.
            const double sum = double(w[i]) * w[i] + double(w[h - 1 - i]) * w[h - 1 - i];
            EXPECT_NEAR(sum, 1073741824.0, 4.0 * 32768.0) << i;
        }
    }
}

TEST(PageCrc, MatchesTheEncoder) {
    ASSERT_TRUE(make_ogg("crc", 8000, 1, "0", 0.3));
    const std::vector<uint8_t> f = load(path("crc.ogg"));
    size_t pos = 0;
    int pages = 0;
    while (pos + 27 <= f.size()) {
        const size_t h = 27 + f[pos + 26];
        size_t body = 0;
        for (size_t k = 27; k < h; ++k) body += f[pos + k];
        const uint32_t stored = f[pos + 22] | f[pos + 23] << 8 | f[pos + 24] << 16 | static_cast<uint32_t>(f[pos + 25]) << 24;
        EXPECT_EQ(oggv::page_crc(&f[pos], static_cast<uint32_t>(h + body)), stored);
        pos += h + body;
        ++pages;
    }
    EXPECT_GE(pages, 3);
}

TEST(TimeQueue, InterpolatesBetweenChunks) {
    vorbis_time_queue_t q{};
    vorbis_tq_reset(&q);
    vorbis_tq_push(&q, 4000, 5000);
    vorbis_tq_push(&q, 4000, 6000);
    EXPECT_EQ(vorbis_tq_consume(&q, 1000), 1);
    EXPECT_EQ(vorbis_tq_time(&q), 5250u);
    EXPECT_EQ(q.e[q.rd].bytes, 3000u);
    // Past the first chunk into the second; past everything is reported.
    EXPECT_EQ(vorbis_tq_consume(&q, 3500), 1);
    EXPECT_EQ(vorbis_tq_time(&q), 6000u + 500u * 1000u / (4000u * 1000u / 1000u));
    EXPECT_EQ(vorbis_tq_consume(&q, 10000), -1);
}

// Consuming past the last chunk leaves the read pointer on the write
// pointer: the chunk pushed next is the one read and timed from then on,
// paced by the chunk before it.
TEST(TimeQueue, ConsumingPastTheEndWaitsForTheNextChunk) {
    vorbis_time_queue_t q{};
    vorbis_tq_reset(&q);
    vorbis_tq_push(&q, 100, 1000);
    EXPECT_EQ(vorbis_tq_consume(&q, 150), -1);
    EXPECT_EQ(q.rd, q.wr);
    vorbis_tq_push(&q, 1000, 5000);
    EXPECT_EQ(vorbis_tq_time(&q), 5000u);
    EXPECT_EQ(vorbis_tq_time(&q), 5000u);
    EXPECT_EQ(q.e[q.rd].bytes, 1000u);
    // 100 bytes in the 4000 ms before it: 25 bytes a second.
    EXPECT_EQ(vorbis_tq_consume(&q, 50), 1);
    EXPECT_EQ(vorbis_tq_time(&q), 5000u + 50u * 1000u / 25u);
    EXPECT_EQ(q.e[q.rd].bytes, 950u);
}

// An open plug-in with a PCM area of `cap` bytes, closed and freed at the end.
struct plugin_session {
    media_object_t mo{};
    audio_format_t fmt{};
    dec_buffer_t buf{};
    size_t cap;
    void* area = nullptr;
    bool opened = false;
    bool ok = false;
    explicit plugin_session(size_t bytes) : cap(bytes) {
        opened = vorbis_plugin_open(&mo, &fmt) == 1;
        area = dec_low_alloc(cap);
        ok = opened && area && dec_buffer_set_data(&buf, area);
    }
    void close() {
        if (opened) vorbis_plugin_close(&mo);
        if (area) dec_low_free(area, cap);
        opened = false;
        area = nullptr;
    }
    ~plugin_session() { close(); }
};

// Nothing comes out before 20480 bytes are queued; the end of the stream is
// drained over several calls of at most 38912 bytes, and nothing is lost.
TEST(Plugin, ThresholdsAndEndDrain) {
    ASSERT_TRUE(make_ogg("drain", 44100, 2, "4", 3.0));
    const std::vector<uint8_t> data = load(path("drain.ogg"));
    ASSERT_GT(data.size(), 25000u);
    plugin_session ps(512 * 1024);
    ASSERT_TRUE(ps.ok);
    audio_format_t& fmt = ps.fmt;
    dec_buffer_t& buf = ps.buf;
    size_t pos = 0;
    size_t total = 0;
    while (pos + 1000 <= 20000) {
        ASSERT_EQ(vorbis_plugin_decode(&fmt, data.data() + pos, 1000, &buf), 1);
        EXPECT_EQ(buf.length, 0u) << "output before the first threshold";
        pos += 1000;
    }
    ASSERT_EQ(vorbis_plugin_decode(&fmt, data.data() + pos, static_cast<int>(data.size() - pos), &buf), 1);
    EXPECT_GT(buf.length, 0u);
    EXPECT_EQ(buf.sample_rate, 44100);
    EXPECT_EQ(buf.bytes_per_sec, 44100 * 4);
    total += buf.length;
    int calls = 0;
    do {
        ASSERT_EQ(vorbis_plugin_decode(&fmt, nullptr, 0, &buf), 1);
        EXPECT_LE(buf.length, 38912u);
        total += buf.length;
        ++calls;
    } while (buf.length && calls < 1000);
    EXPECT_GT(calls, 2);
    int ref_ch = 0;
    const std::vector<int16_t> ref = reference(path("drain.ogg"), &ref_ch);
    EXPECT_EQ(total / 4, ref.size() / static_cast<size_t>(ref_ch));
    ps.close();
    // Without a ring (closed) decoding fails.
    EXPECT_EQ(vorbis_plugin_decode(&fmt, data.data(), 10, &buf), -1);
}

// The decoder's reads: before the end of the stream a request larger than
// what is queued, or larger than 256 words, takes nothing; a whole one takes
// its bytes in stream order, two to a word, the earlier one high.
TEST(Plugin, ReadsTakeWholeRequestsBeforeTheEnd) {
    plugin_session ps(64 * 1024);
    ASSERT_TRUE(ps.ok);
    audio_format_t& fmt = ps.fmt;
    dec_buffer_t& buf = ps.buf;
    std::vector<uint8_t> bytes(600);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    // below the first decode threshold: only queued
    ASSERT_EQ(vorbis_plugin_decode(&fmt, bytes.data(), static_cast<int>(bytes.size()), &buf), 1);
    std::vector<int16_t> out(512, 0);
    EXPECT_EQ(vorbis_plugin_read(out.data(), 257), 0);
    EXPECT_EQ(vorbis_plugin_read(out.data(), 0), 0);
    ASSERT_EQ(vorbis_plugin_read(out.data(), 256), 256);
    EXPECT_EQ(static_cast<uint16_t>(out[0]), 0x0007);
    EXPECT_EQ(static_cast<uint16_t>(out[1]), (14u << 8) | 21u);
    // 88 bytes left: a full request waits for more
    EXPECT_EQ(vorbis_plugin_read(out.data(), 256), 0);
    EXPECT_EQ(vorbis_plugin_read(out.data(), 44), 44);
    EXPECT_EQ(vorbis_plugin_read(out.data(), 1), 0);
}

// The arena's peak for the lowest and highest qualities (stereo, 44.1 kHz),
// reported as test properties; both stay within the decoder's memory budget
// of 51,136 bytes (setup, spectra, kept overlap and scratch together).
TEST(Arena, PeakAtLowestAndHighestQuality) {
    for (const char* q : {"-1", "10"}) {
        const std::string name = std::string("arena_q") + q;
        ASSERT_TRUE(make_ogg(name, 44100, 2, q, 1.0));
        decode(load(path(name + ".ogg")), 4096);
        const size_t peak = oggv_arena_peak();
        RecordProperty(std::string("peak_q") + q, static_cast<int>(peak));
        EXPECT_GT(peak, 0u);
        EXPECT_LE(peak, oggv_arena_size());
        EXPECT_LE(peak, 51136u) << "quality " << q;
    }
}

// The DSP state's layout, and every channel (not only the two output ones)
// with a spectrum of half a long block and an overlap of a quarter of one,
// none of them sharing memory: a 3-channel stream at 48 kHz (blocks of 256
// and 2048).
TEST(DspState, EveryChannelHasASpectrumAndAnOverlap) {
    static_assert(offsetof(oggv_dsp_t, stream_info) == 0);
    static_assert(offsetof(oggv_dsp_t, stream_info) < offsetof(oggv_dsp_t, reader) &&
                  offsetof(oggv_dsp_t, reader) < offsetof(oggv_dsp_t, vector_scratch) &&
                  offsetof(oggv_dsp_t, vector_scratch) < offsetof(oggv_dsp_t, spectrum) &&
                  offsetof(oggv_dsp_t, spectrum) < offsetof(oggv_dsp_t, overlap_keep) &&
                  offsetof(oggv_dsp_t, overlap_keep) < offsetof(oggv_dsp_t, out_first) &&
                  offsetof(oggv_dsp_t, out_first) + 2 == offsetof(oggv_dsp_t, out_limit) &&
                  offsetof(oggv_dsp_t, out_limit) < offsetof(oggv_dsp_t, prev_long) &&
                  offsetof(oggv_dsp_t, prev_long) + 4 == offsetof(oggv_dsp_t, cur_long) &&
                  offsetof(oggv_dsp_t, cur_long) < offsetof(oggv_dsp_t, granule) &&
                  offsetof(oggv_dsp_t, granule) + 8 == offsetof(oggv_dsp_t, last_seq) &&
                  offsetof(oggv_dsp_t, last_seq) + 8 == offsetof(oggv_dsp_t, samples_done));
    ASSERT_TRUE(make_ogg("dsp_3ch", 48000, 3, "4", 1.0));
    EXPECT_FALSE(decode(load(path("dsp_3ch.ogg")), 4096).pcm.empty());
    const oggv_dsp_t* d = oggv_dsp_state();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->stream_info, oggv_stream_info());
    ASSERT_EQ(d->stream_info->channels, 3);
    ASSERT_EQ(oggv_info_blocksize(oggv_stream_info(), 1), 2048);
    std::vector<std::pair<uintptr_t, uintptr_t>> areas;
    // Every channel keeps an overlap, the centre of a 3-channel stream (not
    // played) too.
    for (int c = 0; c < 3; ++c) {
        ASSERT_NE(d->spectrum[c], nullptr);
        areas.emplace_back(reinterpret_cast<uintptr_t>(d->spectrum[c]), 1024 * 4);
        ASSERT_NE(d->overlap_keep[c], nullptr);
        areas.emplace_back(reinterpret_cast<uintptr_t>(d->overlap_keep[c]), 512 * 4);
    }
    for (size_t i = 0; i < areas.size(); ++i)
        for (size_t j = i + 1; j < areas.size(); ++j)
            EXPECT_TRUE(areas[i].first + areas[i].second <= areas[j].first || areas[j].first + areas[j].second <= areas[i].first)
                << i << " and " << j << " overlap";
    EXPECT_TRUE(d->prev_long == 0 || d->prev_long == 1);
    EXPECT_TRUE(d->cur_long == 0 || d->cur_long == 1);
    EXPECT_LE(d->out_first, d->out_limit);
}

// Once the headers are read, the setup and the DSP state hold the top of the
// arena; releasing the top gives all of it back and leaves the bottom (the
// Ogg layer) as it was.
TEST(Arena, ReleaseTopGivesBackSetupAndDspState) {
    ASSERT_TRUE(make_ogg("release_top", 44100, 2, "2", 1.0));
    const std::vector<uint8_t> data = load(path("release_top.ogg"));
    plugin_session ps(512 * 1024);
    ASSERT_TRUE(ps.ok);
    audio_format_t& fmt = ps.fmt;
    dec_buffer_t& buf = ps.buf;
    // Input in pieces until the first samples come out (the headers are read).
    for (size_t pos = 0; buf.length == 0 && pos < data.size(); pos += 4096)
        ASSERT_EQ(vorbis_plugin_decode(&fmt, data.data() + pos, static_cast<int>(std::min<size_t>(4096, data.size() - pos)), &buf), 1);
    for (int i = 0; buf.length == 0 && i < 100; ++i) vorbis_plugin_decode(&fmt, nullptr, 0, &buf);
    ASSERT_GT(buf.length, 0u);
    const uint32_t bottom = oggv_arena_bottom_used();
    EXPECT_GT(oggv_arena_used(), bottom + 4096) << "setup and spectra at the top";
    oggv_release_top();
    EXPECT_EQ(oggv_arena_used(), bottom);
    EXPECT_EQ(oggv_arena_bottom_used(), bottom);
}

}  // namespace
