#!/usr/bin/env bash
# Desktop host figures beside the floor (a bare GTK + WebKitGTK window, bench/desktop/floor.cpp),
# measured in the same run on one private X server: time from process start to the page's first
# command and to its first paint (median of 5), and memory once idle, resident and proportional,
# summed over the process and its web-engine children (median of 5), also with a folder holding a
# README open, as most starts have one: its tree and what the window prepares for it are counted.
# Prints markdown table rows only; the page's own start-up marks of each run go to standard error.
set -euo pipefail
build=${1:?usage: bench/desktop/run.sh <build dir>}
build=$(cd "$build" && pwd)
velto=$build/velto
# The start-up and memory are the product's; the timings inside the page need the runs' driver.
probe=$build/velto-probe
floor=$build/bench/desktop/velto_bench_floor
runs=5
idle_seconds=4
for tool in "$velto" "$probe" "$floor"; do
  [ -x "$tool" ] || { echo "bench/desktop: $tool is missing" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../window.sh
source "$here/../window.sh"

# kB of Rss, Pss and its anonymous part summed over the given processes. The file-backed rest of
# the Pss is shared with every process on the machine that maps the same libraries and fonts, so it
# moves with what else runs; the anonymous part is the processes' own.
memory_of() {
  local rss=0 pss=0 anon=0 pid key value
  for pid in "$@"; do
    while read -r key value _; do
      case "$key" in
        Rss:) rss=$((rss + value)) ;;
        Pss:) pss=$((pss + value)) ;;
        Pss_Anon:) anon=$((anon + value)) ;;
      esac
    done <"/proc/$pid/smaps_rollup" 2>/dev/null || true
  done
  echo "$rss $pss $anon"
}

# One start: prints "<ms to first command> <rss kB> <pss kB> <ms to first paint> <anonymous pss kB>".
measure() {  # name, program, line prefix, first-paint line prefix
  # The start stamp is taken by the shell that then becomes the program (exec).
  VELTO_REPORT_MOUNTED=1 window_launch "$1" bash -c 'echo "start ${EPOCHREALTIME/[.,]/}" >&2; exec "$0"' "$2"
  window_wait "$3" 60
  local start end
  start=$(sed -n 's/^start //p' "$window_log" | head -n1)
  end=$(grep -m1 -F -- "$3" "$window_log" | sed 's/.* at //')
  sleep "$idle_seconds"
  # The paint comes long before the idle wait ends; a build that does not report it gives 0.
  local painted
  painted=$(grep -m1 -F -- "$4" "$window_log" | sed 's/.* at //' || true)
  local paint_ms=0
  [ -z "$painted" ] || paint_ms=$(( (painted / 1000 - start) / 1000 ))
  grep -m1 "velto: page start-up" "$window_log" >&2 || true
  local program
  program=$(window_program "$2")
  [ -n "$program" ] || { echo "bench/desktop: no $1 process found" >&2; exit 1; }
  local rss pss anon
  # shellcheck disable=SC2046
  read -r rss pss anon <<<"$(memory_of "$program" $(window_descendants "$program"))"
  window_stop "$2"
  # start is in microseconds, end in nanoseconds.
  echo "$(( (end / 1000 - start) / 1000 )) $rss $pss $paint_ms $anon"
}

# A folder of a few files and a README, opened by the page once it is up.
mkdir -p "$work/folder/src"
printf '# Project\n\nWhat it does, and how to build it:\n\n```sh\nmake\n```\n' >"$work/folder/README.md"
for n in 1 2 3 4 5; do printf 'int part%s(void) { return %s; }\n' "$n" "$n" >"$work/folder/src/part$n.c"; done
cat >"$work/folder.js" <<JS
const pinia = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.\$pinia
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: window.__VELTO_IPC__.token, cmd: 'ping', payload: { message } })
await pinia._s.get('editor').openWorkspace('$work/folder')
for (const start = performance.now(); !document.querySelector('.tree-row'); await new Promise((r) => requestAnimationFrame(r)))
  if (performance.now() - start > 60000) return post('bench:failed no file tree')
post('bench:folder shown')
return 'done'
JS

# One start with the folder open: prints "<rss kB> <pss kB> <anonymous pss kB>" once idle after its
# tree is shown. The page script needs the runs' driver, so this is velto-probe: the product's code
# with the driver's window watch beside it.
measure_folder() {
  VELTO_BENCH_SCRIPT="$work/folder.js" window_launch velto-folder "$probe"
  window_wait "velto: bench:" 60
  if grep -q -F "velto: bench:failed" "$window_log"; then window_line "velto: bench:failed" >&2; exit 1; fi
  sleep "$idle_seconds"
  local program
  program=$(window_program "$probe")
  [ -n "$program" ] || { echo "bench/desktop: no velto process found" >&2; exit 1; }
  # shellcheck disable=SC2046
  memory_of "$program" $(window_descendants "$program")
  window_stop "$probe"
}

# One run of the editor with the runs' driver: prints what follows "velto: probe <name>".
probe_line() {  # name, environment assignments...
  window_launch "$1" env "${@:2}" "$probe"
  window_wait "velto: probe $1" 120
  window_stop "$probe"
  window_line "velto: probe $1"
}

# The command round trip inside the real window.
ping_timing() { probe_line timing VELTO_SMOKE_PINGS=2000; }

# Two generated C files of about 100 KB, as a project's source would read.
c_file() {  # path, seed
  python3 - "$1" "$2" <<'PY'
import sys
path, seed = sys.argv[1], int(sys.argv[2])
lines = [f"/* bench: generated source {seed} */", "#include <stdio.h>", "#include <stdlib.h>", ""]
n = 0
while sum(len(l) + 1 for l in lines) < 100 * 1024:
    n += 1
    lines += [f"static int step_{seed}_{n}(int value, const char *name) {{",
              f"    if (value > {n % 97}) return value * {n % 13 + 1} - {n % 7};",
              f'    printf("%s: %d\\n", name, value + {n});',
              "    return value;", "}", ""]
open(path, "w").write("\n".join(lines) + "\n")
PY
}

# The first file opened after the start, and a second one, in the real window.
open_timing() {
  probe_line open VELTO_SMOKE_OPEN="$work/first.c" VELTO_SMOKE_OPEN_SECOND="$work/second.c" \
    VELTO_SMOKE_OPEN_MARKER="/* bench: generated source"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

: >"$work/velto.txt"
: >"$work/floor.txt"
: >"$work/folder.txt"
for _ in $(seq "$runs"); do
  measure velto "$velto" "velto: first command" "velto: page painted" >>"$work/velto.txt"
  measure floor "$floor" "floor: first message" "floor: first paint" >>"$work/floor.txt"
  measure_folder >>"$work/folder.txt"
done

row() {  # name, column, unit, divisor[, our column in the folder runs]
  local ours peer
  if [ -n "${5:-}" ]; then
    ours=$(awk -v c="$5" '{print $c}' "$work/folder.txt" | median)
  else
    ours=$(awk -v c="$2" '{print $c}' "$work/velto.txt" | median)
  fi
  peer=$(awk -v c="$2" '{print $c}' "$work/floor.txt" | median)
  awk -v n="$1" -v a="$ours" -v b="$peer" -v u="$3" -v d="$4" \
    'BEGIN {printf "| %s | %.0f | %s | %.0f (%.2f×) |\n", n, a / d, u, b / d, (b > 0 ? a / b : 0)}'
}
row "desktop: process start to the page's first command (median of $runs)" 1 ms 1
row "desktop: process start to the workbench's first paint (median of $runs)" 4 ms 1
row "desktop: idle memory, RSS summed over the editor and its web-engine processes (median of $runs)" 2 MiB 1024
row "desktop: idle memory, PSS summed over the editor and its web-engine processes (median of $runs)" 3 MiB 1024
row "desktop: idle memory, PSS summed as above, a folder holding a README open (median of $runs)" 3 MiB 1024 2
row "desktop: idle memory, anonymous part of that PSS, no folder open (median of $runs)" 5 MiB 1024
row "desktop: idle memory, anonymous part of that PSS, a folder holding a README open (median of $runs)" 5 MiB 1024 3

ping_timing | python3 -c '
import json, sys
t = json.load(sys.stdin)
note = "" if t["answered"] else " (ping not answered)"
runs, size = t["calls"] // t["run"], t["run"]
for key, what in (("median", "median"), ("p99", "99th percentile")):
    ours, bare = t["ping"][key], t["bare"][key]
    ratio = ours / bare if bare else 0
    print(f"| desktop: ping round trip page→native→page through the message handler, {what} of {runs} runs of {size}{note} "
          f"| {ours * 1000:.0f} | µs | fetch of the app scheme index page {bare * 1000:.0f} ({ratio:.2f}×) |")
'

c_file "$work/first.c" 1
c_file "$work/second.c" 2
: >"$work/open.txt"
for _ in $(seq "$runs"); do
  open_timing >>"$work/open.txt"
done
python3 - "$work/open.txt" "$runs" <<'PY'
import json, statistics, sys
runs = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
n = sys.argv[2]
def med(key):
    values = [r[key] for r in runs if isinstance(r.get(key), (int, float))]
    return statistics.median(values) if len(values) == len(runs) else None
first, second, read = med("first"), med("second"), med("read")
if None in (first, second, read) or not all(r.get("readOk") for r in runs):
    print(f"| desktop: first file opened after the start | failed | ms | {runs} |")
    sys.exit(0)
print(f"| desktop: first file opened after the start (100 KB C file), `openFile` to the paint that shows it, "
      f"real window (median of {n}) | {first:.0f} | ms | `read_file` alone in the same page {read:.0f} ({first / read if read else 0:.1f}×); goal 150 |")
print(f"| desktop: a second file of the same size opened after it (median of {n}) | {second:.0f} | ms | "
      f"`read_file` alone {read:.0f} ({second / read if read else 0:.1f}×); goal 150 |")
PY
