#!/usr/bin/env bash
# Expanding a folder of 10,000 files to its rows on screen, and scroll frame time in it, in
# headless Chromium through the test host. Prints markdown rows only.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
VELTO_BUILD_DIR="$build" VELTO_SOURCE_DIR="$source_dir" exec node "$here/tree.mjs"
