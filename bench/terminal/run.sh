#!/usr/bin/env bash
# Terminal output throughput and keystroke echo; prints markdown rows only.
set -euo pipefail
build=${1:-build}
"$build/bench/terminal/terminal_bench"
