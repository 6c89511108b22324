#!/usr/bin/env bash
# Remakes the grey and colour fixtures in shade/ with independent writers
# (netpbm, Pillow, ImageMagick, GraphicsMagick) and, beside each file, the
# writer's own reading of it as a raw netpbm image (NAME.truth.pgm, .ppm, or
# .pam where an alpha plane is kept) - never our own reader. The tests hold
# the darkness our readers find to these truths.
#
# Usage: bash make-shade-fixtures.sh   (from anywhere; output is deterministic)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

PY=/usr/bin/python3   # Debian's python, which is where python3-pil lives
need() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    command -v "$1" >/dev/null 2>&1 || $sudo apt-get install -y "$2"
}
need ppmtopcx netpbm
need convert-im6.q16 imagemagick
need gm graphicsmagick
"$PY" -c 'import PIL' 2>/dev/null || { [ "$(id -u)" -eq 0 ] && apt-get install -y python3-pil || sudo apt-get install -y python3-pil; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf shade
mkdir shade

# ------------------------------------------------------------ the drawing
# 37 x 23: odd widths give odd BytesPerLine; gradients, flat colours, a disc
# and a line, so that every level and component is exercised.
"$PY" - "$work" <<'PYEOF'
import sys
from PIL import Image, ImageDraw
work = sys.argv[1]
im = Image.new("RGB", (37, 23), (255, 255, 255))
px = im.load()
for y in range(23):
    for x in range(37):
        px[x, y] = (x * 7 % 256, (y * 11 + x) % 256, (255 - x * 6) % 256)
d = ImageDraw.Draw(im)
d.ellipse((4, 3, 18, 17), fill=(20, 120, 40))
d.rectangle((24, 2, 33, 9), fill=(250, 240, 10))
d.line((0, 22, 36, 12), fill=(0, 0, 0))
im.save(f"{work}/base.ppm")
im.convert("L").save(f"{work}/grey.pgm")
a = Image.new("L", (37, 23))
a.putdata([(x * 17 + y * 5) % 256 for y in range(23) for x in range(37)])
a.save(f"{work}/alpha.pgm")
PYEOF

# ---------------------------------------------------------------- netpbm
pnmquant 200 "$work/base.ppm" 2>/dev/null >"$work/q200.ppm"
pnmquant 16 "$work/base.ppm" 2>/dev/null >"$work/q16.ppm"
pnmquant 8 "$work/base.ppm" 2>/dev/null >"$work/q8.ppm"
pnmquant 4 "$work/base.ppm" 2>/dev/null >"$work/q4.ppm"
ppmtopcx -quiet -8bit "$work/q200.ppm" >shade/netpbm-8bit.pcx
ppmtopcx -quiet -24bit "$work/base.ppm" >shade/netpbm-24bit.pcx
ppmtopcx -quiet -planes=2 "$work/q4.ppm" >shade/netpbm-planes2.pcx
ppmtopcx -quiet -planes=3 "$work/q8.ppm" >shade/netpbm-planes3.pcx
ppmtopcx -quiet -planes=4 "$work/q16.ppm" >shade/netpbm-planes4.pcx
ppmtopcx -quiet -packed "$work/q4.ppm" >shade/netpbm-packed2.pcx
ppmtopcx -quiet -packed "$work/q16.ppm" >shade/netpbm-packed4.pcx
pnmtoplainpnm "$work/base.ppm" >shade/netpbm-plain.ppm
pnmtoplainpnm "$work/grey.pgm" >shade/netpbm-plain.pgm
pamtopam <"$work/base.ppm" >shade/netpbm-rgb.pam
pamstack -tupletype=RGB_ALPHA "$work/base.ppm" "$work/alpha.pgm" | pamtopam >shade/netpbm-rgba.pam
pamstack -tupletype=GRAYSCALE_ALPHA "$work/grey.pgm" "$work/alpha.pgm" | pamtopam >shade/netpbm-ga.pam
pnmdepth 65535 "$work/base.ppm" >shade/netpbm-16bit.ppm
pnmdepth 65535 "$work/grey.pgm" >shade/netpbm-16bit.pgm
pnmdepth 100 "$work/grey.pgm" >shade/netpbm-maxval100.pgm
for f in shade/netpbm-*.pcx; do pcxtoppm -quiet "$f" >"${f%.*}.truth.ppm"; done
for f in shade/netpbm-plain.ppm shade/netpbm-16bit.ppm; do
    pamdepth 255 "$f" | pamtopnm >"${f%.*}.truth.ppm"
done
for f in shade/netpbm-plain.pgm shade/netpbm-16bit.pgm shade/netpbm-maxval100.pgm; do
    pamdepth 255 "$f" | pamtopnm >"${f%.*}.truth.pgm"
done
pamtopnm <shade/netpbm-rgb.pam >shade/netpbm-rgb.truth.ppm
cp shade/netpbm-rgba.pam shade/netpbm-rgba.truth.pam
cp shade/netpbm-ga.pam shade/netpbm-ga.truth.pam

# ---------------------------------------------------------------- Pillow
"$PY" - "$work" <<'PYEOF'
import sys
from PIL import Image
work = sys.argv[1]
base = Image.open(f"{work}/base.ppm")
grey = Image.open(f"{work}/grey.pgm")
grey.save("shade/pillow-L.pcx", format="PCX")
base.quantize(64).save("shade/pillow-P.pcx", format="PCX")
base.save("shade/pillow-RGB.pcx", format="PCX")
base.save("shade/pillow.ppm")
grey.save("shade/pillow.pgm")
for name, mode in (("L", "L"), ("P", "RGB"), ("RGB", "RGB")):
    im = Image.open(f"shade/pillow-{name}.pcx").convert(mode)
    im.save(f"shade/pillow-{name}.truth." + ("pgm" if mode == "L" else "ppm"))
Image.open("shade/pillow.ppm").convert("RGB").save("shade/pillow.truth.ppm")
Image.open("shade/pillow.pgm").convert("L").save("shade/pillow.truth.pgm")
PYEOF

# ----------------------------------------------------- the two Magicks
convert-im6.q16 "$work/base.ppm" -type TrueColor PCX:shade/magick-24bit.pcx
convert-im6.q16 shade/magick-24bit.pcx ppm:shade/magick-24bit.truth.ppm
gm convert "$work/base.ppm" -type TrueColor PCX:shade/gm-24bit.pcx
gm convert "$work/base.ppm" -type TrueColor -compress None PCX:shade/gm-24bit-stored.pcx
for f in shade/gm-*.pcx; do gm convert "$f" ppm:"${f%.*}.truth.ppm"; done

# ---------------------------------------------------------------- checks
"$PY" - <<'PYEOF'
import glob, struct, sys
ok = True
for path in sorted(glob.glob("shade/*.pcx")):
    data = open(path, "rb").read()
    enc, bpp = data[2], data[3]
    planes, bpl = data[65], struct.unpack_from("<H", data, 66)[0]
    pal = len(data) >= 769 + 128 and data[-769] == 0x0C
    print(f"{path}: Encoding={enc} BitsPerPixel={bpp} NPlanes={planes} BytesPerLine={bpl} "
          f"trailing-256-palette={'yes' if pal else 'no'}")
    if (bpp, planes) not in ((1, 2), (1, 3), (1, 4), (2, 1), (4, 1), (8, 1), (8, 3), (8, 4)):
        print("FAIL: not a depth the fixtures are for"); ok = False
sys.exit(0 if ok else 1)
PYEOF

echo "--- made with:"
dpkg-query -W -f='${Package} ${Version}\n' netpbm python3-pil imagemagick-6.q16 graphicsmagick \
    2>/dev/null || true
sha256sum shade/*
