#!/usr/bin/env bash
# Serving the full page (index + every asset) through the test host, beside the same bytes
# served raw by python's http.server on loopback in the same run; the ping round trip; and the
# slowest ping while a large call is under way. Prints markdown rows only. Each driver has a time
# limit of its own: one that fails or stops making progress gets a "failed" row and the others
# still run; the step then ends with a failure status.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
failed=0
drive() {
  local name=$1 limit=$2 status
  shift 2
  timeout --kill-after=10 "$limit" node "$here/$name.mjs" "$@"
  status=$?
  if [ "$status" -ne 0 ]; then
    local reason="exit status $status"
    { [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; } && reason="did not finish within its $limit s"
    echo "| web: $name | failed | | $reason; its error is in the step's log |"
    echo "bench/web: $name failed: $reason" >&2
    failed=1
  fi
}
drive serve 300 "$build" "$source_dir"
drive ping 180 "$build"
drive large_calls 180 "$build"
exit "$failed"
