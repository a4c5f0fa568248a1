#!/usr/bin/env python3
"""Independent model of the document viewer's zoom, fit and scroll arithmetic.

Reads lines "fit MODE PW PH VW VH", "level BASE LEVEL STEP" or
"centre D ZOOM NEXT SCROLL V" and prints one result a line. Divisions
truncate towards zero; a fit is at least 1, a zoom level within 1..300; an empty page or view fits
at 100 %.
"""
import sys


def div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def fit(mode, pw, ph, vw, vh):
    if pw <= 0 or ph <= 0 or vw <= 0 or vh <= 0:
        return 100
    if mode == 0:
        z = div(vw * 100, pw) if ph * vw < pw * vh else div(vh * 100, ph)
    elif mode == 1:
        z = div(vw * 100, pw)
    elif mode == 2:
        z = div(vh * 100, ph)
    else:
        z = 100
    return max(z, 1)


def level(base, lev, step):
    return clamp(base + div(base * lev * step, 100), 1, 300)


def centre(d, zoom, nxt, scroll, v):
    dz = d * zoom
    f = 50 if dz <= 0 or div(dz, 100) <= v else div((scroll + div(v, 2)) * 10000, dz)
    return clamp(div(d * f * nxt, 10000) - div(v, 2), -2**31, 2**31 - 1)


def main():
    for line in sys.stdin:
        p = line.split()
        if not p:
            continue
        a = [int(x) for x in p[1:]]
        print({'fit': fit, 'level': level, 'centre': centre}[p[0]](*a))


if __name__ == '__main__':
    main()
