#!/usr/bin/env python3
"""Decodes every BSAC test stream (all layers and the reduced-layer
references) with tools/bsac_decode and prints RMS and maximum difference in
LSB against the reference output, output k following unit k, with the
error's level below the reference signal in dB.
Usage: bsac_accuracy.py FIXTURE_DIR [BSAC_DECODE]"""
import glob, math, os, re, struct, subprocess, sys, tempfile

def samples(wav):
    data = open(wav, 'rb').read()
    p = 12
    while p + 8 <= len(data):
        tag, n = data[p:p + 4], struct.unpack('<I', data[p + 4:p + 8])[0]
        if tag == b'data':
            body = data[p + 8:p + 8 + n]
            return struct.unpack('<%dh' % (len(body) // 2), body)
        p += 8 + n + (n & 1)
    return ()

def main():
    fix = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    tool = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, '..', 'bsac_decode')
    tmp = tempfile.mkdtemp()
    print('%-36s %8s %8s %8s' % ('stream', 'rms', 'max', 'dB'))
    for ref in sorted(glob.glob(os.path.join(fix, 'bsac_*.flac'))):
        name = os.path.basename(ref)[:-5]
        m = re.match(r'(.*)_maxl(\d+)$', name)
        base, layers = (m.group(1), [m.group(2)]) if m else (name, [])
        refwav = os.path.join(tmp, name + '.ref.wav')
        subprocess.run(['flac', '-s', '-d', '-f', '-o', refwav, ref], check=True)
        out = os.path.join(tmp, name + '.wav')
        subprocess.run([tool, os.path.join(fix, base + '.frames'), os.path.join(fix, base + '.asc'), out] + layers)
        a, b = samples(out), samples(refwav)
        n = min(len(a), len(b))
        if n == 0:
            print('%-36s no output' % name)
            continue
        diff = [a[i] - b[i] for i in range(n)]
        rms = math.sqrt(sum(d * d for d in diff) / n)
        sig = math.sqrt(sum(v * v for v in b[:n]) / n)
        db = 20 * math.log10(sig / rms) if rms > 0 else float('inf')
        print('%-36s %8.2f %8d %8.1f' % (name, rms, max(abs(d) for d in diff), db))

main()
