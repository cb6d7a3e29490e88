#!/usr/bin/env bash
# `velto --cli` (a ping) against the test host's bridge, beside a bare C++ program doing the same
# round trip, alternating, median of many calls. $1 = build folder; VELTO_CLI overrides the client.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
driver="$build/bench/cli/cli_bench"
[ -x "$driver" ] || ninja -C "$build" cli_bench velto velto-testhost >&2
client=${VELTO_CLI:-$build/velto}
work=$(mktemp -d "${TMPDIR:-/tmp}/velto-cli-bench-XXXXXX")
host_pid=""
stop() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop EXIT
# A private data folder: the host writes its bridge port and token there, the client reads them.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
env -u DISPLAY "$build/velto-testhost" >"$work/host.log" 2>&1 &
host_pid=$!
for _ in $(seq 200); do
  [ -s "$XDG_DATA_HOME/Velto/cli_port.txt" ] && [ -s "$XDG_DATA_HOME/Velto/cli_token" ] && break
  kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$XDG_DATA_HOME/Velto/cli_port.txt" ] || { echo "the test host wrote no bridge port" >&2; exit 1; }
calls=${VELTO_CLI_CALLS:-200}
read -r ours floor reply < <("$driver" "$client" "$XDG_DATA_HOME/Velto" "$calls")
case "$reply" in *pong*) ;; *) echo "unexpected answer: $reply" >&2; exit 1 ;; esac
ratio=$(awk -v a="$ours" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')
echo "| cli: \`velto --cli\` ping against a running host (median of $calls calls) | $ours | ms | bare C++ round trip $floor ms (ratio $ratio) |"
