// Superframes with the bit reservoir: frames of an ffmpeg stream repacked by
// the syntax writer decode to the same PCM as the plain packets.
#include <gtest/gtest.h>

#include "tests/codec_wma/wma_test_util.hpp"
#include "tools/wma/asf_write.hpp"
#include "tools/wma/wma_superframe.hpp"
#include "tools/wma/wma_syntax.hpp"

using namespace wmatest;

namespace {

struct repacked_t {
    stream_t st;
    std::vector<int16_t> plain;
};

// ffmpeg's decode of the stream written into an ASF file; empty on failure.
std::vector<int16_t> ffmpeg_decode(const scratch_t& s, const stream_t& st) {
    std::vector<uint8_t> asf = asfwrite::write(st.fmt, st.packets);
    std::string path = s.path("written.asf");
    {
        std::ofstream o(path, std::ios::binary);
        o.write(reinterpret_cast<const char*>(asf.data()), static_cast<std::streamsize>(asf.size()));
    }
    if (!run("ffmpeg -y -loglevel error -i '" + path + "' -f s16le '" + s.path("written.raw") + "'")) return {};
    return load_s16(s.path("written.raw"));
}

// ffmpeg's decoder never finishes the frame that the last packet holds back
// for a next one: its last output frame is not that frame's sound. Ours is
// checked against the plain stream (above); the comparisons with ffmpeg leave
// it out.
std::vector<int16_t> without_last_frame(std::vector<int16_t> pcm, size_t samples) {
    pcm.resize(pcm.size() > samples ? pcm.size() - samples : 0);
    return pcm;
}

// A stream from the syntax writer (superframes of 256 bytes), decoded by us
// (without the last frame, see above) and by ffmpeg, and compared.
struct written_t {
    err_t e;
    double signal = 0;  // ffmpeg's rms
    int frame_size = 0;
    int failed = -1;
    bool ok = false;
};

written_t compare_written(const scratch_t& s, int rate, int channels, int kbps, uint16_t options, int frames,
                          uint32_t seed, bool lead_in = false) {
    written_t w;
    stream_t sf;
    sf.fmt = written_format(rate, channels, kbps, options);
    wma::wma_setup_t su;
    if (wma::wma_derive_setup(sf.fmt, su) != wma::WMA_OK) return w;
    sf.packets = wmasyntax::variable_stream(sf.fmt, frames, seed, lead_in);
    if (sf.packets.empty()) return w;
    std::vector<int16_t> ref = ffmpeg_decode(s, sf);
    if (ref.empty()) return w;
    std::vector<int16_t> ours = without_last_frame(decode(sf, &w.failed), su.frame_size * channels);
    w.e = compare(ours, ref, channels, 3 * su.frame_size);
    w.signal = rms_of(ref);
    w.frame_size = su.frame_size;
    w.ok = true;
    return w;
}

}  // namespace

TEST(WmaSuperframe, RepackedFramesDecodeLikeThePlainStream) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 44100, 2, 128, 2.0);
    ASSERT_TRUE(st.ok);
    std::vector<int16_t> plain = decode(st);
    std::vector<wmasf::frame_t> frames = frames_of(st);
    // Packets smaller than a frame (frames cross one or two boundaries) and
    // larger (several frames per packet).
    for (size_t packet_bytes : {256u, 600u, 1500u}) {
        SCOPED_TRACE(packet_bytes);
        stream_t sf = st;
        sf.fmt.options = static_cast<uint16_t>(st.fmt.options | 0x0002);
        sf.fmt.block_align = static_cast<uint32_t>(packet_bytes);
        wma::wma_setup_t su;
        ASSERT_EQ(wma::wma_derive_setup(sf.fmt, su), wma::WMA_OK);
        sf.packets = wmasf::pack(frames, su.offset_bits, packet_bytes, 9);
        int failed = -1;
        std::vector<int16_t> out = decode(sf, &failed);
        EXPECT_EQ(failed, 0);
        // Every frame, the last one (held for a packet that never comes) at
        // the end of the stream.
        ASSERT_EQ(out.size(), plain.size());
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], plain[i]) << i;
    }
}

TEST(WmaSuperframe, LostPacketDropsOnlyTheFramesItCarried) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 22050, 1, 48, 2.0);
    ASSERT_TRUE(st.ok);
    std::vector<int16_t> plain = decode(st);
    std::vector<wmasf::frame_t> frames = frames_of(st);
    stream_t sf = st;
    sf.fmt.options = static_cast<uint16_t>(st.fmt.options | 0x0002);
    sf.fmt.block_align = 300;
    wma::wma_setup_t su;
    ASSERT_EQ(wma::wma_derive_setup(sf.fmt, su), wma::WMA_OK);
    std::vector<uint8_t> all = wmasf::pack(frames, su.offset_bits, 300);
    const size_t lost = 10;
    sf.packets.assign(all.begin(), all.begin() + static_cast<long>(lost * 300));
    sf.packets.insert(sf.packets.end(), all.begin() + static_cast<long>((lost + 1) * 300), all.end());
    std::vector<int16_t> out = decode(sf);
    // Decoding goes on after the gap: most of the stream comes out, and the
    // tail is the plain stream's tail.
    ASSERT_GT(out.size(), plain.size() * 3 / 4);
    const size_t n = static_cast<size_t>(su.frame_size);
    const size_t tail = 4 * n;
    ASSERT_GT(out.size(), tail + n);
    size_t shift = plain.size() - out.size();
    // Our last frame waits for another packet: compare up to it.
    bool match = false;
    for (size_t extra = 0; extra <= 2 * n && !match; extra += n) {
        if (shift < extra) break;
        size_t off = shift - extra;
        match = true;
        for (size_t i = out.size() - tail; i < out.size(); ++i)
            if (out[i] != plain[i + off]) {
                match = false;
                break;
            }
    }
    EXPECT_TRUE(match);
}

// The same streams in an ASF file, decoded by ffmpeg: an independent reading
// of the superframe syntax. Every packet holds the start of a frame here
// (ffmpeg's decoder does not take packets that only continue a frame).
TEST(WmaSuperframe, MatchesFfmpegOnWrittenStreams) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 44100, 2, 128, 2.0);
    ASSERT_TRUE(st.ok);
    std::vector<wmasf::frame_t> frames = frames_of(st);
    for (size_t packet_bytes : {800u, 1500u, 3000u}) {
        SCOPED_TRACE(packet_bytes);
        stream_t sf = st;
        sf.fmt.options = static_cast<uint16_t>(st.fmt.options | 0x0002);
        sf.fmt.block_align = static_cast<uint32_t>(packet_bytes);
        wma::wma_setup_t su;
        ASSERT_EQ(wma::wma_derive_setup(sf.fmt, su), wma::WMA_OK);
        sf.packets = wmasf::pack(frames, su.offset_bits, packet_bytes);
        std::vector<int16_t> ref = ffmpeg_decode(s, sf);
        ASSERT_FALSE(ref.empty());
        std::vector<int16_t> ours = without_last_frame(decode(sf), su.frame_size * 2);
        err_t e = compare(ours, ref, 2, 3 * su.frame_size);
        std::printf("superframes of %zu bytes: lag %ld rms %.3f max %.0f LSB over %zu\n", packet_bytes, e.lag, e.rms,
                    e.max, e.count);
        EXPECT_LE(e.rms, 1.5);
        EXPECT_LE(e.max, 4.0);
        EXPECT_GT(e.count, ref.size() / 2 * 8 / 10);
    }
}

// Variable sub-frame sizes and line-spectral envelopes, which ffmpeg's encoder
// never writes: random valid frames from the syntax writer in superframes.
TEST(WmaSuperframe, VariableSizesAndLspEnvelopesMatchFfmpeg) {
    struct row_t {
        int rate, channels, kbps;
        uint16_t options;
    };
    const row_t rows[] = {{44100, 2, 128, 0x0007}, {44100, 1, 96, 0x000F}, {22050, 2, 96, 0x0007},
                          // Line-spectral envelopes, fixed and variable sizes.
                          {44100, 2, 128, 0x0002}, {44100, 2, 128, 0x0006}, {22050, 1, 64, 0x0006}};
    scratch_t s;
    for (const row_t& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " x" << r.channels << " opts " << r.options);
        written_t w = compare_written(s, r.rate, r.channels, r.kbps, r.options, 40, 77);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.failed, 0);
        const err_t& e = w.e;
        std::printf("options %04x %d Hz x%d: lag %ld rms %.3f max %.0f LSB over %zu, %.1f dB below the signal\n",
                    r.options, r.rate, r.channels, e.lag, e.rms, e.max, e.count, 20 * std::log10(w.signal / e.rms));
        if (r.options & wma::WMA_OPT_VARIABLE) {
            // Two envelope rules part from ffmpeg's: a channel left uncoded in
            // a sub-frame that carries envelopes gets zero exponents (a flat
            // LSP envelope) for the sub-frames after it, and a carried LSP
            // envelope is resampled from the previous sub-frame's size, not
            // from the size it was decoded at. ffmpeg keeps the older
            // envelope. These random streams are quiet (a few steps rms): the
            // difference stays within a few steps, with short peaks where a
            // sub-frame follows an uncoded one.
            EXPECT_LE(e.rms, 3.0);
            EXPECT_LE(e.max, 100.0);
        } else {
            EXPECT_LE(e.rms, 1.5);
            EXPECT_LE(e.max, 4.0);
        }
        EXPECT_GE(e.count, static_cast<size_t>(w.frame_size) * 37);
    }
}

// A stream that opens with a lead-in frame (every channel coded with an
// envelope, no level other than 0) starts its sound one frame later: the
// decoder drops that frame's output with the transform's lead-in. ffmpeg's
// decoder always drops both, so our output lines up with its output only for
// such streams (for the others ours is one frame behind, in step with the
// encoder's input).
TEST(WmaSuperframe, ALeadInFirstFrameIsDroppedWithTheTransformLeadIn) {
    struct row_t {
        int rate, channels, kbps;
    };
    const row_t rows[] = {{44100, 2, 128}, {22050, 1, 64}};
    scratch_t s;
    for (const row_t& r : rows) {
        for (bool lead_in : {true, false}) {
            SCOPED_TRACE(testing::Message() << r.rate << " x" << r.channels << " lead-in " << lead_in);
            written_t w = compare_written(s, r.rate, r.channels, r.kbps, 0x0003, 30, 5, lead_in);
            ASSERT_TRUE(w.ok);
            EXPECT_EQ(w.failed, 0);
            EXPECT_EQ(w.e.lag, lead_in ? 0 : w.frame_size);
            EXPECT_LE(w.e.rms, 1.5);
            EXPECT_LE(w.e.max, 4.0);
        }
    }
}

namespace {

// The level in dB of PCM after a sox filter (its "RMS lev dB", all channels).
double level_db(const scratch_t& s, const std::vector<int16_t>& pcm, int rate, int channels, const std::string& filter) {
    const std::string raw = s.path("level.raw");
    {
        std::ofstream o(raw, std::ios::binary);
        o.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    }
    const std::string cmd = "sox -t raw -r " + std::to_string(rate) + " -e signed -b 16 -c " + std::to_string(channels) +
                            " '" + raw + "' -n " + filter + " stats 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[256];
    double db = 0;
    while (std::fgets(line, sizeof line, p))
        if (std::strncmp(line, "RMS lev dB", 10) == 0) db = std::atof(line + 10);
    pclose(p);
    return db;
}

}  // namespace

// Noise bands, which ffmpeg's encoder never writes: above the high band start
// each band of a coded channel is either coded or filled with noise at its
// coded power. Both decoders draw their own noise, so the samples differ there;
// the levels there must agree.
TEST(WmaSuperframe, NoiseBandsMatchFfmpegInLevel) {
    struct row_t {
        int rate, channels, kbps;
        uint16_t options;
    };
    const row_t rows[] = {{44100, 2, 32, 0x0003}, {11025, 1, 32, 0x0007}, {16000, 1, 32, 0x0003},
                          {44100, 2, 32, 0x0002}};
    scratch_t s;
    for (const row_t& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " x" << r.channels << " opts " << r.options);
        stream_t sf;
        sf.fmt = written_format(r.rate, r.channels, r.kbps, r.options);
        wma::wma_setup_t su;
        ASSERT_EQ(wma::wma_derive_setup(sf.fmt, su), wma::WMA_OK);
        ASSERT_TRUE(su.noise_coding);
        sf.packets = wmasyntax::variable_stream(sf.fmt, 40, 31);
        ASSERT_FALSE(sf.packets.empty());
        std::vector<int16_t> ref = ffmpeg_decode(s, sf);
        ASSERT_FALSE(ref.empty());
        int failed = -1;
        std::vector<int16_t> ours = without_last_frame(decode(sf, &failed), su.frame_size * r.channels);
        EXPECT_EQ(failed, 0);
        // ffmpeg starts one frame later (see above).
        ours.erase(ours.begin(), ours.begin() + std::min<size_t>(ours.size(), su.frame_size * r.channels));
        // Above the high band start (where the noise bands are; the writer's
        // coded content is quiet, so the noise dominates there).
        const int split = wma::wma_high_band_start(sf.fmt, su, su.frame_size) * r.rate / (2 * su.frame_size);
        const std::string filter = "sinc " + std::to_string(split);
        const double a = level_db(s, ours, r.rate, r.channels, filter);
        const double b = level_db(s, ref, r.rate, r.channels, filter);
        std::printf("noise bands %d Hz x%d opts %04x, above %d Hz: ours %.2f dB, ffmpeg %.2f dB\n", r.rate, r.channels,
                    r.options, split, a, b);
        EXPECT_GT(b, -50.0);  // the noise is there
        EXPECT_NEAR(a, b, 1.5);
    }
}

namespace {

void put_code(wmasf::bit_writer_t& bw, uint32_t code) { bw.put(code & 0xFFFFFF, static_cast<int>(code >> 24)); }

// Hand-written frames of a stereo stream with exponent envelopes, variable
// sizes (two half-size sub-frames a frame) and no noise coding, packed into
// superframes: `body` writes each sub-frame after its size codes (from the
// mid/side bit on), given the frame and sub-frame index, the set-up and the
// band count of the half size.
using subframe_body_t = std::function<void(wmasf::bit_writer_t&, int fi, int sf, const wma::wma_setup_t&, int nb)>;
std::vector<uint8_t> half_size_stream(const wma::wma_format_t& f, int frames, const subframe_body_t& body) {
    wma::wma_setup_t su;
    if (wma::wma_derive_setup(f, su) != wma::WMA_OK) return {};
    int w = 0;
    for (int v = su.block_sizes - 1; v > 0; v >>= 1) ++w;
    const int k = 1, nb = su.bands[k];
    return wmasyntax::pack_settled(f, frames, [&](const std::vector<bool>& resend) {
        std::vector<wmasf::bit_writer_t> bits(static_cast<size_t>(frames));
        for (int fi = 0; fi < frames; ++fi) {
            wmasf::bit_writer_t& bw = bits[static_cast<size_t>(fi)];
            for (int sf = 0; sf < 2; ++sf) {
                if (sf == 0 && resend[static_cast<size_t>(fi)]) {
                    bw.put(k, w);
                    bw.put(k, w);
                }
                bw.put(k, w);  // next size
                body(bw, fi, sf, su, nb);
            }
        }
        return bits;
    });
}

// Escape: one level of 1 after a run of 100, positive, at gain 100.
void put_level_at_100(wmasf::bit_writer_t& bw, const wma::wma_setup_t& su) {
    put_code(bw, wma::kCoefCode4[0]);  // table set 3, channel pair 0
    bw.put(1, wma::wma_escape_width(100));
    bw.put(100, su.frame_bits);
    bw.put(1, 1);
}

// In the second frame's first sub-frame only channel 1 is coded, with one
// level of 1 at coefficient 100 (so does channel 0 in the very first
// sub-frame); `envelope` says whether that sub-frame carries a flat envelope
// (every exponent 36) or none.
std::vector<uint8_t> uncoded_then_carried(const wma::wma_format_t& f, bool envelope) {
    return half_size_stream(f, 6, [&](wmasf::bit_writer_t& bw, int fi, int sf, const wma::wma_setup_t& su, int nb) {
        auto exps = [&](int first_delta, int second_delta) {
            for (int b = 0; b < nb; ++b)
                put_code(bw, wma::kExponentCode[60 + (b == 0 ? first_delta : b == 1 ? second_delta : 0)]);
        };
        bw.put(0, 1);  // no mid/side
        bool coded[2] = {false, false};
        if (fi == 0) coded[0] = true, coded[1] = sf == 0;
        if (fi == 1 && sf == 0) coded[1] = true;
        bw.put(coded[0], 1);
        bw.put(coded[1], 1);
        if (!coded[0] && !coded[1]) return;
        bw.put(99, 7);  // gain 100
        const bool env = fi == 0 || envelope;
        bw.put(env, 1);
        if (env) {
            // Channel 1 first gets a peak in band 0 (44 against 36):
            // kept, that envelope would put coefficient 100 8 steps
            // (10 dB) below its maximum.
            if (coded[0]) exps(0, 0);
            if (coded[1]) fi == 0 ? exps(8, -8) : exps(0, 0);
        }
        for (int c = 0; c < 2; ++c) {
            if (!coded[c]) continue;
            // Channel 0 opens with a level, so that only the first
            // sub-frame's rise is dropped at the start.
            if (fi == 1 || (fi == 0 && sf == 0 && c == 0)) put_level_at_100(bw, su);
            put_code(bw, wma::kCoefCode4[1]);  // end of block
        }
    });
}

}  // namespace

// A channel left uncoded in a sub-frame that carries envelopes has its
// exponents set to 0: when it is next coded without an envelope it plays
// flat, exactly as under an envelope whose exponents are all equal, and not
// at the older envelope it had before.
TEST(WmaSuperframe, UncodedChannelUnderAnEnvelopeGetsZeroExponents) {
    const wma::wma_format_t f = written_format(44100, 2, 128, 0x0007);
    ASSERT_FALSE(setup_of(f).noise_coding);
    stream_t carried, flat;
    carried.fmt = flat.fmt = f;
    carried.packets = uncoded_then_carried(f, false);
    flat.packets = uncoded_then_carried(f, true);
    ASSERT_FALSE(carried.packets.empty());
    ASSERT_FALSE(flat.packets.empty());
    int failed_carried = 0, failed_flat = 0;
    const std::vector<int16_t> a = decode(carried, &failed_carried), b = decode(flat, &failed_flat);
    EXPECT_EQ(failed_carried, 0);
    EXPECT_EQ(failed_flat, 0);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    // The level is heard on channel 1.
    double ch1 = 0;
    for (size_t i = 1; i < a.size(); i += 2) ch1 += static_cast<double>(a[i]) * a[i];
    EXPECT_GT(ch1, 1000.0);
}

namespace {

bool bit_of(const wmasf::frame_t& f, size_t i) { return (f.data[i / 8] >> (7 - i % 8)) & 1; }

// Superframe packets of `bytes` for an ffmpeg stream's frames in which frame
// j lost its last k bits: the packets up to frame j as the writer packs them,
// then one packet holding only the start of frame j (one frame, bit offset
// 0), then the packets of the frames after j from the next sequence number
// on, the first of them with bit offset 0 (its frame starts at its first
// data bit).
std::vector<uint8_t> cut_after(const std::vector<wmasf::frame_t>& frames, size_t j, int offset_bits, size_t bytes) {
    std::vector<wmasf::frame_t> head(frames.begin(), frames.begin() + static_cast<long>(j));
    std::vector<uint8_t> out = wmasf::pack(head, offset_bits, bytes, 0);
    const int seq = static_cast<int>(out.size() / bytes);
    wmasf::bit_writer_t pk;
    pk.put(static_cast<uint32_t>(seq & 15), 4);
    pk.put(1, 4);
    pk.put(0, offset_bits + 3);
    while (pk.bits < bytes * 8) pk.put_bit(bit_of(frames[j], pk.bits - static_cast<size_t>(offset_bits) - 11));
    out.insert(out.end(), pk.bytes.begin(), pk.bytes.end());
    std::vector<wmasf::frame_t> tail(frames.begin() + static_cast<long>(j) + 1, frames.end());
    std::vector<uint8_t> rest = wmasf::pack(tail, offset_bits, bytes, seq + 1);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace

// A damaged packet cut a frame short by a few bits, and the next packet's
// header says its first frame starts at its first data bit (bit offset 0).
// The cut frame reads its missing bits from the start of that packet; the
// next frame must still start at the packet's first data bit, not where the
// cut frame stopped. The cut is placed where the missing bits equal the next
// frame's first ones, so the cut frame decodes whole and the stream's sound
// is every frame of the ffmpeg stream.
TEST(WmaSuperframe, BitOffsetZeroStartsTheFrameAtThePacketsFirstDataBit) {
    scratch_t s;
    stream_t st = make_stream(s, "wmav2", 22050, 1, 48, 3.0);
    ASSERT_TRUE(st.ok);
    const std::vector<int16_t> plain = decode(st);
    const std::vector<wmasf::frame_t> frames = frames_of(st);
    ASSERT_GT(frames.size(), 40u);
    stream_t sf = st;
    sf.fmt.options = static_cast<uint16_t>(st.fmt.options | 0x0002);
    wma::wma_setup_t su;
    ASSERT_EQ(wma::wma_derive_setup(sf.fmt, su), wma::WMA_OK);
    const size_t hdr = static_cast<size_t>(su.offset_bits) + 11;
    int tried = 0;
    for (size_t j = 10; j + 10 < frames.size() && tried < 3; ++j) {
        // The packet that holds frame j's start is 1 to 8 bits short of it.
        const size_t bytes = (frames[j].bits + hdr - 1) / 8;
        const size_t k = frames[j].bits + hdr - bytes * 8;
        bool same = true;
        for (size_t i = 0; i < k && same; ++i) same = bit_of(frames[j], frames[j].bits - k + i) == bit_of(frames[j + 1], i);
        if (!same) continue;
        ++tried;
        SCOPED_TRACE(testing::Message() << "frame " << j << ", " << k << " bits cut, packets of " << bytes);
        sf.fmt.block_align = static_cast<uint32_t>(bytes);
        ASSERT_EQ(wma::wma_derive_setup(sf.fmt, su), wma::WMA_OK);
        sf.packets = cut_after(frames, j, su.offset_bits, bytes);
        int failed = -1;
        const std::vector<int16_t> out = decode(sf, &failed);
        EXPECT_EQ(failed, 0);
        ASSERT_EQ(out.size(), plain.size());
        EXPECT_TRUE(out == plain);
    }
    EXPECT_GT(tried, 0);
}

namespace {

// Both channels coded in every half-size sub-frame with one level of 1 at
// coefficient 100 and a flat envelope (every exponent 36). With
// `first_envelope` false the very first sub-frame carries no envelope,
// although none was sent before.
std::vector<uint8_t> first_subframe_without_envelope(const wma::wma_format_t& f, bool first_envelope) {
    return half_size_stream(f, 6, [&](wmasf::bit_writer_t& bw, int fi, int sf, const wma::wma_setup_t& su, int nb) {
        bw.put(0, 1);  // no mid/side
        bw.put(1, 1);  // both channels coded
        bw.put(1, 1);
        bw.put(99, 7);  // gain 100
        const bool env = fi > 0 || sf > 0 || first_envelope;
        bw.put(env, 1);
        if (env)
            for (int c = 0; c < 2; ++c)
                for (int b = 0; b < nb; ++b) put_code(bw, wma::kExponentCode[60]);
        for (int c = 0; c < 2; ++c) {
            put_level_at_100(bw, su);
            put_code(bw, wma::kCoefCode4[1]);  // end of block
        }
    });
}

}  // namespace

// A coded channel whose sub-frame carries no envelope while none is stored
// yet (the first sub-frame of a stream, or the first after an open) keeps
// the stored, cleared exponents: the sub-frame plays, flat, exactly as under
// a flat envelope, and is not a broken frame that costs its packet.
TEST(WmaSuperframe, CodedChannelWithoutAnyEnvelopeYetPlaysFlat) {
    const wma::wma_format_t f = written_format(44100, 2, 128, 0x0007);
    ASSERT_FALSE(setup_of(f).noise_coding);
    stream_t none, flat;
    none.fmt = flat.fmt = f;
    none.packets = first_subframe_without_envelope(f, false);
    flat.packets = first_subframe_without_envelope(f, true);
    ASSERT_FALSE(none.packets.empty());
    ASSERT_FALSE(flat.packets.empty());
    int failed_none = -1, failed_flat = -1;
    const std::vector<int16_t> a = decode(none, &failed_none), b = decode(flat, &failed_flat);
    EXPECT_EQ(failed_none, 0);
    EXPECT_EQ(failed_flat, 0);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    // The first sub-frame's level is heard: its fall lies in the first
    // sub-frame's worth of output.
    const size_t n = static_cast<size_t>(setup_of(f).frame_size / 2);
    ASSERT_GT(b.size(), 2 * n);
    double first = 0;
    for (size_t i = 0; i < 2 * n; ++i) first += static_cast<double>(a[i]) * a[i];
    EXPECT_GT(first, 1000.0);
}
