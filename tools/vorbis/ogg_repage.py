#!/usr/bin/env python3
"""Rewrites the pages of an Ogg file for decoder tests.

usage: ogg_repage.py IN OUT MODE [ARG]
modes:
  split N      re-paginate every logical stream with pages of at most N body
               bytes (packets split across pages at odd places); N up to 65025
  badcrc K     corrupt the body of page K (its checksum no longer matches)
  drop K       leave out page K (a gap in the sequence numbers)
  junk N       put N bytes of noise without a capture pattern in front
Packets, granule positions and flags are kept; checksums are recomputed.
"""
import random
import struct
import sys


def crc_table():
    t = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        t.append(r & 0xFFFFFFFF)
    return t


TABLE = crc_table()


def crc(data):
    c = 0
    for b in data:
        c = ((c << 8) & 0xFFFFFFFF) ^ TABLE[((c >> 24) ^ b) & 0xFF]
    return c


def read_pages(data):
    pages = []
    pos = 0
    while pos + 27 <= len(data):
        if data[pos:pos + 4] != b"OggS":
            pos += 1
            continue
        nseg = data[pos + 26]
        lacing = list(data[pos + 27:pos + 27 + nseg])
        body_len = sum(lacing)
        hlen = 27 + nseg
        page = {
            "flags": data[pos + 5],
            "granule": struct.unpack("<q", data[pos + 6:pos + 14])[0],
            "serial": struct.unpack("<I", data[pos + 14:pos + 18])[0],
            "seq": struct.unpack("<I", data[pos + 18:pos + 22])[0],
            "lacing": lacing,
            "body": data[pos + hlen:pos + hlen + body_len],
        }
        pages.append(page)
        pos += hlen + body_len
    return pages


def write_page(flags, granule, serial, seq, lacing, body):
    head = b"OggS" + bytes([0, flags]) + struct.pack("<qII", granule, serial, seq) + b"\0\0\0\0"
    head += bytes([len(lacing)]) + bytes(lacing)
    page = bytearray(head + body)
    struct.pack_into("<I", page, 22, crc(page))
    return bytes(page)


def packets_of(pages):
    """Per serial: the list of (packet bytes, granule or -1, is_last, is_first)."""
    streams = []
    cur = None
    partial = b""
    for p in pages:
        if cur is None or cur["serial"] != p["serial"]:
            cur = {"serial": p["serial"], "packets": []}
            streams.append(cur)
            partial = b""
        off = 0
        ends = [i for i, l in enumerate(p["lacing"]) if l < 255]
        for i, l in enumerate(p["lacing"]):
            partial += p["body"][off:off + l]
            off += l
            if l < 255:
                granule = p["granule"] if ends and i == ends[-1] else -1
                cur["packets"].append([partial, granule, bool(p["flags"] & 4) and i == ends[-1]])
                partial = b""
    return streams


class Bits:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def read(self, n):
        v = 0
        for i in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            v |= ((byte >> (self.pos & 7)) & 1) << i
            self.pos += 1
        return v


def mode_blockflags(setup):
    """Block flags of the modes, read backwards from the end of the setup header:
    each mode is 41 bits (flag, two 16-bit zero words, mapping) behind a 6-bit count."""
    nbits = len(setup) * 8
    last = nbits - 1
    while last >= 0 and not (setup[last >> 3] >> (last & 7)) & 1:
        last -= 1
    end = last  # the framing bit
    flags = []
    for count in range(64, 0, -1):
        start = end - 41 * count - 6
        if start < 0:
            continue
        b = Bits(setup)
        b.pos = start
        if b.read(6) + 1 != count:
            continue
        ok = []
        for _ in range(count):
            f = b.read(1)
            if b.read(16) or b.read(16):
                ok = None
                break
            b.read(8)
            ok.append(f)
        if ok is not None:
            return ok
    raise SystemExit("cannot read the modes of the setup header")


def block_sizes(ident):
    return 1 << (ident[28] & 15), 1 << (ident[28] >> 4)


def packet_granules(packets):
    """Granule position after every packet (headers 0); the stored positions fix the offset."""
    sizes = block_sizes(packets[0][0])
    flags = mode_blockflags(packets[2][0])
    bits = max(1, (len(flags) - 1).bit_length()) if len(flags) > 1 else 0
    out = [0, 0, 0]
    total = 0
    prev = None
    for pkt, g, last in packets[3:]:
        if not pkt:
            out.append(total)
            continue
        b = Bits(pkt)
        b.read(1)
        mode = b.read(bits) if bits else 0
        n = sizes[flags[mode] if mode < len(flags) else 0]
        if prev is not None:
            total += prev // 4 + n // 4
        prev = n
        out.append(total)
    # Offset from the first stored position that is not the final (trimmed) one.
    offset = 0
    for k, (pkt, g, last) in enumerate(packets):
        if k >= 3 and g >= 0 and not last:
            offset = g - out[k]
            break
    res = []
    for k, (pkt, g, last) in enumerate(packets):
        res.append(g if (last and g >= 0) or k < 3 else out[k] + offset)
    return res


def repaginate(pages, max_body):
    out = b""
    for s in packets_of(pages):
        pk = s["packets"]
        granules = packet_granules(pk)
        seq = 0
        lacing, body = [], b""
        state = {"granule": -1, "first": True, "cont": False, "seq": 0}

        def flush(last):
            flags = (1 if state["cont"] else 0) | (2 if state["first"] else 0) | (4 if last else 0)
            o = write_page(flags, state["granule"], s["serial"], state["seq"], lacing, body)
            state["seq"] += 1
            state["first"] = False
            state["granule"] = -1
            return o

        for k, (pkt, g, last) in enumerate(pk):
            vals = [255] * (len(pkt) // 255) + [len(pkt) % 255]
            pos = 0
            for v in vals:
                if len(lacing) == 255 or len(body) + v > max_body:
                    out += flush(False)
                    lacing, body = [], b""
                    state["cont"] = pos > 0
                lacing.append(v)
                body += pkt[pos:pos + v]
                pos += v
            state["granule"] = granules[k]
            if k in (0, 2):
                # The identification header alone on the first page; audio after the setup.
                out += flush(False)
                lacing, body = [], b""
                state["cont"] = False
        if lacing:
            out += flush(True)
    return out


def main():
    src, dst, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    arg = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    data = open(src, "rb").read()
    pages = read_pages(data)
    if mode == "split":
        out = repaginate(pages, arg)
    else:
        out = b""
        for i, p in enumerate(pages):
            if mode == "drop" and i == arg:
                continue
            raw = bytearray(write_page(p["flags"], p["granule"], p["serial"], p["seq"], p["lacing"], p["body"]))
            if mode == "badcrc" and i == arg:
                raw[-1] ^= 0x5A
            out += bytes(raw)
        if mode == "junk":
            rnd = random.Random(arg)
            junk = bytes(rnd.choice(b"abcdefghijklmnpqrstuvwxyz0123456789") for _ in range(arg))
            out = junk + out
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
