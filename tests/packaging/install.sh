#!/usr/bin/env bash
# The installed layout, as a package build makes it: `cmake --install` into a staging folder, which
# is then moved, so nothing may point back at the build folder or the staging place. The client
# answers there, the editor library beside it is the one the executable opens, the built-in sound
# is in the data folder, and the editor then starts (and stops at the missing display).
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
case "$runpath" in '$ORIGIN/'*) ;; *) fail "run path '$runpath' is not relative to the executable" ;; esac
case "$runpath" in *"$build"*) fail "run path points into the build folder: $runpath" ;; esac

# The client must not pull the GUI in: that is what made every call slow.
needed=$(readelf -d "$velto" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
case "$needed" in *gtk* | *webkit* | *soup* | *gstreamer* | *spdlog* | *curl*) fail "the executable links $needed" ;; esac

[ "$("$velto" --cli build_hash)" = "$("$build/velto" --cli build_hash)" ] || fail "build_hash differs from the build's"

# The editor without a display, in a private home: it must load the installed library and get as far
# as opening the display. The loader's trace names the library it opened.
mkdir -p "$work/home"
ulimit -c 0
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u LD_LIBRARY_PATH HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
  XDG_CONFIG_HOME="$work/home/config" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" \
  "$velto" >"$work/out.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the editor ran without a display"
grep -q "cannot open the display" "$work/out.log" || { cat "$work/out.log" >&2; fail "the editor did not start"; }
opened=$(cat "$work"/ld.* | sed -n 's/.*calling init: \(.*libvelto-editor\.so\)$/\1/p' | sort -u)
[ -n "$opened" ] && [ "$(realpath "$opened")" = "$(realpath "$library")" ] ||
  fail "the executable opened '$opened', not the installed $library"
echo "installed layout: ok ($(realpath --relative-to="$root" "$library"))"
