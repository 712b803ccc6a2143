#!/usr/bin/env bash
# Rasterises icon128.svg into the pictures of icon 128 (16, 32, 48 and 64
# pixels, transparent background).  Needs ImageMagick; run it after changing
# the SVG and commit the PNGs with it.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64; do
  convert -background none -density 384 icon128.svg -resize "${size}x${size}" \
    -strip "PNG32:icon128-${size}.png"
done
