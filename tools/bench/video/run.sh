#!/bin/sh
# CPU time and instructions of the simulated coprocessor's video program per
# second of a 480x272 MPEG-4 movie, and the pictures dropped at 1x and 2x.
# Usage: tools/bench/video/run.sh [build folder]   (default build/bench-video)
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/bench-video}
src=$root/tools/bench/video
. "$root/tools/bench/lib/build.sh"
bin=$build/bench_video
bench_build "$build" "$src/bench_video.cpp" "$bin"
movie=$build/bench_movie.m4v
secs=20
ffmpeg -v error -y -f lavfi -i "testsrc2=size=480x272:rate=25" -t $secs -c:v mpeg4 -q:v 4 -f m4v "$movie"
"$bin" decode "$movie"
"$bin" paced "$movie" 1
"$bin" paced "$movie" 2
out=$build/callgrind.video.out
valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect=bench_video_picture "$bin" decode "$movie" >/dev/null 2>&1
ir=$(grep '^totals:' "$out" | awk '{print $2}')
echo "video program: $ir instructions, $((ir / secs)) per second of movie"
