#!/usr/bin/env bash
# Draws the program's icons: a blue screen with the black notch hanging from its top edge and a
# small light in the notch. Drawn once at 256 x 256 and scaled down, so every size is the same
# picture. Needs ImageMagick's convert (scripts/setup installs it). Run again after changing the
# drawing and commit the files it writes.
set -euo pipefail
cd "$(dirname "$0")"
CONVERT=/usr/bin/convert
[ -x "$CONVERT" ] || CONVERT=convert

"$CONVERT" -size 256x256 xc:none \
  -fill '#2f6df6' -stroke '#173a8c' -strokewidth 6 \
  -draw 'roundrectangle 14,38 242,218 30,30' \
  -stroke none -fill '#0a0a0c' \
  -draw 'rectangle 72,41 184,72' \
  -draw 'roundrectangle 72,41 184,100 26,26' \
  -fill '#5ee08a' -draw 'circle 160,70 160,79' \
  -fill '#ffffff' -draw 'roundrectangle 44,130 212,146 8,8' \
  -fill '#b9cdfb' -draw 'roundrectangle 44,164 160,180 8,8' \
  -depth 8 -define png:color-type=6 128x128@2x.png
"$CONVERT" 128x128@2x.png -filter Lanczos -resize 128x128 -depth 8 -define png:color-type=6 128x128.png
"$CONVERT" 128x128@2x.png -filter Lanczos -resize 32x32 -depth 8 -define png:color-type=6 32x32.png
"$CONVERT" 128x128@2x.png -define icon:auto-resize=256,128,64,48,32,16 icon.ico
