#!/usr/bin/env bash
# list_all_files over 100,000 files in 5,000 folders beside `find -type f`; read_dir of a folder
# of 10,000 entries beside `ls -f`. Trees are made in a temporary folder and removed afterwards.
# Usage: bench/fs/run.sh <build folder>  (fs_bench must already be built there)
set -euo pipefail

build_dir=${1:?usage: run.sh <build folder>}
driver=$(find "$build_dir" -type f -name fs_bench -perm -u+x | head -n 1)
if [[ -z "$driver" ]]; then
  echo "fs_bench not found under $build_dir" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$driver" make-tree "$work/tree" 5000 100000
"$driver" make-flat "$work/flat" 10000

# Median wall time in milliseconds of a command, output discarded.
median_ms() {
  local runs=() start end
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    runs+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p | awk '{ printf "%.1f", $1 / 1000 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) b = 0.001; printf "%.2f", a / b }'; }

find "$work/tree" -type f >/dev/null  # warm the caches for both sides
find_ms=$(median_ms find "$work/tree" -type f)
read -r walk_ms answer_ms count < <("$driver" list-all "$work/tree" 5)
[[ "$count" == 100000 ]] || { echo "list_all_files found $count files, expected 100000" >&2; exit 1; }
echo "| fs list_all_files (100k files, 5k folders) | $walk_ms | ms | find -type f $find_ms (ratio $(ratio "$walk_ms" "$find_ms")) |"
echo "| fs list_all_files with its JSON answer | $answer_ms | ms | find -type f $find_ms (ratio $(ratio "$answer_ms" "$find_ms")) |"

ls -f "$work/flat" >/dev/null
ls_ms=$(median_ms ls -f "$work/flat")
read -r dir_ms entries < <("$driver" read-dir "$work/flat" 5)
[[ "$entries" == 10000 ]] || { echo "read_dir listed $entries entries, expected 10000" >&2; exit 1; }
echo "| fs read_dir depth 1 (10k entries) | $dir_ms | ms | ls -f $ls_ms (ratio $(ratio "$dir_ms" "$ls_ms")) |"
