#!/usr/bin/env bash
# Serving the full page (index + every asset) through the test host, beside the same bytes
# served raw by python's http.server on loopback in the same run; the ping round trip; and the
# slowest ping while a large call is under way. Prints markdown rows only.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
node "$here/serve.mjs" "$build" "$source_dir"
node "$here/ping.mjs" "$build"
node "$here/large_calls.mjs" "$build"
