#!/usr/bin/env python3
"""Sets mixed_block_flag in every short-block granule of an MPEG-1 Layer III
stream (no packaged encoder writes mixed blocks).

The main data is left as it is, so the scale factors and spectrum are read
differently, but the result is a valid stream that any decoder must read the
same way: the test compares it against an independent decoder.

usage: set_mixed_blocks.py in.mp3 out.mp3
"""
import sys

BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
RATES = [44100, 48000, 32000]


def main():
    data = bytearray(open(sys.argv[1], 'rb').read())

    def bits(pos, n):
        v = 0
        for k in range(n):
            v = (v << 1) | ((data[(pos + k) // 8] >> (7 - (pos + k) % 8)) & 1)
        return v

    i = 0
    changed = 0
    while i + 4 <= len(data) and data[i] == 0xFF:
        b1, b2, b3 = data[i + 1], data[i + 2], data[i + 3]
        if (b1 >> 3) & 3 != 3 or (b1 >> 1) & 3 != 1:
            raise SystemExit('not an MPEG-1 Layer III stream')
        length = 144 * BITRATES[b2 >> 4] * 1000 // RATES[(b2 >> 2) & 3] + ((b2 >> 1) & 1)
        nch = 1 if (b3 >> 6) == 3 else 2
        pos = (i + 4) * 8 + (0 if b1 & 1 else 16)  # after the header and the CRC word
        pos += 9 + (5 if nch == 1 else 3) + 4 * nch  # main_data_begin, private bits, scfsi
        for _gr in range(2):
            for _ch in range(nch):
                pos += 12 + 9 + 8 + 4  # part2_3_length, big_values, global_gain, scalefac_compress
                window_switching = bits(pos, 1)
                pos += 1
                if window_switching:
                    if bits(pos, 2) == 2:
                        data[(pos + 2) // 8] |= 0x80 >> ((pos + 2) % 8)
                        changed += 1
                    pos += 2 + 1 + 2 * 5 + 3 * 3
                else:
                    pos += 3 * 5 + 4 + 3
                pos += 3  # preflag, scalefac_scale, count1table_select
        i += length
    open(sys.argv[2], 'wb').write(data)
    print('%d granules set to mixed blocks' % changed)


if __name__ == '__main__':
    main()
