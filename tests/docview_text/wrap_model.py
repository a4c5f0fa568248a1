#!/usr/bin/env python3
"""Independent model of the text viewer's rows.

Reads a text file in the given Python codec, cuts it into lines at the
encoded line feed, and wraps each line into rows: a row holds the characters
whose advance widths (the font image's 16-pixel widths) add up to at most 461
pixels, and at most 240 characters; a line ends at a line feed or a 0 unit.
The rows of a line start where its width passes 461 pixels (a character
that does not fit begins the next row, whatever it is); a row shows at most
240 characters of its part.
Prints one row a line: byte offset, part, then the row's code points in hex.
"""
import sys

ROW_WIDTH = 461
ROW_CHARS = 240
WIDTHS_AT = 0x200000


def rows_of(data, codec, widths):
    unit = {"utf-16-le": 2, "utf-16-be": 2, "utf-32-le": 4, "utf-32-be": 4}.get(codec, 1)
    lf = "\n".encode(codec) if unit > 1 else b"\n"
    out = []
    offset = 0
    while offset < len(data):
        end = offset
        while end < len(data) and data[end:end + unit] != lf:
            end += unit
        text = data[offset:end].decode(codec, errors="replace")
        units = [ord(c) if ord(c) < 0x10000 else ord("?") for c in text]
        if 0 in units:
            units = units[:units.index(0)]
        starts, width = [0], 0
        for k, u in enumerate(units):
            if width + widths[u] > ROW_WIDTH and width != 0:
                starts.append(k)
                width = 0
            width += widths[u]
        for part, i in enumerate(starts, 1):
            n, width = 0, 0
            while i + n < len(units) and n < ROW_CHARS and (width + widths[units[i + n]] <= ROW_WIDTH or n == 0):
                width += widths[units[i + n]]
                n += 1
            out.append((offset, part, units[i:i + n]))
        offset = end + unit
    return out


def main():
    font, path, codec = sys.argv[1:4]
    with open(font, "rb") as f:
        f.seek(WIDTHS_AT)
        widths = f.read(65536)
    with open(path, "rb") as f:
        data = f.read()
    for offset, part, units in rows_of(data, codec, widths):
        print(offset, part, " ".join("%04x" % u for u in units))


if __name__ == "__main__":
    main()
