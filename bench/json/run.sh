#!/usr/bin/env bash
# The JSON reader on a megabyte of keys given over and over, and the start-up read of a
# recent.json of 100,000 entries, beside nlohmann::json's reader on the same text.
# Usage: bench/json/run.sh <build folder>. Prints markdown table rows only.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
driver="$build/bench/json/json_bench"
[ -x "$driver" ] || ninja -C "$build" json_bench >&2
"$driver"
