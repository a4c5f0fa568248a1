#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for RUNS executions each (or
# SECONDS, whichever ends first), JOBS at a time, each from its seeds, and
# prints a table of executions and executions per second. Inputs that crash,
# leak, trip UBSan or hang (over FUZZ_TIMEOUT seconds, 10 unless set: a loaded
# machine needs more) are kept under WORK/<target>/ as crash-*, leak-*,
# timeout-* or oom-* files and the target is marked FAIL.
#
#   cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPLAYER_FUZZ=ON
#   cmake --build build/fuzz -j4
#   tools/fuzz/run_all.sh build/fuzz 1000000 [SECONDS] [JOBS] [WORK] [TARGET-REGEX]
#
# FUZZ_ARGS adds libFuzzer flags to every target (FUZZ_ARGS=-max_len=8192 keeps
# the decoders' inputs to a few frames, so a million executions fit in an hour).
# The table goes to WORK/table.md as well; the log of each target to WORK/<target>.log.
# FUZZ_KEEP=1 goes on from the corpora of an earlier run in WORK and counts
# the executions of all runs ("all runs"); RUNS is then the goal of all runs
# together (a target already past it is not run again); the inputs an earlier
# run kept move to WORK/<target>/kept/.
# FUZZ_WORKERS=K runs K processes of each target over its one corpus, sharing
# its executions (for the slow targets: JOBS x K processes in all).
set -uo pipefail
build=$(cd "${1:?usage: run_all.sh BUILD RUNS [SECONDS] [JOBS] [WORK] [FILTER]}" && pwd)
runs=${2:-1000000}
seconds=${3:-0}
jobs=${4:-4}
work=${5:-/tmp/fuzz_run_all}
filter=${6:-}
src=$(cd "$(dirname "$0")/../.." && pwd)
fx=$src/tests/fixtures
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The seeds of the outside-input targets are made once from real files.
if [ ! -d "$work/seeds" ]; then
  "$src/tools/fuzz/make_seeds.sh" "$work/seeds" >/dev/null 2>&1 || echo "warning: some seeds were not made" >&2
fi

# Seed files of a target (globs under the fixtures; none: libFuzzer starts empty).
seeds_of() {
  # Inputs once slow or failing, kept for every later run.
  echo "$fx/fuzz_seeds/$1/*"
  case $1 in
    fuzz_input_*) echo "$work/seeds/${1#fuzz_input_}/*" ;;
    fuzz_media_id3 | fuzz_media_lyrics) echo "$fx/media/*.mp3 $fx/media/*.wma $fx/media/*.ogg" ;;
    fuzz_media_mpa) echo "$fx/media/*.mp3 $fx/media/*.mp2 $fx/media/riff_mp3.wav" ;;
    fuzz_media_ogg | fuzz_vorbis) echo "$fx/media/*.ogg" ;;
    fuzz_media_avi) echo "$fx/media/*.avi" ;;
    fuzz_media_asf) echo "$fx/media/*.asf $fx/media/*.wma" ;;
    fuzz_media_ps) echo "$fx/media/*.mpg" ;;
    fuzz_media_subtitle) echo "$fx/media/seed_sub.*" ;;
    fuzz_media_xsub) echo "$fx/media/seed_xsub.bin" ;;
    fuzz_media_picture) echo "$fx/browser/*.jpg $fx/screen/*.jpg $fx/music/*.jpg $work/seeds/picture_dec/*" ;;
    fuzz_wma) echo "$fx/wma/*.wma" ;;
    fuzz_bsac) echo "$fx/bsac/*" ;;
    *) echo "" ;;
  esac
}

mapfile -t targets < <(find "$build" -type f -perm -u+x \( -name 'fuzz_*' -o -name 'pvx_fuzz' \) | sort)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets under $build" >&2; exit 1; }

run_one() {
  local bin=$1 name corpus
  name=$(basename "$bin")
  corpus=$work/$name/corpus
  # FUZZ_KEEP=1: the corpus of the last run in WORK goes on, and the table
  # adds this run's executions to the ones before (WORK/<target>.total).
  local before=0
  if [ "${FUZZ_KEEP:-0}" = 1 ]; then
    if [ -f "$work/$name.total" ]; then
      before=$(cat "$work/$name.total")
    elif [ -f "$work/$name.log" ]; then
      before=$(sum_stat number_of_executed_units "$work/$name.log")
    fi
    # Inputs an earlier run kept (crash-*, leak-*, ...) move to kept/, so that
    # this run's table counts only its own and nothing found is thrown away.
    if [ -d "$work/$name" ]; then
      mkdir -p "$work/$name/kept"
      find "$work/$name" -maxdepth 1 -type f -exec mv -t "$work/$name/kept" {} + 2>/dev/null
    fi
  else
    rm -rf "$work/$name"
  fi
  echo "${before:-0}" >"$work/$name.before"
  mkdir -p "$corpus"
  for f in $(seeds_of "$name"); do [ -f "$f" ] && [ "$(stat -c %s "$f")" -le 1048576 ] && cp "$f" "$corpus/"; done
  local todo=$runs
  if [ "${FUZZ_KEEP:-0}" = 1 ]; then
    todo=$((runs - ${before:-0}))
    if [ "$todo" -le 0 ]; then
      echo "stat::number_of_executed_units: 0" >"$work/$name.log"
      echo 0 >"$work/$name.rc"
      echo "${before:-0}" >"$work/$name.total"
      return
    fi
  fi
  local budget=()
  [ "$seconds" -gt 0 ] && budget=(-max_total_time="$seconds")
  # FUZZ_ARGS: further libFuzzer flags for every target (e.g. -max_len=8192).
  read -r -a extra <<<"${FUZZ_ARGS:-}"
  budget+=("${extra[@]}")
  local workers=${FUZZ_WORKERS:-1} i rc=0 pids=()
  [ "$workers" -ge 1 ] 2>/dev/null || workers=1
  for ((i = 1; i <= workers; i++)); do
    (cd "$work/$name" &&
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
        "$bin" -runs="$(((todo + workers - 1) / workers))" "${budget[@]}" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2560 \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/$name/" "$corpus" >"$work/$name.log.$i" 2>&1) &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || rc=$?; done
  cat "$work/$name.log".* >"$work/$name.log"
  rm -f "$work/$name.log".*
  echo "$rc" >"$work/$name.rc"
  echo $(($(cat "$work/$name.before") + $(sum_stat number_of_executed_units "$work/$name.log"))) >"$work/$name.total"
}

# The sum of a final statistic over every process of a target's log.
sum_stat() {
  sed -n "s/^stat::$1: *//p" "$2" | awk '{ s += $1 } END { print s + 0 }'
}
export -f run_one seeds_of sum_stat
export work runs seconds fx FUZZ_ARGS

for bin in "${targets[@]}"; do
  [ -n "$filter" ] && ! [[ $(basename "$bin") =~ $filter ]] && continue
  echo "$bin"
done | xargs -P "$jobs" -I{} bash -c 'run_one {}'

{
  echo "| target | executions | exec/s | all runs | result |"
  echo "|---|---:|---:|---:|---|"
  for bin in "${targets[@]}"; do
    name=$(basename "$bin")
    [ -f "$work/$name.log" ] || continue
    [ -n "$filter" ] && ! [[ $name =~ $filter ]] && continue
    n=$(sum_stat number_of_executed_units "$work/$name.log")
    s=$(sum_stat average_exec_per_sec "$work/$name.log")
    rc=$(cat "$work/$name.rc" 2>/dev/null || echo "?")
    found=$(find "$work/$name" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    result=clean
    [ "$rc" != 0 ] || [ "$found" != 0 ] && result="FAIL (rc $rc, $found inputs kept)"
    total=$(cat "$work/$name.total" 2>/dev/null || echo "?")
    echo "| $name | ${n:-?} | ${s:-?} | $total | $result |"
  done
} | tee "$work/table.md"
