#!/bin/sh
# Renders host/icons/icon.svg into the package icons and the default window
# icon. The results are committed, so a build never needs these tools; run
# this only after changing the drawing.
#
#   32x32.png, 128x128.png, 128x128@2x.png (256 px)   hicolor theme icons
#   icon.icns, icon.ico                               other desktops' formats
#   icon-32x32.rgba   the window and tray icon: raw 8-bit RGBA, rows from the
#                     top, flattened on white so every pixel is opaque
#
# icon-symbolic.svg is drawn by hand from the same face, not rendered: a
# change to icon.svg's shapes is carried over to it by hand too.
set -eu

scripts=$(cd "$(dirname "$0")" && pwd)
. "$scripts/require-tools.sh"
require_tools make-icons.sh rsvg-convert=librsvg2-bin convert=imagemagick png2icns=icnsutils
cd "$scripts/../host/icons"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { # size output
  rsvg-convert -w "$1" -h "$1" icon.svg -o "$2"
}

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png

for size in 16 24 48 64 512; do
  render "$size" "$work/$size.png"
done
png2icns icon.icns 32x32.png 128x128.png 128x128@2x.png "$work/16.png" "$work/48.png" \
  "$work/512.png" >/dev/null
convert "$work/16.png" "$work/24.png" 32x32.png "$work/48.png" "$work/64.png" \
  128x128.png 128x128@2x.png icon.ico

rsvg-convert -w 32 -h 32 -b white icon.svg -o "$work/opaque.png"
convert "$work/opaque.png" -alpha on -depth 8 "RGBA:icon-32x32.rgba"

size=$(wc -c <icon-32x32.rgba)
translucent=$(od -An -v -tu1 icon-32x32.rgba | tr -s ' ' '\n' | grep -v '^$' |
  awk 'NR % 4 == 0 && $1 != 255' | wc -l)
if [ "$size" -ne 4096 ] || [ "$translucent" -ne 0 ]; then
  echo "make-icons.sh: icon-32x32.rgba is $size bytes with $translucent translucent pixels;" \
    "it must be 4096 bytes, all opaque" >&2
  exit 1
fi
ls -l 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico icon-32x32.rgba
