#!/usr/bin/env bash
# A shortened working day in the real window under Xvfb: `rounds` rounds, each opening a mix of
# files (three Markdown files in split view, a PNG, a two-page PDF, a 2 MB text file, source
# files), typing into three of them and saving, opening the settings, then closing every tab (see
# page.js). The web processes' resident memory is read after each round, every tab closed, and
# every half second throughout for the peak. Prints markdown rows only.
# Time limit: 1500 s
set -euo pipefail
build=$(cd "${1:?usage: bench/day/run.sh <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
velto=$build/velto-probe  # the editor with the page driver that runs the bench script
rounds=${VELTO_DAY_ROUNDS:-20}
for tool in node python3 "$velto"; do
  command -v "$tool" >/dev/null || { echo "bench/day: $tool is missing" >&2; exit 1; }
done
source "$here/../window.sh"

root=$work/day
mkdir -p "$root/src" "$root/docs"
node --input-type=module -e '
import { writeFileSync } from "node:fs"
import { markdownManual, pngImage } from "'"$here"'/../../tests/e2e/sources.mjs"
const [dir] = process.argv.slice(1)
writeFileSync(`${dir}/README.md`, markdownManual(8 * 1024))
writeFileSync(`${dir}/docs/guide.md`, markdownManual(40 * 1024))
writeFileSync(`${dir}/docs/notes.md`, markdownManual(100 * 1024))
writeFileSync(`${dir}/picture.png`, pngImage(640, 480))
const line = (n) => `${String(n).padStart(8, "0")} a line of the large log file, long enough to be a line of a log\n`
let big = ""
for (let n = 0; big.length < 2 * 1024 * 1024; n++) big += line(n)
writeFileSync(`${dir}/large.log`, big)
for (let n = 1; n <= 8; n++)
  writeFileSync(`${dir}/src/part${n}.ts`, Array.from({ length: 200 }, (_, i) => `export const value${i} = ${i * n} // part ${n}\n`).join(""))
writeFileSync(`${dir}/src/data.json`, JSON.stringify({ items: Array.from({ length: 500 }, (_, i) => ({ i, name: `item ${i}` })) }, null, 2))
for (let n = 1; n <= 3; n++) writeFileSync(`${dir}/typed${n}.txt`, "typed into each round\n")
' "$root"
python3 "$here/../pdf/two_pages.py" "$root/two-pages.pdf"

# VELTO_DAY_FILES and VELTO_DAY_TYPED (names under the workspace, space-separated) try a part of the day.
python3 - "$root" "$rounds" "${VELTO_DAY_FILES:-}" "${VELTO_DAY_TYPED-typed1.txt typed2.txt typed3.txt}" >"$work/page.js" <<'PY'
import json, sys
root, rounds = sys.argv[1], int(sys.argv[2])
files = sys.argv[3].split() or ["README.md", "src/part1.ts", "docs/guide.md", "picture.png", "src/part2.ts", "two-pages.pdf", "large.log",
         "src/part3.ts", "docs/notes.md", "src/data.json", "src/part4.ts", "src/part5.ts", "src/part6.ts",
         "src/part7.ts", "src/part8.ts"]
bench = {"root": root, "rounds": rounds, "rest": 1500, "files": [f"{root}/{f}" for f in files],
         "typed": [f"{root}/{f}" for f in sys.argv[4].split()]}
print("const BENCH = " + json.dumps(bench))
PY
cat "$here/page.js" >>"$work/page.js"

# kB resident, summed over the web engine's web processes under the program.
web_rss() {
  local total=0 p value
  for p in $(window_descendants "$1"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] || continue
    value=$(sed -n 's/^Rss: *\([0-9]*\) kB/\1/p' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

VELTO_BENCH_SCRIPT="$work/page.js" window_launch velto "$velto"
program=""
for _ in $(seq 600); do program=$(window_program "$velto" || true); [ -n "$program" ] && break; sleep 0.1; done
[ -n "$program" ] || { echo "bench/day: the editor did not start" >&2; exit 1; }
: >"$work/samples"
( while kill -0 "$program" 2>/dev/null; do web_rss "$program" >>"$work/samples"; sleep 0.5; done ) &
sampler=$!
: >"$work/rounds"
for ((round = 1; round <= rounds; round++)); do
  window_wait "velto: bench:round $round" 600
  grep -q -F "velto: bench:failed" "$window_log" && { window_line "velto: bench:failed" >&2; exit 1; }
  web_rss "$program" >>"$work/rounds"
  echo "bench/day: round $round of $rounds done" >&2
done
window_result "velto: bench:" 60
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
window_stop "$velto"

python3 - "$work/rounds" "$work/samples" "$rounds" "$(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import sys
levels = [int(v) / 1024 for v in open(sys.argv[1]).read().split()]
samples = [int(v) / 1024 for v in open(sys.argv[2]).read().split() if int(v) > 0]
rounds, load = int(sys.argv[3]), sys.argv[4]
if len(levels) != rounds or not all(v > 0 for v in levels) or not samples:
    sys.exit(f"bench/day: impossible figures: {levels}")
first, end, peak = levels[0], levels[-1], max(samples + levels)
print(f"| day, real window: {rounds} rounds of 15 files opened (3 Markdown in split view, PNG, PDF, 2 MB log) and 3 typed "
      f"and saved, then every tab closed; the web process's resident memory after the last round (load {load}) | {end:.0f} | MiB | "
      f"after round 1 {first:.0f} ({end / first:.2f}×); goal 1.25× |")
print(f"| day, real window: those rounds, the web process's peak resident memory (sampled every 0.5 s) | {peak:.0f} | MiB | "
      f"after round 1 {first:.0f} ({peak / first:.2f}×); goal 2× |")
print(f"| day, real window: those rounds, the web process after each round, every tab closed | "
      f"{' '.join(f'{v:.0f}' for v in levels)} | MiB | growth per round after the first {(end - first) / max(1, rounds - 1):.2f} MiB |")
PY
