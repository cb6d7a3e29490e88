# Sourced by the real-window benchmarks: one private X server, programs started in it with a home
# of their own, their standard error in a log to wait on, and real key presses through XTest.
# Needs: Xvfb, xdotool, dbus-run-session. Sets DISPLAY and `work` (a folder removed at exit).
for tool in Xvfb xdotool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d /tmp/velto-bench-window.XXXXXX)
xvfb_pid=""
session_pid=""
window_log=""
window_tag="velto-bench-$$-$RANDOM"

window_cleanup() {
  # Whatever a failed run left, found by the tag in its environment.
  local environ p
  for environ in /proc/[0-9]*/environ; do
    grep -qa "VELTO_BENCH_TAG=$window_tag" "$environ" 2>/dev/null || continue
    p=${environ#/proc/}
    p=${p%/environ}
    [ "$p" = $$ ] || kill "$p" 2>/dev/null || true
  done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  [ -n "${VELTO_BENCH_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap window_cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "$0: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# Starts a program in a fresh home: window_launch <name> <program> [arguments…]; extra
# variables come from the caller's environment.
window_launch() {
  local name=$1 home="$work/home-$1"
  shift
  window_log="$work/$name.log"
  mkdir -p "$home/.config/gtk-3.0" "$work/run"
  chmod 700 "$work/run"
  # A blinking caret would change the screen by itself.
  printf '[Settings]\ngtk-cursor-blink = false\n' >"$home/.config/gtk-3.0/settings.ini"
  : >"$window_log"
  env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$work/run" VELTO_BENCH_TAG="$window_tag" \
    dbus-run-session -- "$@" >"$window_log" 2>&1 &
  session_pid=$!
}

# Waits until the log holds a line starting with the text; window_wait <text> [seconds].
window_wait() {
  local deadline=$((SECONDS + ${2:-60}))
  until grep -q -F -- "$1" "$window_log"; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "$0: no '$1' in $window_log" >&2; tail -n 20 "$window_log" >&2; exit 1; }
    sleep 0.01
  done
}

# Waits for the page's result line and fails the bench with the page's failure, if it reported
# one; window_result <prefix of the page's reports> [seconds].
window_result() {
  window_wait "${1}result" "${2:-30}"
  if grep -q -F "${1}failed" "$window_log"; then window_line "${1}failed" >&2; exit 1; fi
}

# The text after "<prefix> " of the first line that starts with the prefix.
window_line() { grep -m1 -F -- "$1" "$window_log" | sed "s/^.*$1 //"; }

window_descendants() {
  local -a queue=("$1") found=()
  while ((${#queue[@]})); do
    local pid=${queue[0]} child
    queue=("${queue[@]:1}")
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
      found+=("$child")
      queue+=("$child")
    done
  done
  echo "${found[@]}"
}

# The launched program's own process (not dbus-run-session's): window_program <program path>.
window_program() {
  local p
  for p in $(window_descendants "$session_pid"); do
    [ "$(readlink /proc/"$p"/exe 2>/dev/null)" = "$(readlink -f "$1")" ] && { echo "$p"; return; }
  done
}

# The program's visible window: window_id <program path>.
window_id() {
  local pid id
  pid=$(window_program "$1")
  id=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n1)
  [ -n "$id" ] || { echo "$0: no window of $1" >&2; exit 1; }
  echo "$id"
}

# Gives the program's window the keyboard, the pointer in its middle: window_focus <program path>.
window_focus() {
  local id
  id=$(window_id "$1")
  xdotool windowfocus --sync "$id" mousemove --window "$id" 600 400
}

# Keys, clicks and the screen's answer on one clock (bench/screen): window_screen_start <build
# dir> starts the watch once; window_screen <request> asks it, in the coordinates of the window
# last given with window_screen "window <id>", and prints its answer.
window_screen_start() {
  mkfifo "$work/screen.in" "$work/screen.out"
  VELTO_BENCH_TAG="$window_tag" "$1/bench/screen/velto_bench_screen" <"$work/screen.in" >"$work/screen.out" 2>>"$work/screen.log" &
  exec 7>"$work/screen.in" 8<"$work/screen.out"
}
window_screen() {
  local reply
  echo "$1" >&7
  read -r -t 120 reply <&8 || { echo "$0: the screen watch did not answer '$1'" >&2; exit 1; }
  case "$reply" in error*) echo "$0: screen watch: $reply ('$1')" >&2; exit 1 ;; esac
  echo "$reply"
}

# Ends the launched program and waits for its session: window_stop <program path>.
window_stop() {
  local p helpers
  helpers=$(window_descendants "$session_pid")
  p=$(window_program "$1")
  [ -n "$p" ] && kill -TERM "$p" 2>/dev/null
  wait "$session_pid" 2>/dev/null || true
  session_pid=""
  for p in $helpers; do
    for _ in $(seq 200); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
  done
}
