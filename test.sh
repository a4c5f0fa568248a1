#!/usr/bin/env bash
# Builds the player with AddressSanitizer and UBSan and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
build=build/sanitize
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLAYER_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
. tools/lib/xvfb.sh
XVFB_LOG="$PWD/$build/xvfb.log"
start_private_x
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export NO_AT_BRIDGE=1
rc=0
# Two slots per core: a case that keeps a core busy takes two of them, one
# that mostly waits on the player's timers takes one (cmake/player.cmake).
ctest --test-dir "$build" --output-on-failure -j"$((2 * $(nproc)))" "$@" </dev/null || rc=$?
# A test that could not reach the display shows why in the server's own log.
if [ "$rc" != 0 ] && [ -s "$XVFB_LOG" ]; then
  echo "--- the test display's server log ($XVFB_LOG), last lines:"
  tail -n 20 "$XVFB_LOG"
fi
exit "$rc"
