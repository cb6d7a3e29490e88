#!/usr/bin/env bash
# The file tree in the real window under Xvfb, on the generated tree shaped like git's source
# (gitshape.mjs), timed on the screen (bench/screen): F9 opens the folder (to the sidebar
# still for half a second), a click expands its 1,195-entry folder (to the first change below
# its row) the first time and again, and a click opens a file (to the editor area still for half
# a second) the first time after the start and a second one. A "still" figure is the last change
# before the stillness: an upper bound. Median over `runs` starts. Markdown rows only.
set -euo pipefail
build=$(cd "${1:?usage: bench/filetree/window.sh <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
velto=$build/velto-probe  # the editor with the page driver that runs the bench script
runs=${VELTO_TREE_RUNS:-3}
source "$here/../window.sh"
window_screen_start "$build"
mkdir -p "$work/tree"
node -e 'import(process.argv[1]).then((m) => m.makeGitShapedTree(process.argv[2]))' "$here/gitshape.mjs" "$work/tree" >&2
{
  echo "const BENCH = $(python3 -c 'import json, sys; print(json.dumps({"root": sys.argv[1], "large": "t", "files": "builtin"}))' "$work/tree")"
  cat "$here/window_page.js"
} >"$work/page.js"

: >"$work/results"
for ((run = 1; run <= runs; run++)); do
  # A home of its own each start: a session restored from the start before would already hold the files.
  VELTO_BENCH_SCRIPT="$work/page.js" window_launch "velto-$run" "$velto"
  prefix="velto: bench:"
  window_wait "${prefix}open" 120
  window_screen "window $(window_id "$velto")" >/dev/null
  window_focus "$velto"
  read -r x y w h <<<"$(window_line "${prefix}open")"
  echo "open 1 $(window_screen "key F9 | $x $y $w $h quiet 40 500 timeout 30000")" >>"$work/results"
  for round in 1 2; do
    window_wait "${prefix}expand $round" 60
    read -r rx ry rw rh sx sy sw sh <<<"$(window_line "${prefix}expand $round")"
    below=$((ry + rh))
    echo "expand $round $(window_screen "click $((rx + rw / 2)) $((ry + rh / 2)) | $sx $below $sw $((sy + sh - below)) first timeout 20000")" >>"$work/results"
  done
  for round in 1 2; do
    window_wait "${prefix}file $round" 60
    read -r rx ry rw rh ex ey ew eh <<<"$(window_line "${prefix}file $round")"
    echo "file $round $(window_screen "click $((rx + rw / 2)) $((ry + rh / 2)) | $ex $ey $ew $eh quiet 40 500 timeout 20000")" >>"$work/results"
  done
  window_result "$prefix" 60
  window_stop "$velto"
done

python3 - "$work/results" "$runs" "$(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import collections, statistics, sys
runs, load = sys.argv[2], sys.argv[3]
times = collections.defaultdict(list)
for line in open(sys.argv[1]):
    what, round_, ms = line.split()
    times[(what, round_)].append(ms)
bad = {k: v for k, v in times.items() if any(m == "timeout" or not float(m) > 0 for m in v)}
if bad or len(times) != 5:
    sys.exit(f"bench/filetree: impossible figures: {dict(times)}")
med = {k: statistics.median(float(m) for m in v) for k, v in times.items()}
where = f"real window, git-shaped tree (4,847 files), from the screen (median of {runs}; load {load})"
rows = [
    (f"file tree, {where}: F9 open folder → the sidebar still (upper bound)", med[("open", "1")], 300),
    (f"file tree, {where}: expand the 1,195-entry folder → first rows below it, first time after the start", med[("expand", "1")], 100),
    (f"file tree, {where}: expand it again", med[("expand", "2")], 100),
    (f"file tree, {where}: first file opened by a click → the editor still (upper bound)", med[("file", "1")], 150),
    (f"file tree, {where}: a second file opened by a click (upper bound)", med[("file", "2")], 150),
]
for name, figure, goal in rows:
    print(f"| {name} | {figure:.0f} | ms | goal {goal} ({figure / goal:.2f}× goal) |")
PY
