#!/usr/bin/env bash
# Smoke test of the real editor window when its page stops answering or a dialog holds it, on a
# private X server with no window manager. An HTML file whose script never ends is opened with an
# unsaved edit in another tab: the editor offers to stop the page, the command-line bridge still
# answers, and once stopped the page comes back with the edit still unsaved, its tabs answer
# clicks and the file opened from the command line gets a tab (run 1); a SIGTERM with the native
# folder chooser open, alone (run 2) or over a stuck page (run 3), ends the editor within 2 s with
# the edit on disk, and a second SIGTERM ends it at once (run 4).
set -euo pipefail

build=${VELTO_BUILD_DIR:?set VELTO_BUILD_DIR to the build folder}
velto=$build/velto
for tool in Xvfb xdotool dbus-run-session python3 "$velto"; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done

# VELTO_STUCK_RUNS picks some of the runs below, by number.
runs=" ${VELTO_STUCK_RUNS:-1 2 3 4} "
wants() { [[ "$runs" == *" $1 "* ]]; }

work=$(mktemp -d /tmp/velto-stuck.XXXXXX)
tag="velto-stuck-$$-$RANDOM"
xvfb_pid=""
session_pid=""
log=""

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
  local p
  for p in $(tagged); do kill -KILL "$p" 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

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

editor_pid() {
  local pid
  for pid in $(descendants "$session_pid"); do
    [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = velto ] && { echo "$pid"; return; }
  done
}

wait_window() {  # title, seconds
  local deadline=$((SECONDS + $2)) id=""
  until id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [ -n "$id" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no window '$1' within $2 s"
    sleep 0.2
  done
  echo "$id"
}

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$work/display")"

# Each run in a home of its own: no session of an earlier run is restored.
in_home() {  # run number, command...
  local home="$work/home$1"
  mkdir -p "$home" "$work/run$1"
  chmod 700 "$work/run$1"
  env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$work/run$1" VELTO_SMOKE_TAG="$tag" "${@:2}"
}

# The project: the file edited and left unsaved, another file, and the HTML file that never ends.
# `then` is what the page does once the edit is held: "hang" opens the HTML file, "chooser" opens
# the native folder chooser, "both" the chooser and then the HTML file.
start_editor() {  # run number, then
  local dir="$work/project$1"
  mkdir -p "$dir"
  echo "as it was" >"$dir/notes.txt"
  echo "other" >"$dir/other.txt"
  echo "opened from the command line" >"$dir/later.txt"
  printf '<script>for(;;){}</script>\n' >"$dir/endless.html"
  python3 -c 'import json, sys; print("const RUN = " + json.dumps({"dir": sys.argv[1], "then": sys.argv[2]}))' \
    "$dir" "$2" >"$dir.js"
  cat >>"$dir.js" <<'EOF'
const ipc = window.__VELTO_IPC__;
const post = (cmd, payload) => window.webkit.messageHandlers.velto.postMessage({token: ipc.token, cmd, payload});
const say = (message) => post("ping", {message: "bench:" + message});
const pinia = document.querySelector("[data-v-app]").__vue_app__.config.globalProperties.$pinia;
const editor = pinia._s.get("editor");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Only the roads under test write: no auto-save.
await pinia._s.get("settings").updateEditor({autoSaveInterval: 0, autoSaveOnBlur: false});
await editor.openWorkspace(RUN.dir);
await editor.openFile(RUN.dir + "/other.txt", "other.txt");
await editor.openFile(RUN.dir + "/notes.txt", "notes.txt");
editor.setTabContent("tab:" + RUN.dir + "/notes.txt", "edited before the page stuck\n");
// The host has the edit once the typing pause has passed (on today's main it never has it).
const heldNow = async () => {
  const answer = await post("take_unsaved_edits", {});
  return answer.ok && JSON.parse(answer.body).edits.some((e) => e.path.endsWith("/notes.txt"));
};
for (let i = 0; i < 40 && !(await heldNow().catch(() => false)); ++i) await sleep(100);
await say("held");
if (RUN.then !== "hang") {
  await say("opening the chooser");
  const chosen = post("plugin:dialog|open", {options: {directory: true, title: "Choose a folder"}});
  if (RUN.then === "chooser") await chosen;
}
if (RUN.then !== "chooser") {
  await say("opening the endless file");
  await editor.openFile(RUN.dir + "/endless.html", "endless.html");
}
return "done";
EOF
  log="$work/run$1.log"
  in_home "$1" VELTO_REPORT_MOUNTED=1 VELTO_SMOKE_TABS=1 VELTO_BENCH_SCRIPT="$dir.js" \
    dbus-run-session -- "$velto" >"$log" 2>&1 &
  session_pid=$!
  project=$dir
  wait_for_line "velto: bench:held" 120
  pid=$(editor_pid)
  window=$(wait_window Velto 10)
  helpers=$(descendants "$session_pid")
}

# Asks the page for its tabs; prints the answer (fails when none comes within the seconds given).
tabs_now() {  # seconds
  local before deadline=$((SECONDS + $1))
  before=$(grep -c "velto: tabs " "$log" || true)
  kill -USR2 "$pid"
  while [ "$(grep -c "velto: tabs " "$log" || true)" -le "$before" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the page did not answer within $1 s"
    sleep 0.1
  done
  grep "velto: tabs " "$log" | tail -n1 | sed 's/^velto: tabs [0-9]* //'
}

tab_field() {  # json, python expression over t (the answer; nothing while the page reloads)
  python3 -c 'import json, sys
t = json.loads(sys.argv[1])
print(eval(sys.argv[2]) if t else "")' "$1" "$2"
}

cli() {  # run number, args...
  in_home "$1" timeout 10 "$velto" --cli "${@:2}"
}

# SIGTERM(s) to the editor: it must end with exit code 0 within the milliseconds given, and take
# its helpers along.
stop_within() {  # milliseconds, signals
  local start status=0 took left p
  start=$(date +%s%N)
  for _ in $(seq "$2"); do kill -TERM "$pid"; sleep 0.1; done
  while kill -0 "$pid" 2>/dev/null; do
    took=$((($(date +%s%N) - start) / 1000000))
    [ "$took" -lt 20000 ] || fail "the editor still ran 20 s after $2 SIGTERM(s)"
    sleep 0.02
  done
  took=$((($(date +%s%N) - start) / 1000000))
  wait "$session_pid" || status=$?
  echo "  $2 SIGTERM(s) from $(date -u -d "@$((start / 1000000000))" +%T).$(printf %03d $((start % 1000000000 / 1000000))): the editor ended after $took ms"
  [ "$took" -le "$1" ] || fail "$2 SIGTERM(s) took $took ms to end the editor, more than $1"
  [ "$status" = 0 ] || fail "the editor ended with exit code $status"
  for _ in $(seq 100); do
    left=""
    for p in $helpers; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
    [ -z "$left" ] && return
    sleep 0.1
  done
  fail "helpers outlived the editor:$left"
}

expect_saved() {
  [ "$(cat "$project/notes.txt")" = "edited before the page stuck" ] ||
    fail "the unsaved edit was lost: notes.txt holds '$(cat "$project/notes.txt")'"
}

# Run 1: the page stuck by the HTML file's script.
if wants 1; then
start_editor 1 hang
wait_for_line "velto: bench:opening the endless file" 30
offer=$(wait_window "Velto: page not responding" 10)
answer=$(cli 1 ping) || fail "the command-line bridge did not answer while the page was stuck"
grep -q 'pong' <<<"$answer" || fail "the command-line ping answered $answer"
xdotool windowfocus --sync "$offer" key --clearmodifiers Return
deadline=$((SECONDS + 30))
while xdotool search --onlyvisible --name "^Velto: page not responding\$" >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the offer to stop the page did not go on Return"
  sleep 0.2
done
wait_for_line "the web process was stopped; reloading the page" 10
# The page is back when it lists notes.txt again; the edit is still there, still unsaved.
deadline=$((SECONDS + 60))
until tabs=$(tabs_now 5) && [ "$(tab_field "$tabs" '[x["dirty"] for x in t["tabs"] if x["path"].endswith("/notes.txt")]')" = "[True]" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the page did not come back with the unsaved edit: $tabs"
  sleep 0.5
done
[ "$(tab_field "$tabs" '[x["content"] for x in t["tabs"] if x["path"].endswith("/notes.txt")][0]')" = "edited before the page stuck" ] ||
  fail "the edit came back different: $tabs"
[ "$(cat "$project/notes.txt")" = "as it was" ] || fail "the stopped page's edit was written instead of kept unsaved"
[ "$(tab_field "$tabs" 't["htmlFrames"]')" = 0 ] || fail "the endless file's preview ran again by itself: $tabs"
# A click on the other.txt tab in the window brings it to the front.
read -r x y <<<"$(tab_field "$tabs" '" ".join(str(v) for v in [x["at"] for x in t["tabs"] if x["path"].endswith("/other.txt")][0].values())')"
xdotool mousemove --window "$window" "$x" "$y" click 1
deadline=$((SECONDS + 10))
until [ "$(tab_field "$(tabs_now 5)" 't["active"].split("/")[-1]')" = other.txt ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "a click on the other.txt tab did not bring it to the front"
  sleep 0.3
done
answer=$(cli 1 open_file --path "$project/later.txt") || fail "open_file from the command line failed: $answer"
deadline=$((SECONDS + 10))
until [ "$(tab_field "$(tabs_now 5)" 't["active"].split("/")[-1]')" = later.txt ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the file opened from the command line got no tab"
  sleep 0.3
done
# The page answers again: the normal quit saves the edit.
stop_within 2000 1
expect_saved
fi

# Run 2: a SIGTERM with the native folder chooser open.
if wants 2; then
start_editor 2 chooser
wait_window "Choose a folder" 30 >/dev/null
stop_within 2000 1
expect_saved
fi

# Run 3: a SIGTERM with the page stuck behind the folder chooser.
if wants 3; then
start_editor 3 both
wait_window "Choose a folder" 30 >/dev/null
wait_for_line "velto: bench:opening the endless file" 30
wait_window "Velto: page not responding" 10 >/dev/null
stop_within 2000 1
expect_saved
fi

# Run 4: two SIGTERMs with the page stuck end the editor at once.
if wants 4; then
start_editor 4 hang
wait_for_line "velto: bench:opening the endless file" 30
wait_for_line "the page does not answer" 10
# Under the 1 s the window is given when the page does not close it after one signal.
stop_within 950 2
expect_saved
fi

left=$(tagged)
[ -z "$left" ] || fail "left behind: $(for p in $left; do printf '%s(%s) ' "$p" "$(cat /proc/"$p"/comm 2>/dev/null)"; done)"
session_pid=""
echo "stuck page smoke test passed"
