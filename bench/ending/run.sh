#!/usr/bin/env bash
# How long a SIGTERM takes to end the editor, in each state the desktop smoke runs end it in,
# beside the floor of bench/desktop (a bare GTK + WebKitGTK window, which quits its loop on the
# signal): ms from the signal to the process gone (median of 5), each start in a home and folder of
# its own on one private X server. The editor's own bound is 2 s from the signal, whatever holds
# it; the smoke runs only check that it ends, with a bound for a busy machine.
# Prints markdown table rows only.
# Time limit: 600 s
set -euo pipefail
build=${1:?usage: bench/ending/run.sh <build dir>}
build=$(cd "$build" && pwd)
# The page scripts that set each state up need the runs' driver: the product's code with it beside.
probe=$build/velto-probe
floor=$build/bench/desktop/velto_bench_floor
runs=5
for tool in "$probe" "$floor"; do
  [ -x "$tool" ] || { echo "bench/ending: $tool is missing" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../window.sh
source "$here/../window.sh"

# Keys typed into a page that freezes half-way through them: the host holds the rest.
keys=$(python3 -c 'print(("abcdefghijklmnopqrstuvwxyz0123456789" * 6)[:200])')

# The page: notes.txt open with the caret at its end, no auto-save; then, by STATE, nothing more
# ("answers", "stopped": the driver stops its process), a freeze at once ("frozen"), or a freeze
# once half the keys are in ("held").
page_script() {  # folder, state
  cat <<JS
const DIR = $(printf '%s' "$1" | python3 -c 'import json, sys; print(json.dumps(sys.stdin.read()))')
const STATE = "$2"
const post = (message) => window.webkit.messageHandlers.velto.postMessage({ token: window.__VELTO_IPC__.token, cmd: 'ping', payload: { message } })
const pinia = document.querySelector('[data-v-app]').__vue_app__.config.globalProperties.\$pinia
const editor = pinia._s.get('editor')
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()))
await pinia._s.get('settings').updateEditor({ autoSaveInterval: 0, autoSaveOnBlur: false })
await editor.openWorkspace(DIR)
await editor.openFile(DIR + '/notes.txt', 'notes.txt')
let view = null
while (!(view = editor.activeEditorView) || !document.querySelector('.cm-content')) await frame()
view.focus()
view.dispatch({ selection: { anchor: view.state.doc.length } })
const notes = () => editor.tabs.find((t) => t.path === DIR + '/notes.txt').content
if (STATE === 'held') {
  new MutationObserver(() => {
    if (notes().length < 'as it was'.length + ${#keys} / 2) return
    post('bench:froze')
    for (;;) {}
  }).observe(document.querySelector('.cm-content'), { subtree: true, childList: true, characterData: true })
}
post('bench:ready')
if (STATE === 'frozen') setTimeout(() => { post('bench:froze'); for (;;) {} }, 0)
return 'done'
JS
}

# Sends the signal and prints the ms until the process has gone.
signal_to_end() {  # pid
  python3 - "$1" <<'PY'
import os, signal, sys, time
pid = int(sys.argv[1])
def gone():
    try:
        return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True
start = time.monotonic()
os.kill(pid, signal.SIGTERM)
while not gone():
    if time.monotonic() - start > 60:
        sys.exit("bench/ending: the process still ran 60 s after its SIGTERM")
    time.sleep(0.002)
print(round((time.monotonic() - start) * 1000))
PY
}

# Waits for the launched session and every process it had started.
session_end() {  # processes
  local p
  wait "$session_pid" 2>/dev/null || true
  session_pid=""
  for p in "$@"; do
    for _ in $(seq 400); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
  done
}

# One start of the editor in a state, ended by a SIGTERM: prints its ms.
measure() {  # state, round
  local name="ending-$1-$2" folder="$work/folder-$1-$2"
  mkdir -p "$folder"
  printf 'as it was' >"$folder/notes.txt"
  page_script "$folder" "$1" >"$work/$name.js"
  VELTO_BENCH_SCRIPT="$work/$name.js" window_launch "$name" "$probe"
  window_wait "velto: bench:ready" 120
  local program helpers web="" took
  program=$(window_program "$probe")
  [ -n "$program" ] || { echo "bench/ending: no editor process found" >&2; exit 1; }
  case "$1" in
    frozen) window_wait "velto: bench:froze" 30 ;;
    stopped)
      for p in $(window_descendants "$program"); do
        case "$(cat /proc/"$p"/comm 2>/dev/null)" in WebKitWebProces*) web=$p ;; esac
      done
      [ -n "$web" ] || { echo "bench/ending: no web process below the editor" >&2; exit 1; }
      kill -STOP "$web"
      ;;
    held)
      window_focus "$probe"
      xdotool type --delay 10 "$keys"
      window_wait "velto: bench:froze" 30
      ;;
  esac
  helpers=$(window_descendants "$session_pid")
  took=$(signal_to_end "$program")
  # A stopped web process ends once it may notice that the editor has gone.
  [ -z "$web" ] || kill -CONT "$web" 2>/dev/null || true
  # shellcheck disable=SC2086
  session_end $helpers
  if [ "$1" = held ] && [ "$(cat "$folder/notes.txt")" != "as it was$keys" ]; then
    echo "bench/ending: the end did not write every key held: notes.txt holds '$(cat "$folder/notes.txt")'" >&2
    exit 1
  fi
  echo "$took"
}

measure_floor() {  # round
  window_launch "floor-$1" "$floor"
  window_wait "floor: first paint" 60
  local program helpers took
  program=$(window_program "$floor")
  [ -n "$program" ] || { echo "bench/ending: no floor process found" >&2; exit 1; }
  helpers=$(window_descendants "$session_pid")
  took=$(signal_to_end "$program")
  # shellcheck disable=SC2086
  session_end $helpers
  echo "$took"
}

states=(answers frozen stopped held)
for state in "${states[@]}"; do : >"$work/$state.txt"; done
: >"$work/floor.txt"
for round in $(seq "$runs"); do
  for state in "${states[@]}"; do measure "$state" "$round" >>"$work/$state.txt"; done
  measure_floor "$round" >>"$work/floor.txt"
done

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }
peer=$(median <"$work/floor.txt")
row() {  # state, words
  local ours
  ours=$(median <"$work/$1.txt")
  awk -v n="$2" -v a="$ours" -v b="$peer" -v r="$runs" \
    'BEGIN {printf "| ending: SIGTERM to the end of the editor, %s (median of %d) | %.0f | ms | floor %.0f (%.2f×); goal 2000 |\n", n, r, a, b, (b > 0 ? a / b : 0)}'
}
row answers "a page that answers"
row frozen "the page frozen"
row stopped "the web process stopped"
row held "200 keys typed, the page frozen after half of them (the end writes them all)"
