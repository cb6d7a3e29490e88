#!/usr/bin/env bash
# git_status on generated repositories, beside the Git runs it is built on (run one after another)
# in the same run. $1 = build folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
driver="$build/bench/git/git_bench"
[ -x "$driver" ] || ninja -C "$build" git_bench >&2
work=$(mktemp -d "${TMPDIR:-/tmp}/velto-git-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Git's own configuration out of the way: no user setting changes what is measured.
export HOME="$work/home" GIT_CONFIG_GLOBAL="$work/gitconfig" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
printf '[user]\n\tname = Bench\n\temail = bench@example.invalid\n[init]\n\tdefaultBranch = main\n' >"$GIT_CONFIG_GLOBAL"
"$driver" "$work"
