#!/usr/bin/env bash
# Typing in the real window under Xvfb: key presses sent through XTest into the end of a 4 MiB,
# 100,000-line file and of a 200-line file, each timed from the moment the key was sent to the
# moment the editor's text area changed on the screen (bench/screen, one clock for every
# program); beside the same in a bare WebKitGTK window holding only CodeMirror 6
# (bench/desktop/floor.cpp with a page), bare and with the TypeScript language. And typing in a
# Markdown file and an HTML file of the 200-line file's length beside their previews, against
# that file in the same run, with the time from the last key to the preview's change. Each
# program is started `runs` times in turn; a figure is the median of the runs' medians.
# Markdown rows only; an impossible figure (a timeout, a time not above zero) fails the row.
set -euo pipefail
build=$(cd "${1:?usage: bench/typing/run.sh <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
velto=$build/velto
floor=$build/bench/desktop/velto_bench_floor
runs=${VELTO_TYPING_RUNS:-3}
keys=${VELTO_TYPING_KEYS:-60}
preview_keys=5
for tool in node "$velto" "$floor" "$build/bench/screen/velto_bench_screen"; do
  command -v "$tool" >/dev/null || { echo "bench/typing: $tool is missing" >&2; exit 1; }
done
source "$here/../window.sh"
node "$here/prepare.mjs" "$work" "$keys" "$preview_keys"
window_screen_start "$build"

# Answers the page's requests with real keys and writes "<who> <label> <kind> <ms>" for each
# timed one: kind "key" for the editor's text, "preview" for the preview beside it.
drive() {  # who, program, prefix of the page's reports, labels…
  local who=$1 program=$2 prefix=$3 label i key ready rect preview ms
  shift 3
  window_wait "${prefix}end $1" 120
  window_screen "window $(window_id "$program")" >/dev/null
  window_focus "$program"
  for label in "$@"; do
    window_wait "${prefix}end $label" 120
    xdotool key ctrl+End
    window_wait "${prefix}ready $label" 120
    ready=$(window_line "${prefix}ready $label")
    rect=$(echo "$ready" | cut -d' ' -f1-4)
    preview=$(echo "$ready" | cut -d' ' -f5-8)
    local total=$keys
    [ -z "$preview" ] || total=$((keys + preview_keys))
    for ((i = 1; i <= total; i++)); do
      key=a
      ((i % 20 == 0)) && key=Return
      if ((i <= keys)); then
        ms=$(window_screen "key $key | $rect first timeout 20000")
        echo "$who $label key $ms" >>"$work/results"
        window_wait "${prefix}key $label $i" 20
      else
        # Each of these is the last key for a while: how long until the preview shows it. The
        # window repaints whole, so damage over the preview says nothing: its pixels must change.
        sleep 0.5
        ms=$(window_screen "key $key | $preview changed timeout 20000")
        echo "$who $label preview $ms" >>"$work/results"
        window_wait "${prefix}key $label $i" 20
      fi
    done
  done
  window_result "$prefix"
}

: >"$work/results"
for ((run = 1; run <= runs; run++)); do
  VELTO_BENCH_SCRIPT="$work/velto-page.js" window_launch velto "$velto"
  drive "velto $run" "$velto" "velto: bench:" big small markdown html
  window_stop "$velto"
  for page in bare ts; do
    window_launch "floor-$page" "$floor" "$work/floor-$page.html"
    drive "floor-$page $run" "$floor" "floor: message bench:" big small
    window_stop "$floor"
  done
  echo "bench/typing: run $run of $runs done" >&2
done

python3 - "$work/results" "$runs" "$keys" "$(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import collections, statistics, sys
samples = collections.defaultdict(list)
for line in open(sys.argv[1]):
    who, run, label, kind, ms = line.split()
    samples[(who, label, kind, run)].append(ms)
runs, keys, load = sys.argv[2], sys.argv[3], sys.argv[4]
impossible = []
def figure(who, label, kind="key"):
    medians = []
    for (w, l, k, _), values in samples.items():
        if (w, l, k) != (who, label, kind):
            continue
        bad = [v for v in values if v == "timeout" or not float(v) > 0]
        if bad:
            impossible.append(f"{who} {label} {kind}: {bad[:3]}")
            return float("nan")
        medians.append(statistics.median(float(v) for v in values))
    if len(medians) != int(runs):
        impossible.append(f"{who} {label} {kind}: {len(medians)} runs of {runs}")
        return float("nan")
    return statistics.median(medians)
rows = []
for label, what in (("big", "at the end of a 4 MiB, 100,000-line file"), ("small", "in a 200-line file")):
    ours, bare, ts = figure("velto", label), figure("floor-bare", label), figure("floor-ts", label)
    rows.append(f"| typing in the real window {what}, XTest key to the text changed on the screen (median of {runs} runs' "
                f"medians of {keys} keys; load {load}) | {ours:.1f} | ms | bare CodeMirror 6 page {bare:.1f} ({ours / bare:.2f}×); "
                f"with the TypeScript language {ts:.1f} ({ours / ts:.2f}×) |")
small = figure("velto", "small")
for label, what in (("markdown", "a Markdown file"), ("html", "an HTML file")):
    ours, shown = figure("velto", label), figure("velto", label, "preview")
    rows.append(f"| typing in {what} beside its preview (split), 200 lines, XTest key to the text changed on the screen "
                f"(median of {runs} runs' medians of {keys} keys) | {ours:.1f} | ms | the same editor on the 200-line "
                f"TypeScript file {small:.1f} ({ours / small:.2f}×); goal 1.2× |")
    rows.append(f"| {what}: last key to the preview changed on the screen (median of {runs} runs' medians of 5) "
                f"| {shown:.1f} | ms | goal 150 |")
if impossible:
    sys.exit("bench/typing: impossible figures: " + "; ".join(impossible))
print("\n".join(rows))
PY
