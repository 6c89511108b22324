#!/usr/bin/env bash
# Writes the benchmark workloads: three 1-bit PCX files near the 1 MiB bitmap
# limit, drawn from ImageMagick's built-in wizard image; two pages of the size
# users scan, 2480 x 3300 at 300 dpi: our manual page set by groff and
# rasterised by Ghostscript (text), and the wizard drawn at that size (drawn),
# each to 80 x 50 and 200 x 120; a 300 dpi A4 page of text and line drawing
# for --mix and --braille, also as PBM (w2 too, sampled at one dot per pixel);
# for --mix=dither the same page as a grey PGM and an 8-bit PCX, and a 24-bit
# PCX photo; and the picture our tool makes of each, which is the byte count
# the floor has to write; a photo as PNG and JPEG and the 300 dpi page as a G4
# TIFF for the readers of compressed formats. The same sources give the same
# files every time.
#
# Usage: bench/make-workloads.sh [out-dir] [inktyper-binary]
#   out-dir defaults to bench/out; without a binary one is built in build-bench.
# Writes out-dir/w{1,2,3}.pcx, text.pcx, drawn.pcx and a4.pcx, a picture file
# for each workload and out-dir/workloads.list (one line per workload: name,
# PCX file, picture file, our arguments).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
out=${1:-$here/out}
binary=${2:-}
# shellcheck source=need.sh
source "$here/need.sh"
# The real ImageMagick by its Debian name: a plain `convert` on the PATH may be something else.
need convert-im6.q16 imagemagick
need ppmtopcx netpbm
need hyperfine hyperfine
need valgrind valgrind
need groff groff
need gs ghostscript
need pamcut netpbm

if [ -z "$binary" ]; then
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$root/build-bench" --target inktyper -j "$(nproc)" >/dev/null
  binary=$root/build-bench/inktyper
fi
mkdir -p "$out"

# name  width x height  our arguments (after the file name)
workloads=(
  "w1 8000x1046 4000"  # reduce: picture 4000 x 523
  "w2 4000x2088"       # copy: one character per pixel
  "w3 500x260 4000"    # enlarge: picture 4000 x 2080
)

byteAt() { od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' '; }

: >"$out/workloads.list.tmp"
for line in "${workloads[@]}"; do
  read -r name size args <<<"$line"
  pcx=$out/$name.pcx
  convert-im6.q16 wizard: -resize "$size!" -threshold 50% pbm:- | ppmtopcx -quiet >"$pcx"
  # One bit per pixel in one plane, or our tool would refuse it.
  if [ "$(byteAt "$pcx" 3)" != 1 ] || [ "$(byteAt "$pcx" 65)" != 1 ]; then
    echo "make-workloads: $pcx is not a 1-bit, 1-plane PCX" >&2
    exit 1
  fi
  # shellcheck disable=SC2086  # args is empty or one number
  "$binary" "$pcx" $args >"$out/$name.txt" 2>/dev/null
  echo "$name $name.pcx $name.txt $args" >>"$out/workloads.list.tmp"
  echo >&2 "make-workloads: $name $size -> $(wc -l <"$out/$name.txt") lines," \
       "$(wc -c <"$out/$name.txt") bytes of picture"
done

# The pages. The manual page with its version placeholders filled, first page only.
sed 's/@[A-Za-z_]*@/1.2.0/g' "$root/docs/inktyper.1.in" | groff -man -Tps |
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -g2480x3300 -dFirstPage=1 -dLastPage=1 \
    -sOutputFile=- - | ppmtopcx -quiet >"$out/text.pcx"
convert-im6.q16 wizard: -resize '2480x3300!' -threshold 50% pbm:- | ppmtopcx -quiet >"$out/drawn.pcx"
for page in text drawn; do
  for size in "80 50" "200 120"; do
    name=$page-${size%% *}
    # shellcheck disable=SC2086  # two numbers
    "$binary" "$out/$page.pcx" $size >"$out/$name.txt" 2>/dev/null
    echo "$name $page.pcx $name.txt $size" >>"$out/workloads.list.tmp"
    echo >&2 "make-workloads: $name 2480x3300 -> $(wc -l <"$out/$name.txt") lines," \
         "$(wc -c <"$out/$name.txt") bytes of picture"
  done
done

# A4 at 300 dpi, 2480 x 3508: 40 lines of netpbm's built-in fixed font, three
# times enlarged (about 10 point), above a drawing of lines 1 and 3 pixels wide.
page=$out/a4.pcx
for i in $(seq 1 40); do
  echo "Line $i: the quick brown fox jumps over the lazy dog; scan lines, strides, runs 0123."
done | pbmtext -builtin fixed | pnmenlarge 3 >"$out/a4-text.pbm"
convert-im6.q16 -size 2480x3508 xc:white -fill none -stroke black -strokewidth 3 \
  -draw "rectangle 150,2100 2330,3350" -draw "circle 1240,2725 1240,3225" \
  -draw "line 150,2100 2330,3350" -draw "line 150,3350 2330,2100" \
  -draw "ellipse 700,2500 300,150 0,360" -strokewidth 1 -draw "line 150,2000 2330,2030" \
  "$out/a4-text.pbm" -geometry +150+150 -composite -threshold 50% pbm:"$out/a4.pbm"
ppmtopcx -quiet "$out/a4.pbm" >"$page"
rm -f "$out/a4-text.pbm"
# Shades: the page's edges softened into every grey level, as PGM and as an
# 8-bit PCX of the same pixels; a photo of 3000 x 2000 with grain, as 24-bit PCX.
convert-im6.q16 "$out/a4.pbm" -blur 0x2 -depth 8 pgm:"$out/a4.pgm"
ppmtopcx -quiet -8bit "$out/a4.pgm" >"$out/a4-8bit.pcx"
convert-im6.q16 rose: -resize '3000x2000!' -attenuate 0.4 +noise Gaussian -type TrueColor \
  PCX:"$out/photo.pcx"
# name  file  our arguments (after the file name)
mixes=(
  "a4-80 a4.pcx --mix 80" "a4-200 a4.pcx --mix 200" "a4pbm-80 a4.pbm --mix 80"
  "a4pgm-80 a4.pgm --mix=dither 80" "a4pgm-200 a4.pgm --mix=dither 200"
  "a4pcx8-80 a4-8bit.pcx --mix=dither 80" "a4pcx8-200 a4-8bit.pcx --mix=dither 200"
  "photo-80 photo.pcx --mix=dither 80" "photo-200 photo.pcx --mix=dither 200"
)
for line in "${mixes[@]}"; do
  read -r name file args <<<"$line"
  # shellcheck disable=SC2086  # an option and a number
  "$binary" "$out/$file" $args >"$out/$name.txt" 2>/dev/null
  echo "$name $file $name.txt $args" >>"$out/workloads.list.tmp"
  echo >&2 "make-workloads: $name -> $(wc -l <"$out/$name.txt") lines," \
       "$(wc -c <"$out/$name.txt") bytes of picture"
done
# Braille: the A4 page mixed into dots at 80 and 200 characters, and w2
# sampled at one dot per pixel (2000 x 522 characters of 2 x 4 dots).
braille=("a4-braille-80 a4.pcx --braille 80" "a4-braille-200 a4.pcx --braille 200"
         "w2-braille w2.pcx --braille --sample 2000 522")
for line in "${braille[@]}"; do
  read -r name pcx args <<<"$line"
  # shellcheck disable=SC2086  # options and numbers
  "$binary" "$out/$pcx" $args >"$out/$name.txt" 2>/dev/null
  echo "$name $pcx $name.txt $args" >>"$out/workloads.list.tmp"
  echo >&2 "make-workloads: $name -> $(wc -l <"$out/$name.txt") lines," \
       "$(wc -c <"$out/$name.txt") bytes of picture"
done

# Pages as scanners and renderers make them, none made by enlarging another:
# A4 rendered at 150, 300, 600 and 1200 dpi, the manual page's first page set
# by groff down to a blank row past 62 % of its height, then line art in lines
# 1 and 3 device pixels wide (drawing.ps) drawn at the same resolution below;
# and the 300 dpi page rendered in grey and made to look scanned (pages.py
# scan: turned 0.35 degrees, strokes of uneven weight, grain and dust).
# Writes out-dir/page-DPI.pcx, scanned-300.pcx and pages.list (name, file).
python=$(command -v python3 || true)
pilOk() { [ -n "$1" ] && "$1" -c 'import numpy, PIL' 2>/dev/null; }
# A python3 of one's own on the PATH may lack the distribution's modules.
pilOk "$python" || python=$(command -p -v python3 || true)
if ! pilOk "$python"; then
  installPackage python3-pil
  installPackage python3-numpy
  python=$(command -p -v python3)
fi
sed 's/@[A-Za-z_]*@/1.2.0/g' "$root/docs/inktyper.1.in" | groff -man -Tps -dpaper=a4 -P-pa4 \
  >"$out/manual.ps"
# renderPage DPI DEVICE OUTPUT [gs options]: the page, A4 at DPI, as PBM or PGM.
renderPage() {
  local dpi=$1 device=$2 output=$3
  shift 3
  local width=$((1240 * dpi / 150)) height=$((1754 * dpi / 150))
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$device" -r"$dpi" -g"${width}x$height" -dFIXEDMEDIA \
    "$@" -dFirstPage=1 -dLastPage=1 -sOutputFile="$out/page-text.pnm" "$out/manual.ps"
  local cut
  cut=$("$python" "$here/pages.py" cut "$out/page-text.pnm" 0.62)
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$device" -r"$dpi" -g"${width}x$((height - cut))" \
    -dFIXEDMEDIA -dDPI="$dpi" "$@" -sOutputFile="$out/page-drawing.pnm" "$here/drawing.ps"
  pamcut -top 0 -height "$cut" "$out/page-text.pnm" |
    pnmcat -tb - "$out/page-drawing.pnm" >"$output"
  rm -f "$out/page-text.pnm" "$out/page-drawing.pnm"
}
: >"$out/pages.list.tmp"
for dpi in 150 300 600 1200; do
  renderPage "$dpi" pbmraw "$out/page-$dpi.pbm"
  ppmtopcx -quiet "$out/page-$dpi.pbm" >"$out/page-$dpi.pcx"
  rm -f "$out/page-$dpi.pbm"
  echo "page-$dpi page-$dpi.pcx" >>"$out/pages.list.tmp"
done
renderPage 300 pgmraw "$out/scanned-300.pgm" -dTextAlphaBits=4 -dGraphicsAlphaBits=4
"$python" "$here/pages.py" scan "$out/scanned-300.pgm" "$out/scanned-300.pbm"
ppmtopcx -quiet "$out/scanned-300.pbm" >"$out/scanned-300.pcx"
rm -f "$out/scanned-300.pgm" "$out/scanned-300.pbm" "$out/manual.ps"
echo "scanned-300 scanned-300.pcx" >>"$out/pages.list.tmp"
while read -r name pcx; do
  if [ "$(byteAt "$out/$pcx" 3)" != 1 ] || [ "$(byteAt "$out/$pcx" 65)" != 1 ]; then
    echo "make-workloads: $pcx is not a 1-bit, 1-plane PCX" >&2
    exit 1
  fi
  echo >&2 "make-workloads: $name, $(wc -c <"$out/$pcx") bytes of PCX"
done <"$out/pages.list.tmp"
mv "$out/pages.list.tmp" "$out/pages.list"

# The compressed formats: a 2000 x 1500 photo (bench/photo.py, a fixed seed) as
# PNG and as JPEG, with --braille and the default (dithered unasked) at 80 and
# 200 columns, and the real 300 dpi page above as a G4 TIFF (MinIsWhite, one
# strip, as a fax or a scanner writes it) with --braille. Writes out-dir/
# photo.png, photo.jpg, page-300.tif, a picture for each and out-dir/formats.list
# (name, file, picture, the decoder of the pipeline it replaces, our arguments).
need tifftopnm netpbm
need djpeg libjpeg-turbo-progs
"$python" "$here/photo.py" "$out/photo.png" "$out/photo.jpg"
pcxtoppm "$out/page-300.pcx" | ppmtopgm | pgmtopbm -threshold |
  convert-im6.q16 pbm:- -compress Group4 tif:"$out/page-300.tif"
formats=(
  "png-braille-80 photo.png pngtopnm --braille 80" "png-braille-200 photo.png pngtopnm --braille 200"
  "png-80 photo.png pngtopnm 80" "png-200 photo.png pngtopnm 200"
  "jpeg-braille-80 photo.jpg djpeg --braille 80" "jpeg-braille-200 photo.jpg djpeg --braille 200"
  "jpeg-80 photo.jpg djpeg 80" "jpeg-200 photo.jpg djpeg 200"
  "g4-braille-80 page-300.tif tifftopnm --braille 80"
  "g4-braille-200 page-300.tif tifftopnm --braille 200"
)
: >"$out/formats.list.tmp"
for line in "${formats[@]}"; do
  read -r name file decoder args <<<"$line"
  # shellcheck disable=SC2086  # an option and a number, or a number
  "$binary" "$out/$file" $args >"$out/$name.txt" 2>/dev/null
  echo "$name $file $name.txt $decoder $args" >>"$out/formats.list.tmp"
  echo >&2 "make-workloads: $name -> $(wc -l <"$out/$name.txt") lines," \
       "$(wc -c <"$out/$name.txt") bytes of picture"
done
mv "$out/formats.list.tmp" "$out/formats.list"
mv "$out/workloads.list.tmp" "$out/workloads.list"
