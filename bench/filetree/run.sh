#!/usr/bin/env bash
# In headless Chromium through the test host: expanding a folder of 10,000 files to its rows on
# screen and the scroll frame time in it; on a generated tree shaped like git's source, opening
# the folder and expanding its largest folder, beside the listings alone; then the same steps and
# opening a file in the real window, timed on the screen (window.sh). Prints markdown rows only.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
export VELTO_BUILD_DIR="$build" VELTO_SOURCE_DIR="$source_dir"
node "$here/tree.mjs"
node "$here/gitrepo.mjs"
bash "$here/window.sh" "$build"
