#!/usr/bin/env python3
"""Transport-stream writer for test streams of the broadcast path.

A T-DMB television service: H.264 (Annex B, as an encoder writes it) and
MPEG-4 audio access units (BSAC .frames with their AudioSpecificConfig, or
Layer II frames) in SL-packetised PES packets, with PAT, a PMT carrying the
IOD and SL descriptors, an object-descriptor section with the decoder
configurations, a scene (BIFS) section, PCR and continuity counters.

    tsmux.py dmb [--video in.h264] --bsac NAME (.frames/.asc) [--mp2 in.mp2] -o out.ts
             [--pts-base TICKS] [--fps 30] [--packet 188|192|204] [--bare-ods]
    tsmux.py restride in.ts out.ts --packet 192|204
    tsmux.py damage in.ts out.ts --drop N,... --dup N,... --tei N,... --cut-pes PID

Packet numbers of `damage` count from 0 over the packets of the input.
"""
import argparse
import struct
import sys

WRAP = 1 << 33
PID_PMT, PID_OD, PID_BIFS, PID_VIDEO, PID_AUDIO = 0x100, 0x111, 0x112, 0x113, 0x114
ES_OD, ES_BIFS, ES_VIDEO, ES_AUDIO = 101, 102, 201, 301


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def desc(tag, body):
    n = len(body)
    if n < 128:
        size = bytes([n])
    else:  # four-byte expandable size
        size = bytes([0x80 | (n >> 21) & 0x7F, 0x80 | (n >> 14) & 0x7F, 0x80 | (n >> 7) & 0x7F, n & 0x7F])
    return bytes([tag]) + size + body


class Bits:
    def __init__(self):
        self.v, self.n = 0, 0

    def put(self, value, bits):
        self.v = (self.v << bits) | (value & ((1 << bits) - 1))
        self.n += bits

    def bytes(self):
        pad = (-self.n) % 8
        return (self.v << pad).to_bytes((self.n + pad) // 8, "big")


def sl_config(stamps, clock=90000, bits=33):
    if not stamps:  # nothing in the SL header
        return desc(0x06, bytes([0, 0]) + struct.pack(">II", 0, 0) + bytes([0, 0, 0, 0, 0, 0, 3]))
    # AU start/end, RAP and time stamps; by default 90 kHz, 33-bit stamps
    return desc(0x06, bytes([0, 0xE4]) + struct.pack(">II", clock, 0) + bytes([bits, 0, 0, 0, 0, 0, 3]))


def es_descriptor(es_id, oti, stype, dsi, stamps=True, clock=90000, bits=33):
    dc = bytes([oti, (stype << 2) | 1]) + (0).to_bytes(3, "big") + struct.pack(">II", 0, 0)
    if dsi is not None:
        dc += desc(0x05, dsi)
    return desc(0x03, struct.pack(">H", es_id) + bytes([0]) + desc(0x04, dc) + sl_config(stamps, clock, bits))


def section(table_id, ext, body, private=False):
    length = 5 + len(body) + 4
    head = bytes([table_id, 0x80 | (0x40 if private else 0) | 0x30 | (length >> 8), length & 0xFF])
    head += struct.pack(">H", ext) + bytes([0xC1, 0, 0])
    data = head + body
    return data + struct.pack(">I", crc32_mpeg(data))


def split_nals(data):
    out, i, n = [], 0, len(data)
    starts = []
    while i + 3 <= n:
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else n
        nal = data[s:e]
        while k + 1 < len(starts) and nal.endswith(b"\x00"):
            nal = nal[:-1]
        out.append(nal)
    return out


def access_units(nals):
    aus, cur, has_slice = [], [], False
    for nal in nals:
        t = nal[0] & 31
        first_mb0 = t in (1, 5) and len(nal) > 1 and nal[1] & 0x80
        if cur and has_slice and (t in (6, 7, 8, 9) or first_mb0):
            aus.append(cur)
            cur, has_slice = [], False
        cur.append(nal)
        has_slice = has_slice or t in (1, 5)
    if cur:
        aus.append(cur)
    return aus


def avc_config(nals):
    sps = [n for n in nals if n[0] & 31 == 7][:1]
    pps = [n for n in nals if n[0] & 31 == 8][:1]
    if not sps:
        sys.exit("no sequence parameter set in the video")
    s = sps[0]
    rec = bytes([1, s[1], s[2], s[3], 0xFF, 0xE0 | len(sps)])
    for x in sps:
        rec += struct.pack(">H", len(x)) + x
    rec += bytes([len(pps)])
    for x in pps:
        rec += struct.pack(">H", len(x)) + x
    return rec


def read_frames(path):
    data, out, i = open(path, "rb").read(), [], 0
    while i + 4 <= len(data):
        n = struct.unpack(">I", data[i:i + 4])[0]
        out.append(data[i + 4:i + 4 + n])
        i += 4 + n
    return out


def mp2_frames(data):
    rates = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0]
    srates = [44100, 48000, 32000, 0]
    out, i = [], 0
    while i + 4 <= len(data):
        if data[i] != 0xFF or data[i + 1] & 0xF0 != 0xF0:
            i += 1
            continue
        br = rates[data[i + 2] >> 4]
        sr = srates[(data[i + 2] >> 2) & 3]
        if not br or not sr:
            i += 1
            continue
        n = 144000 * br // sr + ((data[i + 2] >> 1) & 1)
        out.append(data[i:i + n])
        i += n
    return out


def pts_bytes(marker, t):
    t %= WRAP
    return bytes([(marker << 4) | ((t >> 29) & 0x0E) | 1, (t >> 22) & 0xFF, ((t >> 14) & 0xFE) | 1,
                  (t >> 7) & 0xFF, ((t << 1) & 0xFE) | 1])


class Mux:
    def __init__(self):
        self.cc = {}
        self.packets = []

    def packet(self, pid, payload, pusi, pcr=None):
        """One packet; payload at most 184 bytes (less with a PCR); stuffing in the adaptation field."""
        af = b""
        room = 184
        if pcr is not None:
            base = pcr % WRAP
            af = bytes([0x10]) + struct.pack(">IH", base >> 1, ((base & 1) << 15) | 0x7E00)
            room -= 1 + len(af)
        if len(payload) < room or af:
            fill = room - len(payload) if len(payload) < room else 0
            if not af:
                # the adaptation field takes the stuffing: length byte (+ flags byte)
                fill_total = 184 - len(payload)
                af_body = b"" if fill_total == 1 else bytes([0]) + b"\xff" * (fill_total - 2)
                field = bytes([len(af_body)]) + af_body
            else:
                field = bytes([len(af) + fill]) + af + b"\xff" * fill
            control = 3
        else:
            field, control = b"", 1
        cc = self.cc.get(pid, -1) + 1 & 15
        self.cc[pid] = cc
        head = bytes([0x47, (0x40 if pusi else 0) | (pid >> 8), pid & 0xFF, (control << 4) | cc])
        pkt = head + field + payload
        assert len(pkt) == 188, len(pkt)
        self.packets.append(pkt)

    def psi(self, pid, sec):
        data = bytes([0]) + sec
        first = True
        while data:
            self.packet(pid, data[:184], first)
            data, first = data[184:], False

    def pes(self, pid, stream_id, body, pts, pcr=None):
        header = pts_bytes(2, pts) if pts is not None else b""
        flags = 0x80 if pts is not None else 0
        length = 3 + len(header) + len(body)
        opt = bytes([0x84, flags, len(header)]) + header
        data = b"\x00\x00\x01" + bytes([stream_id]) + struct.pack(">H", length if length < 65536 else 0) + opt + body
        first = True
        while data:
            room = 184 - (8 if first and pcr is not None else 0)
            self.packet(pid, data[:room], first, pcr if first else None)
            data, first = data[room:], False


def sl_header(start, end, rap, stamp, bits=33):
    b = Bits()
    b.put(start, 1)
    b.put(end, 1)
    if start:
        b.put(rap, 1)
        b.put(0, 1)  # no DTS
        b.put(1 if stamp is not None else 0, 1)
        if stamp is not None:
            b.put(stamp % (1 << bits), bits)
    return b.bytes()


def dmb(args):
    # Without --video: a DMB radio service, the same systems layer with the
    # sound alone (the PCR rides on the audio packets).
    aus, cfg = [], None
    if args.video:
        nals = split_nals(open(args.video, "rb").read())
        aus = access_units(nals)
        cfg = avc_config(nals)
    if args.bsac:
        audio = read_frames(args.bsac + ".frames")
        asc = open(args.bsac + ".asc", "rb").read()
        rate = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000][(asc[1] >> 7 | (asc[0] & 7) << 1)]
        a_es = es_descriptor(ES_AUDIO, 0x40, 5, asc, clock=args.audio_clock, bits=args.audio_bits)
        samples = 1024
    else:
        audio = mp2_frames(open(args.mp2, "rb").read())
        rate = [44100, 48000, 32000, 0][(audio[0][2] >> 2) & 3]
        a_es = es_descriptor(ES_AUDIO, 0x6B, 5, None, clock=args.audio_clock, bits=args.audio_bits)
        samples = 1152
    v_es = es_descriptor(ES_VIDEO, 0x21, 4, cfg) if aus else b""
    od_es = es_descriptor(ES_OD, 0x01, 1, None, stamps=False)
    bifs_es = es_descriptor(ES_BIFS, 0x02, 3, bytes([0x00, 0x00, 0x00, 0x00]), stamps=False)
    iod = desc(0x02, bytes([0x00, 0x4F]) + bytes([0xFF, 0xFF, 0xFE, 0xFE, 0xFF]) + od_es + bifs_es)
    iod_desc = bytes([0x1D, 2 + len(iod), 0x10, 0x01]) + iod

    def sl_desc(es_id):
        return bytes([0x1E, 2]) + struct.pack(">H", es_id)

    loop = b""
    streams = [(0x13, PID_OD, ES_OD), (0x13, PID_BIFS, ES_BIFS)]
    if aus:
        streams.append((0x12, PID_VIDEO, ES_VIDEO))
    streams.append((0x12, PID_AUDIO, ES_AUDIO))
    for st, pid, es_id in streams:
        d = sl_desc(es_id)
        loop += bytes([st, 0xE0 | pid >> 8, pid & 0xFF, 0xF0, len(d)]) + d
    pcr_pid = PID_VIDEO if aus else PID_AUDIO
    pmt = section(2, 1, bytes([0xE0 | pcr_pid >> 8, pcr_pid & 0xFF, 0xF0 | len(iod_desc) >> 8, len(iod_desc) & 0xFF]) +
                  iod_desc + loop)
    pat = section(0, 1, struct.pack(">HH", 1, 0xE000 | PID_PMT))
    od_body = desc(0x01, bytes([0x00, 0x5F]) + v_es + a_es)
    if not args.bare_ods:  # inside an object descriptor update command
        od_body = desc(0x01, od_body)
    od = section(5, ES_OD, od_body, private=True)
    bifs = section(4, ES_BIFS, bytes([0xC0, 0x10, 0x12, 0x81, 0x30, 0x2A, 0x05, 0x7C]), private=True)

    base = args.pts_base
    events = []
    vstep = 90000 // args.fps
    for k, au in enumerate(aus):
        events.append((base + 9000 + k * vstep, 1, k))
    for k in range(len(audio)):
        events.append((base + 9000 + k * samples * 90000 // rate, 0, k))
    # both streams end together: a receiver sees no stream running on alone
    limit = max(t for t, kind, _ in events if kind == 0)
    if aus:
        limit = min(limit, max(t for t, kind, _ in events if kind == 1))
    events = sorted(e for e in events if e[0] <= limit + 3000)
    m = Mux()
    last_psi = None
    for t, kind, k in events:
        if last_psi is None or t - last_psi >= 9000:
            m.psi(0, pat)
            m.psi(PID_PMT, pmt)
            m.psi(PID_OD, od)
            m.psi(PID_BIFS, bifs)
            last_psi = t
        if kind == 1:
            au = aus[k]
            rap = any(n[0] & 31 == 5 for n in au)
            for j, nal in enumerate(au):
                start, end = j == 0, j == len(au) - 1
                body = sl_header(start, end, rap, t if start else None) + struct.pack(">I", len(nal)) + nal
                m.pes(PID_VIDEO, 0xFA, body, t if start else None, pcr=(t - 4500) * 300 if start else None)
        else:
            # the sound's SL stamps count in its own clock (90 kHz unless asked)
            body = sl_header(1, 1, 1, t * args.audio_clock // 90000, args.audio_bits) + audio[k]
            m.pes(PID_AUDIO, 0xFA, body, t, pcr=None if aus else (t - 4500) * 300)
    write(args.output, m.packets, args.packet)


def write(path, packets, size):
    with open(path, "wb") as f:
        for p in packets:
            if size == 192:
                f.write(b"\x00\x00\x00\x00" + p)
            elif size == 204:
                f.write(p + b"\x00" * 16)
            else:
                f.write(p)


def read_packets(path):
    data = open(path, "rb").read()
    for stride, off in ((188, 0), (192, 4), (204, 0)):
        if len(data) >= 3 * stride and all(data[off + k * stride] == 0x47 for k in range(3)):
            return [data[off + k * stride: off + k * stride + 188] for k in range((len(data) - off) // stride)]
    sys.exit("not a transport stream")


def restride(args):
    write(args.output, read_packets(args.input), args.packet)


def damage(args):
    pk = read_packets(args.input)
    drop = set(int(x) for x in args.drop.split(",") if x)
    dup = set(int(x) for x in args.dup.split(",") if x)
    tei = set(int(x) for x in args.tei.split(",") if x)
    out = []
    cut_left = 0
    for k, p in enumerate(pk):
        pid = (p[1] & 0x1F) << 8 | p[2]
        if args.cut_pes is not None and pid == args.cut_pes:
            if p[1] & 0x40:
                cut_left = 1 if cut_left == 0 else cut_left
                cut_left += 1
            if cut_left == 3:  # the second PES of the stream loses its continuation packets
                if not p[1] & 0x40:
                    continue
        if k in drop:
            continue
        if k in tei:
            p = p[:1] + bytes([p[1] | 0x80]) + p[2:]
        out.append(p)
        if k in dup:
            out.append(p)
    write(args.output, out, args.packet)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    d = sub.add_parser("dmb")
    d.add_argument("--video", help="H.264 stream; without it a radio service (sound only)")
    d.add_argument("--bsac")
    d.add_argument("--mp2")
    d.add_argument("--fps", type=int, default=30)
    d.add_argument("--bare-ods", action="store_true",
                   help="the object descriptor section without the update command around its descriptor")
    d.add_argument("--pts-base", type=int, default=0)
    d.add_argument("--audio-clock", type=int, default=90000, help="ticks per second of the sound's SL stamps")
    d.add_argument("--audio-bits", type=int, default=33, help="bits of the sound's SL stamps")
    d.add_argument("--packet", type=int, default=188, choices=(188, 192, 204))
    d.add_argument("-o", "--output", required=True)
    r = sub.add_parser("restride")
    r.add_argument("input")
    r.add_argument("output")
    r.add_argument("--packet", type=int, default=188, choices=(188, 192, 204))
    g = sub.add_parser("damage")
    g.add_argument("input")
    g.add_argument("output")
    g.add_argument("--drop", default="")
    g.add_argument("--dup", default="")
    g.add_argument("--tei", default="")
    g.add_argument("--cut-pes", type=lambda s: int(s, 0))
    g.add_argument("--packet", type=int, default=188, choices=(188, 192, 204))
    a = ap.parse_args()
    if a.cmd == "dmb":
        if not a.bsac and not a.mp2:
            sys.exit("--bsac or --mp2")
        dmb(a)
    elif a.cmd == "restride":
        restride(a)
    else:
        damage(a)


if __name__ == "__main__":
    main()
