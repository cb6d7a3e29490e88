#!/usr/bin/env bash
# Typing in the real window under Xvfb: key presses sent through XTest into the end of a 4 MiB,
# 100,000-line file and of a 200-line file, each timed from the moment the key was sent to the
# moment the editor's text area (short of its scroll bars) changed on the screen (bench/screen,
# one clock for every program), each key sent once that area has had no paint for 40 ms, so a
# paint owed to the key before is not taken for this key's; beside the same in a bare WebKitGTK
# window holding only CodeMirror 6 with what the editor has for a TypeScript file's look: its
# language, its highlighting, its scroll bars and a text area of the same size
# (bench/desktop/floor.cpp with a page). Both sides start typing with the whole file parsed, which
# each page checks and reports. And 40 keys at 80 ms a key inside a function whose brace is not
# closed yet, near the top of a 2,500-line TypeScript module, timed from the last key until the
# text it reaches stops changing on the screen, on both sides alike. And typing in a Markdown file and
# an HTML file of the 200-line file's length beside their previews, into the first heading, which the
# preview shows at its top, against that file in the same run, with the time from the last key to
# the preview's change. Each program is started `runs`
# times in turn; a figure is the median of the runs' medians. Markdown rows only; an impossible
# figure (a timeout, a time not above zero, a file not parsed when typing began) fails the row.
# And a burst of 400 keys at 10 ms a key into the 200-line TypeScript file and into the Markdown
# file's first heading beside its preview, each timed from the last key until the editor's text
# stops changing on the screen (all the keys shown), the split against the plain file.
# Time limit: 1800 s
set -euo pipefail
build=$(cd "${1:?usage: bench/typing/run.sh <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
velto=$build/velto-probe  # the editor with the page driver that runs the bench script
floor=$build/bench/desktop/velto_bench_floor
runs=${VELTO_TYPING_RUNS:-5}
keys=${VELTO_TYPING_KEYS:-60}
preview_keys=5
brace_keys=40
brace_every=80
burst_keys=400
burst_every=10
for tool in node "$velto" "$floor" "$build/bench/screen/velto_bench_screen"; do
  command -v "$tool" >/dev/null || { echo "bench/typing: $tool is missing" >&2; exit 1; }
done
source "$here/../window.sh"
node "$here/prepare.mjs" "$work" "$keys" "$preview_keys" "$brace_keys" "$burst_keys"
window_screen_start "$build"

# Answers the page's requests with real keys and writes "<who> <label> <kind> <ms>" for each
# timed one: kind "key" for the editor's text, "preview" for the preview beside it, "brace" for the
# last of a run of keys typed at a pace; and "<who> <label> parse <state>" for the parse state when
# typing began.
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
    echo "$who $label parse $(echo "$ready" | cut -d' ' -f1)" >>"$work/results"
    rect=$(echo "$ready" | cut -d' ' -f2-5)
    preview=$(echo "$ready" | cut -d' ' -f6-9)
    if [ "$label" = brace ] || [ "$label" = burst ] || [ "$label" = burstmd ]; then
      # The screen watch sends them all, the last one timed: the last change of the text it reaches
      # before a second without one.
      if [ "$label" = brace ]; then
        ms=$(window_screen "type a $brace_keys $brace_every | $rect still 1000 timeout 20000")
        window_wait "${prefix}key $label $brace_keys" 20
      else
        ms=$(window_screen "type a $burst_keys $burst_every | $rect still 1000 timeout 60000")
        window_wait "${prefix}key $label $burst_keys" 60
      fi
      echo "$who $label brace $ms" >>"$work/results"
      xdotool key Escape
      continue
    fi
    local total=$keys
    [ -z "$preview" ] || total=$((keys + preview_keys))
    for ((i = 1; i <= total; i++)); do
      key=a
      ((i % 20 == 0)) && key=Return
      if ((i <= keys)); then
        ms=$(window_screen "key $key | $rect first settle 40 timeout 20000")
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
labels=${VELTO_TYPING_LABELS:-big small markdown html brace burst burstmd}
floor_labels=$(for l in $labels; do case $l in big | small | brace) echo "$l" ;; esac; done)
for ((run = 1; run <= runs; run++)); do
  VELTO_BENCH_SCRIPT="$work/velto-page.js" window_launch velto "$velto"
  # shellcheck disable=SC2086
  drive "velto $run" "$velto" "velto: bench:" $labels
  window_stop "$velto"
  # Rows of the editor alone (VELTO_TYPING_LABELS): no floor to drive.
  if [ -z "$floor_labels" ]; then
    echo "bench/typing: run $run of $runs done" >&2
    continue
  fi
  # The floor's editor shows as much text as ours: the size of our text area (without the gutter).
  box=$(window_line "velto: bench:box big" | cut -d' ' -f1-2 || true)
  [ -n "$box" ] || box=$(window_line "velto: bench:box small" | cut -d' ' -f1-2 || true)
  if [ -n "$box" ]; then
    sed "s/\.cm-editor{height:100%}/.cm-editor{width:${box% *}px;height:${box#* }px}/" "$work/floor.html" >"$work/floor-box.html"
  else
    cp "$work/floor.html" "$work/floor-box.html"
  fi
  window_launch floor "$floor" "$work/floor-box.html"
  # shellcheck disable=SC2086
  drive "floor $run" "$floor" "floor: message bench:" $floor_labels
  window_stop "$floor"
  echo "bench/typing: run $run of $runs done" >&2
done

python3 - "$work/results" "$runs" "$keys" "$(cut -d' ' -f1 /proc/loadavg)" "$brace_keys" "$brace_every" \
  "$burst_keys" "$burst_every" <<'PY'
import collections, statistics, sys
samples = collections.defaultdict(list)
parse = collections.defaultdict(set)
for line in open(sys.argv[1]):
    who, run, label, kind, value = line.split()
    if kind == "parse":
        parse[(who, label)].add(value)
    else:
        samples[(who, label, kind, run)].append(value)
runs, keys, load, brace_keys, brace_every, burst_keys, burst_every = sys.argv[2:9]
impossible = []
def figure(who, label, kind="key"):
    if not any(w == who and l == label for w, l, _, _ in samples):
        return None  # not run (VELTO_TYPING_LABELS)
    if kind != "preview" and label not in ("markdown", "html", "burstmd") and parse[(who, label)] != {"parsed"}:
        impossible.append(f"{who} {label}: the parse when typing began was {sorted(parse[(who, label)])}")
        return float("nan")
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
floor_name = "CodeMirror 6 page with the TypeScript language and the same highlighting, font and text area"
rows = []
for label, what in (("big", "at the end of a 4 MiB, 100,000-line file"), ("small", "in a 200-line file")):
    ours, floor = figure("velto", label), figure("floor", label)
    if ours is None or floor is None:
        continue
    rows.append(f"| typing in the real window {what}, XTest key to the text changed on the screen, whole file parsed "
                f"when typing began on both sides (median of {runs} runs' medians of {keys} keys; load {load}) | {ours:.1f} "
                f"| ms | {floor_name} {floor:.1f} ({ours / floor:.2f}×); goal 1.2× |")
small = figure("velto", "small")
for label, what in (("markdown", "a Markdown file"), ("html", "an HTML file")):
    ours, shown = figure("velto", label), figure("velto", label, "preview")
    if ours is None:
        continue
    same = f"the same editor on the 200-line TypeScript file {small:.1f} ({ours / small:.2f}×)" if small else "the 200-line file not run"
    rows.append(f"| typing in {what} beside its preview (split), 200 lines, XTest key to the text changed on the screen "
                f"(median of {runs} runs' medians of {keys} keys) | {ours:.1f} | ms | {same}; goal 1.2× |")
    rows.append(f"| {what}: last key to the preview changed on the screen (median of {runs} runs' medians of 5) "
                f"| {shown:.1f} | ms | goal 150 |")
ours, floor = figure("velto", "brace", "brace"), figure("floor", "brace", "brace")
if ours is not None and floor is not None:
    rows.append(f"| typing {brace_keys} keys at {brace_every} ms a key inside a function whose brace is not closed yet, near the "
                f"top of a 2,500-line TypeScript module, whole file parsed when typing began on both sides: the last key to "
                f"the text still on the screen (median of {runs}; load {load}) | {ours:.0f} | ms | {floor_name} "
                f"{floor:.0f} ({ours / floor:.2f}×); goal 100 |")
plain, split = figure("velto", "burst", "brace"), figure("velto", "burstmd", "brace")
if plain is not None:
    rows.append(f"| typing {burst_keys} keys at {burst_every} ms a key into a 200-line TypeScript file, no preview: the last "
                f"key to every key on the screen (median of {runs}; load {load}) | {plain:.0f} | ms | goal 1000 |")
if split is not None:
    same = f"the same editor with no preview {plain:.0f} ({split / plain:.2f}×)" if plain else "the plain file not run"
    rows.append(f"| typing {burst_keys} keys at {burst_every} ms a key into a 200-line Markdown file's first heading beside "
                f"its preview (split): the last key to every key on the screen (median of {runs}; load {load}) "
                f"| {split:.0f} | ms | {same}; goal 1000 |")
# The rows that hold only trusted figures stand; the rest fail the benchmark with their reason.
print("\n".join(row for row in rows if "nan" not in row))
if impossible:
    sys.exit("bench/typing: impossible figures: " + "; ".join(impossible))
PY
