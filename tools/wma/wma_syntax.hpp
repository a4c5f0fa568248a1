// Test-side syntax writer for the options ffmpeg's encoder never uses:
// variable sub-frame sizes (with envelopes carried over between sub-frames),
// line-spectral envelopes and noise bands, in superframes. The content is random but valid: random envelopes and a few
// random coefficient codes per channel, so that decoders can be compared.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "codecs/wma/wma_codes.hpp"
#include "codecs/wma/wma_setup.hpp"
#include "tools/wma/wma_superframe.hpp"

namespace wmasyntax {

// Writes count frames; each frame's bits in its own writer. Frames marked in
// resend (the first frame that starts in a packet) carry the previous and
// current sizes; the random content does not depend on it. With silent_first
// the first frame codes every channel with an envelope and no level other
// than 0 (a lead-in frame); the frames after it are the same either way.
inline std::vector<wmasf::bit_writer_t> variable_frames(const wma::wma_format_t& f, int count, uint32_t seed,
                                                        const std::vector<bool>& resend, bool silent_first = false) {
    wma::wma_setup_t su;
    std::vector<wmasf::bit_writer_t> out;
    if (wma::wma_derive_setup(f, su) != wma::WMA_OK || !su.superframes) return out;
    std::mt19937 rng(seed);
    const int N = su.frame_size;
    int w = 0;
    for (int v = su.block_sizes - 1; v > 0; v >>= 1) ++w;
    // Block-size codes of every sub-frame, frame by frame.
    std::vector<std::vector<int>> plan;
    for (int i = 0; i < count + 1; ++i) {
        std::vector<int> ks;
        int pos = 0;
        while (pos < N) {
            int k = static_cast<int>(rng() % static_cast<uint32_t>(su.block_sizes));
            while (pos + (N >> k) > N) ++k;
            // Keep sizes aligned: a block of n starts at a multiple of n.
            while (pos % (N >> k) != 0) ++k;
            ks.push_back(k);
            pos += N >> k;
        }
        plan.push_back(ks);
    }
    const uint32_t* exp_code = wma::kExponentCode;
    int prev_k = 0;
    bool have_env[2] = {false, false};
    for (int fi = 0; fi < count; ++fi) {
        wmasf::bit_writer_t bw;
        const std::vector<int>& ks = plan[static_cast<size_t>(fi)];
        for (size_t b = 0; b < ks.size(); ++b) {
            const int k = ks[b];
            const int n = N >> k;
            const int next = b + 1 < ks.size() ? ks[b + 1] : plan[static_cast<size_t>(fi) + 1][0];
            if (b == 0 && resend[static_cast<size_t>(fi)]) {
                bw.put(static_cast<uint32_t>(prev_k), w);
                bw.put(static_cast<uint32_t>(k), w);
            }
            bw.put(static_cast<uint32_t>(next), w);
            prev_k = k;
            const int nch = f.channels;
            bool ms = nch == 2 && (rng() & 1);
            if (nch == 2) bw.put(ms ? 1 : 0, 1);
            const bool silent = silent_first && fi == 0;
            bool coded[2] = {true, nch == 2 && (rng() % 4 != 0)};
            if (silent) coded[1] = nch == 2;
            for (int c = 0; c < nch; ++c) bw.put(coded[c] ? 1 : 0, 1);
            bw.put(30 + rng() % 40, 7);  // total gain, one step
            // Noise bands: above the high band start, each band of a coded
            // channel is noise or coded; the noise powers follow.
            int coded_count[2] = {su.coef_limit >> k, su.coef_limit >> k};
            if (su.noise_coding) {
                const int limit = su.coef_limit >> k;
                const int hbs = wma::wma_high_band_start(f, su, n);
                const int* edges = su.edges[k];
                std::vector<int> noise[2];
                for (int c = 0; c < nch; ++c) {
                    if (!coded[c]) continue;
                    coded_count[c] = hbs;
                    for (int band = 0; band < su.bands[k]; ++band) {
                        const int lo = std::max(edges[band], hbs), hi = std::min(edges[band + 1], limit);
                        if (hi <= lo) continue;
                        const bool is_noise = rng() % 3 != 0;
                        bw.put(is_noise ? 1 : 0, 1);
                        if (is_noise) noise[c].push_back(band);
                        else coded_count[c] += hi - lo;
                    }
                }
                for (int c = 0; c < nch; ++c) {
                    for (size_t i = 0; i < noise[c].size(); ++i) {
                        if (i == 0) {
                            bw.put(19 + 60 + rng() % 40, 7);  // the first power, 60 .. 99
                        } else {
                            const uint32_t code = wma::kNoiseCode[18 - 4 + rng() % 9];  // a step of -4 .. 4
                            bw.put(code & 0xFFFFFF, static_cast<int>(code >> 24));
                        }
                    }
                }
            }
            bool env = true;
            if (n != N) {
                env = !(have_env[0] && (nch == 1 || have_env[1])) || (rng() & 1);
                bw.put(env ? 1 : 0, 1);
            }
            if (env) {
                for (int c = 0; c < nch; ++c) {
                    if (!coded[c]) continue;
                    have_env[c] = true;
                    if (!su.exponent_mode) {
                        // Ten line-spectral codes.
                        for (int i = 0; i < 10; ++i) bw.put(rng() % (i == 0 || i >= 8 ? 8u : 16u), i == 0 || i >= 8 ? 3 : 4);
                        continue;
                    }
                    int e = 36;
                    for (int band = 0; band < su.bands[k]; ++band) {
                        int target = 30 + static_cast<int>(rng() % 20);
                        int d = std::max(-8, std::min(8, target - e));
                        e += d;
                        uint32_t code = exp_code[d + 60];
                        bw.put(code & 0xFFFFFF, static_cast<int>(code >> 24));
                    }
                    have_env[c] = true;
                }
            }
            for (int c = 0; c < nch; ++c) {
                if (!coded[c]) continue;
                const int table = (su.table_set - 1) * 2 + ((c == 1 && ms) ? 1 : 0);
                static const uint32_t* const kCodes[6] = {wma::kCoefCode0, wma::kCoefCode1, wma::kCoefCode2,
                                                          wma::kCoefCode3, wma::kCoefCode4, wma::kCoefCode5};
                int pos = 0;
                for (int i = 0; i < 12; ++i) {
                    int s = 2 + static_cast<int>(rng() % 60);
                    int run = wma::kCoefRun[table][s - 2];
                    if (pos + run >= coded_count[c]) break;
                    uint32_t code = kCodes[table][s];
                    const uint32_t sign = rng() & 1;
                    pos += run + 1;
                    if (silent) continue;
                    bw.put(code & 0xFFFFFF, static_cast<int>(code >> 24));
                    bw.put(sign, 1);
                }
                if (pos < coded_count[c] || silent) {
                    uint32_t code = kCodes[table][1];
                    bw.put(code & 0xFFFFFF, static_cast<int>(code >> 24));
                }
            }
        }
        out.push_back(bw);
    }
    return out;
}

// Frames made by write(resend) packed into superframe packets of the block
// align, with the size re-sending (the first frame that starts in a packet)
// settled against the packing.
inline std::vector<uint8_t> pack_settled(
    const wma::wma_format_t& f, int count,
    const std::function<std::vector<wmasf::bit_writer_t>(const std::vector<bool>&)>& write) {
    wma::wma_setup_t su;
    if (wma::wma_derive_setup(f, su) != wma::WMA_OK) return {};
    std::vector<bool> resend(static_cast<size_t>(count), true);
    for (int round = 0; round < 20; ++round) {
        std::vector<wmasf::bit_writer_t> bits = write(resend);
        if (bits.size() != static_cast<size_t>(count)) return {};
        std::vector<wmasf::frame_t> frames;
        for (const auto& b : bits) frames.push_back({b.bytes.data(), b.bits});
        std::vector<bool> first = wmasf::first_in_packet(frames, su.offset_bits, f.block_align);
        if (first == resend) return wmasf::pack(frames, su.offset_bits, f.block_align);
        resend = first;
    }
    return {};
}

// Random frames (variable_frames) packed into superframe packets.
inline std::vector<uint8_t> variable_stream(const wma::wma_format_t& f, int count, uint32_t seed,
                                            bool silent_first = false) {
    return pack_settled(f, count, [&](const std::vector<bool>& resend) {
        return variable_frames(f, count, seed, resend, silent_first);
    });
}

}  // namespace wmasyntax

namespace wmasyntax {

// A stationary stream for measuring noise substitution: every frame has the
// same sub-frames, coding both channels with one envelope, no coefficient
// other than 0, and the bands from the high-band start on marked as noise
// with fixed powers. The long-term level of each noise band is then a
// property of the decoder alone.
struct noise_plan_t {
    int gain = 60;
    bool ms = false;
    // Band exponent at a frequency (fraction of half the sample rate) and
    // channel.
    std::function<int(double, int)> exp_at;
    // Noise power of each noise band, in band order, per channel; the last
    // value repeats when there are more noise bands.
    std::vector<int> powers[2];
    // Block-size indices of a frame's sub-frames (variable sizes only); the
    // envelope is sent in the first sub-frame of a frame and kept after.
    std::vector<int> sizes = {0};
};

inline std::vector<wmasf::bit_writer_t> noise_frames(const wma::wma_format_t& f, const noise_plan_t& plan, int count,
                                                     const std::vector<bool>& resend) {
    wma::wma_setup_t su;
    std::vector<wmasf::bit_writer_t> frames;
    if (wma::wma_derive_setup(f, su) != wma::WMA_OK || !su.superframes || !su.noise_coding || !su.exponent_mode)
        return frames;
    const int N = su.frame_size;
    const int nch = f.channels;
    int w = 0;
    for (int v = su.block_sizes - 1; v > 0; v >>= 1) ++w;
    const std::vector<int> sizes = su.variable_sizes ? plan.sizes : std::vector<int>{0};
    for (int fi = 0; fi < count; ++fi) {
        wmasf::bit_writer_t bw;
        for (size_t si = 0; si < sizes.size(); ++si) {
            const int k = sizes[si];
            const int n = N >> k;
            if (su.variable_sizes) {
                if (si == 0 && resend[static_cast<size_t>(fi)]) {
                    bw.put(static_cast<uint32_t>(sizes.back()), w);
                    bw.put(static_cast<uint32_t>(k), w);
                }
                bw.put(static_cast<uint32_t>(sizes[(si + 1) % sizes.size()]), w);
            }
            if (nch == 2) bw.put(plan.ms ? 1 : 0, 1);
            for (int c = 0; c < nch; ++c) bw.put(1, 1);
            bw.put(static_cast<uint32_t>(plan.gain), 7);
            const int limit = su.coef_limit >> k;
            const int hbs = wma::wma_high_band_start(f, su, n);
            const int* edges = su.edges[k];
            int noise_bands = 0;
            for (int c = 0; c < nch; ++c)
                for (int b = 0; b < su.bands[k]; ++b) {
                    if (std::min(edges[b + 1], limit) <= std::max(edges[b], hbs)) continue;
                    bw.put(1, 1);
                    if (c == 0) ++noise_bands;
                }
            for (int c = 0; c < nch; ++c) {
                const std::vector<int>& p = plan.powers[c];
                auto power = [&](int j) { return p[static_cast<size_t>(std::min<int>(j, static_cast<int>(p.size()) - 1))]; };
                for (int j = 0; j < noise_bands; ++j) {
                    if (j == 0) {
                        bw.put(static_cast<uint32_t>(power(0) + 19), 7);
                    } else {
                        const uint32_t code = wma::kNoiseCode[power(j) - power(j - 1) + 18];
                        bw.put(code & 0xFFFFFF, static_cast<int>(code >> 24));
                    }
                }
            }
            const bool env = si == 0;
            if (n != N) bw.put(env ? 1 : 0, 1);
            if (env) {
                for (int c = 0; c < nch; ++c) {
                    int e = 36;
                    for (int b = 0; b < su.bands[k]; ++b) {
                        // One step moves at most 60.
                        const int target = plan.exp_at((edges[b] + edges[b + 1]) * 0.5 / n, c);
                        const int d = std::clamp(target - e, -60, 60);
                        const uint32_t code = wma::kExponentCode[d + 60];
                        bw.put(code & 0xFFFFFF, static_cast<int>(code >> 24));
                        e += d;
                    }
                }
            }
            // No levels: the end-of-block code at once.
            static const uint32_t* const kCodes[6] = {wma::kCoefCode0, wma::kCoefCode1, wma::kCoefCode2,
                                                      wma::kCoefCode3, wma::kCoefCode4, wma::kCoefCode5};
            for (int c = 0; c < nch; ++c) {
                const uint32_t code = kCodes[(su.table_set - 1) * 2 + ((c == 1 && plan.ms) ? 1 : 0)][1];
                bw.put(code & 0xFFFFFF, static_cast<int>(code >> 24));
            }
        }
        frames.push_back(bw);
    }
    return frames;
}

// The frames packed into superframe packets of the format's block align, the
// size re-sending settled against the packing; nothing when more than 15
// frames would start in one packet.
inline std::vector<uint8_t> noise_stream(const wma::wma_format_t& f, const noise_plan_t& plan, int count) {
    wma::wma_setup_t su;
    if (wma::wma_derive_setup(f, su) != wma::WMA_OK) return {};
    std::vector<bool> resend(static_cast<size_t>(count), true);
    for (int round = 0; round < 20; ++round) {
        std::vector<wmasf::bit_writer_t> bits = noise_frames(f, plan, count, resend);
        if (bits.size() != static_cast<size_t>(count)) return {};
        std::vector<wmasf::frame_t> frames;
        for (const auto& b : bits) frames.push_back({b.bytes.data(), b.bits});
        std::vector<bool> first = wmasf::first_in_packet(frames, su.offset_bits, f.block_align);
        if (first == resend || !su.variable_sizes) return wmasf::pack(frames, su.offset_bits, f.block_align);
        resend = first;
    }
    return {};
}

}  // namespace wmasyntax
