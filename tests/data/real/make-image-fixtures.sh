#!/usr/bin/env bash
# Remakes the PNG, JPEG and TIFF fixtures in images/ with independent writers:
# Pillow, ImageMagick, netpbm (pnmtopng), libjpeg-turbo's cjpeg and libtiff's
# tiffcp. The tests decode each with an independent reader (Pillow, djpeg,
# netpbm) into a PAM or PBM of the same pixels and require the same picture
# of both; no truth is kept here, only the files. Each is a few KB at most.
#
# Usage: bash make-image-fixtures.sh   (from anywhere)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
PY=/usr/bin/python3   # Debian's python, where python3-pil lives
for tool in convert-im6.q16 pnmtopng cjpeg tiffcp; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-test-deps)" >&2; exit 1; }
done
IM=convert-im6.q16
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=images
rm -f "$out"/*

# The drawings every file is made from: a colour picture with a gradient, a
# soft shadow and transparency, and a black-and-white one of lines and text.
"$PY" - "$work" <<'PYEOF'
import sys
from PIL import Image, ImageDraw
work = sys.argv[1]
w, h = 61, 37
rgba = Image.new("RGBA", (w, h), (255, 255, 255, 0))
d = ImageDraw.Draw(rgba)
for x in range(w):
    d.line((x, 0, x, 8), fill=(x * 4, 255 - x * 4, 128, 255))
d.ellipse((4, 10, 34, 34), fill=(200, 40, 30, 255))
d.rectangle((26, 14, 58, 30), fill=(20, 60, 210, 160))
d.polygon([(40, 2), (58, 34), (44, 34)], fill=(10, 10, 10, 90))
rgba.save(f"{work}/rgba.png")
rgba.convert("RGB").save(f"{work}/rgb.png")
bw = Image.new("1", (w, h), 1)
d = ImageDraw.Draw(bw)
d.rectangle((2, 2, 58, 34), outline=0)
d.line((2, 2, 58, 34), fill=0, width=2)
d.ellipse((20, 8, 44, 30), outline=0, width=3)
d.text((6, 20), "ink", fill=0)
bw.save(f"{work}/bw.png")
PYEOF

# ---------------------------------------------------------------- PNG
"$PY" - "$work" "$out" <<'PYEOF'
import sys
from PIL import Image
work, out = sys.argv[1:]
rgba = Image.open(f"{work}/rgba.png")
rgb = rgba.convert("RGB")
bw = Image.open(f"{work}/bw.png").convert("1")
bw.save(f"{out}/pillow-grey1.png")
rgb.convert("L").save(f"{out}/pillow-grey8.png")
rgb.save(f"{out}/pillow-rgb8.png")
rgba.save(f"{out}/pillow-rgba8.png")
rgba.convert("LA").save(f"{out}/pillow-greyalpha8.png")
pal = rgb.quantize(colors=12)
pal.save(f"{out}/pillow-palette4.png", bits=4)
pal.save(f"{out}/pillow-palette8.png")
pal.save(f"{out}/pillow-palette-trns.png", transparency=0)
# Two palette entries, black and white: a black-and-white image.
two = bw.convert("L").point(lambda v: 1 if v else 0).convert("P")
two.putpalette([0, 0, 0, 255, 255, 255])
two.save(f"{out}/pillow-palette-bw.png", bits=1)
grey = rgb.convert("L")
# The ellipse's grey is the transparent one: it prints as paper.
grey.save(f"{out}/pillow-grey-trns.png", transparency=grey.getpixel((18, 22)))
rgb.save(f"{out}/pillow-rgb-trns.png", transparency=(255, 255, 255))
grey.point(lambda v: v * 257).convert("I").convert("I;16").save(f"{out}/pillow-grey16.png")
PYEOF
$IM "$work/rgb.png" -colorspace Gray -depth 2 -define png:bit-depth=2 -define png:color-type=0 "$out/magick-grey2.png"
$IM "$work/rgb.png" -colorspace Gray -depth 4 -define png:bit-depth=4 -define png:color-type=0 "$out/magick-grey4.png"
$IM "$work/rgba.png" -depth 16 -define png:color-type=6 "$out/magick-rgba16.png"
$IM "$work/rgb.png" -depth 16 -define png:color-type=2 "$out/magick-rgb16.png"
$IM "$work/rgba.png" -colorspace Gray -depth 16 -define png:color-type=4 "$out/magick-greyalpha16.png"
$IM "$work/rgb.png" -interlace PNG "$out/magick-rgb8-interlaced.png"
$IM "$work/bw.png" -interlace PNG -define png:bit-depth=1 -define png:color-type=0 "$out/magick-grey1-interlaced.png"
$IM "$work/rgb.png" ppm:"$work/rgb.ppm"
$IM "$work/rgb.png" -colorspace Gray pgm:"$work/grey.pgm"
$IM "$work/bw.png" pbm:"$work/bw.pbm"
pnmtopng "$work/rgb.ppm" >"$out/netpbm-rgb8.png"
pnmtopng -interlace "$work/grey.pgm" >"$out/netpbm-grey8-interlaced.png"
pnmtopng "$work/bw.pbm" >"$out/netpbm-grey1.png"
pnmtopng -transparent =white "$work/rgb.ppm" >"$out/netpbm-rgb8-trns.png"

# ---------------------------------------------------------------- JPEG
cjpeg -quality 85 "$work/rgb.ppm" >"$out/cjpeg-colour.jpg"
cjpeg -grayscale -quality 85 "$work/rgb.ppm" >"$out/cjpeg-grey.jpg"
cjpeg -progressive -quality 85 "$work/rgb.ppm" >"$out/cjpeg-progressive.jpg"
cjpeg -restart 1 -quality 85 "$work/rgb.ppm" >"$out/cjpeg-restart.jpg"
cjpeg -sample 1x1 -quality 90 "$work/rgb.ppm" >"$out/cjpeg-444.jpg"
# Inks with black in them (Pillow's CMYK has none), stored inverted as Adobe's.
$IM "$work/rgb.png" -colorspace CMYK -quality 90 "$out/magick-cmyk.jpg"
"$PY" - "$work" "$out" <<'PYEOF'
import sys
from PIL import Image
work, out = sys.argv[1:]
rgb = Image.open(f"{work}/rgb.png").convert("RGB")
rgb.save(f"{out}/pillow-colour.jpg", quality=80)
rgb.convert("L").save(f"{out}/pillow-grey.jpg", quality=80)
rgb.save(f"{out}/pillow-progressive.jpg", quality=80, progressive=True)
rgb.convert("CMYK").save(f"{out}/pillow-cmyk.jpg", quality=90)
PYEOF

# ---------------------------------------------------------------- TIFF
$IM "$work/bw.png" -type bilevel -depth 1 -compress None "$work/bw.tif"
tiffcp -c none "$work/bw.tif" "$out/tiffcp-bilevel-none.tif"
tiffcp -c g3 "$work/bw.tif" "$out/tiffcp-bilevel-g3.tif"
tiffcp -c g3:2d:fill "$work/bw.tif" "$out/tiffcp-bilevel-g3-2d.tif"
tiffcp -c g4 "$work/bw.tif" "$out/tiffcp-bilevel-g4.tif"
tiffcp -c packbits "$work/bw.tif" "$out/tiffcp-bilevel-packbits.tif"
tiffcp -c lzw "$work/bw.tif" "$out/tiffcp-bilevel-lzw.tif"
tiffcp -c zip "$work/bw.tif" "$out/tiffcp-bilevel-deflate.tif"
tiffcp -c g4 -f lsb2msb "$work/bw.tif" "$out/tiffcp-bilevel-g4-lsb.tif"
tiffcp -c g4 -r 8 "$work/bw.tif" "$out/tiffcp-bilevel-g4-strips.tif"
tiffcp -t -w 16 -l 16 -c packbits "$work/bw.tif" "$out/tiffcp-bilevel-tiled.tif"
$IM "$work/bw.png" -type bilevel -compress Group4 -define quantum:polarity=min-is-white "$out/magick-bilevel-g4-miniswhite.tif"
$IM "$work/bw.png" -type bilevel -depth 1 -compress None -define quantum:polarity=min-is-black "$out/magick-bilevel-minisblack.tif"
$IM "$work/rgb.png" -compress LZW "$work/rgb.tif"
tiffcp -c lzw "$work/rgb.tif" "$out/tiffcp-rgb8-lzw.tif"
tiffcp -t -w 16 -l 16 -c zip "$work/rgb.tif" "$out/tiffcp-rgb8-tiled.tif"
tiffcp -p separate -c zip "$work/rgb.tif" "$out/tiffcp-rgb8-planar.tif"
tiffcp -c jpeg -r 16 "$work/rgb.tif" "$out/tiffcp-rgb8-jpeg.tif"
$IM "$work/rgb.png" -colorspace Gray -depth 8 -compress Zip "$out/magick-grey8.tif"
$IM "$work/rgb.png" -colorspace Gray -depth 16 -compress Zip "$out/magick-grey16.tif"
$IM "$work/rgb.png" -depth 16 -compress Zip "$out/magick-rgb16.tif"
$IM "$work/rgba.png" -depth 8 -compress Zip "$out/magick-rgba8.tif"
$IM "$work/rgb.png" -colors 12 -type Palette -compress LZW "$out/magick-palette.tif"
$IM "$work/rgb.png" -colorspace CMYK -compress LZW "$out/magick-cmyk.tif"
tiffcp -c g4 "$work/bw.tif" "$work/page1.tif"
tiffcp -c lzw "$work/rgb.tif" "$work/page2.tif"
tiffcp "$work/page1.tif" "$work/page2.tif" "$out/tiffcp-two-pages.tif"

ls -l "$out"
