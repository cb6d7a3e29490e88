#!/usr/bin/env bash
# Ctrl+C while `yes` floods a terminal of the real window under Xvfb, to the prompt painted again
# (median of `runs`, one terminal each), beside a bare pty reader doing the same. Timed on the
# screen (bench/screen): from the key sent to the last change of the terminal's picture before it
# stays still for a second with the prompt on its cursor line; the page's own figure beside it.
# A markdown row.
set -euo pipefail
build=$(cd "${1:?usage: bench/terminal/interrupt.sh <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
velto=$build/velto-probe  # the editor with the page driver that runs the bench script
runs=5
source "$here/../window.sh"
window_screen_start "$build"

mkdir -p "$work/cwd"
{
  echo "const BENCH = $(python3 -c 'import json, sys; print(json.dumps({"runs": int(sys.argv[1]), "cwd": sys.argv[2]}))' "$runs" "$work/cwd")"
  cat "$here/interrupt_page.js"
} >"$work/interrupt-page.js"
SHELL=/bin/sh VELTO_BENCH_SCRIPT="$work/interrupt-page.js" window_launch velto "$velto"
prefix="velto: bench:"
window_wait "${prefix}interrupt 1" 120
window_screen "window $(window_id "$velto")" >/dev/null
window_focus "$velto"
screen=()
for ((run = 1; run <= runs; run++)); do
  window_wait "${prefix}interrupt $run" 60
  rect=$(window_line "${prefix}interrupt $run")
  # The page stops the cursor's blinking; the flood and the prompt change whole lines.
  screen+=("$(window_screen "key ctrl+c | $rect quiet 40 1000 timeout 20000")")
  window_wait "${prefix}done $run" 60
done
echo "bench/terminal: Ctrl+C to the prompt on the screen, each run: ${screen[*]} ms" >&2
window_wait "${prefix}result" 30
times=$(window_line "${prefix}result")
window_stop "$velto"
floor=$("$build/bench/terminal/terminal_bench" --interrupt)

python3 - "$times" "$floor" "$runs" "$(cut -d' ' -f1 /proc/loadavg)" "${screen[@]}" <<'PY'
import json, statistics, sys
page, floor, runs, load = statistics.median(json.loads(sys.argv[1])), float(sys.argv[2]), sys.argv[3], sys.argv[4]
shown = sys.argv[5:]
bad = [s for s in shown if s == "timeout" or not float(s) > 0]
if bad or not floor > 0 or len(shown) != int(runs):
    sys.exit(f"bench/terminal: impossible figures: screen {shown}, floor {floor}")
ours = statistics.median(float(s) for s in shown)
print(f"| terminal: Ctrl+C after a second of `yes`, XTest key to the prompt on the screen (X damage), real window "
      f"(median of {runs}; load {load}) | {ours:.0f} | ms | bare pty reader {floor:.0f} ms ({ours / floor:.2f}×); "
      f"the page's own key-to-paint {page:.0f} ms; goal 200 |")
PY
