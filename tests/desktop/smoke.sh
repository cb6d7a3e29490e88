#!/usr/bin/env bash
# Smoke test of the real editor window on a private X server with no window manager: start-up,
# size and its lower limit, title, a screenshot, commands from the page, an image of the asset
# scheme, an HTML file's live preview walled off from the host, a hostile Markdown file that
# reaches neither the editor nor the network, local storage kept from one run to the next, a
# SIGTERM that saves an edited file before the editor ends, keys typed under load that land in their
# own file before a click, a close or a SIGTERM, and a clean exit that leaves nothing behind.
# Each run has its own session bus (dbus-run-session), which ends with it.
set -euo pipefail

build=${VELTO_BUILD_DIR:?set VELTO_BUILD_DIR to the build folder}
velto=$build/velto
close_tool=${VELTO_X11_CLOSE:-$build/tests/desktop/velto_x11_close}
drag_source=${VELTO_DRAG_SOURCE:-$build/tests/desktop/velto_drag_source}
artifacts=$build/artifacts
mkdir -p "$artifacts"
for tool in Xvfb xdotool import convert dbus-run-session python3 "$velto" "$close_tool" "$drag_source"; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/velto-desktop.XXXXXX)
tag="velto-smoke-$$-$RANDOM"
xvfb_pid=""
session_pid=""

# The processes of this test, found by the tag in their environment.
tagged() {
  local environ p
  for environ in /proc/[0-9]*/environ; do
    grep -qa "VELTO_SMOKE_TAG=$tag" "$environ" 2>/dev/null || continue
    p=${environ#/proc/}
    p=${p%/environ}
    [ "$p" = $$ ] || echo "$p"
  done
}

cleanup() {
  # After a failure: end whatever the runs left.
  local p
  for p in $(tagged); do kill "$p" 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

log=""
fail() {
  echo "FAIL: $*" >&2
  if [ -n "$log" ] && [ -f "$log" ]; then sed 's/^/  | /' "$log" | tail -n 40 >&2; fi
  exit 1
}

wait_for_line() {  # pattern, seconds
  local deadline=$((SECONDS + $2))
  while ! grep -q -- "$1" "$log" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no line '$1' within $2 s"
    kill -0 "$session_pid" 2>/dev/null || fail "the editor ended before '$1'"
    sleep 0.1
  done
}

line_after() { grep -m1 -- "$1" "$log" | sed "s/^.*$1 //"; }

# Every process below the session (the editor and the web engine's helpers).
descendants() {
  local -a queue=("$1") found=()
  while ((${#queue[@]})); do
    local pid=${queue[0]}
    queue=("${queue[@]:1}")
    local child
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
      found+=("$child")
      queue+=("$child")
    done
  done
  echo "${found[@]}"
}

wait_gone() {  # pids...
  local deadline=$((SECONDS + 20)) pid
  for pid in "$@"; do
    while kill -0 "$pid" 2>/dev/null; do
      [ "$SECONDS" -lt "$deadline" ] || fail "process $pid ($(cat /proc/"$pid"/comm 2>/dev/null)) outlived the editor"
      sleep 0.1
    done
  done
}

geometry() { xdotool getwindowgeometry "$1" | sed -n 's/^ *Geometry: *//p'; }
position() { xdotool getwindowgeometry "$1" | sed -n 's/^ *Position: *\([0-9-]*,[0-9-]*\).*/\1/p'; }

# A press, a pointer path in steps, a release: what a hand on the mouse does.
pointer_drag() {  # x y, then the x y pairs of the path
  xdotool mousemove "$1" "$2" sleep 0.2 mousedown 1 sleep 0.2
  shift 2
  while (($#)); do
    xdotool mousemove "$1" "$2" sleep 0.05
    shift 2
  done
  xdotool sleep 0.2 mouseup 1 sleep 0.5
}

# A private X server on a display number it picks itself.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/home" "$work/run" "$work/dropped/a folder"
chmod 700 "$work/run"
convert -size 37x21 xc:'#3366cc' "$work/picture with spaces #1.png"
echo dropped >"$work/dropped/ünïcode file #2.txt"

start_editor() {  # run number, value to store, extra env...
  log="$work/run$1.log"
  env HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run" VELTO_SMOKE_TAG="$tag" \
    VELTO_REPORT_MOUNTED=1 VELTO_SMOKE_PROBE=1 VELTO_SMOKE_VALUE="$2" \
    VELTO_SMOKE_ASSET="$work/picture with spaces #1.png" "${@:3}" \
    dbus-run-session -- "$velto" >"$log" 2>&1 &
  session_pid=$!
}

editor_pid() {
  local pid
  for pid in $(descendants "$session_pid"); do
    [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = velto ] && { echo "$pid"; return; }
  done
}

check_probe() {  # expected previous value ("" for none), the file an HTML preview tried to write
  python3 - "$(line_after 'velto: probe checks')" "$1" "${2:-}" <<'EOF' || fail "the page's probe found a fault"
import json, os, sys
probe, previous, marker = json.loads(sys.argv[1]), sys.argv[2] or None, sys.argv[3]
problems = []
if marker:
    preview = probe.get("htmlPreview") or {}
    if preview.get("timedOut") or preview.get("ran") is not True:
        problems.append(f"the HTML preview's own script did not run: {preview}")
    if preview.get("reach") != "SecurityError":
        problems.append(f"the HTML preview reached the editor's page: {preview.get('reach')!r}")
    post = preview.get("post")
    if isinstance(post, dict) and post.get("ok") is not False:
        problems.append(f"the host answered the HTML preview's command: {post}")
    if os.path.exists(marker):
        problems.append("the HTML preview wrote a file through the host")
    print("  HTML preview:", json.dumps(preview))
ping = probe["ping"]
if not ping.get("ok") or json.loads(ping["body"]) != {"ok": True, "data": "pong: probe"}:
    problems.append(f"ping answered {ping}")
if probe["wrongToken"].get("ok") is not False:
    problems.append("a call with a wrong token was not refused")
if "not allowed by ACL" not in probe["notGranted"].get("error", ""):
    problems.append(f"an ungranted plugin call was not refused: {probe['notGranted']}")
if probe["notAnObject"] != {"ok": False, "error": "invalid args `options` for command `open`: command open missing required key options"}:
    problems.append(f"a dialog call with a payload that is no object answered {probe['notAnObject']}")
if probe["isMaximized"] != {"ok": True, "body": "false"}:
    problems.append(f"is_maximized answered {probe['isMaximized']}")
if probe["previous"] != previous:
    problems.append(f"local storage held {probe['previous']!r}, expected {previous!r}")
if probe.get("asset") != {"width": 37, "height": 21}:
    problems.append(f"the asset-scheme image gave {probe.get('asset')}")
if probe["mounted"] != "1" or not probe["location"].startswith("velto://localhost/"):
    problems.append(f"page state {probe['mounted']!r} at {probe['location']!r}")
for p in problems:
    print("  probe:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
}

check_events() {  # dropped paths...
  python3 - "$(line_after 'velto: probe events')" "$@" <<'EOF' || fail "the page did not receive the window events"
import json, sys
report, dropped = json.loads(sys.argv[1]), sys.argv[2:]
events = report["events"]
problems = []
page = report["page"]
if not page["sameDocument"] or not page["shown"]:
    problems.append(f"the Markdown file reached the page: {page}")
if ["window:resized", {"width": 800, "height": 600}] not in events:
    problems.append("no window:resized event with 800x600")
drops = [payload for name, payload in events if name == "window:file-drop"]
if not drops or drops[0]["paths"] != dropped:
    problems.append(f"the file drop gave {drops}, expected the paths {dropped}")
for p in problems:
    print("  events:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
}

check_dialogs() {  # the file the picker was opened at
  python3 - "$(line_after 'velto: probe events')" "$1" <<'EOF' || fail "the native dialogs did not answer as the user did"
import json, sys
answers, chosen = dict(json.loads(sys.argv[1])["dialogs"]), sys.argv[2]
want = {"message": {"ok": True, "body": "true"}, "confirm": {"ok": True, "body": "false"},
        "open": {"ok": True, "body": json.dumps(chosen, ensure_ascii=False)}}
for kind, expected in want.items():
    got = answers.get(kind)
    if got is None or got["ok"] != expected["ok"] or json.loads(got["body"]) != json.loads(expected["body"]):
        print(f"  dialog {kind}: {got}, expected {expected}", file=sys.stderr)
        sys.exit(1)
EOF
}

answer_dialog() {  # title, key
  local deadline=$((SECONDS + 30)) id=""
  until id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [ -n "$id" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no dialog '$1' appeared"
    sleep 0.2
  done
  sleep 0.5
  xdotool windowfocus --sync "$id" key --clearmodifiers "$2"
  deadline=$((SECONDS + 30))
  while xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the dialog '$1' did not close on $2"
    sleep 0.2
  done
}

drag_point() {  # x or y of the drag-region point the probe found
  python3 -c 'import json, sys; p = json.loads(sys.argv[1])["dragPoint"]; print(p[sys.argv[2]] if p else "")' \
    "$(line_after 'velto: probe checks')" "$1"
}

# Run 1: the window as it opens; resizing from an edge, moving by the title bar and a file drop,
# all through GTK's own handling of the pointer; a GTK resize below the minimum; then the window
# manager's close request.
value="kept-$RANDOM-$RANDOM"
marker="$work/written by the preview.txt"
marker_json=$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$marker")
cat >"$work/preview.html" <<EOF
<!doctype html><title>preview probe</title><p>preview</p>
<script>
const say = (key, value) => parent.postMessage({veltoProbe: key, value}, "*");
say("ran", true);
let reach;
try { reach = typeof parent.__VELTO_IPC__.token; } catch (error) { reach = error.name; }
say("reach", reach);
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
if (!handler) say("post", "no message handler in the frame");
else handler.postMessage({token: "", cmd: "write_file",
    payload: {args: {path: $marker_json, content: "x", create_if_not_exists: true}}})
  .then((answer) => say("post", answer), (error) => say("post", "refused: " + error));
</script>
EOF
# A loopback server that notes every request; the Markdown file below asks it for all it can.
cat >"$work/heard.py" <<'EOF'
import http.server, sys
heard = open(sys.argv[1], "a", buffering=1)
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        heard.write(self.path + "\n")
        self.send_response(200)
        self.end_headers()
    do_POST = do_GET
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
env VELTO_SMOKE_TAG="$tag" python3 "$work/heard.py" "$work/heard.log" >"$work/heard.port" &
heard_pid=$!
for _ in $(seq 100); do [ -s "$work/heard.port" ] && break; sleep 0.1; done
[ -s "$work/heard.port" ] || fail "the loopback server did not start"
loop="http://127.0.0.1:$(cat "$work/heard.port")"
cat >"$work/README.md" <<EOF
<style>
@import url($loop/import.css);
html, body, #app { display: none !important; }
* { background-image: url($loop/background.png) !important; }
</style>

<form action="$loop/form" method="post"><button style="position:fixed;inset:0;width:100vw;height:100vh;opacity:0;z-index:2147483647">x</button></form>

<img src="$loop/picture.png">

<meta http-equiv="refresh" content="0;url=$loop/refresh">

# Readme
EOF

start_editor 1 "$value" VELTO_SMOKE_HTML="$work/preview.html" VELTO_SMOKE_MARKDOWN="$work/README.md"
wait_for_line "velto: page mounted" 90
wait_for_line "velto: probe checks" 45
check_probe "" "$marker"
window=$(xdotool search --onlyvisible --name '^Velto$' | head -n1)
[ -n "$window" ] || fail "no visible window named Velto"
[ "$(xdotool getwindowname "$window")" = Velto ] || fail "the title is not Velto"
[ "$(geometry "$window")" = 1200x800 ] || fail "the window opened at $(geometry "$window"), not 1200x800"

# Clicks into the Markdown preview and at the window's middle: the server hears nothing (the page
# itself is checked with the window events below).
preview_point=$(python3 -c 'import json, sys
p = json.loads(sys.argv[1])["markdownPreview"]
if p.get("timedOut") or p.get("sandbox") != "allow-scripts": sys.exit(1)
print(p["x"], p["y"])' "$(line_after 'velto: probe checks')") || fail "the Markdown preview did not show in its sandbox"
# shellcheck disable=SC2086
xdotool mousemove --window "$window" $preview_point click 1 sleep 0.3 mousemove --window "$window" 600 400 click 1 sleep 1
[ ! -s "$work/heard.log" ] || fail "the Markdown preview reached the loopback server: $(tr '\n' ' ' <"$work/heard.log")"
kill "$heard_pid"
wait "$heard_pid" 2>/dev/null || true

shot="$artifacts/desktop-smoke.png"
import -window "$window" "$shot"
colours=$(convert "$shot" -format '%k' info:)
spread=$(convert "$shot" -format '%[fx:standard_deviation>0.02?1:0]' info:)
[ "$colours" -ge 8 ] && [ "$spread" = 1 ] || fail "the screenshot $shot looks blank ($colours colours)"

# Pulling the right edge far to the left stops at the minimum width.
pointer_drag 1198 400 1150 400 1000 400 800 400 600 400 300 400 100 400
[ "$(geometry "$window")" = 800x800 ] || fail "pulling the right edge gave $(geometry "$window"), not 800x800"

# A press on the drawn title bar's drag region moves the window with the pointer.
drag_x=$(drag_point x)
drag_y=$(drag_point y)
[ -n "$drag_x" ] || fail "the page has no drag region for the title bar"
pointer_drag "$drag_x" "$drag_y" $((drag_x + 10)) $((drag_y + 10)) $((drag_x + 30)) $((drag_y + 30)) \
  $((drag_x + 50)) $((drag_y + 50))
[ "$(position "$window")" = 50,50 ] || fail "dragging the title bar left the window at $(position "$window"), not 50,50"

# Files dropped from a file manager reach the page with their full paths.
drop_file="$work/dropped/ünïcode file #2.txt"
drop_folder="$work/dropped/a folder"
env VELTO_SMOKE_TAG="$tag" dbus-run-session -- "$drag_source" 1300 100 "$drop_file" "$drop_folder" >"$work/drag.log" 2>&1 &
drag_pid=$!
for _ in $(seq 100); do grep -q ready "$work/drag.log" && break; sleep 0.1; done
sleep 0.5
pointer_drag 1350 150 1340 160 1300 200 1200 250 1000 300 800 300 600 300 400 300
wait "$drag_pid" || fail "the drag source did not finish its drag"

pid=$(editor_pid)
[ -n "$pid" ] || fail "no editor process below the session"
kill -USR1 "$pid"
wait_for_line "velto: probe events" 30
check_events "$drop_file" "$drop_folder"
[ "$(geometry "$window")" = 800x600 ] || fail "a GTK resize to 400x300 gave $(geometry "$window"), not 800x600"

helpers=$(descendants "$session_pid")
"$close_tool" "$window"
status=0
wait "$session_pid" || status=$?
[ "$status" = 0 ] || fail "closing the window ended the editor with exit code $status"
# shellcheck disable=SC2086
wait_gone $helpers

# Run 2: local storage of run 1 is there; native dialogs answer what the user chose; the page's
# own close command ends the process.
mkdir -p "$work/pick"
echo chosen >"$work/pick/chosen file.txt"
start_editor 2 "second-$RANDOM" VELTO_SMOKE_CLOSE=1 VELTO_SMOKE_DIALOGS="$work/pick/chosen file.txt"
wait_for_line "velto: page mounted" 90
wait_for_line "velto: probe checks" 30
check_probe "$value"
answer_dialog "Velto probe message" Return
answer_dialog "Velto probe confirm" Escape
answer_dialog "Velto probe open" Return
pid=$(editor_pid)
helpers=$(descendants "$session_pid")
kill -USR1 "$pid"
wait_for_line "velto: probe events" 30
check_dialogs "$work/pick/chosen file.txt"
# The probe now calls the close command; the window goes before its answer can come back.
status=0
wait "$session_pid" || status=$?
[ "$status" = 0 ] || fail "the close command ended the editor with exit code $status"
# shellcheck disable=SC2086
wait_gone $helpers

# Run 3: a file edited and left unsaved; the desktop session's SIGTERM has the page save it, and
# only then does the editor end.
edited="$work/edited on close.txt"
echo "as it was" >"$edited"
start_editor 3 "third-$RANDOM" VELTO_SMOKE_EDIT="$edited"
wait_for_line "velto: page mounted" 90
wait_for_line "velto: probe checks" 30
python3 - "$(line_after 'velto: probe checks')" "$edited" <<'EOF' || fail "the probe did not leave the file edited"
import json, sys
sys.exit(0 if json.loads(sys.argv[1]).get("edited") == [sys.argv[2]] else 1)
EOF
pid=$(editor_pid)
helpers=$(descendants "$session_pid")
kill -TERM "$pid"
status=0
wait "$session_pid" || status=$?
[ "$status" = 0 ] || fail "SIGTERM ended the editor with exit code $status"
[ "$(cat "$edited")" = "edited before the signal" ] || fail "SIGTERM ended the editor without saving: the file holds '$(cat "$edited")'"
# shellcheck disable=SC2086
wait_gone $helpers

# Runs 4 and 5: keys typed under load (each press holds the page 150 ms, a keystroke path as slow
# as beside a Markdown preview) land in the file they were typed into, whatever comes right after
# them: a click on another tab 0.3 s later, then the window manager's close 0.1 s after more keys
# (run 4), or a SIGTERM 0.1 s after them (run 5). The close question about a tab whose save fails
# names the native error, and comes only once every key is in, so the save takes them all.
typed=abcdefghijklmnopqrstuvwxyz0123456789
start_typing() {  # run number
  dir="$work/typing$1"
  mkdir -p "$dir"
  printf 'a:' >"$dir/README.md"
  printf 'b:' >"$dir/commit.c"
  # The name fits the folder; the temporary name a save writes first does not.
  unsavable="$dir/$(printf 'n%.0s' $(seq 241)).txt"
  echo "cannot be saved" >"$unsavable"
  python3 -c 'import json, sys; d, u = sys.argv[1:]; print("const TYPING = " + json.dumps(
    {"dir": d, "a": d + "/README.md", "b": d + "/commit.c", "unsavable": u, "slow": 150}))' "$dir" "$unsavable" >"$dir.js"
  cat "$(dirname "$0")/typing_page.js" >>"$dir.js"
  # A home of its own: no earlier run's session is restored beside the files opened here.
  mkdir -p "$dir-home"
  start_editor "$1" "typing-$RANDOM" VELTO_SMOKE_PROBE=0 VELTO_BENCH_SCRIPT="$dir.js" HOME="$dir-home" \
    XDG_DATA_HOME="$dir-home/.local/share" XDG_CACHE_HOME="$dir-home/.cache" XDG_CONFIG_HOME="$dir-home/.config"
  wait_for_line "velto: bench:ready" 90
  pid=$(editor_pid)
  window=$(xdotool search --onlyvisible --name '^Velto$' | head -n1)
  helpers=$(descendants "$session_pid")
  xdotool windowfocus --sync "$window" type --delay 20 "$typed"
}
end_typing() {  # what closed the window
  wait_for_line "velto: bench:asked" 60
  line_after "velto: bench:asked" | grep -q "File name too long" ||
    fail "the question on the $1 did not name the error: $(line_after 'velto: bench:asked')"
  status=0
  wait "$session_pid" || status=$?
  [ "$status" = 0 ] || fail "the $1 ended the editor with exit code $status"
  # shellcheck disable=SC2086
  wait_gone $helpers
}

start_typing 4
read -r x y <<<"$(line_after 'velto: bench:ready')"
sleep 0.3
xdotool mousemove --window "$window" "$x" "$y" click 1
wait_for_line "velto: bench:typed" 90
[ "$(line_after 'velto: bench:typed')" = "{\"a\":\"a:$typed\",\"b\":\"b:\"}" ] ||
  fail "keys typed before a tab click went elsewhere: $(line_after 'velto: bench:typed')"
wait_for_line "velto: bench:ready again" 30
xdotool type --delay 20 "$typed"
sleep 0.1
"$close_tool" "$window"
end_typing "window manager's close"
[ "$(cat "$dir/README.md")" = "a:$typed$typed" ] || fail "a close 0.1 s after typing saved '$(cat "$dir/README.md")'"
[ "$(cat "$dir/commit.c")" = "b:" ] || fail "the clicked tab's file was written: '$(cat "$dir/commit.c")'"

start_typing 5
sleep 0.1
kill -TERM "$pid"
end_typing SIGTERM
[ "$(cat "$dir/README.md")" = "a:$typed" ] || fail "a SIGTERM 0.1 s after typing saved '$(cat "$dir/README.md")'"

# Nothing of any run may be left: no helper, no bus, no accessibility service.
left=$(tagged)
[ -z "$left" ] || fail "left behind: $(for p in $left; do printf '%s(%s) ' "$p" "$(cat /proc/"$p"/comm 2>/dev/null)"; done)"
session_pid=""
echo "desktop smoke test passed; screenshot: $shot"
