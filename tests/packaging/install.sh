#!/usr/bin/env bash
# The installed layout, as a package build makes it: `cmake --install` into a staging folder, which
# is then moved, so nothing may point back at the build folder or the staging place. The client
# answers there, the editor library beside it is the one the executable opens, the built-in sound
# is in the data folder, and the editor then starts (and stops at the missing display). No run
# path of the build tree or of the installed tree names the current folder: libraries planted
# there are never loaded.
set -euo pipefail
build=${VELTO_BUILD_DIR:?set VELTO_BUILD_DIR to the build folder}
work=$(mktemp -d /tmp/velto-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
mv "$work/stage" "$work/root"
root="$work/root/usr"
velto="$root/bin/velto"
[ -x "$velto" ] || fail "no bin/velto"
library=$(find "$root/lib" -name libvelto-editor.so)
[ -n "$library" ] || fail "no editor library below lib/"
for file in share/applications/com.velto.editor.desktop share/icons/hicolor/128x128/apps/com.velto.editor.png; do
  [ -f "$root/$file" ] || fail "no $file"
done
# The built-in sound, where the editor looks from its executable's folder.
cmp -s "$root/bin/../share/velto/voice/hello.mp3" "${VELTO_SOURCE_DIR:?}/resources/voice/hello.mp3" ||
  fail "the built-in sound is not installed as share/velto/voice/hello.mp3"

runpath=$(readelf -d "$velto" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib/velto' ] || fail "the installed run path is '$runpath', not \$ORIGIN/../lib/velto"
runpath=$(readelf -d "$build/velto" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN' ] || fail "the build tree's run path is '$runpath', not \$ORIGIN"

# Every run path (RUNPATH and RPATH) of every executable and library, built or installed: no empty
# entry, which the loader reads as the current folder, and no relative one but those from $ORIGIN.
checked=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  checked=$((checked + 1))
  while IFS= read -r paths; do
    case "$paths" in '' | :* | *: | *::*) fail "$file: run path '$paths' has an empty entry (the current folder)" ;; esac
    IFS=: read -ra entries <<<"$paths"
    for entry in "${entries[@]}"; do
      case "$entry" in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *) fail "$file: run path entry '$entry' is relative to the current folder" ;;
      esac
    done
    case "$file" in "$root"/*) case "$paths" in *"$build"*) fail "$file: run path points into the build folder: $paths" ;; esac ;; esac
  done < <(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
done < <(find "$build" "$root" -type f \( -perm -u=x -o -name '*.so' -o -name '*.so.*' \) -print0)
[ "$checked" -ge 3 ] || fail "only $checked executables and libraries found to check"

# Nothing installed holds a test driver or hook (the names of test_only_names.txt).
mapfile -d '' installed < <(find "$root" -type f \( -perm -u=x -o -name '*.so' -o -name '*.so.*' \) -print0)
bash "$(dirname "$0")/test_only_names.sh" "${installed[@]}" || fail "an installed file names what belongs to tests only"

# A library planted in the folder the program starts from is never loaded: one for each library the
# executable needs and for the editor library, each leaving a mark when loaded.
planted="$work/planted"
mkdir -p "$planted"
cat >"$work/planted.c" <<'EOF_C'
#include <stdio.h>
#include <stdlib.h>
__attribute__((constructor)) static void planted(void) {
  const char* mark = getenv("VELTO_PLANTED_MARK");
  FILE* f = mark ? fopen(mark, "a") : NULL;
  if (f) {
    fputs("loaded\n", f);
    fclose(f);
  }
}
EOF_C
for lib in $(readelf -d "$build/velto" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') libvelto-editor.so; do
  case "$lib" in ld-linux*) continue ;; esac
  cc -shared -fPIC -o "$planted/$lib" "$work/planted.c" || fail "cannot build the planted $lib"
done
mark="$work/planted-mark"
expected_hash=$("$build/velto" --cli build_hash)
for client in "$build/velto" "$velto"; do
  hash=$(cd "$planted" && env -u LD_LIBRARY_PATH VELTO_PLANTED_MARK="$mark" "$client" --cli build_hash) ||
    fail "$client --cli build_hash failed in a folder of planted libraries"
  [ "$hash" = "$expected_hash" ] || fail "$client --cli build_hash in a folder of planted libraries gave '$hash'"
  [ ! -e "$mark" ] || fail "$client loaded a library planted in the current folder"
done

# The client must not pull the GUI in: that is what made every call slow.
needed=$(readelf -d "$velto" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
case "$needed" in *gtk* | *webkit* | *soup* | *gstreamer* | *spdlog* | *curl*) fail "the executable links $needed" ;; esac

[ "$("$velto" --cli build_hash)" = "$expected_hash" ] || fail "build_hash differs from the build's"

# The editor without a display, in a private home: it must load the installed library and get as far
# as opening the display. The loader's trace names the library it opened.
mkdir -p "$work/home"
ulimit -c 0
# Started from the folder of planted libraries, the build tree's editor and the installed one each
# open their own editor library.
for editor in "$build/velto" "$velto"; do
  rm -f "$work"/ld.*
  status=0
  (cd "$planted" && env -u DISPLAY -u WAYLAND_DISPLAY -u LD_LIBRARY_PATH HOME="$work/home" \
    XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" VELTO_PLANTED_MARK="$mark" \
    LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" "$editor") >"$work/out.log" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "the editor ran without a display"
  grep -q "cannot open the display" "$work/out.log" || { cat "$work/out.log" >&2; fail "$editor did not start"; }
  [ ! -e "$mark" ] || fail "$editor loaded a library planted in the current folder"
  want=$library
  [ "$editor" = "$velto" ] || want=$build/libvelto-editor.so
  opened=$(cat "$work"/ld.* | sed -n 's/.*calling init: \(.*libvelto-editor\.so\)$/\1/p' | sort -u)
  [ -n "$opened" ] && [ "$(realpath "$opened")" = "$(realpath "$want")" ] ||
    fail "$editor opened '$opened', not $want"
done
echo "installed layout: ok ($(realpath --relative-to="$root" "$library"))"
