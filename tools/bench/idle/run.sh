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
printf 'wait %d\nquit\n' $(( (settle + secs + 1) * 1000 )) >"$dev/keys.txt"
DEVICE_ROOT=$dev DEVICE_KEYS=$dev/keys.txt DEVICE_AUDIO=null DEVICE_HEADLESS=1 ASAN_OPTIONS=detect_leaks=0 \
  "$exe" >"$dev/out.txt" 2>&1 &
pid=$!
switches() {
  local t=0 f v
  for f in /proc/$pid/task/*/status; do
    v=$(awk '/^voluntary_ctxt_switches/{a=$2}/^nonvoluntary_ctxt_switches/{b=$2}END{print a+b}' "$f" 2>/dev/null)
    t=$((t + ${v:-0}))
  done
  echo $t
}
ticks() { awk '{print $14 + $15}' /proc/$pid/stat 2>/dev/null; }
sleep $settle
a=$(switches)
sleep "$secs"
b=$(switches)
echo "idle at the main menu: $(( (b - a) / secs )) wake-ups per second ($(ls /proc/$pid/task | wc -l) threads)"
sleep 0.9  # the power key comes now
c=$(ticks)
last=$c
while kill -0 $pid 2>/dev/null; do
  t=$(ticks); [ -n "$t" ] && last=$t
  sleep 0.05
done
wait $pid
echo "from the power key to the end: $(( (last - c) * 1000 / $(getconf CLK_TCK) )) ms of CPU"
