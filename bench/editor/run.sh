#!/usr/bin/env bash
# Opening a generated 4 MiB, 100,000-line file to the editor's first paint, and typing latency
# (keypress to paint, median of 200) in it, headless Chromium through the test host. Markdown rows only.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
VELTO_BUILD_DIR="$build" VELTO_SOURCE_DIR="$source_dir" exec node "$here/editor.mjs"
