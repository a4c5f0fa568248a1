#!/usr/bin/env bash
# AC-3 decoding cost with callgrind: instructions per second of audio for our
# decoder (ac3_dump --null; --portable gives the same: the decoder has one
# transform), liba52 (a52dec -o null) and ffmpeg's fixed-point
# decoder, on the same ffmpeg-encoded files: stereo 192 kbit/s and 5.1
# 384 kbit/s (decoded to stereo). Each figure is (cost of an 11 s file - cost
# of a 1 s file) / 10, so start-up costs cancel. (tools/bench/codecs/run.sh
# has the stereo and 5.1 rows beside the other codecs.)
# usage: tools/bench/codecs/ac3.sh [build-dir]   (default build/release, a
# Release build, configured and built as needed)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ac3_dump -j4 >/dev/null
dump=$build/tools/ac3/ac3_dump
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src() {  # seconds
    ffmpeg -v error -y -f lavfi -i "aevalsrc=exprs='0.3*sin(2*PI*(200+400*t)*t)+0.3*(random(0)-0.5)|0.25*sin(2*PI*440*t)+0.15*(random(1)-0.5)|0.3*sin(2*PI*1000*t)|0.2*(random(2)-0.5)|0.3*sin(2*PI*3000*t)|0.4*sin(2*PI*60*t)':s=48000:d=$1:c=5.1" "$work/s$1.wav"
}
# shellcheck source=../lib/callgrind.sh
. "$root/tools/bench/lib/callgrind.sh"
callgrind_preload "$work"
instr() { callgrind_count "$@"; }  # command...
per_second() {  # name file1 file11 command-prefix...
    local a b
    a=$(instr "${@:4}" "$2")
    b=$(instr "${@:4}" "$3")
    echo $(( (b - a) / 10 ))
}
for d in 1 11; do
    src $d
    ffmpeg -v error -y -i "$work/s$d.wav" -ac 2 -c:a ac3 -b:a 192k "$work/st$d.ac3"
    ffmpeg -v error -y -i "$work/s$d.wav" -c:a ac3 -b:a 384k "$work/m$d.ac3"
done
printf "%-22s %14s %14s %14s %14s\n" "stream" "ours" "ours portable" "liba52" "ffmpeg fixed"
for s in st m; do
    name=$([ $s = st ] && echo "AC-3 stereo 192k" || echo "AC-3 5.1 384k->2.0")
    ours=$(per_second ours "$work/${s}1.ac3" "$work/${s}11.ac3" "$dump" --null)
    port=$(per_second ours "$work/${s}1.ac3" "$work/${s}11.ac3" "$dump" --portable --null)
    a52=$(per_second a52 "$work/${s}1.ac3" "$work/${s}11.ac3" a52dec -o null)
    ffa=$(instr ffmpeg -v error -c:a ac3_fixed -i "$work/${s}1.ac3" -ac 2 -f null -)
    ffb=$(instr ffmpeg -v error -c:a ac3_fixed -i "$work/${s}11.ac3" -ac 2 -f null -)
    printf "%-22s %13.1fM %13.1fM %13.1fM %13.1fM\n" "$name" "$(echo "$ours/1000000" | bc -l)" \
        "$(echo "$port/1000000" | bc -l)" "$(echo "$a52/1000000" | bc -l)" \
        "$(echo "($ffb-$ffa)/10000000" | bc -l)"
done
