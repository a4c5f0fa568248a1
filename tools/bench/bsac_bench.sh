#!/usr/bin/env bash
# BSAC decoder cost: callgrind instructions per second of audio for the
# 64 kbit/s and 96 kbit/s 48 kHz stereo test streams (bsac_decode --portable,
# optimised, integer arithmetic), and ffmpeg's fixed-point AAC-LC decoder on
# a 64 kbit/s stream of the same signal beside it: a figure to compare, not a
# limit. Each stream is decoded whole and cut to its
# first 20 units; the difference leaves out start-up costs.
# Usage: bsac_bench.sh
set -e
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/build/bsac-bench"
fix="$top/tests/fixtures/bsac"
mkdir -p "$out"
c++ -std=c++20 -O2 -DNDEBUG -I"$top" -o "$out/bsac_decode" "$top/tools/bsac/bsac_decode.cpp" \
  "$top/codecs/bsac/bsac_frame.cpp" "$top/codecs/bsac/bsac_layers.cpp" "$top/codecs/bsac/bsac_tools.cpp" \
  "$top/codecs/bsac/bsac_synth.cpp" "$top/codecs/bsac/bsac_tables.cpp" "$top/codecs/bsac/bsac_models.cpp" \
  "$top/codecs/bsac/bsac_filter_tables.cpp"
# ffmpeg loads libhwy, which stops under valgrind without the timer shim.
# shellcheck source=lib/callgrind.sh
. "$top/tools/bench/lib/callgrind.sh"
callgrind_preload "$out"
count() { callgrind_count "$@"; }
# first N units of a stream
head_units() {
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
n, p, k = int(sys.argv[3]), 0, 0
while p < len(data) and k < n:
    p += 4 + struct.unpack('>I', data[p:p + 4])[0]
    k += 1
open(sys.argv[2], 'wb').write(data[:p])
PY
}
units() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
p = k = 0
while p < len(data):
    p += 4 + struct.unpack('>I', data[p:p + 4])[0]
    k += 1
print(k)
PY
}
for name in bsac_48k_stereo_64k_long bsac_48k_stereo_96k; do
  head_units "$fix/$name.frames" "$out/$name.head" 20
  all=$(count "$out/bsac_decode" --portable "$fix/$name.frames" "$fix/$name.asc" "$out/$name.wav" || true)
  part=$(count "$out/bsac_decode" --portable "$out/$name.head" "$fix/$name.asc" "$out/$name.head.wav" || true)
  n=$(units "$fix/$name.frames")
  echo "$name: $(( (all - part) * 48000 / ((n - 20) * 1024) )) instructions per second of audio"
done
# The peer: the source signal at 64 kbit/s AAC-LC, 1 s and 6 s.
if ffmpeg -hide_banner -decoders 2>/dev/null | grep -q aac_fixed; then
  src="$top/build/bsac-bench/src.wav"
  ffmpeg -y -loglevel error -f lavfi -i "anoisesrc=c=pink:a=0.2:r=48000:d=6:seed=3" \
    -f lavfi -i "sine=f=440:r=48000:d=6" -filter_complex "[0][1]amerge=inputs=2" "$src"
  for s in 1 6; do
    ffmpeg -y -loglevel error -t $s -i "$src" -c:a aac -b:a 64k "$out/peer$s.m4a"
  done
  p1=$(count ffmpeg -nostdin -loglevel error -threads 1 -c:a aac_fixed -i "$out/peer1.m4a" -f null -)
  p6=$(count ffmpeg -nostdin -loglevel error -threads 1 -c:a aac_fixed -i "$out/peer6.m4a" -f null -)
  echo "ffmpeg aac_fixed 64 kbit/s: $(( (p6 - p1) / 5 )) instructions per second of audio"
fi
