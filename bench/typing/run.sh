#!/usr/bin/env bash
# Typing in the real window under Xvfb: key presses sent through XTest into the end of a 4 MiB,
# 100,000-line file and into a 200-line file, each timed in the page from the key event to the
# paint that shows it; beside the same in a bare WebKitGTK window holding only CodeMirror 6
# (bench/desktop/floor.cpp with a page), bare and with the TypeScript language. Each program is
# started `runs` times in turn; the figure is the median of the runs' medians. Markdown rows only.
set -euo pipefail
build=$(cd "${1:?usage: bench/typing/run.sh <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
velto=$build/velto
floor=$build/bench/desktop/velto_bench_floor
runs=${VELTO_TYPING_RUNS:-3}
keys=${VELTO_TYPING_KEYS:-60}
for tool in node "$velto" "$floor"; do
  command -v "$tool" >/dev/null || { echo "bench/typing: $tool is missing" >&2; exit 1; }
done
source "$here/../window.sh"
node "$here/prepare.mjs" "$work" "$keys"

# Answers the page's requests with real keys, then prints its result (JSON).
drive() {  # program, prefix of the page's reports
  local program=$1 prefix=$2 label i key
  window_wait "${prefix}end big" 120
  window_focus "$program"
  for label in big small; do
    window_wait "${prefix}end $label" 120
    xdotool key ctrl+End
    window_wait "${prefix}ready $label" 120
    for ((i = 1; i <= keys; i++)); do
      key=a
      ((i % 20 == 0)) && key=Return
      xdotool key "$key"
      window_wait "${prefix}key $label $i" 20
    done
  done
  window_wait "${prefix}result" 30
  if grep -q -F "${prefix}failed" "$window_log"; then window_line "${prefix}failed" >&2; exit 1; fi
  window_line "${prefix}result"
}

: >"$work/results"
for ((run = 1; run <= runs; run++)); do
  VELTO_BENCH_SCRIPT="$work/velto-page.js" window_launch velto "$velto"
  result=$(drive "$velto" "velto: bench:")
  echo "velto $result" >>"$work/results"
  window_stop "$velto"
  for page in bare ts; do
    window_launch "floor-$page" "$floor" "$work/floor-$page.html"
    result=$(drive "$floor" "floor: message bench:")
    echo "floor-$page $result" >>"$work/results"
    window_stop "$floor"
  done
  echo "bench/typing: run $run of $runs done" >&2
done

python3 - "$work/results" "$runs" <<'PY'
import json, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    who, result = line.split(" ", 1)
    runs.setdefault(who, []).append(json.loads(result))
def figure(who, label):
    medians = [statistics.median(r[label]) for r in runs[who]]
    return statistics.median(medians), len(runs[who][0][label])
for label, what in (("big", "at the end of a 4 MiB, 100,000-line file"), ("small", "in a 200-line file")):
    ours, keys = figure("velto", label)
    bare, _ = figure("floor-bare", label)
    ts, _ = figure("floor-ts", label)
    print(f"| typing in the real window {what}, XTest key to paint (median of {sys.argv[2]} runs' medians of {keys} keys) "
          f"| {ours:.1f} | ms | bare CodeMirror 6 page {bare:.1f} ({ours / bare:.2f}×); with the TypeScript language {ts:.1f} ({ours / ts:.2f}×) |")
PY
