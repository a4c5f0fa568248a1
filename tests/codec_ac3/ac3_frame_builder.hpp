// Builds small synthetic AC-3 frames whose every mantissa has zero bits, with
// switches that put a chosen fault into block 0. The frames carry flat
// exponents and valid CRCs.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "tools/ac3/ac3_stream_edit.hpp"

namespace ac3test {

// Turns a description of a frame into bits in AC-3 syntax order: the header once, then six audio
// blocks, then the CRCs. Block 0 normally carries coupling, exponents, bit-allocation parameters
// and SNR offsets, and the later blocks send zero flags to reuse them. Clearing a block-0 switch
// therefore makes that block ask for reuse of data the frame has not sent yet. No field is
// labelled in the stream, so each condition and width must match what a decoder derives from the
// earlier fields, or everything after it shifts.
struct frame_spec_t {
    int fscod = 0;
    int frmsizecod = 16;  // 128 kbit/s: 256 words at 48 kHz
    int bsid = 8;
    int bsmod = 0;
    int acmod = 1;
    bool lfe = false;
    int dialnorm = 31;
    int absexp = 12;
    bool dither = false;
    int csnroffst = 0;
    int chbwcod = 0;
    // block 0 faults and options
    bool cplstre0 = true;
    bool cplinu = false;
    int cplexpstr0 = 1;
    bool cplleake0 = true;
    bool rematstr0 = true;
    bool chexp_new0 = true;
    bool lfeexp_new0 = true;
    bool baie0 = true;
    bool snroffste0 = true;
    std::vector<std::array<int, 3>> delta;  // channel delta_channel's segments {offset, length, code}
    int delta_channel = 0;
    int bad_bandwidth_block = -1;           // block that sends new exponents with chbwcod 61
    int dynrng = -1;                        // dynamic-range code sent in block 0 (-1: none)
    bool dynrng_every_block = false;        // ... and in blocks 1 to 5 too
    int cplbegf = 0, cplendf = 2;           // coupling range
    std::vector<std::array<int, 3>> cpl_delta;  // coupling channel segments {offset, length, code}
};

inline ac3edit::frame_t build_frame(const frame_spec_t& s) {
    // Full-bandwidth channels by acmod; the LFE is not counted, so its fields are written
    // separately throughout.
    static const int kNf[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    int words = ac3::ac3_frame_words(static_cast<uint8_t>(s.fscod << 6 | s.frmsizecod));
    ac3edit::bit_writer_t w(static_cast<size_t>(words));
    int nf = kNf[s.acmod];
    w.put(16, 0x0B77);
    w.put(16, 0);
    w.put(2, static_cast<uint32_t>(s.fscod));
    w.put(6, static_cast<uint32_t>(s.frmsizecod));
    w.put(5, static_cast<uint32_t>(s.bsid));
    w.put(3, static_cast<uint32_t>(s.bsmod));
    w.put(3, static_cast<uint32_t>(s.acmod));
    // Mix levels are present only for layouts with those channels: centre for acmod 3, 5 and 7,
    // surround for 4 and up.
    if ((s.acmod & 1) && s.acmod != 1) w.put(2, 1);
    if (s.acmod & 4) w.put(2, 1);
    if (s.acmod == 2) w.put(2, 0);
    w.put(1, s.lfe);
    w.put(5, static_cast<uint32_t>(s.dialnorm));
    w.put(3, 0);  // compre, langcode, audprodie
    if (s.acmod == 0) {
        w.put(5, static_cast<uint32_t>(s.dialnorm));
        w.put(3, 0);
    }
    w.put(2, 0);  // copyrightb, origbs
    if (s.bsid == 6) w.put(2, 0);  // xbsi1e, xbsi2e
    else w.put(2, 0);              // timecod1e, timecod2e
    w.put(1, 0);                   // addbsie

    // With the defaults 0 and 2 this gives 5 subbands over bins 37 to 97. The clamp keeps an
    // inverted range from producing a negative count.
    const int cplbegf = s.cplbegf, cplendf = s.cplendf, ncplsub = std::max(0, 3 + cplendf - cplbegf);
    const int cplstrt = cplbegf * 12 + 37, cplend = (cplendf + 3) * 12 + 37;
    for (int b = 0; b < 6; ++b) {
        bool first = b == 0;
        for (int c = 0; c < nf; ++c) w.put(1, 0);          // blksw
        for (int c = 0; c < nf; ++c) w.put(1, s.dither);   // dithflag
        for (int k = 0; k < (s.acmod == 0 ? 2 : 1); ++k) {  // dynrnge, dynrng2e
            bool dyn = (first || s.dynrng_every_block) && s.dynrng >= 0;
            w.put(1, dyn);
            if (dyn) w.put(8, static_cast<uint32_t>(s.dynrng));
        }
        bool cplstre = first && s.cplstre0;
        w.put(1, cplstre);
        // Stays set even when the strategy bit is withheld, so later fields are still laid out as
        // for a coupled frame.
        bool cpl = s.cplinu;
        if (cplstre) {
            w.put(1, cpl);
            if (cpl) {
                for (int c = 0; c < nf; ++c) w.put(1, 1);  // every channel coupled
                if (s.acmod == 2) w.put(1, 0);             // phsflginu
                w.put(4, cplbegf);
                w.put(4, cplendf);
                // Starts at 1 because the first subband has no structure bit. Zeros merge nothing,
                // so each subband is its own band and needs its own coordinate below.
                for (int k = 1; k < ncplsub; ++k) w.put(1, 0);
            }
        }
        if (cpl) {
            for (int c = 0; c < nf; ++c) {
                w.put(1, first);  // cplcoe
                if (first) {
                    w.put(2, 0);
                    for (int k = 0; k < ncplsub; ++k) w.put(8, 0x0F);
                }
            }
        }
        if (s.acmod == 2) {
            bool rematstr = first && s.rematstr0;
            w.put(1, rematstr);
            // The number of rematrixing flags shrinks as coupling starts lower: 4 without coupling
            // or from cplbegf 3, 3 for 1 or 2, and 2 for 0.
            if (rematstr) w.put(!cpl || cplbegf > 2 ? 4 : cplbegf > 0 ? 3 : 2, 0);
        }
        int cplexpstr = first ? s.cplexpstr0 : 0;
        if (cpl) w.put(2, static_cast<uint32_t>(cplexpstr));
        bool bad_bw = b == s.bad_bandwidth_block;
        int chexpstr = (first && s.chexp_new0) || bad_bw ? 1 : 0;
        for (int c = 0; c < nf; ++c) w.put(2, static_cast<uint32_t>(chexpstr));
        bool lfeexp = first && s.lfeexp_new0;
        if (s.lfe) w.put(1, lfeexp);
        // Coupled channels end where coupling starts and send no bandwidth code, so the bad code
        // 61 appears only in uncoupled frames.
        if (chexpstr && !cpl)
            for (int c = 0; c < nf; ++c) w.put(6, static_cast<uint32_t>(bad_bw ? 61 : s.chbwcod));
        if (cpl && cplexpstr) {
            // Halved because the decoder doubles this field: 12 is sent as 6, while an odd 9
            // becomes 4 and decodes as 8.
            w.put(4, static_cast<uint32_t>(s.absexp / 2));
            // 62 is 2 x 25 + 2 x 5 + 2, three differences of zero, which keeps the exponents flat.
            // Bins 37 to 97 take 20 such groups.
            for (int g = 0; g < std::max(0, cplend - cplstrt) / 3; ++g) w.put(7, 62);
        }
        if (chexpstr) {
            // Bin 0 has the absolute exponent, so 73 bins need 24 groups. The count follows
            // chbwcod even in the block that announces 61.
            int end = cpl ? cplstrt : s.chbwcod * 3 + 73;
            for (int c = 0; c < nf; ++c) {
                w.put(4, static_cast<uint32_t>(s.absexp));
                for (int g = 0; g < (end - 1) / 3; ++g) w.put(7, 62);
                w.put(2, 0);
            }
        }
        if (s.lfe && lfeexp) {
            w.put(4, static_cast<uint32_t>(s.absexp));
            w.put(14, 62 << 7 | 62);
        }
        bool baie = first && s.baie0;
        w.put(1, baie);
        if (baie) w.put(11, 2u << 9 | 1u << 7 | 1u << 5 | 2u << 3 | 4u);
        bool snr = first && s.snroffste0;
        w.put(1, snr);
        if (snr) {
            w.put(6, static_cast<uint32_t>(s.csnroffst));
            // Four fine-offset bits of 0, then fast gain code 4. With csnroffst also 0, the
            // standard allocates no mantissa bits, which is why none are written.
            if (cpl) w.put(7, 4);
            for (int c = 0; c < nf; ++c) w.put(7, 4);
            if (s.lfe) w.put(7, 4);
        }
        if (cpl) {
            bool leak = first && s.cplleake0;
            w.put(1, leak);
            if (leak) w.put(6, 0);
        }
        bool delta = first && (!s.delta.empty() || (cpl && !s.cpl_delta.empty()));
        w.put(1, delta);
        if (delta) {
            auto segments = [&](const std::vector<std::array<int, 3>>& segs) {
                // The count is stored less one in 3 bits, so a list must hold 1 to 8 segments; the
                // callers skip empty lists.
                w.put(3, static_cast<uint32_t>(segs.size() - 1));
                for (const auto& seg : segs) {
                    w.put(5, static_cast<uint32_t>(seg[0]));
                    w.put(4, static_cast<uint32_t>(seg[1]));
                    w.put(3, static_cast<uint32_t>(seg[2]));
                }
            };
            if (cpl) w.put(2, s.cpl_delta.empty() ? 2 : 1);
            // Code 1 announces new segments and 2 none. delta_channel must be below nf, or
            // segments would follow that no channel announced.
            for (int c = 0; c < nf; ++c) w.put(2, c == s.delta_channel && !s.delta.empty() ? 1 : 2);
            if (cpl && !s.cpl_delta.empty()) segments(s.cpl_delta);
            if (!s.delta.empty()) segments(s.delta);
        }
        w.put(1, 0);  // skiple
    }
    // Must come last, since the checksums cover the bits written above.
    ac3edit::fix_crcs(w.words);
    return w.words;
}

}  // namespace ac3test
