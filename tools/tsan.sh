#!/usr/bin/env bash
# Builds the player and its tests with ThreadSanitizer (build/tsan) and runs
# the test groups that run several threads at once (label "threads": the
# engine, the tuner pump, the GUI thread, the coprocessor, the player binary
# end to end). Any report fails the test that caused it; every report is also
# kept in build/tsan/tsan-reports/ and summed up at the end.
#
#   tools/tsan.sh                 all multi-threaded groups
#   tools/tsan.sh -R PlayDmb      extra ctest arguments narrow the run
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
build=build/tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLAYER_TSAN=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
. tools/lib/xvfb.sh
start_private_x
reports="$PWD/$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Reports go to files (one per process, the player's included) as well as
# making the process exit with status 66.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1:history_size=4:log_path=$reports/report:exitcode=66"
export NO_AT_BRIDGE=1
status=0
ctest --test-dir "$build" --output-on-failure -L threads -j"$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))" "$@" </dev/null || status=$?
count=$(cat "$reports"/report.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
echo "tsan: $count reports in $reports"
if [ "$count" -gt 0 ]; then
  echo "tsan: distinct reports (kind and first frame of ours):"
  cat "$reports"/report.* | grep '^SUMMARY: ThreadSanitizer' | sed 's/^SUMMARY: ThreadSanitizer: //' | sort | uniq -c | sort -rn
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
