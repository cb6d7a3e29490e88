#!/usr/bin/env bash
# Smoke test of the real editor window on a private X server with no window manager: start-up,
# size and its lower limit, title, a screenshot, commands from the page, an image of the asset
# scheme, an HTML file's live preview walled off from the host and from local files, a hostile
# Markdown file that reaches neither the editor nor the network, a PDF in the engine's own
# viewer, local storage kept from one run to the next, a SIGTERM that saves an edited file before
# the editor ends, a start-up hook added in the settings page that is saved at once and runs at
# the next start, a small screen that the window and its editor area fit, keys typed under load
# that land in their own file before a click, a close or a SIGTERM, keys typed into a preview's
# frame that hold no click, and a clean exit that leaves nothing behind.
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

# SIGTERM to the editor, which must end cleanly and take every helper it started along.
stop_by_sigterm() {  # what the failure names
  local pid helpers status=0
  pid=$(editor_pid)
  helpers=$(descendants "$session_pid")
  kill -TERM "$pid"
  wait "$session_pid" || status=$?
  [ "$status" = 0 ] || fail "SIGTERM ended $1 with exit code $status"
  # shellcheck disable=SC2086
  wait_gone $helpers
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
    if "svg" in preview:
        problems.append(f"a local picture's script ran in the HTML preview's frame: {preview['svg']!r}")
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
# Where the preview then tries to go: a local picture that carries a script (written below).
picture_url=$(python3 -c 'import json, sys, urllib.parse
print(json.dumps("asset://localhost/" + urllib.parse.quote(sys.argv[1], safe="")))' "$work/hostile picture.svg")
cat >"$work/preview.html" <<EOF
<!doctype html><title>preview probe</title><p>preview</p>
<script>
const say = (key, value) => parent.postMessage({veltoProbe: key, value}, "*");
say("ran", true);
let reach;
try { reach = typeof parent.__VELTO_IPC__.token; } catch (error) { reach = error.name; }
say("reach", reach);
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
const leave = () => { location.href = $picture_url; };
if (!handler) { say("post", "no message handler in the frame"); leave(); }
else handler.postMessage({token: "", cmd: "write_file",
    payload: {args: {path: $marker_json, content: "x", create_if_not_exists: true}}})
  .then((answer) => say("post", answer), (error) => say("post", "refused: " + error))
  .then(leave);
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
cat >"$work/hostile picture.svg" <<EOF
<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><rect width="100" height="100" fill="red"/>
<image href="$loop/svg-image.png" width="10" height="10"/>
<script>parent.postMessage({veltoProbe: "svg", value: "ran"}, "*"); fetch("$loop/svg-fetch");</script></svg>
EOF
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
grep -q "refused a navigation to asset://localhost/" "$log" || fail "the HTML preview's frame was not kept from the local picture"
[ ! -s "$work/heard.log" ] || fail "the HTML preview reached the loopback server: $(tr '\n' ' ' <"$work/heard.log")"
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

# Run 3: a PDF shown by the web engine's own viewer from the asset scheme; a file edited and left
# unsaved, which the desktop session's SIGTERM has the page save before the editor ends.
edited="$work/edited on close.txt"
echo "as it was" >"$edited"
# One page with a red block on it.
python3 - "$work/document.pdf" <<'EOF'
import sys
stream = b"1 0 0 rg 72 200 468 400 re f BT /F1 36 Tf 72 700 Td (PDF preview) Tj ET"
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
           b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream),
           b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
out, offsets = b"%PDF-1.4\n", []
for i, body in enumerate(objects):
    offsets.append(len(out))
    out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % at for at in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "wb").write(out)
EOF
start_editor 3 "third-$RANDOM" VELTO_SMOKE_EDIT="$edited" VELTO_SMOKE_PDF="$work/document.pdf"
wait_for_line "velto: page mounted" 90
wait_for_line "velto: probe checks" 30
python3 - "$(line_after 'velto: probe checks')" "$edited" <<'EOF' || fail "the probe did not leave the file edited"
import json, sys
sys.exit(0 if json.loads(sys.argv[1]).get("edited") == [sys.argv[2]] else 1)
EOF
pdf_frame=$(python3 -c 'import json, sys
f = json.loads(sys.argv[1]).get("pdfFrame") or {}
if f.get("timedOut") or not f.get("src", "").startswith("asset://localhost/"): sys.exit(1)
print("%dx%d+%d+%d" % (f["width"], f["height"], f["x"], f["y"]))' "$(line_after 'velto: probe checks')") ||
  fail "the PDF did not open in its frame"
# Spinner over the empty frame, gone when the viewer said it drew a page (not at the 10 s fallback).
python3 -c 'import json, sys
f = json.loads(sys.argv[1])["pdfFrame"]
print("  PDF spinner: with the frame %s, gone after %d ms" % (f.get("spinnerWithFrame"), f.get("spinnerMs", -1)))
sys.exit(0 if f.get("spinnerWithFrame") is True and 0 <= f.get("spinnerMs", -1) < 9000 else 1)' "$(line_after 'velto: probe checks')" ||
  fail "the PDF preview did not show its spinner until the viewer drew the page"
window=$(xdotool search --onlyvisible --name '^Velto$' | head -n1)
pdf_shot="$artifacts/desktop-smoke-pdf.png"
red=0
for _ in $(seq 30); do
  import -window "$window" "$pdf_shot"
  red=$(convert "$pdf_shot" -crop "$pdf_frame" +repage -scale 25% -fx '(r>0.8&&g<0.3&&b<0.3)' -format '%[fx:mean>0.05?1:0]' info:)
  [ "$red" = 1 ] && break
  sleep 0.5
done
[ "$red" = 1 ] || fail "the PDF's page did not show in its frame (see $pdf_shot)"
stop_by_sigterm "the editor"
[ "$(cat "$edited")" = "edited before the signal" ] || fail "SIGTERM ended the editor without saving: the file holds '$(cat "$edited")'"

# Runs 4 and 5: a start-up hook added and switched on in the settings page, as a user does it, is
# in settings.json at once; a settings change after it saves too; the hook runs at the next start.
data_dir="$work/home/.local/share/Velto"
hook_marker="$data_dir/started-by-hook"
cat >"$work/hooks.js" <<'EOF'
const stores = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia._s;
const settings = stores.get("settings");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (find) => {
  // A busy machine's first settings page can take a while.
  for (let i = 0; i < 600; ++i) { const found = find(); if (found) return found; await sleep(50); }
  throw new Error("the settings page did not show");
};
const type = (field, text) => {
  field.value = text;
  field.dispatchEvent(new Event("input"));
  field.dispatchEvent(new Event("change"));
};
const say = (message) => window.webkit.messageHandlers.velto.postMessage(
    {token: window.__VELTO_IPC__.token, cmd: "ping", payload: {message: "bench:" + message}});
await until(() => settings.loaded);
stores.get("editor").openSettingsTab();
(await until(() => document.querySelector('[data-section="hooks"]'))).click();
const block = await until(() => document.querySelector('.hooks-block[data-trigger="appStart"]'));
block.querySelector(".hooks-trigger-enabled input").click();
block.querySelector(".hooks-add").click();
type(await until(() => document.querySelector(".hooks-name-input")), "marker");
type(document.querySelector(".hooks-editor"), 'shell("touch started-by-hook", app_data_dir);');
await say("hook added");
const skipped = await Promise.race([settings.updateEditor({fontSize: 17}), sleep(10000).then(() => "no answer")]);
await say("font size " + JSON.stringify(skipped));
return "done";
EOF
cat >"$work/hooks_saved.py" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
start = s["hooks"]["onAppStart"]
scripts = [(x["name"], x["enabled"], x["script"]) for x in start["scripts"]]
ok = start["enabled"] and scripts == [("marker", True, 'shell("touch started-by-hook", app_data_dir);')]
if sys.argv[2] == "font":
    ok = ok and s["editor"]["fontSize"] == 17
sys.exit(0 if ok else 1)
EOF
settings_hold() {  # hook | font: what settings.json must hold within 5 s
  local deadline=$((SECONDS + 5))
  until python3 "$work/hooks_saved.py" "$data_dir/settings.json" "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "settings.json does not hold the $1 change: $(cat "$data_dir/settings.json" 2>&1)"
    sleep 0.1
  done
}
start_editor 4 "fourth-$RANDOM" VELTO_BENCH_SCRIPT="$work/hooks.js"
wait_for_line "velto: bench:hook added" 120
settings_hold hook
wait_for_line "velto: bench:font size" 30
grep -q "velto: bench:font size \[\]" "$log" || fail "the font size after the hook was not saved: $(line_after 'velto: bench:font')"
settings_hold font
[ ! -e "$hook_marker" ] || fail "the start-up hook ran before a start had it"
stop_by_sigterm "run 4"
start_editor 5 "fifth-$RANDOM"
wait_for_line "velto: page mounted" 90
# As in run 3: the signal comes once the page has restored its session.
wait_for_line "velto: probe checks" 30
deadline=$((SECONDS + 20))
until [ -e "$hook_marker" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the start-up hook added in the settings page did not run at the next start"
  sleep 0.1
done
stop_by_sigterm "run 5"

# Run 6: a 1024×700 screen. The window fits it whole, and a session stored on a big screen with
# the widest sidebar and the tallest bottom panel still leaves the editor 200 px each way.
exec 3>"$work/small-display"
env VELTO_SMOKE_TAG="$tag" Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp -noreset >"$work/xvfb-small.log" 2>&1 &
small_xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/small-display" ] && break; sleep 0.1; done
[ -s "$work/small-display" ] || { cat "$work/xvfb-small.log" >&2; fail "the small Xvfb did not start"; }
big_display=$DISPLAY
export DISPLAY=":$(head -n1 "$work/small-display")"
mkdir -p "$work/small project"
folder_json=$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$work/small project")
cat >"$work/layout.js" <<EOF
const pinia = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.\$pinia;
localStorage.setItem("velto:session:v1", JSON.stringify({workspacePath: $folder_json, tabs: [], activeTabId: "",
  sidebarWidth: 600, terminalHeight: 600}));
const restored = await pinia._s.get("editor").restoreSession();
pinia._s.get("log").show();
await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 300)));
const box = (selector) => {
  const r = document.querySelector(selector).getBoundingClientRect();
  return {width: Math.round(r.width), height: Math.round(r.height), right: Math.round(r.right), bottom: Math.round(r.bottom)};
};
return JSON.stringify({restored, inner: {width: innerWidth, height: innerHeight}, editor: box(".editor-area"),
  status: box(".status-bar"), buttons: box(".top-bar")});
EOF
log="$work/run6.log"
# A home of its own: the session of the runs above would be restored alongside this one.
small_home="$work/small home"
mkdir -p "$small_home"
env HOME="$small_home" XDG_DATA_HOME="$small_home/.local/share" XDG_CACHE_HOME="$small_home/.cache" \
  XDG_CONFIG_HOME="$small_home/.config" XDG_RUNTIME_DIR="$work/run" VELTO_SMOKE_TAG="$tag" \
  VELTO_REPORT_MOUNTED=1 VELTO_BENCH_SCRIPT="$work/layout.js" \
  dbus-run-session -- "$velto" >"$log" 2>&1 &
session_pid=$!
wait_for_line "velto: probe bench" 90
window=$(xdotool search --onlyvisible --name '^Velto$' | head -n1)
[ -n "$window" ] || fail "no visible window on the small screen"
[ "$(geometry "$window")" = 1024x700 ] || fail "on a 1024x700 screen the window opened at $(geometry "$window")"
python3 - "$(line_after 'velto: probe bench')" <<'EOF' || fail "the layout on the small screen leaves the editor no room"
import json, sys
got = json.loads(sys.argv[1])
problems = []
if got["restored"] is not True:
    problems.append("the stored session was not restored")
if got["inner"] != {"width": 1024, "height": 700}:
    problems.append(f"the page is {got['inner']}, not the window's 1024x700")
if got["editor"]["width"] != 418 or got["editor"]["height"] != 200:
    # The stored 600 px sidebar still fits beside 418 px of editor; the 600 px panel gives way.
    problems.append(f"the editor area is {got['editor']['width']}x{got['editor']['height']}, not 418x200")
if got["status"]["bottom"] > 700 or got["buttons"]["right"] > 1024:
    problems.append(f"the status bar ends at {got['status']['bottom']}, the title bar at {got['buttons']['right']}")
print("  small screen:", json.dumps(got))
for p in problems:
    print("  layout:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
stop_by_sigterm "the editor on the small screen"
kill "$small_xvfb_pid"
wait "$small_xvfb_pid" 2>/dev/null || true
export DISPLAY=$big_display

# Runs 7 and 8: keys typed under load (each press holds the page 150 ms, a keystroke path as slow
# as beside a Markdown preview) land in the file they were typed into, whatever comes right after
# them: a click on another tab 0.3 s later, then the window manager's close 0.1 s after more keys
# (run 7), or a SIGTERM 0.1 s after them (run 8). The close question about a tab whose save fails
# names the native error, and comes only once every key is in, so the save takes them all.
typed=abcdefghijklmnopqrstuvwxyz0123456789
start_typing() {  # run number
  dir="$work/typing$1"
  mkdir -p "$dir"
  printf 'a:' >"$dir/README.md"
  printf 'b:' >"$dir/commit.c"
  # Its saves fail on purpose (the host's test seam answers an I/O error).
  unsavable="$dir/unsavable.txt"
  echo "cannot be saved" >"$unsavable"
  python3 -c 'import json, sys; d, u = sys.argv[1:]; print("const TYPING = " + json.dumps(
    {"dir": d, "a": d + "/README.md", "b": d + "/commit.c", "unsavable": u, "slow": 150}))' "$dir" "$unsavable" >"$dir.js"
  cat "$(dirname "$0")/typing_page.js" >>"$dir.js"
  # A home of its own: no earlier run's session is restored beside the files opened here.
  mkdir -p "$dir-home"
  start_editor "$1" "typing-$RANDOM" VELTO_SMOKE_PROBE=0 VELTO_BENCH_SCRIPT="$dir.js" HOME="$dir-home" \
    VELTO_SMOKE_FAILING_WRITE="$unsavable" \
    XDG_DATA_HOME="$dir-home/.local/share" XDG_CACHE_HOME="$dir-home/.cache" XDG_CONFIG_HOME="$dir-home/.config"
  wait_for_line "velto: bench:ready" 90
  pid=$(editor_pid)
  window=$(xdotool search --onlyvisible --name '^Velto$' | head -n1)
  helpers=$(descendants "$session_pid")
  xdotool windowfocus --sync "$window" type --delay 20 "$typed"
}
end_typing() {  # what closed the window
  wait_for_line "velto: bench:asked" 60
  line_after "velto: bench:asked" | grep -q "Input/output error" ||
    fail "the question on the $1 did not name the error: $(line_after 'velto: bench:asked')"
  status=0
  wait "$session_pid" || status=$?
  [ "$status" = 0 ] || fail "the $1 ended the editor with exit code $status"
  # shellcheck disable=SC2086
  wait_gone $helpers
}

start_typing 7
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

start_typing 8
sleep 0.1
kill -TERM "$pid"
end_typing SIGTERM
[ "$(cat "$dir/README.md")" = "a:$typed" ] || fail "a SIGTERM 0.1 s after typing saved '$(cat "$dir/README.md")'"

# The frames run: keys typed into a frame of the page (the engine's PDF viewer, the Markdown
# preview) count as taken like keys typed into the editor, so a click on a tab right after them
# waits no longer than after keys in the editor, where it waited half a second for keys the page
# never reported ("letting the held input go"). The keys are ones the viewers do little with: the
# host rightly waits for a viewer that takes long over a key.
frames_dir="$work/frames"
mkdir -p "$frames_dir" "$frames_dir-home"
printf '# Notes\n\nA few lines\nto move the keys over.\n' >"$frames_dir/notes.md"
cp "$work/document.pdf" "$frames_dir/document.pdf"
python3 -c 'import json, sys; d = sys.argv[1]; print("const FRAME_KEYS = " + json.dumps({"dir": d, "files": [
  {"path": d + "/document.pdf", "frame": ".pdf-frame", "clicks": 3},
  {"path": d + "/notes.md", "frame": ".markdown-frame", "clicks": 4}]}))' "$frames_dir" >"$frames_dir.js"
cat "$(dirname "$0")/frame_keys_page.js" >>"$frames_dir.js"
start_editor frames "frames-$RANDOM" VELTO_SMOKE_PROBE=0 VELTO_BENCH_SCRIPT="$frames_dir.js" HOME="$frames_dir-home" \
  XDG_DATA_HOME="$frames_dir-home/.local/share" XDG_CACHE_HOME="$frames_dir-home/.cache" \
  XDG_CONFIG_HOME="$frames_dir-home/.config"
frame_ready() {  # n: waits for the page's n-th "ready" line and reads its places
  local deadline=$((SECONDS + 60))
  until [ "$(grep -c 'velto: bench:ready' "$log")" -ge "$1" ]; do
    ! grep -q 'velto: bench:failed' "$log" || fail "the frames page failed: $(line_after 'velto: bench:failed')"
    [ "$SECONDS" -lt "$deadline" ] || fail "no ready line $1 from the frames page"
    sleep 0.1
  done
  read -r code_x code_y frame_x frame_y tab_x tab_y <<<"$(grep 'velto: bench:ready' "$log" | sed -n "${1}p" | sed 's/^.*bench:ready //')"
}
click_wait() {  # x y to click into, keys to press there: adds how many ms the click on the tab then waited to $waits
  local x=$1 y=$2 seen sent deadline
  shift 2
  xdotool mousemove --window "$window" "$x" "$y" click 1
  sleep 0.4
  xdotool key --delay 40 "$@"
  seen=$(grep -c 'velto: bench:clicked' "$log" || true)
  sent=$(date +%s%3N)
  xdotool mousemove --window "$window" "$tab_x" "$tab_y" click 1
  deadline=$((SECONDS + 10))
  until [ "$(grep -c 'velto: bench:clicked' "$log")" -gt "$seen" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the click on the tab never reached the page"
    sleep 0.02
  done
  waits="$waits $(($(grep 'velto: bench:clicked' "$log" | tail -n1 | sed 's/^.*clicked //') - sent))"
}
frame_ready 1
window=$(xdotool search --onlyvisible --name '^Velto$' | head -n1)
xdotool windowfocus --sync "$window"
waits=""
# The first keys a viewer takes cost it more than the later ones: those go unmeasured.
click_wait "$frame_x" "$frame_y" Home
waits=""
click_wait "$frame_x" "$frame_y" Up Home Up Up
click_wait "$frame_x" "$frame_y" Home Up Up Home
pdf_waits=$waits
frame_ready 2
waits=""
click_wait "$code_x" "$code_y" Down Down Down Up
editor_wait=${waits# }
click_wait "$frame_x" "$frame_y" Up
waits=""
click_wait "$frame_x" "$frame_y" Down Down Down Up
click_wait "$frame_x" "$frame_y" Down Down Down Up
markdown_waits=$waits
wait_for_line "velto: bench:done" 30
echo "  a click after keys waited: in the editor $editor_wait ms, in the PDF viewer$pdf_waits ms, in the Markdown preview$markdown_waits ms"
! grep -q "letting the held input go" "$log" || fail "a click after keys typed into a frame waited for keys the page never reported"
# One frame of the window, and room for a busy machine: well under the half second of a held click.
for wait in $pdf_waits $markdown_waits; do
  [ "$wait" -le $((editor_wait + 200)) ] || fail "a click after keys in a frame waited $wait ms, after keys in the editor $editor_wait ms"
done
stop_by_sigterm "the frames run"

# Nothing of any run may be left: no helper, no bus, no accessibility service.
left=$(tagged)
[ -z "$left" ] || fail "left behind: $(for p in $left; do printf '%s(%s) ' "$p" "$(cat /proc/"$p"/comm 2>/dev/null)"; done)"
session_pid=""
echo "desktop smoke test passed; screenshot: $shot"
