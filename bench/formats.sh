#!/usr/bin/env bash
# Times our tool on PNG, JPEG and TIFF beside the floor for each: its own
# library decoding it row by row into memory, then cat of the picture
# (bench/decode_floor.cpp, spawned as ours is, with no shell between), and
# beside the pipeline it replaces (pngtopnm, djpeg, tifftopnm into our tool
# on standard input). The workloads: a 2000 x 1500 photo as PNG and as JPEG
# (quality 90), with --braille and with --mix=dither at 80 and 200 columns,
# and a 300 dpi A4 page (2480 x 3508) as a G4 TIFF with --braille.
#
# Usage: bench/formats.sh [inktyper-binary]   (RUNS, default 20, per figure)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
# shellcheck source=need.sh
source "$here/need.sh"
need hyperfine hyperfine
need convert-im6.q16 imagemagick
need pngtopnm netpbm
need djpeg libjpeg-turbo-progs
runs=${RUNS:-20}
ours=${1:-}
build=$root/build-bench
if [ -z "$ours" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" --target inktyper -j "$(nproc)" >/dev/null
  ours=$build/inktyper
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -Wconversion "$here/decode_floor.cpp" -o "$work/floor" \
  -lspng -ljpeg -ltiff

/usr/bin/python3 - "$work" <<'PYEOF'
import random, sys
from PIL import Image, ImageDraw, ImageFilter
work = sys.argv[1]
random.seed(1)
w, h = 2000, 1500
photo = Image.blend(Image.radial_gradient("L").resize((w, h)).convert("RGB"),
                    Image.effect_noise((w, h), 60).convert("RGB"), 0.35)
draw = ImageDraw.Draw(photo)
for _ in range(60):
    x, y, r = random.randrange(w), random.randrange(h), random.randrange(20, 200)
    draw.ellipse((x - r, y - r, x + r, y + r),
                 fill=tuple(random.randrange(256) for _ in range(3)))
photo = photo.filter(ImageFilter.GaussianBlur(2))
photo.save(f"{work}/photo.png")
photo.save(f"{work}/photo.jpg", quality=90)
PYEOF
convert-im6.q16 "$root/samples/drawing.pcx" -resize '2480x3508!' -monochrome -compress Group4 \
  "$work/page.tif"

median() { /usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][$2]['median'])" "$1"; }

printf '%-10s %-13s %5s %10s %10s %7s %12s\n' image mode cols floor-ms ours-ms ratio pipeline-ms
row() {
  local image=$work/$1 mode=$2 cols=$3 pipeline=$4
  "$ours" "$mode" "$image" "$cols" >"$work/picture" 2>/dev/null
  hyperfine -N -w 3 -r "$runs" "$work/floor $image $work/picture" "$ours $mode $image $cols" \
    --export-json "$work/pair.json" >/dev/null 2>&1
  hyperfine -w 2 -r "$runs" "$pipeline < $image | $ours $mode - $cols" \
    --export-json "$work/pipe.json" >/dev/null 2>&1
  local floor oursMs pipe
  floor=$(median "$work/pair.json" 0)
  oursMs=$(median "$work/pair.json" 1)
  pipe=$(median "$work/pipe.json" 0)
  /usr/bin/python3 -c "import sys; f,o,p=map(float,sys.argv[4:]); print('%-10s %-13s %5s %10.1f %10.1f %7.2f %12.1f'%(sys.argv[1],sys.argv[2],sys.argv[3],f*1e3,o*1e3,o/f,p*1e3))" \
    "$1" "$mode" "$cols" "$floor" "$oursMs" "$pipe"
}
for image in photo.png photo.jpg; do
  pipeline=pngtopnm
  [ "$image" = photo.jpg ] && pipeline=djpeg
  for mode in --braille --mix=dither; do
    for cols in 80 200; do row "$image" "$mode" "$cols" "$pipeline"; done
  done
done
for cols in 80 200; do row page.tif --braille "$cols" "tifftopnm -quiet"; done
