#!/bin/sh
# Instructions per second of audio of the MP3 encoder (128 kbit/s, 44.1 kHz
# stereo, a music-like sox signal), counted by callgrind over the encoding calls
# only, next to libshine (through ffmpeg) and lame -q 7 counted the same way.
# Usage: tools/bench/mp3enc/run.sh [build folder]   (default build/bench-mp3enc)
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/bench-mp3enc}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target mp3_encode >/dev/null
secs=10
wav=$build/bench_in.wav
sox -n -r 44100 -c 2 -b 16 "$wav" synth $secs pluck 220 pluck 330 tremolo 3 40 gain -3
count() {  # label, function pattern to count, command...
  label=$1; fn=$2; shift 2
  out=$build/callgrind.$label.out
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$fn" "$@" >/dev/null 2>&1
  ir=$(grep '^totals:' "$out" | awk '{print $2}')
  echo "$label: $ir instructions, $((ir / secs)) per second of audio"
}
count mp3enc 'mp3enc_glue_*' "$build/tools/mp3_encode" "$wav" "$build/bench_out.mp3" 128
count libshine 'shine_encode_buffer*' ffmpeg -v error -nostdin -i "$wav" -c:a libshine -b:a 128k -y "$build/bench_shine.mp3"
count lame_q7 'lame_encode_buffer*' lame --silent -q 7 -b 128 "$wav" "$build/bench_lame.mp3"
