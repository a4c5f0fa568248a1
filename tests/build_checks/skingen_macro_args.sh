#!/usr/bin/env bash
# The skin generator fills a macro's $1..$9 once: an argument that itself
# holds "$1" is drawn as it is (the same pixels as the text written out
# directly), and the generator ends instead of filling it in for ever.
set -euo pipefail
skingen=${1:?skingen binary}
unifont=${2:?unifont.hex}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/macro.txt" <<'SKIN'
macro LABEL
text 0 0 FFFFFF $1
endmacro
image a 64 16 rgb
call LABEL 0 0 $1$2
SKIN
cat >"$dir/plain.txt" <<'SKIN'
image a 64 16 rgb
text 0 0 FFFFFF $1$2
SKIN
timeout 60 "$skingen" "$dir/macro.txt" "$unifont" "$dir/macro.cpp"
timeout 60 "$skingen" "$dir/plain.txt" "$unifont" "$dir/plain.cpp"
grep -q 'skin_a' "$dir/macro.cpp"
if ! cmp -s "$dir/macro.cpp" "$dir/plain.cpp"; then
  echo "the macro's argument was not drawn as written"
  exit 1
fi
# An argument is put in; a missing one leaves nothing.
cat >"$dir/two.txt" <<'SKIN'
macro LABEL
text 0 0 FFFFFF $1$2
endmacro
image a 64 16 rgb
call LABEL 0 0 AB
SKIN
cat >"$dir/ab.txt" <<'SKIN'
image a 64 16 rgb
text 0 0 FFFFFF AB
SKIN
timeout 60 "$skingen" "$dir/two.txt" "$unifont" "$dir/two.cpp"
timeout 60 "$skingen" "$dir/ab.txt" "$unifont" "$dir/ab.cpp"
cmp -s "$dir/two.cpp" "$dir/ab.cpp" || { echo "the argument was not put in"; exit 1; }
echo "macro arguments are filled in once"
