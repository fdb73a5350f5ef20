#!/usr/bin/env bash
# Remakes the application icons from one drawing: a dark "Q" ring on a white square with
# transparent rounded corners. Needs ImageMagick (convert) and python3.
#   icons/32x32.png, 128x128.png, 128x128@2x.png   PNG, 8-bit RGBA
#   icons/icon.ico                                   16, 24, 32, 48, 64, 256 (PNG entries)
#   icons/icon.icns                                  ic07 (128) and ic08 (256) PNG entries
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ink='#18181b'
convert -size 1024x1024 xc:none \
  -fill white -draw 'roundrectangle 0,0 1023,1023 200,200' \
  -fill none -stroke "$ink" -strokewidth 150 -draw 'circle 512,500 512,218' \
  -stroke "$ink" -strokewidth 150 -draw 'stroke-linecap round line 700,690 850,850' \
  "$work/master.png"

render() {  # size output
  convert "$work/master.png" -filter Triangle -resize "$1x$1" -strip \
    -define png:color-type=6 -define png:bit-depth=8 "PNG32:$2"
}
render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
for s in 16 24 32 48 64 256; do render "$s" "$work/ico-$s.png"; done

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]

sizes = [16, 24, 32, 48, 64, 256]
images = [open(f"{work}/ico-{s}.png", "rb").read() for s in sizes]
header = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
entries = b""
for size, data in zip(sizes, images):
    dim = 0 if size == 256 else size
    entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open("icon.ico", "wb") as f:
    f.write(header + entries + b"".join(images))

chunks = b""
for kind, name in ((b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png")):
    data = open(name, "rb").read()
    chunks += kind + struct.pack(">I", 8 + len(data)) + data
with open("icon.icns", "wb") as f:
    f.write(b"icns" + struct.pack(">I", 8 + len(chunks)) + chunks)
PY
