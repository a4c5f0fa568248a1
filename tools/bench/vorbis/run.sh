#!/bin/sh
# Vorbis decoder benchmark: instructions per second of audio (callgrind) of our
# decoder (through the plug-in, tools/vorbis/vorbis_decode), Tremor
# (libvorbisidec, integer) and ffmpeg's own Vorbis decoder, on q4 44.1 kHz
# stereo. Each stream is made 1 s and 11 s long from the same kind of source;
# the figure is (instructions for 11 s - instructions for 1 s) / 10.
#
#   tools/bench/vorbis/run.sh [work folder]
set -e
top=$(cd "$(dirname "$0")/../../.." && pwd)
here="$top/tools/bench/vorbis"
build="$top/build/vorbis-bench"
work=${1:-$(mktemp -d)}
mkdir -p "$work"
for tool in valgrind oggenc ffmpeg sox cc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (tools/setup.sh installs it)" >&2; exit 1; }
done
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vorbis_decode -j4 >/dev/null
ours="$build/codecs/vorbis/vorbis_decode"
cc -O2 -o "$work/tremor_decode" "$here/tremor_decode.c" -lvorbisidec

for d in 1 11; do
  sox -R -n -r 44100 -c 2 -b 16 "$work/src_$d.wav" synth "$d" pluck C3 pluck E4 sine 2500 pinknoise vol 0.5 2>/dev/null
  oggenc -Q -q 4 "$work/src_$d.wav" -o "$work/q4_$d.ogg"
done

count() {  # prints the instruction count of a command
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>&1
  callgrind_annotate "$work/cg.out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }'
}

per_second() {  # name, command with IN for the input
  a=$(count $(echo "$2" | sed "s|IN|$work/q4_1.ogg|g"))
  b=$(count $(echo "$2" | sed "s|IN|$work/q4_11.ogg|g"))
  echo "$1: $(( (b - a) / 10 )) instructions per second of audio"
}

per_second "ours (plug-in path)" "$ours IN /dev/null"
per_second "Tremor (libvorbisidec)" "$work/tremor_decode IN"
per_second "ffmpeg vorbis" "ffmpeg -v error -i IN -f null -"
