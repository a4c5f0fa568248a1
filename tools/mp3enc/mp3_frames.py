#!/usr/bin/env python3
"""Walks the frames of a Layer III stream and checks what the encoder promises.

usage: mp3_frames.py FILE.mp3 [--json]

Checks, frame by frame: sync and fixed header bits (Layer III, no CRC, private 0,
original 1, emphasis 0), that every frame starts where the previous one ends,
frame size = 144 x bit rate / rate (72 x for MPEG-2 / 2.5) + padding,
main_data_begin within 511 (MPEG-1) or 255 bytes and within the main data that
the earlier frames hold, and part2_3 lengths within the main data the frame can
reach, and that no frame's main data begins before the previous frame's main
data ends (the bit reservoir never lends more than it holds). Prints a JSON summary with --json; exits 1 on the first fault.
"""
import json
import sys

BITRATES = {1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
            0: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}
RATES = {(1, 0): [44100, 48000, 32000], (0, 0): [22050, 24000, 16000], (0, 1): [11025, 12000, 8000]}


class Bits:
    def __init__(self, data, pos):
        self.data, self.bit = data, pos * 8

    def get(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | ((self.data[self.bit >> 3] >> (7 - (self.bit & 7))) & 1)
            self.bit += 1
        return v


def walk(data):
    frames, pos, reservoir = [], 0, 0
    data_bytes, prev_end = 0, 0  # bytes of the frames' data areas so far; end of the last main data, in bits
    while pos + 4 <= len(data):
        b = data[pos:pos + 4]
        sync = (b[0] << 4) | (b[1] >> 4)
        if sync != 0xFFF and sync != 0xFFE:
            raise ValueError("no sync at byte %d" % pos)
        mpeg1 = (b[1] >> 3) & 1
        ext = 1 if sync == 0xFFE else 0
        if ext and mpeg1:
            raise ValueError("frame %d: 2.5 sync with MPEG-1 bit" % len(frames))
        if (b[1] >> 1) & 3 != 1 or b[1] & 1 != 1:
            raise ValueError("frame %d: not Layer III without CRC" % len(frames))
        bri, sri, pad = b[2] >> 4, (b[2] >> 2) & 3, (b[2] >> 1) & 1
        if bri in (0, 15) or sri == 3 or b[2] & 1:
            raise ValueError("frame %d: bad bit-rate/rate index or private bit" % len(frames))
        mode, modext = b[3] >> 6, (b[3] >> 4) & 3
        if (b[3] >> 3) & 1 or not (b[3] >> 2) & 1 or b[3] & 3:
            raise ValueError("frame %d: copyright/original/emphasis bits" % len(frames))
        kbps, rate = BITRATES[mpeg1][bri], RATES[(mpeg1, ext)][sri]
        size = (144 if mpeg1 else 72) * kbps * 1000 // rate + pad
        if pos + size > len(data):
            raise ValueError("frame %d: truncated (%d of %d bytes)" % (len(frames), len(data) - pos, size))
        nch = 1 if mode == 3 else 2
        side = (17 if nch == 1 else 32) if mpeg1 else (9 if nch == 1 else 17)
        r = Bits(data, pos + 4)
        mdb = r.get(9 if mpeg1 else 8)
        r.get((5 if nch == 1 else 3) if mpeg1 else (1 if nch == 1 else 2))
        scfsi = [r.get(4) for _ in range(nch)] if mpeg1 else []
        p23 = 0
        gains = []
        for _gr in range(2 if mpeg1 else 1):
            for _ch in range(nch):
                p23 += r.get(12)
                bv = r.get(9)
                if bv > 288:
                    raise ValueError("frame %d: big_values %d" % (len(frames), bv))
                gains.append(r.get(8))
                r.get(4 if mpeg1 else 9)
                if r.get(1):
                    raise ValueError("frame %d: window switching" % len(frames))
                r.get(15 + 4 + 3 + (3 if mpeg1 else 2))
        limit = 511 if mpeg1 else 255
        if mdb > limit or mdb > reservoir:
            raise ValueError("frame %d: main_data_begin %d (reservoir %d, limit %d)" % (len(frames), mdb, reservoir, limit))
        own = size - 4 - side
        if (p23 + 7) // 8 > mdb + own:
            raise ValueError("frame %d: main data %d bits beyond the %d bytes it can reach" % (len(frames), p23, mdb + own))
        begin = 8 * (data_bytes - mdb)
        if begin < prev_end:
            raise ValueError("frame %d: main data begins %d bits inside the previous frame's" % (len(frames), prev_end - begin))
        prev_end = begin + p23
        data_bytes += own
        reservoir = min(reservoir + own, 4096)
        frames.append({"size": size, "padding": pad, "kbps": kbps, "rate": rate, "mode": mode,
                       "modext": modext, "mdb": mdb, "scfsi": scfsi, "part23": p23, "gains": gains,
                       "mpeg1": mpeg1, "header": data[pos:pos + 4].hex()})
        pos += size
    if pos != len(data):
        raise ValueError("%d bytes after the last frame" % (len(data) - pos))
    return frames


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    data = open(sys.argv[1], "rb").read()
    try:
        frames = walk(data)
    except ValueError as e:
        print("mp3_frames: %s" % e, file=sys.stderr)
        return 1
    if "--json" in sys.argv[2:]:
        json.dump({"frames": frames}, sys.stdout)
    else:
        sizes = sorted(set(f["size"] for f in frames))
        print("%d frames, sizes %s, %d padded, max main_data_begin %d" %
              (len(frames), sizes, sum(f["padding"] for f in frames), max((f["mdb"] for f in frames), default=0)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
