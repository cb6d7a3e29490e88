#!/usr/bin/env bash
# Draws the application icon (a rounded blue square with a white "V", the same design as the
# compiled-in 16×16 window icon) at the sizes the packaging needs. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
draw() {  # size, output
  local s=$1 r=$(($1 * 3 / 16)) w=$(($1 / 8)) m=$(($1 / 16))
  convert -size "${s}x${s}" xc:none \
    -fill '#2563eb' -draw "roundrectangle $m,$m $((s - m - 1)),$((s - m - 1)) $r,$r" \
    -fill none -stroke white -strokewidth "$w" -draw "stroke-linecap round stroke-linejoin round
      polyline $((s * 5 / 16)),$((s * 5 / 16)) $((s / 2)),$((s * 11 / 16)) $((s * 11 / 16)),$((s * 5 / 16))" \
    -define png:exclude-chunks=date,time -strip "PNG32:$2"
}
draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
# The Windows icon group (16 to 256 px) only on request; nothing on Linux reads it.
if [ "${1:-}" = --ico ]; then
  convert 128x128@2x.png -define icon:auto-resize=256,128,64,48,32,24,16 icon.ico
fi
