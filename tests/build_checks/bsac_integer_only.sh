#!/usr/bin/env bash
# The BSAC decoder runs on a device without a floating-point unit: its object
# code holds no floating-point instruction (SSE scalar or packed arithmetic,
# conversions and compares, x87) outside the two functions allowed one: the
# normalisation of a noise band and the per-reset bit rate table.
set -euo pipefail
build=${1:?build folder}
dir="$build/codecs/bsac/CMakeFiles/codec_bsac.dir"
export LC_ALL=C
objects=$(find "$dir" -name 'bsac_*.o' ! -name 'bsac_plugin.cpp.o' | sort)
[ -n "$objects" ] || { echo "no BSAC decoder objects under $dir"; exit 1; }
# Mnemonics of floating-point work; moves and bitwise operations on the
# vector registers (integer code uses them too) are left out.
float_ops='^v?((add|sub|mul|div|sqrt|min|max|rcp|rsqrt|round|hadd|hsub|dp)(ss|sd|ps|pd)|u?comis[sd]|cvt[a-z0-9]*|vfn?m(add|sub)[0-9a-z]*|f[a-z]+)$'
allowed='noise_norm|layer_rates'
status=0
for o in $objects; do
  found=$(objdump -d --no-show-raw-insn -C "$o" | awk -v ops="$float_ops" -v ok="$allowed" '
    /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); next }
    /^ *[0-9a-f]+:\t/ {
      split($0, parts, "\t"); insn = parts[2]; split(insn, w, " "); m = w[1]
      if (m ~ ops && m != "fs" && fn !~ ok) print fn ": " insn
    }')
  if [ -n "$found" ]; then
    echo "floating point in $(basename "$o"):"
    echo "$found" | head -20
    status=1
  fi
done
exit $status
