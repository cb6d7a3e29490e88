#!/usr/bin/env bash
# No name of test_only_names.txt in what ships: test_only_names.sh <file>...
set -euo pipefail
names="$(dirname "$0")/test_only_names.txt"
patterns=$(mktemp)
trap 'rm -f "$patterns"' EXIT
grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$names" >"$patterns"
[ -s "$patterns" ] || { echo "no names in $names" >&2; exit 1; }
status=0
for file in "$@"; do
  [ -f "$file" ] || { echo "missing: $file" >&2; status=1; continue; }
  found=$(strings -a "$file" | grep -o -F -f "$patterns" | sort -u || true)
  if [ -n "$found" ]; then
    echo "$file names what belongs to tests only:" >&2
    sed 's/^/  /' <<<"$found" >&2
    status=1
  fi
done
exit $status
