#!/usr/bin/env bash
# Draws the program's icon (corvanta.ico, kept beside this script) with ImageMagick: a blue
# rounded square holding three rising bars and a magnifying glass over them, at every size
# Windows asks for (16 to 256 pixels). Run it again only to change the icon.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 256x256 xc:none \
    -fill '#1f6fd1' -draw 'roundrectangle 8,8 247,247 44,44' \
    -fill '#ffffff' \
    -draw 'roundrectangle 44,150 84,212 6,6' \
    -draw 'roundrectangle 100,112 140,212 6,6' \
    -draw 'roundrectangle 156,70 196,212 6,6' \
    -fill none -stroke '#ffd34d' -strokewidth 16 -draw 'circle 150,104 150,150' \
    -stroke '#ffd34d' -strokewidth 22 -draw 'line 183,137 222,176' \
    "$work/256.png"
sizes=()
for size in 16 20 24 32 40 48 64 128; do
    convert "$work/256.png" -resize ${size}x${size} "$work/$size.png"
    sizes+=("$work/$size.png")
done
convert "${sizes[@]}" "$work/256.png" corvanta.ico
