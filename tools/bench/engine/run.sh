#!/bin/sh
# Instructions per second of audio for the engine's own work (the engine
# thread playing a WAV file; the simulated coprocessor's output thread is not
# counted) and for the sound-effect chain alone, counted by callgrind.
# Usage: tools/bench/engine/run.sh [build folder]   (default build/bench-engine)
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/bench-engine}
src=$root/tools/bench/engine
. "$root/tools/bench/lib/build.sh"
bin=$build/bench_engine
bench_build "$build" "$src/bench_engine.cpp" "$bin"
secs=10
count() {  # label, seconds of audio, function to count, arguments...
  label=$1; s=$2; fn=$3; shift 3
  out=$build/callgrind.$label.out
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$fn" "$bin" "$@" >/dev/null 2>&1
  ir=$(grep '^totals:' "$out" | awk '{print $2}')
  echo "$label: $ir instructions, $((ir / s)) per second of audio"
}
count play "$secs" bench_engine_thread play $secs
count play_effects "$secs" bench_engine_thread play $secs effects
count play_speed70_pitch "$secs" bench_engine_thread play $secs speed 70 pitch
count sfx_chain "$secs" bench_sfx_run sfx $secs
