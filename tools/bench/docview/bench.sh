#!/usr/bin/env bash
# Benchmark of the document engine: a full 480x272 view of a text-heavy page at three zooms
# and a scroll step, counted in instructions (callgrind) and timed.
#
#   tools/bench/docview/bench.sh [BUILD_DIR]     (default build/docview-rel, a Release build)
#
# Needs valgrind.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/docview-rel}
if [ ! -x "$build/tools/docrender/docrender" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target docrender >/dev/null
fi
render="$build/tools/docrender/docrender"
doc="$root/tests/fixtures/docview/text.pvx"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # instructions of one command
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/cg.err"
  grep -E '^summary:' "$work/cg.out" | awk '{print $2}'
}
timed() {  # best of 5 wall-clock runs in milliseconds
  local best=999999
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    [ "$ms" -lt "$best" ] && best=$ms
  done
  echo "$best"
}

printf '%-44s %16s %10s\n' "case" "instructions" "best ms"
open_only=$(count "$render" "$doc" 0 none --view 1 1)
printf '%-44s %16s %10s\n' "open + 1x1 view (baseline)" "$open_only" "$(timed "$render" "$doc" 0 none --view 1 1)"
for zoom in 100 150 300; do
  n=$(count "$render" "$doc" 0 none --zoom "$zoom" --view 480 272 --scroll 0 0)
  printf '%-44s %16s %10s\n' "480x272 view at ${zoom}% (minus baseline)" "$((n - open_only))" \
    "$(timed "$render" "$doc" 0 none --zoom "$zoom" --view 480 272)"
done
one=$(count "$render" "$doc" 0 none --zoom 150 --view 480 272)
ten=$(count "$render" "$doc" 0 none --zoom 150 --view 480 272 --steps 0 16 10)
printf '%-44s %16s\n' "scroll step of 16 rows at 150% (per step)" "$(( (ten - one) / 10 ))"

