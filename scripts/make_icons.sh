#!/usr/bin/env bash
# Makes the desktop icon in the hicolor theme sizes from the program's own art (resources/icon16.png
# and icon32.png, a blue camera with a red lens light). 16 and 32 are those pictures as they are;
# the larger sizes draw the same shapes, measured on the 32-pixel art, at their own resolution so
# they stay sharp. The output carries no dates, so running it again gives the same bytes.
# Needs ImageMagick (convert). Run from anywhere; writes resources/icons/hicolor/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/resources/icons/hicolor
png_opts=(-strip -define png:exclude-chunks=date,time +set date:create +set date:modify)

body='#1D4E89'
light='#EE3333'

for size in 16 32 48 64 128 256; do
  dir=$out/${size}x${size}/apps
  mkdir -p "$dir"
  if [ "$size" -le 32 ]; then
    convert "$root/resources/icon$size.png" "${png_opts[@]}" "PNG32:$dir/movarix.png"
    continue
  fi
  # Shapes in the 32-unit grid of the original art: the body is a rounded rectangle, the lens
  # a triangle opening to the right, the light a disc on the body.
  s=$(awk -v n="$size" 'BEGIN { print n / 32 }')
  f() { awk -v s="$s" -v v="$1" 'BEGIN { printf "%.3f", v * s }'; }
  convert -size "${size}x${size}" xc:none \
    -fill "$body" \
    -draw "roundrectangle 0,$(f 6) $(f 25),$(f 26) $(f 4),$(f 4)" \
    -draw "polygon $(f 24),$(f 16) $(f 32),$(f 5.5) $(f 32),$(f 26.5)" \
    -fill "$light" \
    -draw "circle $(f 12.5),$(f 16.5) $(f 12.5),$(f 11)" \
    "${png_opts[@]}" "PNG32:$dir/movarix.png"
done
echo "icons written to $out"
