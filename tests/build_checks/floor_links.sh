#!/usr/bin/env bash
# A call from a floor into a higher one fails to link. The core floor's check
# program (floor_check_core: every core object with the platform below it) is
# linked again with one more object: calling a function of the platform it
# links; calling a function of the applications it fails, naming the call.
set -euo pipefail
build=${1:?build folder}
cd "$build"
command=$(ninja -t commands floor_check_core | tail -n 1)
case "$command" in
  *floor_check_main.cpp.o*) ;;
  *) echo "no link command of floor_check_core in $build"; exit 1 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cxx=$(echo "$command" | grep -o '[^ ]*c++[^ ]*' | head -n 1)
cxx=${cxx:-c++}

# Links the core floor's check with a probe object calling `call`; the
# linker's messages go to $work/link.log.
link_with() {
  printf '%s\nint floor_probe() { return %s != 0; }\n' "$1" "$2" > "$work/probe.cpp"
  "$cxx" -c "$work/probe.cpp" -o "$work/probe.o"
  local line=${command//floor_check_main.cpp.o/floor_check_main.cpp.o $work\/probe.o}
  line=$(echo "$line" | sed -E "s# -o [^ ]+# -o $work/probe_link#")
  bash -c "$line" > "$work/link.log" 2>&1
}

status=0
if ! link_with 'unsigned short* plat_fb_pixels();' 'plat_fb_pixels()'; then
  echo "a call into the platform (a lower floor) did not link:"
  cat "$work/link.log"
  status=1
fi
if link_with 'int setup_apply();' 'setup_apply()'; then
  echo "a call from the core into the applications (a higher floor) linked"
  status=1
elif ! grep -q "undefined reference to .setup_apply()" "$work/link.log"; then
  echo "the link failed, but not on the upward call:"
  cat "$work/link.log"
  status=1
fi
[ $status -eq 0 ] && echo "a call into a lower floor links, a call into a higher floor fails to link"
exit $status
