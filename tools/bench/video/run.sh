#!/bin/sh
# CPU time and instructions of the simulated coprocessor's video program per
# second of a 480x272 MPEG-4 movie, and the pictures dropped at 1x and 2x;
# then the whole movie on the engine (engine thread, coprocessor, sound) at
# its normal speed and the fastest the movie speed setting allows.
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
# the engine and the coprocessor together, on an AVI with MP3 sound
bench_build "$build" "$src/bench_movie.cpp" "$build/bench_movie"
dev=$build/bench_device
mkdir -p "$dev/hdd"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=480x272:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -t $secs -c:v mpeg4 -q:v 4 -vtag XVID -c:a libmp3lame -b:a 128k -ac 2 "$dev/hdd/bench.avi"
"$build/bench_movie" "$dev" /mnt/hdd/bench.avi 100
"$build/bench_movie" "$dev" /mnt/hdd/bench.avi 150
