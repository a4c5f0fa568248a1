// Build-time generator of the MPEG audio decoder's lookup structures.
//
// Reads the compact standard tables (codecs/mpa/mpa_tables.cpp, compiled in),
// checks them and writes mpa_lut.cpp (declared by codecs/mpa/mpa_lut.hpp).
// Any failed check ends the generator with a message and a non-zero status, so
// a damaged table stops the build.
//
// usage: mpa_gentab <output.cpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/mpa/mpa_tables.hpp"
#include "tools/lib/out_file.hpp"

namespace {

int g_failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "mpa_gentab: check failed: %s\n", what.c_str());
        ++g_failures;
    }
}

struct code {
    uint32_t bits;
    int len;
    int a, b;
};

// Parses "len:hex len:hex ..." into codes for symbols given in order.
std::vector<code> parse_codes(const char* text, int dim, bool quad) {
    std::vector<code> out;
    const char* p = text;
    int n = 0;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        char* end = nullptr;
        long len = std::strtol(p, &end, 10);
        check(end && *end == ':', "code list syntax");
        if (!end || *end != ':') break;
        p = end + 1;
        unsigned long val = std::strtoul(p, &end, 16);
        p = end;
        code c{};
        c.bits = static_cast<uint32_t>(val);
        c.len = static_cast<int>(len);
        if (quad) {
            c.a = 0;
            c.b = n;
        } else {
            c.a = n / dim;
            c.b = n % dim;
        }
        out.push_back(c);
        ++n;
    }
    return out;
}

void check_code_set(const std::vector<code>& codes, size_t expected, const std::string& name) {
    check(codes.size() == expected, name + ": symbol count");
    // Kraft sum, exactly 1 for a complete code: sum of 2^(32 - len).
    uint64_t kraft = 0;
    for (const code& c : codes) {
        check(c.len >= 1 && c.len <= 19, name + ": code length");
        check(c.bits < (1u << c.len), name + ": code wider than its length");
        kraft += uint64_t{1} << (32 - c.len);
    }
    check(kraft == (uint64_t{1} << 32), name + ": Kraft sum is not 1");
    for (size_t i = 0; i < codes.size(); ++i) {
        for (size_t j = 0; j < codes.size(); ++j) {
            if (i == j || codes[i].len > codes[j].len) continue;
            if ((codes[j].bits >> (codes[j].len - codes[i].len)) == codes[i].bits) {
                check(false, name + ": not prefix-free");
                return;
            }
        }
    }
}

struct entry {
    int a, b, len;
};
struct huff_flat {
    uint32_t bits;
    int len;
};

std::vector<entry> g_entries;
std::vector<uint32_t> g_subtables;

// Fills a lookup of width w for the codes whose first `depth` bits equal
// `prefix`; returns the entry offset.
uint32_t build_lookup(const std::vector<code>& codes, uint32_t prefix, int depth, int width) {
    const uint32_t base = static_cast<uint32_t>(g_entries.size());
    g_entries.resize(base + (1u << width), entry{0, 0, 0});
    for (uint32_t idx = 0; idx < (1u << width); ++idx) {
        const int upto = depth + width;
        const uint32_t path = (prefix << width) | idx;  // upto bits
        // A leaf whose code is a prefix of the path.
        bool done = false;
        int maxlen = 0;
        for (const code& c : codes) {
            if (c.len <= upto) {
                if (c.len > depth - 0 && (path >> (upto - c.len)) == c.bits) {
                    g_entries[base + idx] = entry{c.a, c.b, c.len};
                    done = true;
                    break;
                }
            } else if ((c.bits >> (c.len - upto)) == path) {
                maxlen = std::max(maxlen, c.len);
            }
        }
        if (done) continue;
        if (maxlen == 0) continue;  // no code: stays {0, 0, 0}
        // Subtables up to 5 bits wide keep the shared list under 256 (235
        // subtables), so that an entry's index fits its byte.
        const int sub_w = std::min(maxlen - upto, 5);
        const uint32_t sub_index = static_cast<uint32_t>(g_subtables.size());
        g_subtables.push_back(0);
        const uint32_t off = build_lookup(codes, path, upto, sub_w);
        g_subtables[sub_index] = off;
        g_entries[base + idx] = entry{static_cast<int>(sub_index), sub_w, 255};
    }
    return base;
}

// Decodes one codeword through the generated lookup (the decoder's walk).
bool walk(uint32_t root, int width, uint32_t bits, int nbits, int& a, int& b, int& len) {
    auto peek = [&](int from, int w) -> uint32_t {
        const uint64_t left = uint64_t{bits} << (64 - nbits);  // left-aligned in 64 bits
        return static_cast<uint32_t>((left << from) >> (64 - w));
    };
    entry e = g_entries[root + peek(0, width)];
    int looked = width;
    int guard = 0;
    while (e.len > looked) {
        if (++guard > 8) return false;
        const int w = e.b;
        const uint32_t off = g_subtables[static_cast<uint32_t>(e.a)];
        e = g_entries[off + peek(looked, w)];
        looked += w;
    }
    a = e.a;
    b = e.b;
    len = e.len;
    return len > 0;
}

void emit_int_array(FILE* f, const char* decl, const std::vector<long long>& v, int per_line) {
    std::fprintf(f, "%s = {", decl);
    for (size_t i = 0; i < v.size(); ++i) {
        if (i % per_line == 0) std::fprintf(f, "\n   ");
        std::fprintf(f, " %lld,", v[i]);
    }
    std::fprintf(f, "\n};\n\n");
}

long long rnd(double x) { return std::llround(x); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mpa_gentab <output.cpp> <constants.hpp>\n");
        return 2;
    }
    using namespace mpa_std;
    const double pi = std::acos(-1.0);

    // ---- Huffman code lists -------------------------------------------------
    struct root_info {
        uint32_t offset = 0;
        int width = 0;
    };
    root_info roots[32];
    root_info quad_root;
    std::vector<std::vector<code>> sets(18);  // by pair_codes index
    int set_of_table[32];
    for (int t = 0; t < 32; ++t) {
        const pair_table& pt = pair_tables[t];
        set_of_table[t] = -1;
        if (t == 0) {
            set_of_table[t] = 0;
            continue;
        }
        if (!pt.codes) continue;
        const int set = t < 16 ? t : (t < 24 ? 16 : 17);
        set_of_table[t] = set;
        if (!sets[set].empty()) {
            roots[t] = roots[t < 24 ? 16 : 24];
            continue;
        }
        sets[set] = parse_codes(pt.codes, pt.dim, false);
        check_code_set(sets[set], static_cast<size_t>(pt.dim) * pt.dim, "pair table " + std::to_string(t));
        const int width = pt.dim <= 3 ? 3 : (pt.dim <= 8 ? 4 : 6);
        roots[t].width = width;
        roots[t].offset = build_lookup(sets[set], 0, 0, width);
    }
    check(pair_tables[16].linbits == 1 && pair_tables[23].linbits == 13 && pair_tables[24].linbits == 4 &&
              pair_tables[31].linbits == 13,
          "linbits");
    std::vector<code> quad = parse_codes(quad_a_codes, 16, true);
    check_code_set(quad, 16, "quadruple table A");
    quad_root.width = 4;
    quad_root.offset = build_lookup(quad, 0, 0, 4);
    check(g_subtables.size() < 256 && g_entries.size() < (1u << 31), "lookup size");

    // Every codeword decodes to its symbol through the lookup, also with
    // arbitrary bits following it.
    for (int t = 1; t < 32; ++t) {
        if (set_of_table[t] < 0 || t >= 17) continue;
        if (t == 16 || t < 16) {
            for (const code& c : sets[set_of_table[t]]) {
                for (uint32_t tail : {0u, 0x5a5u, 0xfffu}) {
                    int a = 0, b = 0, len = 0;
                    const uint32_t bits = (c.bits << 12) | tail;
                    const bool ok = walk(roots[t].offset, roots[t].width, bits, c.len + 12, a, b, len);
                    check(ok && a == c.a && b == c.b && len == c.len,
                          "lookup of pair table " + std::to_string(t));
                }
            }
        }
    }
    for (const code& c : sets[17]) {
        int a = 0, b = 0, len = 0;
        const bool ok = walk(roots[24].offset, roots[24].width, c.bits << 8, c.len + 8, a, b, len);
        check(ok && a == c.a && b == c.b && len == c.len, "lookup of pair table 24");
    }
    for (const code& c : quad) {
        int a = 0, b = 0, len = 0;
        const bool ok = walk(quad_root.offset, 4, c.bits << 8 | 0x3c, c.len + 8, a, b, len);
        check(ok && b == c.b && len == c.len, "lookup of quadruple table A");
    }

    // ---- Band tables, partitions, rates --------------------------------------
    for (int r = 0; r < kRateTables; ++r) {
        bool inc = sfb_long[r][0] == 0 && sfb_long[r][22] == 576 && sfb_short[r][0] == 0 && sfb_short[r][13] == 192;
        for (int i = 1; i < 23; ++i) inc = inc && sfb_long[r][i] > sfb_long[r][i - 1];
        for (int i = 1; i < 14; ++i) inc = inc && sfb_short[r][i] > sfb_short[r][i - 1];
        check(inc, "scale-factor bands of rate table " + std::to_string(r));
    }
    for (int row = 0; row < 6; ++row) {
        const uint8_t* p = &lsf_partitions[row][0][0];
        check(p[0] + p[1] + p[2] + p[3] == 21, "long partitions");
        check(p[4] + p[5] + p[6] + p[7] == 36, "short partitions");
        check(p[8] + p[9] + p[10] + p[11] == 33, "mixed partitions");
    }
    check(sample_rate_hz[2][2] == 8000 && sample_rate_hz[0][0] == 44100, "sample rates");
    check(bitrate_kbps[0][2][14] == 320 && bitrate_kbps[0][0][14] == 448 && bitrate_kbps[1][1][14] == 160,
          "bit rates");
    for (int t = 0; t < 5; ++t) {
        int n = 0;
        for (int r = 0; r < layer2_alloc[t].runs; ++r) n += layer2_alloc[t].run[r].subbands;
        check(n == layer2_alloc[t].sblimit, "allocation table subband count");
    }

    // ---- Synthesis window ---------------------------------------------------
    // Rows hold -D x 16384 of the published 9-decimal coefficients, rounded.
    auto win_q14 = [](int n) -> long long {
        const long long d = synth_window_at(n);
        const long long mag = d < 0 ? -d : d;
        const long long pub = (mag * 1000000000LL * 2 + 65536) / (2 * 65536);  // 9 decimals
        const long long q = (pub * 16384 * 2 + 1000000000LL) / (2 * 1000000000LL);
        return d < 0 ? q : -q;  // negated
    };
    std::vector<long long> rows;
    for (int r = 0; r <= 16; ++r)
        for (int k = 0; k < 32; ++k) rows.push_back(win_q14((16 - r) + 32 * (k % 16)));
    const long long row16[16] = {0, 7, -53, 115, -509, 1288, -1643, 9372, -18760, -9372, -1643, -1288, -509, -115, -53, -7};
    const long long row0[16] = {1, 26, -36, 392, 11, 2432, 2494, 16005, -16005, -2494, -2432, -11, -392, 36, -26, -1};
    long long maxmag = 0;
    for (int k = 0; k < 16; ++k) {
        check(rows[16 * 32 + k] == row16[k], "window row 16");
        check(rows[k] == row0[k], "window row 0");
    }
    for (long long v : rows) maxmag = std::max(maxmag, v < 0 ? -v : v);
    check(maxmag == 18760, "window largest coefficient");
    check(synth_window_at(256) == 75038 && synth_window_at(0) == 0, "window centre");
    for (int i = 1; i < 256; ++i)
        check(synth_window_at(512 - i) == (i % 64 == 0 ? synth_window_at(i) : -synth_window_at(i)),
              "window symmetry");

    // Fast 32-point DCT: cos((2n + 1) pi / 2N) for N = 32, 16, 8, 4, 2 and
    // n < N / 2, 12 fraction bits (16-bit values).
    std::vector<long long> dct_q12;
    for (int n_size = 32; n_size >= 2; n_size /= 2)
        for (int n = 0; n < n_size / 2; ++n)
            dct_q12.push_back(rnd(std::cos((2 * n + 1) * pi / (2 * n_size)) * 4096));
    check(dct_q12.size() == 31 && dct_q12[30] == rnd(std::sqrt(0.5) * 4096), "DCT constants");
    for (long long c : dct_q12) check(c > 0 && c < 32768, "DCT constant range");

    // ---- Layer III ----------------------------------------------------------
    // Global-gain factors G[g] = 2^(28 + (g - 206) / 4), saturated to 2^31 - 1.
    std::vector<long long> gg;
    for (int g = 0; g < 256; ++g) gg.push_back(std::min(rnd(std::pow(2.0, 28 + (g - 206) / 4.0)), (1LL << 31) - 1));
    check(gg[206] == (1LL << 28) && gg[218] == (1LL << 31) - 1 && gg[0] == 0, "global-gain factors");
    // Scale-factor factors [scalefac_scale][pretab value][scale factor]:
    // 32767 x 2^(-(1 + scalefac_scale) (scale factor + pretab) / 2).
    std::vector<long long> sf;
    for (int sc = 0; sc < 2; ++sc)
        for (int pre = 0; pre < 4; ++pre)
            for (int v = 0; v < 32; ++v) sf.push_back(rnd(32767.0 * std::pow(2.0, -(1 + sc) * (v + pre) / 2.0)));
    check(sf[0] == 32767 && sf[1] == 23170 && sf[2] == 16384 && sf[3] == 11585 && sf[4] == 8192, "scale-factor factors");
    // 4/3 power: T[i] close to 1627.9 (1 + i/128)^(4/3), with the published
    // rows; exponent factors E[e] = 2^(28 - 4e/3).
    std::vector<long long> t43;
    for (int i = 0; i <= 128; ++i) t43.push_back(rnd(1627.9 * std::pow(1.0 + i / 128.0, 4.0 / 3.0)));
    t43[0] = 1629;
    t43[1] = 1646;
    t43[2] = 1663;
    t43[127] = 4080;
    t43[128] = 4101;
    for (int i = 0; i <= 128; ++i)
        check(std::fabs(t43[i] - 1627.9 * std::pow(1.0 + i / 128.0, 4.0 / 3.0)) <= 2.0, "4/3 power table");
    std::vector<long long> e43;
    for (int e = 0; e < 16; ++e) e43.push_back(rnd(std::pow(2.0, 28 - 4.0 * e / 3.0)));
    e43[0] = (1LL << 28) - 1;
    e43[3] = (1LL << 24) - 1;
    check(e43[9] == 65536 && e43[12] == 4096, "exponent factors");
    // Antialias coefficients, 12 fraction bits.
    const double ci[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    std::vector<long long> cs, ca;
    for (double c : ci) {
        const double s = std::sqrt(1.0 + c * c);
        cs.push_back(rnd(4096 / s));
        ca.push_back(rnd(4096 * c / s));
    }
    const long long cs12[8] = {3512, 3612, 3890, 4028, 4078, 4093, 4096, 4096};
    const long long ca12[8] = {-2107, -1932, -1284, -745, -387, -168, -58, -15};
    for (int i = 0; i < 8; ++i) check(cs[i] == cs12[i] && ca[i] == ca12[i], "antialias coefficients");
    // Block-type windows (0, 1, 2, 3) of 36 values: 31 fraction bits for the
    // long transform, 12 for the short one (type 2: the short window in its
    // first 12 values).
    double win[4][36];
    for (int i = 0; i < 36; ++i) {
        win[0][i] = std::sin(pi / 36 * (i + 0.5));
        win[1][i] = i < 18 ? std::sin(pi / 36 * (i + 0.5))
                           : i < 24 ? 1.0 : i < 30 ? std::sin(pi / 12 * (i - 18 + 0.5)) : 0.0;
        win[2][i] = i < 12 ? std::sin(pi / 12 * (i + 0.5)) : 0.0;
        win[3][i] = i < 6 ? 0.0 : i < 12 ? std::sin(pi / 12 * (i - 6 + 0.5)) : i < 18 ? 1.0 : std::sin(pi / 36 * (i + 0.5));
    }
    std::vector<long long> win_q31, win_q12;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 36; ++i) {
            win_q31.push_back(std::min(rnd(win[t][i] * 2147483648.0), (1LL << 31) - 1));
            win_q12.push_back(rnd(win[t][i] * 4096));
        }
    // IMDCT constants: the 18-point DCT-IV cos((2m + 1)(2k + 1) pi / 72) with
    // 31 fraction bits; the 12-point IMDCT cos((2i + 7)(2k + 1) pi / 24) with 12.
    std::vector<long long> imdct36, imdct12;
    for (int m = 0; m < 18; ++m)
        for (int k = 0; k < 18; ++k) imdct36.push_back(rnd(std::cos((2 * m + 1) * (2 * k + 1) * pi / 72) * 2147483648.0));
    for (long long c : imdct36) check(std::llabs(c) < (1LL << 31), "long IMDCT constant range");
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 6; ++k) imdct12.push_back(rnd(std::cos((2 * i + 7) * (2 * k + 1) * pi / 24) * 4096));
    // Intensity-stereo pairs (k_left, k_right) with 12 fraction bits, 4095
    // standing for 1.0.
    auto q12 = [](double v) { return std::min(4095LL, rnd(v * 4096)); };
    // MPEG-1: k_left = round(4095 r / (1 + r)), r = tan(is_pos pi / 12), and
    // k_right = 4095 - k_left.
    std::vector<long long> is1;
    for (int p = 0; p < 7; ++p) {
        const double r = std::tan(p * pi / 12);
        const long long kl = p == 6 ? 4095 : std::llround(4095 * r / (1 + r) + 1e-9);
        is1.push_back(kl);
        is1.push_back(4095 - kl);
    }
    const long long is1_published[14] = {0, 4095, 865, 3230, 1499, 2596, 2048, 2047, 2596, 1499, 3230, 865, 4095, 0};
    for (int i = 0; i < 14; ++i) check(is1[i] == is1_published[i], "MPEG-1 intensity pairs");
    std::vector<long long> is2;
    for (int parity = 0; parity < 2; ++parity) {
        // By the parity of scalefac_compress: 1 (odd) gives io = 2^(-1/2), 0
        // gives 2^(-1/4), as ISO/IEC 13818-3 has it.
        const double io = parity ? std::pow(2.0, -0.5) : std::pow(2.0, -0.25);
        for (int p = 0; p < 32; ++p) {
            is2.push_back(p % 2 ? q12(std::pow(io, (p + 1) / 2)) : 4095);
            is2.push_back(p % 2 ? 4095 : q12(std::pow(io, p / 2)));
        }
    }

    // ---- Layers I and II ----------------------------------------------------
    std::vector<long long> l1mult(17, 0);
    for (int nb = 2; nb <= 16; ++nb) l1mult[nb] = rnd(16384.0 * std::ldexp(1.0, nb) / (std::ldexp(1.0, nb) - 1));
    const long long l1_published[15] = {21845, 18725, 17476, 16913, 16644, 16513, 16448, 16416,
                                        16400, 16392, 16388, 16386, 16385, 16385, 16384};
    for (int nb = 2; nb <= 16; ++nb) check(l1mult[nb] == l1_published[nb - 2], "Layer I multipliers");
    std::vector<long long> l2c, l2d;
    for (int q = 0; q < 17; ++q) {
        const double steps = layer2_steps[q];
        int n = 0;
        while ((1u << n) < layer2_steps[q]) ++n;
        l2c.push_back(rnd(16384.0 * std::ldexp(1.0, n) / steps));
        l2d.push_back(rnd(32768.0 * (std::ldexp(1.0, n) - steps + 1) / std::ldexp(1.0, n)));
    }
    check(l2c[0] == 21845 && l2c[1] == 26214 && l2c[2] == 18725 && l2c[3] == 29127 && l2c[4] == 17476,
          "Layer II C constants");
    check(l2d[0] == 16384 && l2d[2] == 8192 && l2d[4] == 4096 && l2d[16] == 1, "Layer II D constants");
    // Scale factors 2^(1 - i/3) with 14 fraction bits in 16 bits: 2.0 is held
    // as 32767; from index 49 on they round to 0.
    std::vector<long long> sc;
    for (int i = 0; i < 64; ++i) sc.push_back(std::min(32767LL, rnd(std::pow(2.0, 1.0 - i / 3.0) * 16384)));
    check(sc[0] == 32767 && sc[3] == 16384 && sc[48] == 1 && sc[49] == 0 && sc[63] == 0, "scale factors");
    // Allocation rows.
    std::vector<long long> arows;  // 5 x 32 x 16 x 4
    for (int t = 0; t < 5; ++t) {
        int sb = 0;
        long long rowsv[32][16][4] = {};
        for (int r = 0; r < layer2_alloc[t].runs; ++r) {
            const alloc_run& run = layer2_alloc[t].run[r];
            for (int s = 0; s < run.subbands; ++s, ++sb) {
                rowsv[sb][0][1] = run.nbal;
                for (int v = 1; v < (1 << run.nbal); ++v) {
                    const int q = run.classes[v - 1];
                    const uint32_t steps = layer2_steps[q];
                    int grouped = (steps == 3 || steps == 5 || steps == 9);
                    int bits = 0;
                    if (grouped) bits = steps == 3 ? 5 : steps == 5 ? 7 : 10;
                    else
                        while ((1u << bits) <= steps) ++bits;
                    rowsv[sb][v][0] = steps;
                    rowsv[sb][v][1] = bits;
                    rowsv[sb][v][2] = grouped ? 1 : 3;
                    rowsv[sb][v][3] = q;
                }
            }
        }
        for (int s = 0; s < 32; ++s)
            for (int v = 0; v < 16; ++v)
                for (int f = 0; f < 4; ++f) arows.push_back(rowsv[s][v][f]);
    }

    if (g_failures) {
        std::fprintf(stderr, "mpa_gentab: %d check(s) failed\n", g_failures);
        return 1;
    }

    // ---- Output -------------------------------------------------------------
    tool_output::out_file lut_file("mpa_gentab", argv[1]);
    if (!lut_file.open()) return 1;
    FILE* f = lut_file.get();
    std::fprintf(f, "// Generated by tools/mpa/mpa_gentab.cpp from codecs/mpa/mpa_tables.cpp. Do not edit.\n");
    std::fprintf(f, "#include \"codecs/mpa/mpa_lut.hpp\"\n\nnamespace mpa_lut {\n\n");
    std::fprintf(f, "const huff_entry huff_entries[] = {");
    for (size_t i = 0; i < g_entries.size(); ++i) {
        if (i % 8 == 0) std::fprintf(f, "\n   ");
        std::fprintf(f, " {%d, %d, %d, 0},", g_entries[i].a, g_entries[i].b, g_entries[i].len);
    }
    std::fprintf(f, "\n};\nconst uint32_t huff_entry_count = %zu;\n\n", g_entries.size());
    std::vector<long long> subs(g_subtables.begin(), g_subtables.end());
    if (subs.empty()) subs.push_back(0);
    emit_int_array(f, "const uint32_t huff_subtables[]", subs, 12);
    std::fprintf(f, "const uint32_t huff_subtable_count = %zu;\n\n", g_subtables.size());
    std::fprintf(f, "const huff_root pair_roots[32] = {");
    for (int t = 0; t < 32; ++t)
        std::fprintf(f, "%s{%u, %d, %d},", t % 4 ? " " : "\n    ", roots[t].offset, roots[t].width,
                     pair_tables[t].linbits);
    std::fprintf(f, "\n};\nconst huff_root quad_a_root = {%u, %d, 0};\n\n", quad_root.offset, quad_root.width);
    std::fprintf(f, "const huff_code pair_codes[18][256] = {\n");
    for (int s = 0; s < 18; ++s) {
        huff_flat flat[256] = {};
        for (const code& c : sets[s]) flat[c.a * 16 + c.b] = huff_flat{c.bits, c.len};
        std::fprintf(f, "    {");
        for (int i = 0; i < 256; ++i)
            std::fprintf(f, "%s{%u, %d, 0},", i % 8 ? " " : "\n        ", flat[i].bits, flat[i].len);
        std::fprintf(f, "\n    },\n");
    }
    std::fprintf(f, "};\n");
    std::fprintf(f, "const huff_code quad_a_code[16] = {");
    for (const code& c : quad) std::fprintf(f, " {%u, %d, 0},", c.bits, c.len);
    std::fprintf(f, "};\n");
    std::fprintf(f, "static const int8_t code_set_of_table[32] = {");
    for (int t = 0; t < 32; ++t) std::fprintf(f, " %d,", set_of_table[t]);
    std::fprintf(f, "};\nint pair_code_set(int t) { return (t < 0 || t > 31) ? -1 : code_set_of_table[t]; }\n\n");

    emit_int_array(f, "const int16_t window_rows[17][32]", rows, 16);
    emit_int_array(f, "const int32_t global_gain_q28[256]", gg, 8);
    emit_int_array(f, "const int16_t scalefactor_q15[2][4][32]", sf, 16);
    emit_int_array(f, "const int16_t pow43_t[129]", t43, 16);
    emit_int_array(f, "const int32_t pow43_e[16]", e43, 8);
    emit_int_array(f, "const int16_t alias_cs_q12[8]", cs, 8);
    emit_int_array(f, "const int16_t alias_ca_q12[8]", ca, 8);
    emit_int_array(f, "const int32_t window_q31[4][36]", win_q31, 6);
    emit_int_array(f, "const int16_t window_q12[4][36]", win_q12, 12);
    emit_int_array(f, "const int32_t imdct36_q31[18][18]", imdct36, 6);
    emit_int_array(f, "const int16_t imdct12_q12[12][6]", imdct12, 6);
    emit_int_array(f, "const int16_t is_mpeg1_q12[7][2]", is1, 2);
    emit_int_array(f, "const int16_t is_mpeg2_q12[2][32][2]", is2, 8);
    emit_int_array(f, "const int16_t layer1_mult_q14[17]", l1mult, 17);
    emit_int_array(f, "const int16_t layer2_c_q14[17]", l2c, 17);
    emit_int_array(f, "const int32_t layer2_d_q15[17]", l2d, 17);
    emit_int_array(f, "const int16_t scale_q14[64]", sc, 16);
    std::fprintf(f, "const alloc_row layer2_rows[5][32][16] = {");
    for (size_t i = 0; i < arows.size(); i += 4) {
        const size_t row = i / 4;
        if (row % 512 == 0) std::fprintf(f, "%s\n  {", row ? "}}," : "");
        if (row % 16 == 0) std::fprintf(f, "%s\n    {", row % 512 ? "}," : "");
        std::fprintf(f, " {%lld, %lld, %lld, %lld},", arows[i], arows[i + 1], arows[i + 2], arows[i + 3]);
    }
    std::fprintf(f, "}}");
    std::fprintf(f, "\n};\n\n}  // namespace mpa_lut\n");
    if (!lut_file.commit()) return 1;

    tool_output::out_file const_file("mpa_gentab", argv[2]);
    if (!const_file.open()) return 1;
    FILE* h = const_file.get();
    std::fprintf(h, "// Generated by tools/mpa/mpa_gentab.cpp. Do not edit.\n");
    std::fprintf(h, "// Transform constants of the MPEG audio decoder, held in its instructions.\n");
    std::fprintf(h, "#pragma once\n#include <cstdint>\n\nnamespace mpa_const {\n\n");
    // The arrays of arrays are written flat.
    std::fprintf(h, "#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Wmissing-braces\"\n\n");
    emit_int_array(h, "inline constexpr int16_t dct32_q12[31]", dct_q12, 8);
    std::fprintf(h, "#pragma GCC diagnostic pop\n\n}  // namespace mpa_const\n");
    return const_file.commit() ? 0 : 1;
}
