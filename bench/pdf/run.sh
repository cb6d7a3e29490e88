#!/usr/bin/env bash
# The PDF preview in the real window under Xvfb: from the key that shows the PDF's tab (opened the
# first time, activated again the second) to its first page on the screen (bench/screen: the body
# gets a white pixel after having none), beside the floor: a bare WebKitGTK window showing the same
# file in a frame through the same engine's viewer, timed the same way. Each program is started
# `runs` times in turn; the figure is the median. Markdown rows only.
set -euo pipefail
build=$(cd "${1:?usage: bench/pdf/run.sh <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
velto=$build/velto-probe  # the editor with the page driver that runs the bench script
floor=$build/bench/desktop/velto_bench_floor
runs=${VELTO_PDF_RUNS:-3}
for tool in "$velto" "$floor" "$build/bench/screen/velto_bench_screen"; do
  command -v "$tool" >/dev/null || { echo "bench/pdf: $tool is missing" >&2; exit 1; }
done
source "$here/../window.sh"
window_screen_start "$build"

python3 "$here/two_pages.py" "$work/two-pages.pdf"
echo "notes" >"$work/notes.txt"
{
  echo "const BENCH = $(python3 -c 'import json, sys; print(json.dumps({"pdf": sys.argv[1], "text": sys.argv[2]}))' "$work/two-pages.pdf" "$work/notes.txt")"
  cat "$here/velto_page.js"
} >"$work/velto-page.js"

# Two rounds in one start; writes "<who> <round> <ms>".
drive() {  # who, program, prefix
  local who=$1 program=$2 prefix=$3 round area x y w h
  window_wait "${prefix}pdf 1" 120
  window_screen "window $(window_id "$program")" >/dev/null
  window_focus "$program"
  for round in 1 2; do
    window_wait "${prefix}pdf $round" 60
    read -r x y w h <<<"$(window_line "${prefix}pdf $round")"
    # Where the first page stands in both: the middle of the body, below the viewer's toolbar.
    area="$((x + w / 2 - 30)) $((y + 150)) 60 60"
    echo "$who $round $(window_screen "key F9 | $area bright 250 timeout 30000")" >>"$work/results"
    window_wait "${prefix}shown $round" 30
  done
  window_result "$prefix"
}

: >"$work/results"
for ((run = 1; run <= runs; run++)); do
  VELTO_BENCH_SCRIPT="$work/velto-page.js" window_launch velto "$velto"
  drive velto "$velto" "velto: bench:"
  window_stop "$velto"
  window_launch floor "$floor" "$here/floor_page.html" "$work/two-pages.pdf"
  drive floor "$floor" "floor: message bench:"
  window_stop "$floor"
done

python3 - "$work/results" "$runs" "$(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import collections, statistics, sys
runs, load = sys.argv[2], sys.argv[3]
times = collections.defaultdict(list)
for line in open(sys.argv[1]):
    who, round_, ms = line.split()
    times[(who, round_)].append(ms)
bad = {k: v for k, v in times.items() if len(v) != int(runs) or any(m == "timeout" or not float(m) > 0 for m in v)}
if bad or len(times) != 4:
    sys.exit(f"bench/pdf: impossible figures: {dict(times)}")
med = {k: statistics.median(float(m) for m in v) for k, v in times.items()}
for round_, what in (("1", "first shown after the start"), ("2", "shown again")):
    ours, floor = med[("velto", round_)], med[("floor", round_)]
    print(f"| PDF preview, two pages, {what}: XTest key to the first page on the screen (median of {runs}; load {load}) "
          f"| {ours:.0f} | ms | the engine's viewer in a bare window {floor:.0f} ({ours / floor:.2f}×); goal 1.10× |")
PY
