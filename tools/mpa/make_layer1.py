#!/usr/bin/env python3
"""Writes an MPEG audio Layer I stream from a 16-bit WAV file.

No Debian package encodes Layer I, so the test fixtures use this small
encoder: a polyphase analysis filter bank (the analysis window is the
synthesis window of codecs/mpa/mpa_tables.cpp divided by 32), a scale factor
per subband and frame, and a fixed number of bits per sample in every
subband. The quality is modest; the stream is a valid Layer I stream.

usage: make_layer1.py in.wav out.mp1 [--mode stereo|joint|dual|mono]
                      [--kbps N] [--bits N] [--crc]
"""
import argparse
import math
import os
import re
import struct
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = os.path.join(HERE, '..', '..', 'codecs', 'mpa', 'mpa_tables.cpp')

RATES = {44100: (1, 0), 48000: (1, 1), 32000: (1, 2), 22050: (0, 0), 24000: (0, 1), 16000: (0, 2)}
KBPS = {1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
        0: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256]}


def window():
    src = open(TABLES).read()
    body = re.search(r'synth_window_q16\[257\] = \{(.*?)\};', src, re.S).group(1)
    half = [int(v) for v in re.findall(r'-?\d+', body)]
    d = half + [half[512 - i] if i % 64 == 0 else -half[512 - i] for i in range(257, 512)]
    return [v / 65536.0 for v in d]


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def tobytes(self):
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            chunk = self.bits[i:i + 8] + [0] * (8 - len(self.bits[i:i + 8]))
            out.append(int(''.join(map(str, chunk)), 2))
        return bytes(out)


def crc16(bits):
    crc = 0xFFFF
    for b in bits:
        top = (crc >> 15) & 1
        crc = (crc << 1) & 0xFFFF
        if top ^ b:
            crc ^= 0x8005
    return crc


def analysis(samples, c):
    """Subband samples (32 per block) of one channel."""
    m = [[math.cos((2 * k + 1) * (i - 16) * math.pi / 64) for i in range(64)] for k in range(32)]
    x = [0.0] * 512
    blocks = []
    for start in range(0, len(samples) - 31, 32):
        x = [samples[start + 31 - j] / 32768.0 for j in range(32)] + x[:480]
        z = [c[i] * x[i] for i in range(512)]
        y = [sum(z[i + 64 * j] for j in range(8)) for i in range(64)]
        blocks.append([sum(m[k][i] * y[i] for i in range(64)) for k in range(32)])
    return blocks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('wav')
    ap.add_argument('out')
    ap.add_argument('--mode', default='stereo', choices=['stereo', 'joint', 'dual', 'mono'])
    ap.add_argument('--kbps', type=int, default=448)
    ap.add_argument('--bits', type=int, default=4)
    ap.add_argument('--crc', action='store_true')
    a = ap.parse_args()

    w = wave.open(a.wav)
    rate, nch = w.getframerate(), w.getnchannels()
    raw = w.readframes(w.getnframes())
    pcm = struct.unpack('<%dh' % (len(raw) // 2), raw)
    chans = [list(pcm[c::nch]) for c in range(nch)]
    if a.mode == 'mono':
        chans = [[(sum(ch[i] for ch in chans) // len(chans)) for i in range(len(chans[0]))]]
    elif len(chans) == 1:
        chans = [chans[0], chans[0]]
    version, rate_index = RATES[rate]
    br_index = KBPS[version].index(a.kbps)
    mode = {'stereo': 0, 'joint': 1, 'dual': 2, 'mono': 3}[a.mode]
    mode_ext = 3  # joint stereo bound 16
    bound = 16 if a.mode == 'joint' else 32
    c = [v / 32 for v in window()]
    sub = [analysis(ch, c) for ch in chans]
    nb = a.bits
    scf_values = [2.0 ** (1 - i / 3.0) for i in range(63)]
    out = bytearray()
    pad_acc = 0
    for f in range(len(sub[0]) // 12):
        per_frame = 12 * a.kbps * 1000 / rate
        slots = int(per_frame)
        pad_acc += per_frame - slots
        padding = 0
        if pad_acc >= 1.0:
            padding = 1
            pad_acc -= 1.0
        b = Bits()
        b.put(0xFFF, 12)
        b.put(version, 1)
        b.put(3, 2)  # Layer I
        b.put(0 if a.crc else 1, 1)
        b.put(br_index, 4)
        b.put(rate_index, 2)
        b.put(padding, 1)
        b.put(0, 1)
        b.put(mode, 2)
        b.put(mode_ext, 2)
        b.put(0, 1)
        b.put(1, 1)
        b.put(0, 2)
        body = Bits()
        alloc = nb - 1
        for sb in range(32):
            for ch in range(len(chans) if sb < bound else 1):
                body.put(alloc, 4)
        frame = [s[12 * f:12 * f + 12] for s in sub]
        scf = []
        for ch in range(len(chans)):
            row = []
            for sb in range(32):
                peak = max(abs(frame[ch][n][sb]) for n in range(12))
                idx = 0
                for i in range(62, -1, -1):
                    if scf_values[i] >= peak:
                        idx = i
                        break
                row.append(idx)
            scf.append(row)
        for sb in range(32):
            for ch in range(len(chans)):
                body.put(scf[ch][sb], 6)
        levels = (1 << nb) - 1
        for n in range(12):
            for sb in range(32):
                for ch in range(len(chans) if sb < bound else 1):
                    if sb >= bound:
                        v = sum(frame[k][n][sb] / scf_values[scf[k][sb]] for k in range(len(chans))) / len(chans)
                    else:
                        v = frame[ch][n][sb] / scf_values[scf[ch][sb]]
                    code = int(round(v * levels / 2 + (levels - 1) / 2))
                    body.put(max(0, min(levels - 1, code)), nb)
        if a.crc:
            protected = b.bits[16:32] + body.bits[:4 * (32 + bound if len(chans) == 2 else 32)]
            b.put(crc16(protected), 16)
        b.bits += body.bits
        total = (slots + padding) * 32
        if len(b.bits) > total:
            raise SystemExit('frame too long: %d > %d bits' % (len(b.bits), total))
        b.bits += [0] * (total - len(b.bits))
        out += b.tobytes()
    open(a.out, 'wb').write(out)


if __name__ == '__main__':
    main()
