#!/usr/bin/env bash
# Markdown files in the real window under Xvfb, each start of the editor a session of its own:
# the first Markdown file of a session (5 KB), and a generated manual of 400 KB and of 1.2 MB
# (sections of paragraphs, lists, small tables, fenced code with and without a language) opened
# in split view after a small one; then in the 400 KB manual a fence opener turned into a
# paragraph and back, near the top, which turns every later block over. Timed from the page's own
# probe (a timer due every 10 ms: its longest wait is the longest the page left a question
# unanswered) and its preview's state, and each key from the screen (bench/screen: the key sent
# through XTest to the preview changed). The floor: the same files opened as plain text, the same
# keys typed into them. A figure is the median over `runs` starts. Once per run a 3 MB manual
# (some 3,500 code blocks) in split view: the time to its preview coloured, and the web process's
# CPU time in the minute after, when nothing changes.
# Time limit: 2700 s
set -euo pipefail
build=$(cd "${1:?usage: bench/markdown/run.sh <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
velto=$build/velto-probe  # the editor with the page driver that runs the bench script
runs=${VELTO_MARKDOWN_RUNS:-3}
edits=6
for tool in node "$velto" "$build/bench/screen/velto_bench_screen"; do
  command -v "$tool" >/dev/null || { echo "bench/markdown: $tool is missing" >&2; exit 1; }
done
source "$here/../window.sh"
window_screen_start "$build"
node --input-type=module -e '
import { writeFileSync } from "node:fs"
import { markdownManual } from "'"$here"'/../../tests/e2e/sources.mjs"
const [dir] = process.argv.slice(1)
for (const [name, size] of [["first", 5 * 1024], ["warm", 2 * 1024], ["manual400", 400 * 1024], ["manual1200", 1200 * 1024]])
  for (const ext of ["md", "txt"]) writeFileSync(`${dir}/${name}.${ext}`, markdownManual(size))
writeFileSync(`${dir}/manual3000.md`, markdownManual(3 * 1024 * 1024))
' "$work"

# CPU time in clock ticks, summed over the web engine's web processes under the editor.
web_cpu() {
  local total=0 p
  for p in $(window_descendants "$(window_program "$velto" || true)"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] || continue
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# One start: scenario name, file, warm-up file (or ""), keys to time[, ms left alone once coloured].
start() {
  local name=$1 file=$2 warm=$3 keys=$4 after=${5:-1500} prefix="velto: bench:" i ms
  python3 -c 'import json, sys; print("const BENCH = " + json.dumps({"file": sys.argv[1], "warm": sys.argv[2] or None, "edits": int(sys.argv[3]), "settle": 3000, "after": int(sys.argv[4]), "limit": 900000}))' \
    "$file" "$warm" "$keys" "$after" >"$work/page.js"
  cat "$here/page.js" >>"$work/page.js"
  VELTO_BENCH_SCRIPT="$work/page.js" window_launch velto "$velto"
  if ((after > 1500)); then
    window_wait "${prefix}coloured" 900
    local ticks
    ticks=$(web_cpu)
    window_wait "${prefix}open" $((after / 1000 + 60))
    echo "$name idle $(($(web_cpu) - ticks)) $(getconf CLK_TCK) $after" >>"$work/results"
  fi
  window_wait "${prefix}open" 240
  grep -q -F "${prefix}failed" "$window_log" && { window_line "${prefix}failed" >&2; exit 1; }
  echo "$name open $(window_line "${prefix}open")" >>"$work/results"
  if ((keys > 0)); then
    window_screen "window $(window_id "$velto")" >/dev/null
    window_focus "$velto"
    for ((i = 1; i <= keys; i++)); do
      window_wait "${prefix}ready $i" 60
      local key=BackSpace
      ((i % 2 == 0)) && key=grave
      ms=$(window_screen "key $key | $(window_line "${prefix}ready $i") changed settle 100 timeout 20000")
      window_wait "${prefix}edited $i" 60
      echo "$name key $ms $(window_line "${prefix}edited $i")" >>"$work/results"
    done
  fi
  window_result "$prefix" 60
  window_stop "$velto"
}

: >"$work/results"
for ((run = 1; run <= runs; run++)); do
  for ext in md txt; do
    start "first-$ext" "$work/first.$ext" "" 0
    start "400-$ext" "$work/manual400.$ext" "$work/warm.$ext" "$edits"
    start "1200-$ext" "$work/manual1200.$ext" "$work/warm.$ext" 0
  done
  start "3000-md" "$work/manual3000.md" "$work/warm.md" 0 60000
  echo "bench/markdown: run $run of $runs done" >&2
done

python3 - "$work/results" "$runs" "$(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import collections, statistics, sys
runs, load = int(sys.argv[2]), sys.argv[3]
opens = collections.defaultdict(list)
keys = collections.defaultdict(list)
waits = collections.defaultdict(list)
idle = []
for line in open(sys.argv[1]):
    name, kind, *rest = line.split()
    if kind == "idle":
        ticks, per_second, ms = (float(v) for v in rest)
        idle.append(ticks / per_second / (ms / 1000) * 100)
    elif kind == "open":
        opens[name].append([float(v) for v in rest])
    else:
        keys[name].append(rest[0])
        waits[name].append(float(rest[1]))
bad = [n for n, v in opens.items() if len(v) != runs] + [n for n, v in keys.items() if any(k == "timeout" or not float(k) > 0 for k in v)]
if bad or len(opens) != 7 or len(idle) != runs:
    sys.exit(f"bench/markdown: impossible figures: {dict(opens)} {dict(keys)}")
med = lambda values: statistics.median(values)
def worst(name): return med(v[0] for v in opens[name])
def ratio(ours, floor): return f"{ours / floor:.2f}×" if floor > 0 else "n/a"
rows = []
for size, what, goal in (("400", "400 KB", 3000), ("1200", "1.2 MB", 10000)):
    ours, floor = worst(f"{size}-md"), worst(f"{size}-txt")
    shown, coloured = med(v[1] for v in opens[f"{size}-md"]), med(v[2] for v in opens[f"{size}-md"])
    rows.append(f"| markdown, real window: a {what} manual opened in split view, the page's longest wait (10 ms probe) from "
                f"the open until the preview is whole and coloured (median of {runs}; load {load}) | {ours:.0f} | ms | "
                f"the same file as plain text {floor:.0f} ({ratio(ours, floor)}); goal 300 |")
    rows.append(f"| markdown, real window: a {what} manual, the open to the preview showing the whole text "
                f"(coloured after {coloured:.0f} ms; median of {runs}) | {shown:.0f} | ms | goal {goal} |")
ours, floor = worst("first-md"), worst("first-txt")
rows.append(f"| markdown, real window: the first Markdown file of a session (5 KB), the page's longest wait (10 ms probe) "
            f"from the open until its preview is coloured and 1.5 s after (median of {runs}) | {ours:.0f} | ms | "
            f"the same file as plain text, first of its session {floor:.0f} ({ratio(ours, floor)}); goal 150 |")
key = med(float(k) for k in keys["400-md"])
floor_key = med(float(k) for k in keys["400-txt"])
rows.append(f"| markdown, real window: a fence opener near the top of the 400 KB manual turned into a paragraph and back "
            f"(every later block turns over), XTest key to the preview changed on the screen (median of {runs}×{len(keys['400-md']) // runs}) "
            f"| {key:.0f} | ms | the same key in the plain text, to the text changed {floor_key:.0f}; goal 300 |")
ours, floor = med(waits["400-md"]), med(waits["400-txt"])
rows.append(f"| markdown, real window: those edits, the page's longest wait (10 ms probe) from the key until the preview is "
            f"whole and coloured again (median of {runs}×{len(waits['400-md']) // runs}) | {ours:.0f} | ms | "
            f"the same keys in the plain text {floor:.0f} ({ratio(ours, floor)}); goal 300 |")
shown, coloured = med(v[1] for v in opens["3000-md"]), med(v[2] for v in opens["3000-md"])
rows.append(f"| markdown, real window: a 3 MB manual (some 3,500 code blocks) opened in split view, the open to the preview "
            f"coloured (shown whole after {shown:.0f} ms; median of {runs}; load {load}) | {coloured:.0f} | ms | every preview reaches coloured |")
rows.append(f"| markdown, real window: that preview left alone for the minute after it is coloured, the web process's CPU "
            f"(median of {runs}) | {med(idle):.1f} | % of a core | goal: idle, near 0 |")
print("\n".join(rows))
PY
