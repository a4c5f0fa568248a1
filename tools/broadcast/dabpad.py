#!/usr/bin/env python3
"""Programme-associated data for a DAB radio service.

Takes MPEG-1 Layer II frames at 48 kHz with room at their end (twolame -R
reserves it) and writes into each frame's last bytes, from the end: the F-PAD
(2 bytes), the scale-factor CRC field (4 bytes at 56 kbit/s per channel or more,
else 2) and a variable-size X-PAD with the dynamic label segments and the MOT
slide data groups, each MOT data group announced by a data group length indicator.

    dabpad.py in.mp2 out.mp2 --label TEXT [--label TEXT ...] [--slide FILE.jpg ...]
              [--room BYTES] [--repeat N] [--label-repeat N]

The frames' audio bytes are not touched, so a decoder gives the same PCM as
for the input.

The scale-factor CRC field of frame n holds the CRCs of the scale factors of
frame n+1 (EN 300 401): one CRC-8 (x^8 + x^4 + x^3 + x^2 + 1, register starting
at 0) per group of sub-bands 0-3, 4-7, 8-15 and 16-29, over the three most
significant bits of every scale factor sent in the group, the group of sub-bands
0-3 in the byte next to the F-PAD. The stream is sent in a loop, so the last
frame's field holds the CRCs of the first frame.
"""
import argparse
import struct
import sys

RATES = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0]
XPAD_LENGTHS = [4, 6, 8, 12, 16, 24, 32, 48]
# Bit-allocation field widths by sub-band at 48 kHz (ISO/IEC 11172-3 tables
# B.2a and B.2c), as (sub-bands, width) runs.
NBAL_HIGH = [(11, 4), (12, 3), (4, 2)]  # above 48 kbit/s per channel: 27 sub-bands
NBAL_LOW = [(2, 4), (6, 3)]  # up to 48 kbit/s per channel: 8 sub-bands
SCF_CRC_GROUPS = [(0, 4), (4, 8), (8, 16), (16, 30)]
SCALE_FACTORS_BY_SCFSI = [3, 2, 1, 2]


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc ^ 0xFFFF


class BitReader:
    def __init__(self, data, byte):
        self.data, self.pos = data, byte * 8

    def get(self, n):
        v = 0
        for _ in range(n):
            if self.pos >> 3 >= len(self.data):
                raise ValueError("frame too short for its side information")
            v = (v << 1) | ((self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v


def channel_layout(frame):
    """(channels, kbit/s per channel, ScF-CRC length) of a 48 kHz frame."""
    mode = frame[3] >> 6
    br = RATES[frame[2] >> 4]
    per_channel = br if mode == 3 else br // 2
    return (1 if mode == 3 else 2), per_channel, (4 if per_channel >= 56 else 2)


def scale_factor_crcs(frame):
    """The ScF-CRC bytes that protect this frame's scale factors, group of sub-bands 0-3 first."""
    channels, per_channel, length = channel_layout(frame)
    widths = [w for n, w in (NBAL_LOW if per_channel <= 48 else NBAL_HIGH) for _ in range(n)]
    limit = len(widths)
    mode, mode_ext = frame[3] >> 6, (frame[3] >> 4) & 3
    bound = min(4 * mode_ext + 4, limit) if mode == 1 else limit
    bits = BitReader(frame, 4 if frame[1] & 1 else 6)  # after the header CRC word when there is one
    alloc = [[0] * limit for _ in range(channels)]
    for sb in range(limit):
        if sb < bound:
            for ch in range(channels):
                alloc[ch][sb] = bits.get(widths[sb])
        else:
            shared = bits.get(widths[sb])
            for ch in range(channels):
                alloc[ch][sb] = shared
    scfsi = [[0] * limit for _ in range(channels)]
    for sb in range(limit):
        for ch in range(channels):
            if alloc[ch][sb]:
                scfsi[ch][sb] = bits.get(2)
    # scale factors in the order they are sent: sub-band by sub-band, channel by channel
    scf = {}
    for sb in range(limit):
        for ch in range(channels):
            if alloc[ch][sb]:
                scf[sb, ch] = [bits.get(6) for _ in range(SCALE_FACTORS_BY_SCFSI[scfsi[ch][sb]])]
    out = []
    for lo, hi in SCF_CRC_GROUPS[:length]:
        crc = 0
        for sb in range(lo, min(hi, limit)):
            for ch in range(channels):
                for v in scf.get((sb, ch), []):
                    for k in (5, 4, 3):
                        crc = ((crc << 1) & 0xFF) ^ (0x1D if ((crc >> 7) ^ (v >> k)) & 1 else 0)
        out.append(crc)
    return out


def frames_of(data):
    out, i = [], 0
    while i + 4 <= len(data):
        if data[i] != 0xFF or (data[i + 1] & 0xFE) != 0xFC:
            sys.exit("not a Layer II frame at %d" % i)
        br = RATES[data[i + 2] >> 4]
        if (data[i + 2] >> 2) & 3 != 1:
            sys.exit("48 kHz frames only")
        n = 144 * br * 1000 // 48000 + ((data[i + 2] >> 1) & 1)
        out.append(bytearray(data[i:i + n]))
        i += n
    return out


def dls_groups(text, toggle):
    """The data groups of one label: segments of at most 16 bytes (UTF-8)."""
    raw = text.encode("utf-8")[:128]
    segs = [raw[k:k + 16] for k in range(0, len(raw), 16)] or [b" "]
    out = []
    for n, chars in enumerate(segs):
        first, last = n == 0, n == len(segs) - 1
        fl = (2 if first else 0) | (1 if last else 0)
        prefix = bytes([(toggle << 7) | (fl << 5) | (len(chars) - 1), (15 << 4) if first else (n << 4)])
        body = prefix + chars
        out.append(body + struct.pack(">H", crc16(body)))
    return out


def mot_groups(jpeg, tid, name):
    """Header and body data groups of one MOT object (a JFIF slide)."""
    ext = bytes([0xCC, len(name) + 1, 0]) + name.encode()  # ContentName, character set 0
    hsize = 7 + len(ext)
    core = struct.pack(">I", (len(jpeg) << 4) | (hsize >> 9)) + bytes([(hsize >> 1) & 0xFF, ((hsize & 1) << 7) | (2 << 1), 1])
    segs = [(3, 0, True, core + ext)]
    size = 2048
    parts = [jpeg[k:k + size] for k in range(0, len(jpeg), size)]
    for n, part in enumerate(parts):
        segs.append((4, n, n == len(parts) - 1, part))
    out = []
    for kind, n, last, data in segs:
        g = bytes([0x40 | 0x20 | 0x10 | kind, 0]) + struct.pack(">H", (0x8000 if last else 0) | n)
        g += bytes([0x12]) + struct.pack(">H", tid)
        g += struct.pack(">H", len(data)) + data  # repetition count 0, segment size
        out.append(g + struct.pack(">H", crc16(g)))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--label", action="append", default=[])
    ap.add_argument("--slide", action="append", default=[])
    ap.add_argument("--room", type=int, default=64, help="bytes the encoder left at each frame's end")
    ap.add_argument("--repeat", type=int, default=1, help="times each slide is sent")
    ap.add_argument("--label-repeat", type=int, default=1,
                    help="times each label is sent in a row (the same toggle bit: one label for receivers)")
    a = ap.parse_args()
    frames = frames_of(open(a.input, "rb").read())
    # the queue of (application type of the start, continuation type, bytes)
    queue = []
    for k, text in enumerate(a.label):
        for _ in range(a.label_repeat):
            for g in dls_groups(text, k & 1):
                queue.append((2, 3, g, False))
    for r in range(a.repeat):
        for k, path in enumerate(a.slide):
            for g in mot_groups(open(path, "rb").read(), 100 + k, "slide%d.jpg" % k):
                queue.append((12, 13, g, True))
    try:
        scf_crcs = [scale_factor_crcs(f) for f in frames]
    except ValueError as e:
        sys.exit("dabpad: %s" % e)
    for n, f in enumerate(frames):
        scf = channel_layout(f)[2]
        room = a.room - 2 - scf
        xpad = b""
        cis = []
        fields = []
        if queue and room >= 2 + 4:
            start, cont, data, mot = queue[0]
            fresh = not hasattr(main, "sent") or main.sent == 0
            if fresh and mot:
                dgli = struct.pack(">H", len(data) & 0x3FFF)
                cis.append((0, 1))
                fields.append(dgli + struct.pack(">H", crc16(dgli)))
            # the largest length that fits with the indicators (and an end marker)
            free = room - sum(len(x) for x in fields) - (len(cis) + 2)
            size = max([n for n in XPAD_LENGTHS if n <= free] or [0])
            if size:
                sent = getattr(main, "sent", 0)
                piece = data[sent:sent + size]
                cis.append((XPAD_LENGTHS.index(size), start if sent == 0 else cont))
                fields.append(piece + b"\x00" * (size - len(piece)))
                sent += len(piece)
                if sent >= len(data):
                    queue.pop(0)
                    sent = 0
                main.sent = sent
            elif fields:
                cis, fields = [], []
        ind = bytes((l << 5) | t for l, t in cis)
        if cis and len(cis) < 4:
            ind += b"\x00"
        # X-PAD bytes in broadcast order: indicators, then the sub-fields; stored reversed
        xpad = ind + b"".join(fields)
        end = len(f)
        f[end - 2] = 0x20 if cis else 0x00  # F-PAD type 0, X-PAD indicator 2 (variable) or none
        f[end - 1] = 0x02 if cis else 0x00  # CI flag
        e = end - 2 - scf
        crcs = scf_crcs[(n + 1) % len(frames)]
        if len(crcs) != scf:
            sys.exit("dabpad: the frames change their bit rate or mode")
        for k in range(scf):
            f[end - 3 - k] = crcs[k]
        for k, b in enumerate(xpad):
            f[e - 1 - k] = b
    with open(a.output, "wb") as out:
        for f in frames:
            out.write(f)
    if queue:
        print("dabpad: %d data groups did not fit the frames" % len(queue), file=sys.stderr)


if __name__ == "__main__":
    main()
