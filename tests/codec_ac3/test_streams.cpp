// Streams of ffmpeg's AC-3 encoder made at test time: every channel mode with
// and without LFE, all three sample rates and every bit rate, decoded to the
// end and compared block by block with liba52; a stream of minutes; the
// stream tools (undither, dump) against ffmpeg's own checks; E-AC-3 refused
// with a clear message.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <map>

#include "ac3_test_util.hpp"

using namespace ac3test;

namespace {

namespace fs = std::filesystem;

// Runs a shell command; returns its exit status (-1 when it did not exit).
int run(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string tool(const char* name) { return std::string(TEST_BINARY_DIR) + "/tools/ac3/" + name; }

// A private folder for the generated streams, removed at the end.
class Ac3Streams : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/ac3streamsXXXXXX";
        const char* d = mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir_ = d;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A six-channel source of the given length and rate: sweeps, noise
    // bursts, gated tones and steady tones, each channel different, so that
    // coupling, rematrixing, exponent reuse and silent stretches all occur.
    static std::string source(int rate, int seconds) {
        std::string path = dir_ + "/src_" + std::to_string(rate) + "_" + std::to_string(seconds) + ".wav";
        if (fs::exists(path)) return path;
        std::string expr =
            "0.3*sin(2*PI*(200+400*t)*t)+0.5*(random(0)-0.5)*lt(mod(t\\,0.7)\\,0.05)|"
            "0.25*sin(2*PI*440*t)*sin(2*PI*0.3*t)+0.15*(random(1)-0.5)|"
            "0.3*sin(2*PI*1000*t)*lt(mod(t\\,0.37)\\,0.1)+0.05*sin(2*PI*7000*t)|"
            "0.2*(random(2)-0.5)*(0.5+0.5*sin(2*PI*0.5*t))|"
            "0.3*sin(2*PI*(3000+2000*sin(2*PI*0.2*t))*t)+0.6*(random(3)-0.5)*lt(mod(t\\,1.3)\\,0.02)|"
            "0.4*sin(2*PI*60*t)+0.2*sin(2*PI*90*t)";
        std::string cmd = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs='" + expr + "':s=" + std::to_string(rate) +
                          ":d=" + std::to_string(seconds) + ":c=5.1\" " + path;
        if (run(cmd) != 0) return "";
        return path;
    }

    static std::string encode(const std::string& src, const std::string& layout, int kbps, const std::string& name,
                              const char* codec = "ac3") {
        std::string out = dir_ + "/" + name;
        std::string cmd = "ffmpeg -v error -y -i " + src + " -af 'aformat=channel_layouts=" + layout + "' -c:a " + codec +
                          " -b:a " + std::to_string(kbps) + "k " + out;
        if (run(cmd) != 0) return "";
        return out;
    }

    static std::string dir_;
};

std::string Ac3Streams::dir_;

constexpr int kNfchans[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// Our slots of each configuration's channels in liba52's order (LFE first).
const std::vector<int> kSlotsOf[8] = {{0, 2}, {1}, {0, 2}, {0, 1, 2}, {0, 2, 3}, {0, 1, 2, 3}, {0, 2, 3, 4}, {0, 1, 2, 3, 4}};

struct decoded_t {
    std::vector<int16_t> pcm;  // interleaved in liba52's native order
    int channels = 0;
    size_t frames = 0;
    size_t refused = 0;
};

// Decodes a stream to its own channel layout with LFE output.
decoded_t decode_native(const std::vector<ac3edit::frame_t>& frames) {
    decoded_t r;
    if (frames.empty()) return r;
    int acmod = frames[0][3] >> 13;
    int nbits = 3 + ((acmod & 1) && acmod != 1 ? 2 : 0) + (acmod & 4 ? 2 : 0) + (acmod == 2 ? 2 : 0);
    int lfe = frames[0][3] >> (15 - nbits) & 1;
    ac3::ac3_params_t p = ac3::ac3_default_params();
    p.out_config = acmod == 0 ? 2 : acmod;
    std::vector<int> slots = kSlotsOf[p.out_config];
    if (lfe) slots.insert(slots.begin(), 5);
    p.out_channels = static_cast<int>(slots.size());
    p.lfe_out = lfe;
    r.channels = p.out_channels;
    ac3::ialg_obj_t* dec = ac3::ac3_create();
    ac3::ac3_init_params(dec, &p);
    std::vector<int16_t> pcm(6 * 256 * 6, 0);
    r.pcm.reserve(frames.size() * 1536 * slots.size());
    for (const auto& f : frames) {
        ac3::ac3_set_output(dec, pcm.data());
        if (ac3::ac3_decode(dec, f.data(), static_cast<uint32_t>(f.size() * 2)) != p.out_channels * 256) ++r.refused;
        for (size_t n = 0; n < 1536; ++n)
            for (int s : slots) r.pcm.push_back(pcm[n * 6 + static_cast<size_t>(s)]);
        ++r.frames;
    }
    return r;
}

struct block_figs_t {
    double worst_rms = 0;   // worst block RMS difference
    size_t worst_block = 0;
    double max_abs = 0;
};

block_figs_t per_block(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int nch, int ch) {
    block_figs_t f;
    size_t blocks = std::min(a.size(), b.size()) / static_cast<size_t>(nch) / 256;
    for (size_t blk = 0; blk < blocks; ++blk) {
        double sum = 0;
        for (size_t n = 0; n < 256; ++n) {
            size_t i = (blk * 256 + n) * static_cast<size_t>(nch) + static_cast<size_t>(ch);
            double d = double(a[i]) - double(b[i]);
            sum += d * d;
            f.max_abs = std::max(f.max_abs, std::fabs(d));
        }
        double rms = std::sqrt(sum / 256);
        if (rms > f.worst_rms) f.worst_rms = rms, f.worst_block = blk;
    }
    return f;
}

// Checks one encoded stream: our decoder goes to the end; the copy without
// dither (which ffmpeg's strict decoder must accept) matches liba52 in every
// block; the dithered stream differs from it only by dither noise of
// liba52's level (over the stream, and within a few times in every block).
void check_stream(const std::string& path, const std::string& what) {
    SCOPED_TRACE(what);
    std::vector<uint8_t> stream = load(path);
    ASSERT_FALSE(stream.empty());
    std::vector<ac3edit::frame_t> frames = ac3edit::split_frames(stream);
    ASSERT_GT(frames.size(), 10u);
    decoded_t dith = decode_native(frames);
    EXPECT_EQ(dith.refused, 0u);

    std::vector<ac3edit::frame_t> plain_frames = frames;
    ASSERT_EQ(ac3edit::undither(plain_frames), -1);
    std::vector<uint8_t> plain_stream = ac3edit::join_frames(plain_frames);
    std::string plain_path = path + ".nd.ac3";
    {
        std::ofstream o(plain_path, std::ios::binary);
        o.write(reinterpret_cast<const char*>(plain_stream.data()), static_cast<std::streamsize>(plain_stream.size()));
    }
    EXPECT_EQ(run("ffmpeg -v error -err_detect crccheck+bitstream+explode -i " + plain_path + " -f null - 2>&1"), 0);
    decoded_t plain = decode_native(plain_frames);
    EXPECT_EQ(plain.refused, 0u);

    int nch = 0;
    std::vector<int16_t> ref_plain = reference(plain_stream, ac3ref::mix_t::native, &nch);
    std::vector<int16_t> ref_dith = reference(stream, ac3ref::mix_t::native, nullptr);
    ASSERT_EQ(nch, plain.channels);
    ASSERT_EQ(ref_plain.size(), plain.pcm.size());
    ASSERT_EQ(ref_dith.size(), dith.pcm.size());
    for (int c = 0; c < nch; ++c) {
        block_figs_t f = per_block(plain.pcm, ref_plain, nch, c);
        EXPECT_LE(f.worst_rms, 1.0) << "channel " << c << ", block " << f.worst_block;
        EXPECT_LE(f.max_abs, 6.0) << "channel " << c;
        // Dither: ours against our plain decode, liba52's against its own.
        err_fig_t ours = compare(dith.pcm, plain.pcm), theirs = compare(ref_dith, ref_plain);
        EXPECT_LE(ours.rms, 1.2 * theirs.rms + 1.0);
        size_t blocks = dith.pcm.size() / static_cast<size_t>(nch) / 256;
        for (size_t blk = 0; blk < blocks; ++blk) {
            double mine = 0, ref = 0;
            for (size_t n = 0; n < 256; ++n) {
                size_t i = (blk * 256 + n) * static_cast<size_t>(nch) + static_cast<size_t>(c);
                double a = double(dith.pcm[i]) - plain.pcm[i], b = double(ref_dith[i]) - ref_plain[i];
                mine += a * a;
                ref += b * b;
            }
            mine = std::sqrt(mine / 256), ref = std::sqrt(ref / 256);
            // Block by block the two generators spread their noise differently
            // (up to a few times either way); a fault is far beyond that.
            ASSERT_LE(mine, 6.0 * ref + 128.0) << "channel " << c << ", block " << blk << ": noise beyond dither level";
        }
    }
}

}  // namespace

// Every channel mode with and without LFE at 32, 44.1 and 48 kHz, the bit
// rates spread so that all nineteen occur; 8 s each.
TEST_F(Ac3Streams, EveryModeRateAndSampleRateMatchesLiba52) {
    struct layout_t {
        const char* name;  // ffmpeg's layout
        int acmod;
    };
    const layout_t layouts[] = {
        {"mono", 1},       {"FC+LFE", 1},       {"stereo", 2},  {"2.1", 2},          {"3.0", 3},
        {"FL+FR+FC+LFE", 3}, {"3.0(back)", 4},  {"FL+FR+LFE+BC", 4}, {"4.0", 5},     {"4.1", 5},
        {"quad", 6},       {"quad+LFE", 6},     {"5.0", 7},     {"5.1", 7},
    };
    const int rates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    const int sample_rates[3] = {48000, 44100, 32000};
    int next = 0;
    for (int sr : sample_rates) {
        std::string src = source(sr, 8);
        ASSERT_FALSE(src.empty());
        for (const auto& l : layouts) {
            // Walk through the rates; streams of four or more channels start at 64 kbit/s
            // (ffmpeg's encoder gives up below).
            int kbps = rates[next++ % 19];
            int channels = kNfchans[l.acmod] + (std::string(l.name).find("LFE") != std::string::npos || std::string(l.name) == "2.1" ||
                                                std::string(l.name) == "4.1" || std::string(l.name) == "5.1");
            if (channels >= 4 && kbps < 64) kbps += 64;
            std::string name = std::string("e_") + std::to_string(sr) + "_" + std::to_string(kbps) + "_" + std::to_string(l.acmod) +
                               "_" + std::to_string(channels) + ".ac3";
            std::string path = encode(src, l.name, kbps, name);
            ASSERT_FALSE(path.empty()) << l.name << " " << sr << " " << kbps;
            check_stream(path, std::string(l.name) + " " + std::to_string(sr) + " Hz " + std::to_string(kbps) + " kbit/s");
        }
    }
}

// Minutes of stereo at 192 kbit/s, where faults of rare bit-allocation cases
// showed only after half a minute, and the 5.1 and stereo rates that once
// stopped the decoder.
TEST_F(Ac3Streams, LongStreamsDecodeToTheEnd) {
    std::string src48 = source(48000, 150);
    ASSERT_FALSE(src48.empty());
    check_stream(encode(src48, "stereo", 192, "long_stereo_192.ac3"), "150 s stereo 192 kbit/s");
    std::string src = source(48000, 30);
    check_stream(encode(src, "5.1", 448, "s51_448.ac3"), "5.1 448 kbit/s");
    check_stream(encode(src, "5.1", 640, "s51_640.ac3"), "5.1 640 kbit/s");
    check_stream(encode(src, "stereo", 448, "s20_448.ac3"), "stereo 448 kbit/s");
    std::string src32 = source(32000, 30);
    check_stream(encode(src32, "mono", 64, "m32_64.ac3"), "mono 32 kHz 64 kbit/s");
}

// The undither tool's output is accepted by ffmpeg's strict decoder and by
// liba52 and keeps every frame; the dump tool decodes every frame, writes
// whole frames, and in its --null mode writes nothing.
TEST_F(Ac3Streams, StreamToolsWriteWhatOtherDecodersAccept) {
    std::string src = source(48000, 8);
    std::string in = encode(src, "stereo", 192, "tools_in.ac3");
    ASSERT_FALSE(in.empty());
    std::string out = dir_ + "/tools_out.ac3";
    ASSERT_EQ(run(tool("ac3_undither") + " " + in + " " + out + " 2>/dev/null"), 0);
    EXPECT_EQ(run("ffmpeg -v error -err_detect crccheck+bitstream+explode -i " + out + " -f null - 2>&1"), 0);
    std::vector<uint8_t> edited = load(out);
    ac3ref::pcm_t pcm;
    EXPECT_TRUE(ac3ref::decode(edited, ac3ref::mix_t::stereo, pcm));
    size_t frames = ac3edit::split_frames(load(in)).size();
    EXPECT_EQ(ac3edit::split_frames(edited).size(), frames);
    EXPECT_EQ(pcm.samples.size(), frames * 1536 * 2);

    std::string pcm_path = dir_ + "/tools.s16";
    ASSERT_EQ(run(tool("ac3_dump") + " " + in + " " + pcm_path + " 2>/dev/null"), 0);
    EXPECT_EQ(fs::file_size(pcm_path), frames * 1536 * 2 * sizeof(int16_t));
    fs::remove(pcm_path);
    EXPECT_EQ(run("cd " + dir_ + " && " + tool("ac3_dump") + " --null " + in + " 2>/dev/null"), 0);
    EXPECT_FALSE(fs::exists(pcm_path));
}

// A stream damaged on its way (one bit in a hundred, and in ten, flipped):
// frames whose sync word or header the damage destroyed are lost, and the
// dump tool says so with a failing exit, writing silence in their place so
// that the output keeps the stream's length within a frame or two.
TEST_F(Ac3Streams, TheDumpToolCountsFramesLostToDamage) {
    std::string src = source(48000, 8);
    std::string in = encode(src, "stereo", 192, "damage_in.ac3");
    ASSERT_FALSE(in.empty());
    const std::vector<uint8_t> whole = load(in);
    const long frames = long(ac3edit::split_frames(whole).size());
    for (int per : {100, 10}) {
        SCOPED_TRACE("one byte in " + std::to_string(per));
        std::vector<uint8_t> bytes = whole;
        std::mt19937 gen{static_cast<uint32_t>(per)};
        for (size_t n = 0; n < bytes.size() / size_t(per); ++n) {
            const uint32_t r = gen();
            bytes[r % bytes.size()] ^= uint8_t(1u << (gen() % 8));
        }
        const std::string path = dir_ + "/damaged.ac3", pcm = dir_ + "/damaged.s16", msg = dir_ + "/damaged.txt";
        {
            std::ofstream f(path, std::ios::binary);
            f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        EXPECT_EQ(run(tool("ac3_dump") + " " + path + " " + pcm + " 2>" + msg), 1);
        const std::vector<uint8_t> said = load(msg);
        EXPECT_NE(std::string(said.begin(), said.end()).find("damaged bytes at offset"), std::string::npos);
        ASSERT_TRUE(fs::exists(pcm));
        EXPECT_NEAR(long(fs::file_size(pcm) / (1536 * 2 * sizeof(int16_t))), frames, 2);
    }
}

// An E-AC-3 stream is refused with a message that says so, by the dump tool
// (non-zero exit) and by the decoder (unsupported bit-stream id).
TEST_F(Ac3Streams, EnhancedAc3IsReportedAsNotSupported) {
    std::string src = source(48000, 8);
    std::string path = encode(src, "stereo", 192, "e.eac3", "eac3");
    ASSERT_FALSE(path.empty());
    std::string msg = dir_ + "/eac3.txt";
    EXPECT_EQ(run(tool("ac3_dump") + " --null " + path + " 2>" + msg), 3);
    std::vector<uint8_t> text = load(msg);
    EXPECT_NE(std::string(text.begin(), text.end()).find("E-AC-3 stream (bitstream id 16): not supported"), std::string::npos);

    std::vector<uint8_t> bytes = load(path);
    ASSERT_GT(bytes.size(), 64u);
    std::vector<uint16_t> words(32);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    ac3::ialg_obj_t* dec = ac3::ac3_create();
    std::vector<int16_t> pcm(9216);
    ac3::ac3_set_output(dec, pcm.data());
    EXPECT_EQ(ac3::ac3_decode(dec, words.data(), static_cast<uint32_t>(words.size() * 2)), 0);
    ac3::ac3_status_t st{};
    ac3::ac3_control(dec, 0, &st);
    EXPECT_EQ(st.error, ac3::kErrBsid);
    EXPECT_STREQ(ac3::ac3_last_report(), "decode: Unsupported bitstream id");
}
