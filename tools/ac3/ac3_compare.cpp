// ac3_compare IN.ac3 [stereo|native] [limit] [UNDITHERED.ac3]: decodes a
// stream with our decoder and with liba52 and prints, per output channel, the
// overall RMS difference, the worst 256-sample block (RMS and index) and the
// number of blocks whose RMS difference exceeds the limit (default 4 LSB).
// With a copy of the stream whose dither flags are cleared, the limit of each
// block grows by twice the dither noise liba52 puts into that block (its
// output of the stream against its output of the copy), so that dithered
// streams are checked to within dither level. Exits 1 when our decoder
// refuses a frame, the lengths differ or any block exceeds its limit; the
// reason then goes to standard error, the figures to standard output.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/ac3/ac3_decoder.hpp"
#include "tools/ac3/ac3_ref.hpp"
#include "tools/ac3/ac3_stream_edit.hpp"
#include "tools/lib/open_input.hpp"

namespace {

// Slots of each configuration's channels in liba52's order (LFE first).
const std::vector<int> kSlotsOf[8] = {{0, 2}, {1}, {0, 2}, {0, 1, 2}, {0, 2, 3}, {0, 1, 2, 3}, {0, 2, 3, 4}, {0, 1, 2, 3, 4}};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s in.ac3 [stereo|native] [limit]\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> data;
    if (!tool_input::read_all("ac3_compare", argv[1], data)) return 1;
    std::vector<uint8_t> data2;
    if (argc > 4 && !tool_input::read_all("ac3_compare", argv[4], data2)) return 1;
    bool native = argc > 2 && !std::strcmp(argv[2], "native");
    double limit = argc > 3 ? std::atof(argv[3]) : 4.0;

    std::vector<ac3edit::frame_t> frames = ac3edit::split_frames(data);
    if (frames.empty()) {
        std::fprintf(stderr, "ac3_compare: %s: no AC-3 frames\n", argv[1]);
        return 1;
    }
    // Word 3 starts with acmod, the optional mix-level fields and lfeon.
    int acmod = frames[0][3] >> 13;
    int lfe = 0;
    {
        int nbits = 3;
        if ((acmod & 1) && acmod != 1) nbits += 2;
        if (acmod & 4) nbits += 2;
        if (acmod == 2) nbits += 2;
        lfe = frames[0][3] >> (15 - nbits) & 1;
    }
    ac3::ac3_params_t p = ac3::ac3_default_params();
    std::vector<int> slots;
    if (native) {
        p.out_config = acmod == 0 ? 2 : acmod;
        slots = kSlotsOf[p.out_config];
        if (lfe) slots.insert(slots.begin(), 5);
        p.out_channels = static_cast<int>(slots.size());
        p.lfe_out = lfe;
    } else {
        p.out_config = 2;
        p.stereo_mode = 2;  // Lo/Ro, as liba52's stereo mix
        p.out_channels = 2;
        p.lfe_out = 0;
        slots = acmod == 1 ? std::vector<int>{0, 2} : kSlotsOf[2];
    }
    ac3::ialg_obj_t* dec = ac3::ac3_create();
    ac3::ac3_init_params(dec, &p);
    std::vector<int16_t> mine;
    std::vector<int16_t> pcm(6 * 256 * 6, 0);
    int bad_frames = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        ac3::ac3_set_output(dec, pcm.data());
        if (ac3::ac3_decode(dec, frames[i].data(), static_cast<uint32_t>(frames[i].size() * 2)) != p.out_channels * 256) {
            ac3::ac3_status_t st{};
            ac3::ac3_control(dec, 0, &st);
            if (bad_frames++ < 5)
                std::fprintf(stderr, "ac3_compare: %s: frame %zu: error %d (%s)\n", argv[1], i, st.error,
                             ac3::ac3_last_report());
            std::fill(pcm.begin(), pcm.end(), int16_t{0});
        }
        for (size_t n = 0; n < 1536; ++n)
            for (int s : slots) mine.push_back(pcm[n * 6 + static_cast<size_t>(s)]);
    }
    ac3ref::pcm_t ref, plain;
    std::string err;
    if (!ac3ref::decode(data, native ? ac3ref::mix_t::native : ac3ref::mix_t::stereo, ref, &err)) {
        std::fprintf(stderr, "ac3_compare: %s: liba52: %s\n", argv[1], err.c_str());
        return 1;
    }
    if (argc > 4) {
        if (!ac3ref::decode(data2, native ? ac3ref::mix_t::native : ac3ref::mix_t::stereo, plain, &err) ||
            plain.samples.size() != ref.samples.size()) {
            std::fprintf(stderr, "ac3_compare: %s: liba52 on the undithered copy: %s\n", argv[4],
                         err.empty() ? "length differs" : err.c_str());
            return 1;
        }
    }
    size_t nch = slots.size();
    if (static_cast<size_t>(ref.channels) != nch || ref.samples.size() != mine.size()) {
        std::fprintf(stderr, "ac3_compare: %s: layout differs: ours %zu channels %zu samples, liba52 %d channels %zu samples\n",
                     argv[1], nch, mine.size(), ref.channels, ref.samples.size());
        return 1;
    }
    size_t blocks = mine.size() / nch / 256;
    bool fail = bad_frames > 0;
    size_t channels_over = 0;
    std::printf("%zu frames, %d refused\n", frames.size(), bad_frames);
    for (size_t c = 0; c < nch; ++c) {
        double total = 0, worst = 0, maxabs = 0;
        size_t worst_at = 0, over = 0;
        for (size_t b = 0; b < blocks; ++b) {
            double sum = 0, noise = 0;
            for (size_t n = 0; n < 256; ++n) {
                size_t i = (b * 256 + n) * nch + c;
                double r = std::min(32767.0, std::max(-32768.0, double(ref.samples[i])));
                double d = mine[i] - r;
                sum += d * d;
                maxabs = std::max(maxabs, std::fabs(d));
                if (!plain.samples.empty()) {
                    double e = double(ref.samples[i]) - double(plain.samples[i]);
                    noise += e * e;
                }
            }
            total += sum;
            double rms = std::sqrt(sum / 256);
            double excess = rms - 2.0 * std::sqrt(noise / 256);
            if (excess > worst) worst = excess, worst_at = b;
            if (excess > limit) ++over;
        }
        std::printf("channel %zu (slot %d): rms %.3f max %.0f, worst block %zu (frame %zu) rms %.2f beyond the allowance, %zu blocks over %.1f\n", c,
                    slots[c], std::sqrt(total / double(blocks * 256)), maxabs, worst_at, worst_at / 6, worst, over, limit);
        if (over) fail = true, ++channels_over;
    }
    if (bad_frames) std::fprintf(stderr, "ac3_compare: %s: %d of %zu frames refused\n", argv[1], bad_frames, frames.size());
    if (channels_over)
        std::fprintf(stderr, "ac3_compare: %s: %zu of %zu channels have blocks beyond %.1f LSB\n", argv[1], channels_over, nch,
                     limit);
    return fail ? 1 : 0;
}
