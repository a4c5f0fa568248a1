#!/usr/bin/env bash
# Fails when a weak stand-in ended up in the player although a subsystem
# library defines the same function for real (the stand-in must then go).
set -euo pipefail
build=${1:?build folder}
player="$build/player"
weak=$(nm -C --defined-only "$player" | awk '$2 == "W" || $2 == "V" {print $3}' | sort -u)
# Other tests make and remove temporary folders in the build folder while this
# runs: a folder that vanished under find is not an error.
strong=$({ find "$build" -name 'lib*.a' ! -name 'libstandins.a' -print0 2>/dev/null || true; } |
  xargs -0 nm -C --defined-only 2>/dev/null | awk '$2 == "T" || $2 == "D" || $2 == "B" {print $3}' | sort -u)
shadowed=$(comm -12 <(echo "$weak") <(echo "$strong") || true)
if [ -n "$shadowed" ]; then
  echo "stand-ins shadow real definitions in the player:"
  echo "$shadowed"
  exit 1
fi
echo "no stand-in shadows a real definition"
