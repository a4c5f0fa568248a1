#!/bin/sh
# Builds the disk benchmark against an optimised build of the core and platform
# libraries and runs it: disk_bench.sh [files] [folders]
set -e
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build/disk-bench"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target core platform -j4 >/dev/null
c++ -std=c++20 -O2 -I"$top" -o "$build/disk_bench" "$top/tools/bench/disk_bench.cpp" \
  "$build/core/libcore.a" "$build/platform/libplatform.a" $(pkg-config --libs glib-2.0) -pthread
"$build/disk_bench" "$@"
