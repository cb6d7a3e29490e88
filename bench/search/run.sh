#!/usr/bin/env bash
# search_files and replace_in_files against ripgrep on the same corpus, same run, warm cache.
# Prints markdown table rows only; progress goes to standard error.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
driver="$build/bench/search/search_bench"
[ -x "$driver" ] || ninja -C "$build" search_bench >&2
[ -x "$build/velto-testhost" ] || ninja -C "$build" velto-testhost >&2
command -v rg >/dev/null || { echo "ripgrep (rg) is not installed" >&2; exit 1; }
runs=5

work=$(mktemp -d "${TMPDIR:-/tmp}/velto-search-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"
mkdir -p "$corpus"
cp -a /usr/include "$corpus/include"
if [ -d "$repo/node_modules" ]; then
  cp -a "$repo/node_modules" "$corpus/node_modules"
else
  cp -a /usr/share/doc "$corpus/doc"
fi
echo "corpus: $(du -sh "$corpus" | cut -f1), $(find "$corpus" -type f | wc -l) files" >&2

now_ns() { date +%s%N; }

# Median wall time in ms of `rg` with these arguments over the corpus (walk settings matched to
# collect_files), after one warm-up run; the per-file counts of the last run are left in
# $work/rg-counts.
rg_time() {
  local times=() start end
  rg --no-ignore --text --count-matches "$@" "$corpus" >/dev/null || true
  for _ in $(seq $runs); do
    start=$(now_ns)
    rg --no-ignore --text --count-matches "$@" "$corpus" >"$work/rg-counts" || true
    end=$(now_ns)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p" | awk '{printf "%.1f", $1 / 1000}'
}

# Where the two counts differ: how many files, and whether each of them holds text that is not
# UTF-8.
explain_difference() {
  local query=$1 regex=$2 cs=$3 whole=$4 files=0 not_utf8=0 path
  "$driver" counts "$corpus" "$query" "$regex" "$cs" "$whole" 2>/dev/null | sort >"$work/our-counts"
  sort "$work/rg-counts" >"$work/rg-sorted"
  while IFS= read -r path; do
    files=$((files + 1))
    iconv -f UTF-8 -t UTF-8 "$path" >/dev/null 2>&1 || not_utf8=$((not_utf8 + 1))
  done < <(comm -3 "$work/our-counts" "$work/rg-sorted" | sed 's/^\t//; s/:[0-9]*$//' | sort -u)
  [ "$files" -eq 0 ] || echo "; differs in $files files, $not_utf8 of them not UTF-8"
}

# name, query, regex, case-sensitive, whole word, and what rg is given for the same search.
queries=(
  "rare literal|pthread_mutex_consistent|0|1|0|-F -e pthread_mutex_consistent"
  "common literal|return|0|1|0|-F -e return"
  "case-insensitive word|error|0|0|1|-i -w -e error"
  "Unicode regex|\\w+Error\\b|1|1|0|-e \\w+Error\\b"
  "line start|^\\s*return\\b|1|1|0|-e ^\\s*return\\b"
  "line end|;\\s*\\}\$|1|1|0|-e ;\\s*\\}\$"
  "no match|zqxjv_no_such_text_9|0|1|0|-F -e zqxjv_no_such_text_9"
)

for entry in "${queries[@]}"; do
  IFS='|' read -r name query regex cs whole peer_args <<<"$entry"
  read -r -a peer_argv <<<"$peer_args"
  pattern=${peer_argv[-1]}
  flags="${peer_argv[*]:0:$((${#peer_argv[@]} - 2))}"
  # The driver makes one untimed run of its own before the timed ones.
  read -r ours matches files < <("$driver" search "$corpus" "$query" "$regex" "$cs" "$whole" $runs 2>/dev/null)
  peer=$(rg_time "${peer_argv[@]}")
  peer_matches=$(awk -F: '{s += $NF} END {print s + 0}' "$work/rg-counts")
  note=""
  [ "$matches" = "$peer_matches" ] || note=$(explain_difference "$query" "$regex" "$cs" "$whole")
  ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  echo "| search_files: $name \`$pattern\` ($matches matches in $files files; rg${flags:+ $flags} $peer_matches$note) | $ours | ms | rg $peer ms ($ratio) |"
done

# The same search through the test host's command channel, answer included, over the system
# headers alone, beside rg on that folder: what a user of the search panel waits for.
channel_query="\\w+Error\\b"
read -r ours matches files bytes < <(VELTO_BUILD_DIR="$build" VELTO_SOURCE_DIR="$repo" \
  node "$repo/bench/search/channel.mjs" "$corpus/include" "$channel_query" 1 1 0 $runs)
peer=$(corpus="$corpus/include" rg_time -e "$channel_query")
peer_matches=$(awk -F: '{s += $NF} END {print s + 0}' "$work/rg-counts")
ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
echo "| search_files through the command channel: \`$channel_query\` over $(find "$corpus/include" -type f | wc -l) files, answer of $((bytes / 1024)) KiB included ($matches matches in $files files; rg $peer_matches) | $ours | ms | rg $peer ms ($ratio) |"

# A minified file: one line of 2 MB holding 500 matches. Each match carries a window of the line,
# so the answer grows with the matches and not with matches times the line.
minified="$work/minified"
mkdir -p "$minified"
node -e '
  const unit = "var a=function(b){return b+1};"
  let line = ""
  for (let i = 0; i < 500; i++) line += unit.repeat(135) + "needleCall(i);"
  while (line.length < 2 * 1024 * 1024) line += unit
  require("fs").writeFileSync(process.argv[1], line + "\n")
' "$minified/app.min.js"
read -r ours matches files bytes < <(VELTO_BUILD_DIR="$build" VELTO_SOURCE_DIR="$repo" \
  node "$repo/bench/search/channel.mjs" "$minified" needleCall 0 1 0 $runs)
peer=$(corpus="$minified" rg_time -F -e needleCall)
ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
echo "| search_files through the command channel: one 2 MB line, answer of $((bytes / 1024)) KiB included ($matches matches) | $ours | ms | rg $peer ms ($ratio) |"

# Hard links make the copy instant and share the warm cache; the replacement renames new files
# into place and never writes through a link, so the corpus itself is left as it was.
copy="$work/replace"
cp -al "$corpus" "$copy"
read -r ms replaced changed failed < <("$driver" replace "$copy" "return" "RETURN" 2>/dev/null)
echo "| replace_in_files: common literal \`return\` → \`RETURN\` ($replaced replacements in $changed files, $failed failed) | $ms | ms | no peer |"
