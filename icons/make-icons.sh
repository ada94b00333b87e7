#!/usr/bin/env bash
# Redraws the program's icons (ImageMagick and Python 3): a sky-blue rounded
# square with a white check mark, in every size the bundle names.
set -euo pipefail
cd "$(dirname "$0")"
master=$(mktemp --suffix=.png)
trap 'rm -f "$master" icp5.png ic07.png ic08.png ic09.png ico*.png' EXIT
convert -size 1024x1024 gradient:'#38bdf8-#0369a1' \
  \( -size 1024x1024 xc:none -fill white -draw "roundrectangle 64,64 960,960 200,200" \) \
  -alpha on -compose DstIn -composite -compose Over -stroke white -strokewidth 100 -fill none \
  -draw "stroke-linecap round stroke-linejoin round polyline 300,530 450,680 740,370" "PNG32:$master"
convert "$master" -resize 32x32 PNG32:32x32.png
convert "$master" -resize 128x128 PNG32:128x128.png
convert "$master" -resize 256x256 PNG32:128x128@2x.png
# The Windows icon group: every image PNG-compressed, 32 pixels first (the
# size the shell picks when it takes the first image).
ico_sizes=(32 16 24 48 64 256)
ico_parts=()
for size in "${ico_sizes[@]}"; do
  convert "$master" -resize "${size}x${size}" "PNG32:ico$size.png"
  ico_parts+=(--raw="ico$size.png")
done
icotool --create --output=icon.ico "${ico_parts[@]}"
convert "$master" -resize 32x32 PNG32:icp5.png
convert "$master" -resize 128x128 PNG32:ic07.png
convert "$master" -resize 256x256 PNG32:ic08.png
convert "$master" -resize 512x512 PNG32:ic09.png
python3 - <<'PY'
import struct
chunks = b''.join(t.encode() + struct.pack('>I', 8 + len(d)) + d
                  for t, d in ((t, open(t + '.png', 'rb').read()) for t in ('icp5', 'ic07', 'ic08', 'ic09')))
open('icon.icns', 'wb').write(b'icns' + struct.pack('>I', 8 + len(chunks)) + chunks)
PY
