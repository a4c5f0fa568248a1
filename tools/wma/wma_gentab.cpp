// Builds the WMA decoder's lookup tables from the format's code tables and the
// arithmetic rules, after checking the code tables; any failed check stops the
// build. Usage: wma_gentab OUT.cpp
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/wma/wma_codes.hpp"
#include "tools/lib/out_file.hpp"

using namespace wma;

namespace {

int g_failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "wma_gentab: %s\n", what.c_str());
        ++g_failures;
    }
}

struct code_t {
    uint32_t code;
    int len;
    int sym;
};

std::vector<code_t> codes_of(const uint32_t* words, int count) {
    std::vector<code_t> v;
    for (int i = 0; i < count; ++i) v.push_back({words[i] & 0xFFFFFFu, static_cast<int>(words[i] >> 24), i});
    return v;
}

// Counts, longest length, Kraft sum and the prefix property.
void check_code(const std::string& name, const std::vector<code_t>& c, int count, int longest) {
    check(static_cast<int>(c.size()) == count, name + ": symbol count");
    int maxlen = 0;
    long double kraft = 0;
    for (const code_t& e : c) {
        maxlen = std::max(maxlen, e.len);
        check(e.len >= 1 && e.len <= 24 && (e.code >> e.len) == 0, name + ": code does not fit its length");
        kraft += std::ldexp(1.0L, -e.len);
    }
    check(maxlen == longest, name + ": longest code " + std::to_string(maxlen));
    check(kraft <= 1.0L, name + ": Kraft sum above 1");
    // Prefix-free: sorted by left-aligned value, no code may be a prefix of the next.
    std::vector<code_t> s = c;
    auto key = [](const code_t& e) { return static_cast<uint64_t>(e.code) << (32 - e.len); };
    std::sort(s.begin(), s.end(), [&](const code_t& a, const code_t& b) {
        return key(a) != key(b) ? key(a) < key(b) : a.len < b.len;
    });
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        const code_t& a = s[i];
        const code_t& b = s[i + 1];
        bool prefix = a.len <= b.len && (b.code >> (b.len - a.len)) == a.code;
        check(!prefix, name + ": not prefix-free");
    }
}

// Code tree of unsigned 16-bit nodes: a 4-entry root read with the next 2
// bits, groups of 4 entries (2 bits) for the first eight levels, then groups
// of 2 (1 bit) for six more. An inner node holds the distance to its child
// group; a leaf 0x8000 | length << 10 | symbol. Symbols from 1020 up do not
// fit 10 bits: their leaf holds 1020 + (group size - 1) and the symbol sits
// group-size entries after it, in words kept behind the group.
void tree_group(std::vector<uint16_t>& t, size_t base, int level, int depth, const std::vector<code_t>& c) {
    const int gb = level < 8 ? 2 : 1;
    const size_t gsize = size_t{1} << gb;
    for (const code_t& e : c) {
        const int rest = e.len - depth;
        if (rest > gb) continue;
        const uint32_t first = (e.code & ((1u << rest) - 1)) << (gb - rest);
        for (uint32_t k = 0; k < (1u << (gb - rest)); ++k) {
            const size_t at = base + first + k;
            if (e.sym < 1020) {
                t[at] = static_cast<uint16_t>(0x8000 | e.len << 10 | e.sym);
            } else {
                t[at] = static_cast<uint16_t>(0x8000 | e.len << 10 | (1020 + gsize - 1));
                t[at + gsize] = static_cast<uint16_t>(e.sym);
            }
        }
    }
    for (uint32_t idx = 0; idx < gsize; ++idx) {
        std::vector<code_t> sub;
        for (const code_t& e : c) {
            const int rest = e.len - depth;
            if (rest > gb && ((e.code >> (rest - gb)) & (gsize - 1)) == idx) sub.push_back(e);
        }
        if (sub.empty()) continue;
        check(level + 1 < 14, "code longer than the tree");
        const int cgb = level + 1 < 8 ? 2 : 1;
        const size_t csize = size_t{1} << cgb;
        bool escapes = false;
        for (const code_t& e : sub) escapes = escapes || (e.len - depth - gb <= cgb && e.sym >= 1020);
        const size_t off = t.size();
        t.resize(off + csize * (escapes ? 2 : 1), 0);
        check(off - (base + idx) < 0x8000, "tree distance too large");
        t[base + idx] = static_cast<uint16_t>(off - (base + idx));
        tree_group(t, off, level + 1, depth + gb, sub);
    }
}

void emit_tree(FILE* f, const std::string& name, const std::vector<code_t>& c) {
    bool escapes = false;
    for (const code_t& e : c) escapes = escapes || (e.len <= 2 && e.sym >= 1020);
    std::vector<uint16_t> t(escapes ? 8 : 4, 0);
    tree_group(t, 0, 0, 0, c);
    std::fprintf(f, "const uint16_t %s[%zu] = {", name.c_str(), t.size());
    for (size_t i = 0; i < t.size(); ++i) std::fprintf(f, "%s0x%04x,", i % 8 ? " " : "\n    ", t[i]);
    std::fprintf(f, "\n};\n");
}

template <typename T>
void emit_array(FILE* f, const char* type, const std::string& name, const std::vector<T>& v) {
    std::fprintf(f, "const %s %s[%zu] = {", type, name.c_str(), v.size());
    for (size_t i = 0; i < v.size(); ++i) std::fprintf(f, "%s%lld,", i % 8 ? " " : "\n    ", static_cast<long long>(v[i]));
    std::fprintf(f, "\n};\n");
}

int32_t q31(double v) {
    double s = std::floor(v * 2147483648.0 + 0.5);
    return static_cast<int32_t>(std::clamp(s, -2147483648.0, 2147483647.0));
}

// Mantissa in [2^30, 2^31) and exponent with value = m / 2^e.
void pseudo(double v, int32_t& m, int& e) {
    int x;
    double f = std::frexp(v, &x);  // v = f 2^x, f in [0.5, 1)
    m = static_cast<int32_t>(std::min(std::floor(f * 2147483648.0), 2147483647.0));
    e = 31 - x;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wma_gentab OUT.cpp\n");
        return 2;
    }
    struct coef_t {
        const uint32_t* words;
        int count, longest;
        const uint16_t* runs;
        int levels;
        std::vector<int> head;
    };
    const coef_t coef[6] = {
        {kCoefCode0, 666, 20, kCoefRuns0, 60, {317, 92, 62, 60, 19, 17}},
        {kCoefCode1, 555, 19, kCoefRuns1, 40, {311, 91, 61, 28, 10}},
        {kCoefCode2, 1336, 22, kCoefRuns2, 340, {181, 110, 78, 63, 61, 62}},
        {kCoefCode3, 1072, 20, kCoefRuns3, 180, {351, 122, 76, 61, 41}},
        {kCoefCode4, 476, 21, kCoefRuns4, 70, {113, 68, 49, 42, 40, 32}},
        {kCoefCode5, 435, 18, kCoefRuns5, 40, {214, 72, 42, 40, 18}},
    };
    check_code("exponent", codes_of(kExponentCode, 121), 121, 19);
    check_code("noise", codes_of(kNoiseCode, 37), 37, 13);
    for (int i = 0; i < 6; ++i) {
        std::string name = "coefficient code " + std::to_string(i);
        check_code(name, codes_of(coef[i].words, coef[i].count), coef[i].count, coef[i].longest);
        int total = 0;
        for (int l = 0; l < coef[i].levels; ++l) total += coef[i].runs[l];
        check(total == coef[i].count - 2, name + ": runs do not cover the symbols");
        for (size_t l = 0; l < coef[i].head.size(); ++l) check(coef[i].runs[l] == coef[i].head[l], name + ": runs per level");
        check(coef[i].runs[coef[i].levels - 1] == 1, name + ": highest level has one run");
    }
    // Codebook entries that fix its sign and order.
    check(std::fabs(kLspCodebook[0][0] + 1.98733) < 1e-5 && std::fabs(kLspCodebook[0][1] + 1.97945) < 1e-5 &&
              std::fabs(kLspCodebook[0][2] + 1.97179) < 1e-5,
          "LSP codebook row 0");
    check(std::fabs(kLspCodebook[9][6] - 1.90284) < 1e-5 && std::fabs(kLspCodebook[9][7] - 1.94820) < 1e-5, "LSP codebook row 9");
    if (g_failures) return 1;

    tool_output::out_file out("wma_gentab", argv[1]);
    if (!out.open()) return 1;
    FILE* f = out.get();
    std::fprintf(f, "// Generated by wma_gentab. Do not edit.\n#include \"codecs/wma/wma_codes.hpp\"\n\nnamespace wma {\n\n");
    for (int i = 0; i < 6; ++i) {
        std::string n = "kCoef" + std::to_string(i);
        std::vector<int> run, level;
        for (int l = 0; l < coef[i].levels; ++l)
            for (int r = 0; r < coef[i].runs[l]; ++r) {
                run.push_back(r);
                level.push_back(l + 1);
            }
        emit_array(f, "uint16_t", n + "_run", run);
        emit_array(f, "uint16_t", n + "_level", level);
    }
    std::fprintf(f, "const uint16_t* const kCoefRun[6] = {");
    for (int i = 0; i < 6; ++i) std::fprintf(f, "kCoef%d_run, ", i);
    std::fprintf(f, "};\nconst uint16_t* const kCoefLevel[6] = {");
    for (int i = 0; i < 6; ++i) std::fprintf(f, "kCoef%d_level, ", i);
    std::fprintf(f, "};\n");

    emit_tree(f, "kExponentTree", codes_of(kExponentCode, 121));
    emit_tree(f, "kNoiseTree", codes_of(kNoiseCode, 37));
    for (int i = 0; i < 6; ++i) emit_tree(f, "kCoefTree" + std::to_string(i), codes_of(coef[i].words, coef[i].count));
    std::fprintf(f, "const uint16_t* const kCoefTree[6] = {");
    for (int i = 0; i < 6; ++i) std::fprintf(f, "kCoefTree%d, ", i);
    std::fprintf(f, "};\n");
    // Quantiser steps 10^(g/20) 2^(24 - (g >> 3)) for gains 18 to 145, truncated.
    std::vector<int64_t> qstep;
    for (int g = 18; g <= 145; ++g) qstep.push_back(static_cast<int64_t>(std::floor(std::pow(10.0, g / 20.0) * std::ldexp(1.0, 24 - (g >> 3)))));
    emit_array(f, "uint32_t", "kQuantStep", qstep);

    std::vector<int64_t> dbneg, dbposm, dbpose;
    for (int d = 0; d < 72; ++d) dbneg.push_back(q31(std::pow(10.0, -d / 16.0)));
    for (int d = 0; d < 63; ++d) {
        int32_t m;
        int e;
        pseudo(std::pow(10.0, d / 16.0), m, e);
        dbposm.push_back(m);
        dbpose.push_back(e);
    }
    emit_array(f, "int32_t", "kDbNeg", dbneg);
    emit_array(f, "int32_t", "kDbPosMant", dbposm);
    emit_array(f, "int8_t", "kDbPosExp", dbpose);

    std::vector<int64_t> win, winoff, rot, rotoff, post, tw;
    for (int i = 0; i < 7; ++i) {
        int L = 64 << i;
        winoff.push_back(static_cast<int64_t>(win.size()));
        for (int j = 0; j < L; ++j) win.push_back(q31(std::sin((j + 0.5) * M_PI / (2.0 * L))));
        int n = 64 << i;
        rotoff.push_back(static_cast<int64_t>(rot.size()));
        for (int k = 0; k < n / 2; ++k) {
            double a = M_PI * (4.0 * k + 1.0) / (4.0 * n);
            rot.push_back(q31(std::cos(a)));
            rot.push_back(q31(-std::sin(a)));
            double b = M_PI * k / n;
            post.push_back(q31(std::cos(b)));
            post.push_back(q31(-std::sin(b)));
        }
    }
    for (int k = 0; k < 1024; ++k) {
        double a = 2.0 * M_PI * k / 2048.0;
        tw.push_back(q31(std::cos(a)));
        tw.push_back(q31(-std::sin(a)));
    }
    std::vector<int64_t> lsp, froot, fpow, sroot, recip;
    for (int r = 0; r < 10; ++r)
        for (int k = 0; k < 16; ++k) lsp.push_back(static_cast<int64_t>(std::llround(kLspCodebook[r][k] * (1 << 30))));
    for (int i = 0; i <= 256; ++i) froot.push_back(q31(std::pow(1.0 + i / 256.0, -0.25)));
    for (int k = 0; k < 4; ++k) fpow.push_back(q31(std::pow(2.0, -k / 4.0)));
    for (int i = 0; i <= 256; ++i) sroot.push_back(std::llround(std::sqrt(1.0 + i / 256.0) * 1073741824.0));
    for (int i = 0; i <= 256; ++i)
        recip.push_back(std::min<int64_t>(std::llround(4294967296.0 / (1.0 + i / 256.0)), 4294967295LL));
    emit_array(f, "int32_t", "kLspQ30", lsp);
    emit_array(f, "int32_t", "kFourthRoot", froot);
    emit_array(f, "int32_t", "kQuarterPow2", fpow);
    emit_array(f, "int32_t", "kSqrtTable", sroot);
    emit_array(f, "uint32_t", "kReciprocal", recip);
    emit_array(f, "int32_t", "kWindow", win);
    emit_array(f, "int32_t", "kWindowOffset", winoff);
    emit_array(f, "int32_t", "kRotation", rot);
    emit_array(f, "int32_t", "kRotationOffset", rotoff);
    emit_array(f, "int32_t", "kPostRotation", post);
    emit_array(f, "int32_t", "kTwiddle", tw);
    std::fprintf(f, "\n}  // namespace wma\n");
    return out.commit() ? 0 : 1;
}
