#!/usr/bin/env bash
# Builds the player and runs it on the sample device folder ./device.
# With a display the device window opens there; without one the player runs
# headless and writes the panel to device/screen.png.
# Paths the user gives (DEVICE_ROOT, DEVICE_KEYS, DEVICE_AUDIO, the files a key
# script names) are taken from where the command runs: the player runs there.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")"
here=$PWD
tools/setup.sh
build=build/release
# Configured once; the build itself configures again when a CMake file changed.
if [ ! -f "$build/build.ninja" ]; then
  echo "Configuring the build in $build (first run only)" >&2
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target player
if [ -n "${DEVICE_ROOT:-}" ]; then DEVICE_ROOT=$(cd "$caller" && realpath -m -- "$DEVICE_ROOT"); fi
export DEVICE_ROOT="${DEVICE_ROOT:-$here/device}"
mkdir -p "$DEVICE_ROOT/usb"
if [ ! -d "$DEVICE_ROOT/hdd" ]; then
  tools/make_device.sh "$DEVICE_ROOT"
fi
. tools/lib/xvfb.sh
start_private_x
if [ -z "${DEVICE_DISPLAY:-}" ]; then
  export DEVICE_HEADLESS=1
  echo "No display: running headless, the panel is written to $DEVICE_ROOT/screen.png" >&2
fi
cd "$caller"
"$here/$build/player" "$@"
