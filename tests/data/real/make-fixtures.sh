#!/usr/bin/env bash
# Remakes the PCX fixtures in this folder with independent writers (netpbm,
# Pillow, ImageMagick, GraphicsMagick) and, for each 1-bit file, a plain PBM
# truth decoded by netpbm's pcxtoppm, or by the writer's own reader for the
# GraphicsMagick and ImageMagick 1-bit files - never by our own reader.
#
# Bit sense: our reader takes the raw bit, not the palette: a set bit is a
# white pixel, a clear bit a black one. In PBM a 1 is black. So for every
# 1-bit fixture here
#     PBM 1 (black)  <=>  PCX bit 0
# which holds only if the writer's header palette puts black at index 0.
# The checks below make sure of that, and that the truth agrees with the raw
# bits pixel by pixel, before anything is kept. The magick-negative files are
# the other way round on purpose: white at index 0, so PBM 1 <=> PCX bit 1,
# and they print as drawn only with --invert.
#
# Usage: bash make-fixtures.sh   (from anywhere; output is deterministic)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

PY=/usr/bin/python3   # Debian's python, which is where python3-pil lives

apt_updated=no
install_pkg() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    if [ "$apt_updated" = no ]; then
        $sudo apt-get update
        apt_updated=yes
    fi
    $sudo apt-get install -y "$@"
}
command -v "$PY" >/dev/null 2>&1 || install_pkg python3
command -v ppmtopcx >/dev/null 2>&1 || install_pkg netpbm
# ImageMagick by its Debian name: a plain `convert` on the PATH may be something else.
command -v convert-im6.q16 >/dev/null 2>&1 || install_pkg imagemagick
command -v gm >/dev/null 2>&1 || install_pkg graphicsmagick
"$PY" -c 'import PIL' 2>/dev/null || install_pkg python3-pil

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -f ./*.pcx ./*.pbm

# ---------------------------------------------------------------- netpbm
# 35 wide: 5 bytes per scan line (odd), 5 padding bits in the last byte.
cat >"$work/w35.pbm" <<'EOF'
P1
35 14
11111111111111111111111111111111111
10000000000000000000000000000000001
10000000000000000000000000000000001
10011100100010001010101010011111101
10001000100100000101010101011111101
10001000101000001010101010011111101
10001000110000000101010101011111101
10001000110000001010101010011111101
10001000101000000101010101011111101
10001000100100001010101010011111101
10011100100010000101010101011111101
10000000000000000000000000000000001
10000000000000000000000000000000001
11111111111111111111111111111111111
EOF
ppmtopcx -quiet "$work/w35.pbm" >netpbm-35x14.pcx

# 61 wide on a one-pixel checkerboard (no two equal bytes in a row, so no
# runs at all), placed at x = -5: Xmin is 0xFFFB on disk.
pbmmake -gray 61 20 >"$work/board.pbm"
pbmtext -quiet -builtin fixed -nomargins "X-5" >"$work/x5.pbm"
pnmpaste -quiet "$work/x5.pbm" 3 4 "$work/board.pbm" >"$work/w61.pbm"
ppmtopcx -quiet -xpos=-5 -ypos=3 "$work/w61.pbm" >netpbm-61x20-xpos-5-ypos3.pcx

# 123 wide: 16 bytes per line, long runs of white (0xFF, which needs a count
# byte) and of black in the bar at the bottom; placed at y = -2.
pbmmake -white 123 40 >"$work/base.pbm"
pbmtext -quiet -builtin bdf "INKTYPER" >"$work/word.pbm"
pnmpaste -quiet "$work/word.pbm" 17 3 "$work/base.pbm" >"$work/step.pbm"
pbmmake -black 123 4 >"$work/bar.pbm"
pnmpaste -quiet "$work/bar.pbm" 0 35 "$work/step.pbm" >"$work/w123.pbm"
ppmtopcx -quiet -ypos=-2 "$work/w123.pbm" >netpbm-123x40-ypos-2.pcx

# ---------------------------------------------------------------- Pillow
# Pillow pads each scan line to an even byte count: 35 wide gives 6 bytes per
# line for 5 bytes of pixels, 150 wide gives 20 for 19.
"$PY" - <<'EOF'
from PIL import Image, ImageDraw, ImageFont

im = Image.new("1", (35, 10), 1)
d = ImageDraw.Draw(im)
d.rectangle((0, 0, 34, 9), outline=0)
d.line((2, 8, 32, 1), fill=0)
d.rectangle((4, 2, 9, 6), fill=0)
d.point([(33, 2), (33, 4), (33, 6)], fill=0)
im.save("pillow-35x10.pcx", format="PCX")

im = Image.new("1", (150, 90), 1)
d = ImageDraw.Draw(im)
d.ellipse((5, 5, 84, 84), outline=0, width=3)
d.polygon([(95, 80), (145, 80), (120, 10)], fill=0)
d.rectangle((100, 55, 140, 62), fill=1)
d.text((20, 38), "INKTYPER", font=ImageFont.load_default(), fill=0)
d.line((0, 89, 149, 89), fill=0)
d.line((149, 0, 149, 89), fill=0)
im.save("pillow-150x90.pcx", format="PCX")
EOF

# ----------------------------------------------------------- ImageMagick
# A real colour file: 8 bits per pixel, one plane, 256-colour palette at the
# end. Our reader must turn it away as colour, not decode it.
convert-im6.q16 -size 37x11 gradient:red-blue -colors 16 -type Palette PCX:magick-8bit-37x11.pcx

# A 1-bit file from a two-colour palette image whose colour map lists white
# first: ImageMagick writes the indices as the bits, so the ink is set bits.
pbmtext -quiet -builtin fixed "NEGATIVE" >"$work/neg.pbm"
pnmtopng "$work/neg.pbm" >"$work/neg.png"
convert-im6.q16 "$work/neg.png" -colors 2 -type Palette png8:"$work/neg8.png"
convert-im6.q16 "$work/neg8.png" -type Palette PCX:magick-negative-70x24.pcx

# ------------------------------------------------------- GraphicsMagick
# Uncompressed (Encoding 0): the scan lines as they stand. 56 wide gives 7
# bytes per line (odd); the 200-wide drawing is black and white in long
# stretches, so many of its stored bytes are 0xC0 and up.
pbmtext -quiet -builtin fixed "GM raw" >"$work/gm56.pbm"
pnmtopng "$work/gm56.pbm" >"$work/gm56.png"
gm convert "$work/gm56.png" -monochrome -compress None PCX:gm-uncompressed-56x24.pcx
pbmmake -white 200 60 >"$work/gmbase.pbm"
pbmmake -black 150 20 >"$work/gmbar.pbm"
pbmtext -quiet -builtin bdf "INKTYPER" >"$work/gmword.pbm"
pnmpaste -quiet "$work/gmbar.pbm" 10 5 "$work/gmbase.pbm" >"$work/gmstep.pbm"
pnmpaste -quiet "$work/gmword.pbm" 30 28 "$work/gmstep.pbm" >"$work/gm200.pbm"
pnmtopng "$work/gm200.pbm" >"$work/gm200.png"
gm convert "$work/gm200.png" -monochrome -compress None PCX:gm-uncompressed-200x60.pcx

# ---------------------------------------------------------------- truths
for pcx in netpbm-*.pcx pillow-*.pcx; do
    pcxtoppm -quiet "$pcx" | ppmtopgm | pamthreshold -quiet -simple -threshold=0.5 \
        | pamtopnm -plain >"${pcx%.pcx}.pbm"
done
for pcx in gm-*.pcx; do
    gm convert "$pcx" PBM:- | pamtopnm -plain >"${pcx%.pcx}.pbm"
done
for pcx in magick-negative-*.pcx; do
    convert-im6.q16 "$pcx" -compress none PBM:- | pamtopnm -plain >"${pcx%.pcx}.pbm"
done

# ---------------------------------------------------------------- checks
# Header, palette and bit sense of every file; also reports whether any run
# carries on past the end of a scan line and whether a trailing palette is
# present. Any failure removes the outputs and stops the script.
if ! "$PY" - <<'EOF'
import glob, struct, sys

def header(data):
    (maker, version, encoding, bpp, xmin, ymin, xmax, ymax) = struct.unpack_from("<4B4h", data, 0)
    return dict(maker=maker, version=version, encoding=encoding, bpp=bpp,
                xmin=xmin, ymin=ymin, xmax=xmax, ymax=ymax,
                planes=data[65], bpl=struct.unpack_from("<H", data, 66)[0])

def unpack_runs(data, want):
    """Undo the run-length coding; note runs that span two scan lines."""
    h = header(data)
    if h["encoding"] == 0:
        return data[128:128 + want], 128 + want, False
    line = h["bpl"] * h["planes"]
    out, at, crossing = bytearray(), 128, False
    while len(out) < want:
        b = data[at]; at += 1
        count = 1
        if b >= 0xC0:
            count, b = b & 0x3F, data[at]; at += 1
        start = len(out)
        if count and start // line != (start + count - 1) // line:
            crossing = True
        out += bytes([b]) * count
    return bytes(out[:want]), at, crossing

def read_plain_pbm(path):
    words = open(path).read().split()
    assert words[0] == "P1", path
    w, h = int(words[1]), int(words[2])
    bits = "".join(words[3:])
    assert len(bits) == w * h, path
    return w, h, bits

ok = True
def fail(msg):
    global ok
    ok = False
    print("FAIL:", msg)

for path in sorted(glob.glob("*.pcx")):
    data = open(path, "rb").read()
    h = header(data)
    width, height = h["xmax"] - h["xmin"] + 1, h["ymax"] - h["ymin"] + 1
    want = h["bpl"] * h["planes"] * height
    pixels, end, crossing = unpack_runs(data, want)
    tail = len(data) - end
    palette256 = tail >= 769 and data[-769] == 0x0C
    print(f"{path}: {width}x{height} Xmin={h['xmin']} Ymin={h['ymin']} Xmax={h['xmax']} "
          f"Ymax={h['ymax']} BytesPerLine={h['bpl']} BitsPerPixel={h['bpp']} "
          f"NPlanes={h['planes']} Version={h['version']} Encoding={h['encoding']} "
          f"size={len(data)} runs-cross-lines={'yes' if crossing else 'no'} "
          f"bytes-after-image={tail} trailing-256-palette={'yes' if palette256 else 'no'}")
    encoding = 0 if path.startswith("gm-") else 1
    if h["maker"] != 0x0A or h["encoding"] != encoding:
        fail(f"{path}: expected a PCX file with Encoding {encoding}")
    if encoding == 0 and len(data) < 128 + want:
        fail(f"{path}: shorter than its uncompressed scan lines")

    negative = path.startswith("magick-negative-")
    if path.startswith("magick-") and not negative:
        if h["bpp"] != 8 or h["planes"] != 1 or not palette256:
            fail(f"{path}: expected 8 bits x 1 plane with a trailing palette")
        continue

    if h["bpp"] != 1 or h["planes"] != 1:
        fail(f"{path}: expected 1 bit x 1 plane")
        continue
    pal = data[16:64]
    if negative:
        if pal[0:6] != b"\xff\xff\xff\0\0\0":
            fail(f"{path}: expected white at palette index 0 and black at 1")
    elif pal[0:3] != b"\0\0\0":
        fail(f"{path}: header palette index 0 is not black")
    elif pal[3:6] != b"\xff\xff\xff":
        # Pillow writes indices 0-7 black and 8-15 white, so index 1 is black
        # too; pcxtoppm calls that palette useless and falls back to black and
        # white, which is what the raw bits mean anyway.
        print(f"  note: header palette index 1 is {tuple(pal[3:6])}, not white")

    w, hgt, bits = read_plain_pbm(path[:-4] + ".pbm")
    if (w, hgt) != (width, height):
        fail(f"{path}: truth is {w}x{hgt}")
        continue
    wrong = []
    for y in range(height):
        row = pixels[y * h["bpl"]:(y + 1) * h["bpl"]]
        for x in range(width):
            bit = (row[x >> 3] >> (7 - (x & 7))) & 1
            if (bits[y * width + x] == "1") != (bit == (1 if negative else 0)):
                wrong.append((x, y))
    if wrong:
        fail(f"{path}: {len(wrong)} pixels where the truth does not match the bits, first {wrong[0]}")
    if bits.count("1") in (0, width * height):
        fail(f"{path}: needs both colours for the palette order to mean anything")

sys.exit(0 if ok else 1)
EOF
then
    rm -f ./*.pcx ./*.pbm
    echo "make-fixtures.sh: checks failed, nothing kept" >&2
    exit 1
fi

echo "--- made with:"
dpkg-query -W -f='${Package} ${Version}\n' netpbm python3-pil imagemagick-6.q16 graphicsmagick \
    2>/dev/null || true
sha256sum ./*.pcx ./*.pbm
