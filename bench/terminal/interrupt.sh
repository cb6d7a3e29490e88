#!/usr/bin/env bash
# Ctrl+C while `yes` floods a terminal of the real window under Xvfb, to the prompt painted again
# (median of `runs`, one terminal each), beside a bare pty reader doing the same. A markdown row.
set -euo pipefail
build=$(cd "${1:?usage: bench/terminal/interrupt.sh <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
velto=$build/velto
runs=5
source "$here/../window.sh"

mkdir -p "$work/cwd"
{
  echo "const BENCH = $(python3 -c 'import json, sys; print(json.dumps({"runs": int(sys.argv[1]), "cwd": sys.argv[2]}))' "$runs" "$work/cwd")"
  cat "$here/interrupt_page.js"
} >"$work/interrupt-page.js"
SHELL=/bin/sh VELTO_BENCH_SCRIPT="$work/interrupt-page.js" window_launch velto "$velto"
prefix="velto: bench:"
window_wait "${prefix}interrupt 1" 120
window_focus "$velto"
for ((run = 1; run <= runs; run++)); do
  window_wait "${prefix}interrupt $run" 60
  xdotool key ctrl+c
  window_wait "${prefix}done $run" 60
done
window_wait "${prefix}result" 30
times=$(window_line "${prefix}result")
window_stop "$velto"
floor=$("$build/bench/terminal/terminal_bench" --interrupt)

python3 - "$times" "$floor" "$runs" <<'PY'
import json, statistics, sys
ours, floor = statistics.median(json.loads(sys.argv[1])), float(sys.argv[2])
print(f"| terminal: Ctrl+C after a second of `yes`, key to the prompt painted, real window (median of {sys.argv[3]}) "
      f"| {ours:.0f} | ms | bare pty reader {floor:.0f} ms ({ours / floor:.2f}×) |")
PY
