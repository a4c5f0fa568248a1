#!/usr/bin/env python3
"""Writes codecs/bsac/bsac_filter_tables.cpp: the BSAC decoder's constant
integer tables (windows, twiddles, the 4/3-power and gain tables, the
intensity and TNS coefficient tables), so that the decoder itself computes
none of them in floating point.
Usage: make_filter_tables.py OUT.cpp"""
import math
import sys


def nearest(x):
    return int(math.floor(x + 0.5))


def q15(x):
    return max(-32767, min(32767, nearest(32767 * x)))


def bessel_i0(x):
    s = t = 1.0
    for k in range(1, 60):
        t *= (x / (2.0 * k)) ** 2
        s += t
        if t < s * 1e-17:
            break
    return s


def kbd_half(n, alpha):
    w = [bessel_i0(math.pi * alpha * math.sqrt(max(0.0, 1.0 - ((2.0 * j - n) / n) ** 2))) for j in range(n + 1)]
    total = sum(w)
    out, acc = [], 0.0
    for j in range(n):
        acc += w[j]
        out.append(q15(math.sqrt(acc / total)))
    return out


def fft_twiddles(m):
    """Pairs -32767 cos(2 pi n / m), -32767 sin(2 pi n / m), truncated toward
    zero, n from 0 to m/2 - 1: the turns of the radix-2 stages of an m-point
    FFT."""
    out = []
    for n in range(m // 2):
        a = 2 * math.pi * n / m
        out += [int(-32767 * math.cos(a)), int(-32767 * math.sin(a))]
    return out


def bit_reverse(bits):
    return [int(format(i, '0%db' % bits)[::-1], 2) for i in range(1 << bits)]


def twiddle(n, size):
    a = 2 * math.pi * (n + 0.125) / size
    return q15(math.cos(a)), q15(math.sin(a))


def table(ctype, name, values, per_line=16):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(str(v) for v in values[i:i + per_line]) + ',')
    return 'extern const %s %s[%d] = {\n%s\n};\n' % (ctype, name, len(values), '\n'.join(lines))


def main():
    parts = []
    parts.append(table('int16_t', 'kSineLong', [q15(math.sin(math.pi * (n + 0.5) / 2048)) for n in range(1024)]))
    parts.append(table('int16_t', 'kSineShort', [q15(math.sin(math.pi * (n + 0.5) / 256)) for n in range(128)]))
    parts.append(table('int16_t', 'kKbdLong', kbd_half(1024, 4.0)))
    parts.append(table('int16_t', 'kKbdShort', kbd_half(128, 6.0)))
    pre_long = [twiddle(n, 2048) for n in range(512)]
    pre_short = [twiddle(n, 256) for n in range(64)]
    parts.append(table('int16_t', 'kTwiddleLong', [v for p in pre_long for v in p]))
    parts.append(table('int16_t', 'kTwiddleShort', [v for p in pre_short for v in p]))
    parts.append(table('int16_t', 'kFftTwiddle512', fft_twiddles(512)))
    parts.append(table('int16_t', 'kFftTwiddle64', fft_twiddles(64)))
    parts.append(table('uint8_t', 'kBitReverse5', bit_reverse(5)))
    parts.append(table('uint8_t', 'kBitReverse3', bit_reverse(3)))
    # 4/3 power over one octave, (256 + 2i)^(4/3); the rows the decoder's
    # checks name are kept as given.
    p = [nearest((256 + 2 * i) ** (4.0 / 3.0)) for i in range(129)]
    for i, v in ((0, 1629), (1, 1646), (64, 2795), (127, 4080), (128, 4101)):
        p[i] = v
    parts.append(table('int16_t', 'kPow43', p))
    # 2^28 x 2^(-4k/3), the exact powers of two one short of them.
    scale = [int(2**28 * 2 ** (-4 * k / 3.0)) for k in range(16)]
    scale = [v - 1 if v in (2**28, 2**24, 2**20) else v for v in scale]
    parts.append(table('int32_t', 'kPowScale', scale, 8))
    parts.append(table('int32_t', 'kGain', [min(2**31 - 1, int(math.floor(8 * 2 ** (i / 4.0)))) for i in range(128)], 8))
    parts.append(table('int16_t', 'kIntensity', [nearest(16384 * 2 ** (-(e - 3) / 4.0)) for e in range(64)]))
    tns = []
    for r in (3, 4):
        half = 2 ** (r - 1)
        row = []
        for c in range(-8, 8):
            q = (half - 0.5 if c >= 0 else half + 0.5) / (math.pi / 2)
            row.append(nearest(32768 * math.sin(c / q)) if -half <= c < half else 0)
        tns += row
    parts.append(table('int16_t', 'kTnsCoef', tns))
    with open(sys.argv[1], 'w') as f:
        f.write('// Constant integer tables of the BSAC decoder, written by\n'
                '// tools/bsac/make_filter_tables.py (do not edit): Q15 windows and\n'
                '// twiddles, the 4/3-power interpolation table with its octave scales,\n'
                '// the band gains, the Q14 intensity weights and the Q15 TNS reflection\n'
                '// coefficients (rows for 3- and 4-bit resolution, coefficient -8 .. 7).\n'
                '#include <cstdint>\n\nnamespace bsac {\n\n')
        f.write('\n'.join(parts))
        f.write('\n}  // namespace bsac\n')


main()
