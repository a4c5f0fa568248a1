#!/usr/bin/env bash
# Every name in tools/packages/*.txt is a package that setup.sh can find
# installed once it is there. A virtual name (one that another package only
# provides) is never "installed": setup.sh would run apt-get on every
# ./run.sh and ./test.sh, asking non-root users for their password each time.
set -euo pipefail
src=${1:?source folder}
export LC_ALL=C
mapfile -t wanted < <(cat "$src"/tools/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${wanted[@]}" 2>/dev/null | awk '$1 == "ii" { print $2 }' | sort -u || true)
missing=$(comm -23 <(printf '%s\n' "${wanted[@]}") <(printf '%s\n' "$installed"))
if [ -n "$missing" ]; then
  echo "not installed under these names (virtual, misspelt, or setup.sh was not run):"
  for name in $missing; do
    provider=$(apt-cache showpkg "$name" 2>/dev/null | sed -n '/^Reverse Provides:/{n;p}' | awk '{print $1}')
    echo "  $name${provider:+ (provided by $provider: list that instead)}"
  done
  exit 1
fi
