#!/usr/bin/env python3
"""Reads a channel table file (FIC_INFO.SYS) and prints it as JSON.

Layout: six little-endian 32-bit words (band, current TV channel, current
radio channel, record count, reserved, magic 0x069F6BC7), count records of
88 bytes (six words: sub-channel, TMId, ASCTy, DSCTy, packet address,
frequency in kHz; then a 64-byte NUL-terminated label) and the trailer word
0x0D3ED78E. Exits 1 with a message when the file is not of that shape."""
import json
import struct
import sys

MAGIC, TRAILER = 0x069F6BC7, 0x0D3ED78E


def read(path):
    data = open(path, "rb").read()
    if len(data) < 28:
        raise ValueError("short file")
    band, tv, radio, count, reserved, magic = struct.unpack_from("<iiiiiI", data, 0)
    if magic != MAGIC:
        raise ValueError("bad magic")
    if count < 0 or len(data) != 24 + 88 * count + 4:
        raise ValueError("size does not match the count")
    (trailer,) = struct.unpack_from("<I", data, 24 + 88 * count)
    if trailer != TRAILER:
        raise ValueError("bad trailer")
    records = []
    for i in range(count):
        off = 24 + 88 * i
        subch, tmid, ascty, dscty, addr, freq = struct.unpack_from("<iiiiii", data, off)
        raw = data[off + 24:off + 88]
        if b"\0" not in raw:
            raise ValueError("label %d without its NUL" % i)
        label = raw.split(b"\0", 1)[0].decode("utf-8", "replace")
        records.append({"subch": subch, "tmid": tmid, "ascty": ascty, "dscty": dscty,
                        "packet_addr": addr, "freq": freq, "label": label})
    return {"band": band, "tv": tv, "radio": radio, "reserved": reserved, "records": records}


if __name__ == "__main__":
    try:
        print(json.dumps(read(sys.argv[1]), sort_keys=True))
    except (ValueError, OSError) as e:
        print("bad table: %s" % e, file=sys.stderr)
        sys.exit(1)
