#!/usr/bin/env bash
# The heavy views in the real window under Xvfb, on a small Git workspace: the settings tab, the
# run-command dialog, the Git panel, a terminal, a Markdown, a TypeScript and a PDF file and closing
# a tab, each opened by a real click the first time after the start and again (put away in
# between), timed on the screen (bench/screen) from the click to the first change of the view's
# area, or, for a view whose code is loaded when it is first shown, to the last change before the
# area rests (the view drawn whole, not the blank it may show while its code arrives). Each view
# has starts of its own, so its first open is the first of the session; the figure is the median
# over `runs` starts. The views the window prepares while idle after a folder opens are also
# opened early, `early` ms after the folder's tree is shown with no file opened first: what a
# user who clicks at once gets. Markdown rows only.
# Time limit: 1800 s
set -euo pipefail
build=$(cd "${1:?usage: bench/views/run.sh <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
velto=$build/velto-probe  # the editor with the page driver that runs the bench script
runs=${VELTO_VIEWS_RUNS:-3}
settle=${VELTO_VIEWS_SETTLE:-2000}
views=${VELTO_VIEWS:-settings run git terminal markdown typescript pdf close}
early=${VELTO_VIEWS_EARLY_MS:-400}
early_views=${VELTO_VIEWS_EARLY:-settings markdown typescript}
# How the screen answers each view (bench/screen's modes); the others take the first change. A
# second of rest is far longer than any pause within a view's drawing on a quiet machine; the PDF's
# engine may pause longer, so its first page is watched for: the body's middle gets a white pixel.
declare -A watch=([settings]="still 1000" [git]="still 1000" [terminal]="still 1000" [markdown]="still 1000"
  [typescript]="still 1000" [pdf]="bright 250")
for tool in "$velto" "$build/bench/screen/velto_bench_screen" git; do
  command -v "$tool" >/dev/null || { echo "bench/views: $tool is missing" >&2; exit 1; }
done
source "$here/../window.sh"
window_screen_start "$build"

# A workspace with a few commits' worth of files, two of them changed and one new.
repo=$work/repo
mkdir -p "$repo/src/core" "$repo/docs"
for n in 1 2 3 4 5 6; do printf 'line %s\n' $(seq 40) >"$repo/src/core/part$n.txt"; done
printf 'first file\n%.0s' $(seq 30) >"$repo/a.txt"
printf 'second file\n%.0s' $(seq 30) >"$repo/b.txt"
echo "# notes" >"$repo/docs/notes.md"
# The files the lazily loaded views show: a Markdown file with a code block, TypeScript, a PDF.
printf '# Guide\n\nSome *text* and a list:\n\n- one\n- two\n\n```ts\nconst answer: number = 42\n```\n' >"$repo/guide.md"
for n in $(seq 30); do printf 'export function step%s(value: number): string {\n  return `${value * %s}`\n}\n' "$n" "$n"; done >"$repo/main.ts"
python3 "$here/../pdf/two_pages.py" "$repo/two-pages.pdf"
git -C "$repo" init -q
git -C "$repo" add -A
git -C "$repo" -c user.name=bench -c user.email=bench@localhost commit -q -m start
echo "changed" >>"$repo/src/core/part2.txt"
echo "changed" >>"$repo/docs/notes.md"
echo "new" >"$repo/src/core/fresh.txt"

page() {  # view, settle ms, early (0 or 1)
  echo "const BENCH = $(python3 -c 'import json, sys; print(json.dumps({"root": sys.argv[1], "first": sys.argv[1] + "/a.txt", "second": sys.argv[1] + "/b.txt", "view": sys.argv[2], "settle": int(sys.argv[3]), "early": sys.argv[4] == "1"}))' "$repo" "$1" "$2" "$3")"
  cat "$here/page.js"
}

: >"$work/results"
starts=$(for view in $views; do echo "$view"; done; for view in $early_views; do echo "early:$view"; done)
for ((run = 1; run <= runs; run++)); do
  for start in $starts; do
    view=${start#early:}
    if [ "$start" = "$view" ]; then page "$view" "$settle" 0; else page "$view" "$early" 1; fi >"$work/page.js"
    VELTO_BENCH_SCRIPT="$work/page.js" window_launch velto "$velto"
    prefix="velto: bench:"
    window_wait "${prefix}$view 1" 120
    window_screen "window $(window_id "$velto")" >/dev/null
    window_focus "$velto"
    for round in 1 2; do
      window_wait "${prefix}$view $round" 60
      read -r tx ty tw th ax ay aw ah <<<"$(window_line "${prefix}$view $round")"
      echo "$start $round $(window_screen "click $((tx + tw / 2)) $((ty + th / 2)) | $ax $ay $aw $ah ${watch[$view]:-first} timeout 20000")" >>"$work/results"
      window_wait "${prefix}shown $round" 30
    done
    window_result "$prefix" 60
    window_stop "$velto"
  done
done

modes=$(for start in $starts; do echo "$start=${watch[${start#early:}]:-first}"; done)
python3 - "$work/results" "$runs" "$(cut -d' ' -f1 /proc/loadavg)" "$modes" "$early" <<'PY'
import collections, statistics, sys
runs, load, early = int(sys.argv[2]), sys.argv[3], int(sys.argv[5])
modes = dict(line.split("=", 1) for line in sys.argv[4].split("\n"))
views = list(modes)
times = collections.defaultdict(list)
for line in open(sys.argv[1]):
    view, round_, ms = line.split()
    times[(view, round_)].append(ms)
bad = {k: v for k, v in times.items() if len(v) != runs or any(m == "timeout" or not float(m) > 0 for m in v)}
if bad or len(times) != 2 * len(views):
    sys.exit(f"bench/views: impossible figures: {dict(times)}")
med = {k: statistics.median(float(m) for m in v) for k, v in times.items()}
names = {
    "settings": "the settings tab (sidebar button → editor area)",
    "run": "the run-command dialog (title-bar ➕ → editor area)",
    "git": "the Git panel (activity button → sidebar)",
    "terminal": "a terminal (the folder's \"open in terminal\" → the panel with the shell's prompt)",
    "markdown": "a Markdown file with a code block (its row in the tree → editor area)",
    "typescript": "a TypeScript file (its row in the tree → editor area)",
    "pdf": "a two-page PDF (its row in the tree → its first page in the editor area)",
    "close": "closing a tab (its × → the tab left of it in the editor area)",
}
def until(mode):
    kind, *values = mode.split()
    if kind == "still":
        return f"the view drawn whole (its last change before {int(values[0]) / 1000:g} s of rest)"
    if kind == "bright":
        return "the first page on the screen"
    return "the first change on the screen"
for view in views:
    first, again = med[(view, "1")], med[(view, "2")]
    name = view.removeprefix("early:")
    when = f", first open {early / 1000:g} s after the folder's tree is shown" if name != view else ""
    print(f"| views, real window: {names[name]}{when}, click to {until(modes[view])} (median of {runs}; load {load}) "
          f"| {first:.0f} | ms | first open {first:.0f} ms / repeat {again:.0f} ms ({first / again:.2f}×); goal ≤ 2× |")
PY
