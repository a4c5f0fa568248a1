#!/usr/bin/env bash
# Wake-ups of the idle player: the player runs headless at the main menu on an
# empty device folder; the context switches of all its threads (voluntary and
# not, /proc/<pid>/task/*/status) are counted over a number of seconds, then
# the script quits and the CPU time the process spends from the power key to
# its end is shown.
# Usage: tools/bench/idle/run.sh [player binary] [seconds]
#   (default: build/release/player, built when missing; 10 s)
set -u
root=$(cd "$(dirname "$0")/../../.." && pwd)
exe=${1:-$root/build/release/player}
secs=${2:-10}
if [ ! -x "$exe" ]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build/release" --target player >/dev/null
fi
. "$root/tools/lib/xvfb.sh"
start_private_x >/dev/null
dev=$(mktemp -d /tmp/idle_bench_XXXXXX)
trap 'rm -rf "$dev"; kill $PRIVATE_X_PID 2>/dev/null || true' EXIT
mkdir -p "$dev/hdd"
settle=5
# The power key comes `margin` seconds after the counted span, so that a slow
# machine still counts every thread before the orderly shut-down begins.
margin=3
printf 'wait %d\nquit\n' $(( (settle + secs + margin) * 1000 )) >"$dev/keys.txt"
start=$(date +%s%N)
DEVICE_ROOT=$dev DEVICE_KEYS=$dev/keys.txt DEVICE_AUDIO=null DEVICE_HEADLESS=1 ASAN_OPTIONS=detect_leaks=0 \
  "$exe" >"$dev/out.txt" 2>&1 &
pid=$!
# Context switches of all threads (voluntary and not), read in one go; and
# the time of the reading.
switches() {
  awk '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/{t += $2} END{print t + 0}' \
    /proc/$pid/task/*/status 2>/dev/null
}
now() { date +%s%N; }
ticks() { awk '{print $14 + $15}' /proc/$pid/stat 2>/dev/null; }
sleep $settle
ta=$(now)
a=$(switches)
sleep "$secs"
b=$(switches)
tb=$(now)
threads=$(ls /proc/$pid/task | wc -l)
if [ $(( (tb - start) / 1000000 )) -ge $(( (settle + secs + margin) * 1000 )) ]; then
  echo "idle at the main menu: not measured (the machine was too slow to read the counts in time)"
else
  echo "idle at the main menu: $(( (b - a) * 1000000000 / (tb - ta) )) wake-ups per second ($threads threads)"
fi
# Until just before the power key comes.
left=$(( (settle + secs + margin) * 1000 - ($(now) - start) / 1000000 - 100 ))
[ $left -gt 0 ] && sleep "$(awk -v m=$left 'BEGIN{printf "%.3f", m / 1000}')"
c=$(ticks)
last=$c
while kill -0 $pid 2>/dev/null; do
  t=$(ticks); [ -n "$t" ] && last=$t
  sleep 0.05
done
wait $pid
echo "from the power key to the end: $(( (last - c) * 1000 / $(getconf CLK_TCK) )) ms of CPU"
