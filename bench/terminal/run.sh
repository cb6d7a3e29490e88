#!/usr/bin/env bash
# Terminal output throughput and keystroke echo, and Ctrl+C under a flood in the real window;
# prints markdown rows only.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
"$build/bench/terminal/terminal_bench"
bash "$here/interrupt.sh" "$build"
