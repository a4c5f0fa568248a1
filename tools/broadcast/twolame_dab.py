#!/usr/bin/env python3
"""Layer II frames with their DAB scale-factor CRCs, written by libtwolame.

    twolame_dab.py in.wav out.mp2 --bitrate KBPS [--mode stereo|joint|dual|mono]
                   [--xpad BYTES] [--protect]

The reference for the ScF-CRC that dabpad.py writes: libtwolame's DAB mode
reserves, at each frame's end, the X-PAD bytes asked for (left zero), the
ScF-CRC field and two F-PAD bytes (zero), and hands back for every frame the
CRCs of its scale factors, which this script puts into the frame before it,
as the library asks its callers to. The last frame's field stays as the
library left it. Input: 16-bit PCM WAV at 48 kHz, one or two channels.
"""
import argparse
import ctypes
import ctypes.util
import sys
import wave

MODES = {"stereo": 0, "joint": 1, "dual": 2, "mono": 3}
SAMPLES_PER_FRAME = 1152


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--bitrate", type=int, required=True)
    ap.add_argument("--mode", choices=sorted(MODES), default="stereo")
    ap.add_argument("--xpad", type=int, default=16, help="X-PAD bytes to reserve")
    ap.add_argument("--protect", action="store_true", help="header CRC word")
    a = ap.parse_args()

    name = ctypes.util.find_library("twolame") or "libtwolame.so.0"
    try:
        lib = ctypes.CDLL(name)
    except OSError as e:
        sys.exit("twolame_dab: %s" % e)
    lib.twolame_init.restype = ctypes.c_void_p
    for f in ("twolame_set_num_channels", "twolame_set_in_samplerate", "twolame_set_out_samplerate",
              "twolame_set_bitrate", "twolame_set_mode", "twolame_set_DAB", "twolame_set_DAB_xpad_length",
              "twolame_set_num_ancillary_bits", "twolame_set_error_protection", "twolame_init_params",
              "twolame_set_DAB_scf_crc_length", "twolame_get_DAB_crc_length"):
        getattr(lib, f).argtypes = [ctypes.c_void_p] + ([ctypes.c_int] if "_set_" in f and "scf_crc_length" not in f else [])
    lib.twolame_encode_buffer_interleaved.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                                      ctypes.c_char_p, ctypes.c_int]
    lib.twolame_set_DAB_scf_crc.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
    lib.twolame_close.argtypes = [ctypes.POINTER(ctypes.c_void_p)]

    w = wave.open(a.input)
    if w.getframerate() != 48000 or w.getsampwidth() != 2:
        sys.exit("twolame_dab: 16-bit PCM at 48 kHz only")
    channels = w.getnchannels()
    opts = ctypes.c_void_p(lib.twolame_init())
    lib.twolame_set_num_channels(opts, channels)
    lib.twolame_set_in_samplerate(opts, 48000)
    lib.twolame_set_out_samplerate(opts, 48000)
    lib.twolame_set_bitrate(opts, a.bitrate)
    lib.twolame_set_mode(opts, MODES[a.mode])
    lib.twolame_set_error_protection(opts, 1 if a.protect else 0)
    lib.twolame_set_DAB(opts, 1)
    lib.twolame_set_DAB_xpad_length(opts, a.xpad)
    per_channel = a.bitrate if a.mode == "mono" else a.bitrate // 2
    scf = 4 if per_channel >= 56 else 2
    lib.twolame_set_num_ancillary_bits(opts, (a.xpad + scf + 2) * 8)
    if lib.twolame_init_params(opts) != 0:
        sys.exit("twolame_dab: the library refused the settings")
    lib.twolame_set_DAB_scf_crc_length(opts)
    if lib.twolame_get_DAB_crc_length(opts) != scf:
        sys.exit("twolame_dab: the library chose a ScF-CRC of %d bytes" % lib.twolame_get_DAB_crc_length(opts))

    frames = []
    out = ctypes.create_string_buffer(16384)
    while True:
        pcm = w.readframes(SAMPLES_PER_FRAME)
        if len(pcm) < SAMPLES_PER_FRAME * 2 * channels:
            break
        n = lib.twolame_encode_buffer_interleaved(opts, pcm, SAMPLES_PER_FRAME, out, len(out))
        if n < 0:
            sys.exit("twolame_dab: encoding failed")
        if n == 0:
            continue
        frame = (ctypes.c_ubyte * n).from_buffer_copy(out.raw[:n])
        if frames:
            lib.twolame_set_DAB_scf_crc(opts, ctypes.addressof(frames[-1]), len(frames[-1]))
        frames.append(frame)
    lib.twolame_close(ctypes.byref(opts))
    with open(a.output, "wb") as f:
        for frame in frames:
            f.write(bytes(frame))
    return 0


if __name__ == "__main__":
    sys.exit(main())
