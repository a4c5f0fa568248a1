#!/bin/sh
# Codec benchmark: instructions per second of audio (callgrind) of our MPEG
# audio and AC-3 decoders and of the peers, on the same generated streams.
#
#   tools/bench/codecs/run.sh [work folder]
#
# Each stream is made twice, 1 s and 11 s long, from the same source; the
# figure is (instructions for 11 s - instructions for 1 s) / 10, which leaves
# out start-up, file reading and set-up. Every decoder decodes without writing
# its output where it can (ours: --null; liba52: a52dec -o null; ffmpeg: -f null).
#
# Peers: libmad (a small harness, mad_decode.c, built against Debian's
# libmad0-dev), liba52 (a52dec), and ffmpeg's fixed-point decoders (mp3, mp2,
# ac3_fixed). AC-3 5.1 is decoded to stereo by every decoder.
set -e
top=$(cd "$(dirname "$0")/../../.." && pwd)
here="$top/tools/bench/codecs"
build="$top/build/codec-bench"
work=${1:-$(mktemp -d)}
mkdir -p "$work"

for tool in valgrind lame ffmpeg sox a52dec cc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (tools/setup.sh installs it)" >&2; exit 1; }
done

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target mpa_decode ac3_dump -j4 >/dev/null
mpa="$build/codecs/mpa/mpa_decode"
ac3=$(find "$build" -name ac3_dump -type f -perm -u+x | head -1)
cc -O2 -o "$work/mad_decode" "$here/mad_decode.c" -lmad

# ac3_dump writes nothing with --null; a version without that option (which
# would take "--null" for the input) writes to /dev/null instead.
ac3_null=""
if grep -q -- '"--null"' "$top/tools/ac3/ac3_dump.cpp"; then ac3_null="--null"; fi

# Sources: plucked strings, a high tone and pink noise (stereo); tones and
# noise on six channels for 5.1.
for d in 1 11; do
  sox -R -n -r 44100 -c 2 -b 16 "$work/st44_$d.wav" synth "$d" pluck C3 pluck E4 sine 2500 pinknoise vol 0.5 2>/dev/null
  sox -R -n -r 48000 -c 2 -b 16 "$work/st48_$d.wav" synth "$d" pluck C3 pluck E4 sine 2500 pinknoise vol 0.5 2>/dev/null
  sox -R -n -r 48000 -c 6 -b 16 "$work/s51_$d.wav" synth "$d" pinknoise sine 330 pinknoise pinknoise sine 60 pinknoise vol 0.4 2>/dev/null
  lame --quiet -b 128 "$work/st44_$d.wav" "$work/mp3_128_$d.mp3"
  lame --quiet -b 320 "$work/st44_$d.wav" "$work/mp3_320_$d.mp3"
  ffmpeg -v error -y -i "$work/st48_$d.wav" -c:a mp2 -b:a 192k -f mp2 "$work/mp2_192_$d.mp2"
  ffmpeg -v error -y -i "$work/st48_$d.wav" -c:a ac3 -b:a 192k -f ac3 "$work/ac3_st_$d.ac3"
  ffmpeg -v error -y -i "$work/s51_$d.wav" -c:a ac3 -b:a 384k -f ac3 "$work/ac3_51_$d.ac3"
done

# Instructions of one run: count <command...>
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# Millions of instructions per second of audio: per_second <stream prefix> <ext> <command with @ for the file>
per_second() {
  prefix=$1 ext=$2
  shift 2
  a=$(count $(echo "$@" | sed "s|@|$work/${prefix}_1.$ext|"))
  b=$(count $(echo "$@" | sed "s|@|$work/${prefix}_11.$ext|"))
  if [ -z "$a" ] || [ -z "$b" ]; then echo "-"; return; fi
  echo "$a $b" | awk '{printf "%.1f", ($2 - $1) / 10 / 1e6}'
}

ff() { echo ffmpeg -v error -nostdin -threads 1 "$@" -f null -; }

printf '%-18s %8s %8s %8s %14s\n' "stream" "ours" "libmad" "liba52" "ffmpeg fixed"
printf '%-18s %8s %8s %8s %14s\n' "MP3 128k" "$(per_second mp3_128 mp3 "$mpa" --null @)" \
  "$(per_second mp3_128 mp3 "$work/mad_decode" @)" "-" "$(per_second mp3_128 mp3 $(ff -c:a mp3 -i @))"
printf '%-18s %8s %8s %8s %14s\n' "MP3 320k" "$(per_second mp3_320 mp3 "$mpa" --null @)" \
  "$(per_second mp3_320 mp3 "$work/mad_decode" @)" "-" "$(per_second mp3_320 mp3 $(ff -c:a mp3 -i @))"
printf '%-18s %8s %8s %8s %14s\n' "MP2 192k" "$(per_second mp2_192 mp2 "$mpa" --null @)" \
  "$(per_second mp2_192 mp2 "$work/mad_decode" @)" "-" "$(per_second mp2_192 mp2 $(ff -c:a mp2 -i @))"
if [ -n "$ac3_null" ]; then ours_ac3="$ac3 --null @"; else ours_ac3="$ac3 @ /dev/null"; fi
printf '%-18s %8s %8s %8s %14s\n' "AC-3 stereo 192k" "$(per_second ac3_st ac3 $ours_ac3)" "-" \
  "$(per_second ac3_st ac3 a52dec -o null @)" "$(per_second ac3_st ac3 $(ff -c:a ac3_fixed -i @))"
printf '%-18s %8s %8s %8s %14s\n' "AC-3 5.1 384k" "$(per_second ac3_51 ac3 $ours_ac3)" "-" \
  "$(per_second ac3_51 ac3 a52dec -o null @)" \
  "$(per_second ac3_51 ac3 $(ff -downmix stereo -c:a ac3_fixed -i @))"
echo "(millions of instructions per second of audio; streams in $work)"
[ -n "$ac3_null" ] || echo "(ac3_dump has no --null here: its figures include writing to /dev/null)"
