#!/usr/bin/env bash
# Times our tool on each workload beside the floor, reading the PCX file and
# writing the picture's bytes (cat of both), with standard output to /dev/null,
# to a regular file and to a pipe. Each pair of runs is spawned directly, with
# no shell between, the two alternating (bench/pairs.cpp); the figure is the
# median of the pair-by-pair ratios ours/floor, with its quartiles. Counts our
# instructions with callgrind, our write calls to standard output with strace
# and our peak resident memory with /usr/bin/time; times a netpbm pipeline
# doing w1's job once as well. The first row is the cost of starting at all:
# our usage text beside cat of nothing. Each workload is timed a second time
# with transparent huge pages unavailable (bench/no_huge_pages.cpp around the
# paired runner, so both sides of every pair run under it), as its own row
# marked '-nothp'. Last, --mix beside the default on w1, the growth table (the
# A4 page at 150 to 1200 dpi with --mix and --braille, and the grey page with
# --mix=dither, each beside its floor), the peak memory of --mix and of
# --braille on a 1200 dpi A4 page beside a 1 x 1 image, the PBM page with
# --mix beside the same page as 1-bit PCX, --ascii beside --braille on the A4
# page, and last, when Pillow and numpy are there, bench/ascii-quality.py.
#
# Usage: bench/compare.sh [out-dir [inktyper-binary]]
#   out-dir defaults to bench/out; without a binary, one is built in
#   build-bench (Release). PAIRS (default 200) sets the pairs per figure.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
out=${1:-$here/out}
ours=${2:-}
pairs=${PAIRS:-200}
# shellcheck source=need.sh
source "$here/need.sh"
need cmake cmake
need g++ g++
need hyperfine hyperfine
need valgrind valgrind
need strace strace
need pcxtoppm netpbm
need /usr/bin/time time

build=$root/build-bench
if [ -z "$ours" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" --target inktyper -j "$(nproc)" >/dev/null
  ours=$build/inktyper
fi
mkdir -p "$build"
g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion "$here/pairs.cpp" -o "$build/pairs"
g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion "$here/no_huge_pages.cpp" \
  -o "$build/no_huge_pages"
cat=$(command -v cat)

[ -f "$out/workloads.list" ] || "$here/make-workloads.sh" "$out" "$ours"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same reduction as ours on w1: 4000 columns, and pbmtoascii's
# characters are two pixel rows high, so 1046 rows give 523 lines.
netpbm="pcxtoppm $out/w1.pcx | ppmtopgm | pamthreshold -simple | pamscale -width 4000 -height 1046"
netpbm+=" | pamtopnm | pbmtoascii"

# Bytes our tool holds for a bitmap: an even stride of whole bytes per row.
bitmapBytes() {
  local bytes=$((($1 + 7) / 8))
  echo $(((bytes + (bytes & 1)) * $2))
}
# "median (q1-q3)" of ours/floor, then each one's median ms, for one output.
paired() {  # output, our command line, the floor's command line
  "$build/pairs" "$pairs" "$1" "$2" "$3"
}
# The same with huge pages unavailable to the runner and all it starts.
pairedNoHuge() {
  "$build/no_huge_pages" "$build/pairs" "$pairs" "$1" "$2" "$3"
}
ratioCell() { awk '{ printf "%s(%s-%s)", $1, $2, $3 }' <<<"$1"; }

# Instructions of one whole process, counted by callgrind.
instructionsOf() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
    >/dev/null 2>"$work/valgrind.err" || true
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.err"
}

start=$(paired null "$ours" "$cat /dev/null")
rows=("start - usage $(ratioCell "$start") - - $(awk '{ print $4, $5 }' <<<"$start")\
 $(instructionsOf "$ours") - - -")

while read -r name pcx txt args; do
  # shellcheck disable=SC2086  # args is empty, or numbers after options
  if ! "$ours" "$out/$pcx" $args 2>/dev/null | cmp -s - "$out/$txt"; then
    echo "compare: our picture of $pcx differs from $txt" >&2
    exit 1
  fi
  mine="$ours $out/$pcx $args"
  floor="$cat $out/$pcx $out/$txt"
  null=$(paired null "$mine" "$floor")
  file=$(paired "$work/stdout" "$mine" "$floor")
  pipe=$(paired pipe "$mine" "$floor")

  # shellcheck disable=SC2086
  instructions=$(instructionsOf "$ours" "$out/$pcx" $args)

  # shellcheck disable=SC2086
  strace -e trace=write -o "$work/$name.strace" "$ours" "$out/$pcx" $args >/dev/null 2>&1
  writes=$(grep -c '^write(1,' "$work/$name.strace" || true)

  # shellcheck disable=SC2086
  /usr/bin/time -v "$ours" "$out/$pcx" $args >/dev/null 2>"$work/$name.time"
  rssKiB=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$name.time")

  # The image's size from the header bounds (netpbm's by pamfile), the
  # picture's from its lines.
  if [[ $pcx == *.pcx ]]; then
    read -r width height < <(od -An -tu2 -j 4 -N 8 "$out/$pcx" |
                               awk '{ print $3 - $1 + 1, $4 - $2 + 1 }')
  else
    read -r width height < <(pamfile "$out/$pcx" |
                               sed -n 's/.* \([0-9][0-9]*\) by \([0-9][0-9]*\).*/\1 \2/p')
  fi
  # The first argument that is not an option, if any, is xchars.
  xarg=
  for word in $args; do
    [[ $word == -* ]] || { xarg=$word; break; }
  done
  xchars=${xarg:-$width}
  ychars=$(wc -l <"$out/$txt")
  # --mix, and --braille without --sample, make no source bitmap; a braille
  # picture's bitmap holds 2 x 4 dots a character.
  sourceBytes=$(bitmapBytes "$width" "$height")
  targetBytes=$(bitmapBytes "$xchars" "$ychars")
  [[ $args == --mix* ]] && sourceBytes=0
  if [[ $args == *--braille* ]]; then
    [[ $args == *--sample* ]] || sourceBytes=0
    targetBytes=$(bitmapBytes $((2 * xchars)) $((4 * ychars)))
  fi
  budgetKiB=$(((sourceBytes + targetBytes) / 1024 + 4096))

  rows+=("$name ${width}x$height ${xchars}x$ychars $(ratioCell "$null") $(ratioCell "$file")\
 $(ratioCell "$pipe") $(awk '{ print $4, $5 }' <<<"$null") $instructions $writes $rssKiB $budgetKiB")

  null=$(pairedNoHuge null "$mine" "$floor")
  file=$(pairedNoHuge "$work/stdout" "$mine" "$floor")
  pipe=$(pairedNoHuge pipe "$mine" "$floor")
  rows+=("$name-nothp ${width}x$height ${xchars}x$ychars $(ratioCell "$null") $(ratioCell "$file")\
 $(ratioCell "$pipe") $(awk '{ print $4, $5 }' <<<"$null") - - - -")
done <"$out/workloads.list"

# --mix beside the default on w1, paired in the same way.
mixed=$(for output in null "$work/stdout" pipe; do
  ratioCell "$(paired "$output" "$ours --mix $out/w1.pcx 4000" "$ours $out/w1.pcx 4000")"
  echo -n " "
done)

# The PBM page with --mix beside the same page as 1-bit PCX, paired in the same way.
pbmPage=$(for output in null "$work/stdout" pipe; do
  ratioCell "$(paired "$output" "$ours --mix $out/a4.pbm 80" "$ours --mix $out/a4.pcx 80")"
  echo -n " "
done)

# --ascii beside --braille on the A4 page at 80 and 200 columns, paired in the same way,
# and both one's instructions.
asciiRows=()
for columns in 80 200; do
  cells=$(for output in null "$work/stdout" pipe; do
    ratioCell "$(paired "$output" "$ours --ascii $out/a4.pcx $columns" \
                         "$ours --braille $out/a4.pcx $columns")"
    echo -n " "
  done)
  asciiRows+=("a4-$columns: $cells instructions $(instructionsOf "$ours" --ascii "$out/a4.pcx" \
    "$columns") beside $(instructionsOf "$ours" --braille "$out/a4.pcx" "$columns")")
done

# Growth: the a4 page at 150, 300, 600 and 1200 dpi (halved, as it is, each pixel
# 2 x 2 and 4 x 4) with --mix to 80 and 200 columns, each beside its own floor.
pcxtoppm "$out/a4.pcx" | ppmtopgm | pamscale -reduce 2 2>/dev/null | pgmtopbm -threshold |
  ppmtopcx -quiet >"$work/a4-150.pcx"
cp "$out/a4.pcx" "$work/a4-300.pcx"
for factor in 2 4; do
  pcxtoppm "$out/a4.pcx" | ppmtopgm | pgmtopbm -threshold | pnmenlarge "$factor" |
    ppmtopcx -quiet >"$work/a4-$((300 * factor)).pcx"
done
growth=()
# name  file  mode
pages=()
for dpi in 150 300 600 1200; do
  pages+=("a4-$dpi $work/a4-$dpi.pcx --mix" "a4-$dpi-b $work/a4-$dpi.pcx --braille")
done
pages+=("a4pgm-300 $out/a4.pgm --mix=dither")
for entry in "${pages[@]}"; do
  read -r name page mode <<<"$entry"
  for columns in 80 200; do
    "$ours" "$mode" "$page" "$columns" >"$work/growth.txt" 2>/dev/null
    mine="$ours $mode $page $columns"
    floor="$cat $page $work/growth.txt"
    null=$(paired null "$mine" "$floor")
    file=$(paired "$work/stdout" "$mine" "$floor")
    pipe=$(paired pipe "$mine" "$floor")
    instructions=$(instructionsOf "$ours" "$mode" "$page" "$columns")
    rssKiB=$(/usr/bin/time -f %M "$ours" "$mode" "$page" "$columns" 2>&1 >/dev/null | tail -n 1)
    growth+=("$name-$columns $(stat -c %s "$page") $(ratioCell "$null") $(ratioCell "$file")\
 $(ratioCell "$pipe") $(awk '{ print $4, $5 }' <<<"$null") $instructions $rssKiB")
  done
done

# Peak memory of --mix on the 1200 dpi A4 page beside a 1 x 1 image.
pbmmake -black 1 1 | ppmtopcx -quiet >"$work/dot.pcx"
peakKiB() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
bigKiB=$(peakKiB "$ours" --mix "$work/a4-1200.pcx" 200)
brailleKiB=$(peakKiB "$ours" --braille "$work/a4-1200.pcx" 200)
dotKiB=$(peakKiB "$ours" "$work/dot.pcx")

# Far slower, so timed a few times through hyperfine, each run in a shell.
hyperfine -N -i --style none --warmup 2 --runs 20 --export-csv "$work/netpbm.csv" \
  -n ours "$ours $out/w1.pcx 4000" -n netpbm "bash -c '$netpbm 2>/dev/null'" >/dev/null
netpbmRatio=$(awk -F, '$1 == "ours" { o = $4 } $1 == "netpbm" { n = $4 }
                       END { printf "%.3f (%.1f ms)", o / n, n * 1000 }' "$work/netpbm.csv")

echo "inktyper beside the floor (cat of the PCX and the picture); $(nproc) CPUs, $pairs pairs."
echo "ours/floor: median of the pair-by-pair ratios (quartiles), standard output to /dev/null,"
echo "to a file and to a pipe; wall medians in ms with output to /dev/null; instructions for the"
echo "whole process (callgrind); write calls to standard output; peak RSS and its budget (both"
echo "bitmaps + 4 MiB; with --mix, the picture's bitmap + 4 MiB) in KiB."
echo "Goals: ours/floor <= 1.1 for w1-w3, <= 1.2 for the pages and w2-braille, <= 1.5 for a4"
echo "with --mix and --braille on every output, <= 1.4 for every -nothp row; instructions <= 4000000"
echo "for w1-w3 and <= 2500000 for text-80; RSS <= budget; <= 2.0 for the grey and colour pages"
echo "with --mix=dither."
printf '%s\n' "${rows[@]}" | awk '
  BEGIN {
    fmt = "%-15s %-10s %-10s %-16s %-16s %-16s %6s %6s %12s %6s %6s %6s\n"
    printf fmt, "", "image", "picture", "null", "file", "pipe", "ours", "floor",
                "instructions", "writes", "RSS", "budget"
  }
  { printf fmt, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12 }'
echo
echo "Growth: --mix (-b: --braille) on the a4 page at each resolution, and the grey page with"
echo "--mix=dither (file bytes), beside the floor (cat of the file and the picture); columns as for"
echo "the table above. Goals: ours/floor <= 1.2 at 300 dpi, <= 1.3 at 600, <= 1.5 at 1200;"
echo "instructions at 1200 dpi to 200 columns <= 12000000."
printf '%s\n' "${growth[@]}" | awk '
  BEGIN {
    fmt = "%-15s %-10s %-16s %-16s %-16s %6s %6s %12s %6s\n"
    printf fmt, "", "pcx", "null", "file", "pipe", "ours", "floor", "instructions", "RSS"
  }
  { printf fmt, $1, $2, $3, $4, $5, $6, $7, $8, $9 }'
echo "w1 beside netpbm (ours/netpbm, hyperfine, goal <= 0.05): $netpbmRatio"
echo "w1 --mix beside w1 (null, file, pipe; goal <= 1.3): $mixed"
echo "a4 PBM --mix beside a4 1-bit PCX --mix, 80 columns (null, file, pipe; goal <= 1.1): $pbmPage"
echo "peak RSS of --mix on 9920x14032 to 200 columns beside a 1x1 image (goal: within 2048 KiB):"\
     "$bigKiB KiB, $dotKiB KiB"
echo "peak RSS of --braille on 9920x14032 to 200 characters beside a 1x1 image (goal: within"\
     "2048 KiB): $brailleKiB KiB, $dotKiB KiB"
echo "--ascii beside --braille on the a4 page (null, file, pipe; goal <= 1.1):"
printf '  %s\n' "${asciiRows[@]}"
# How --ascii draws, beside the '*' picture, chafa and jp2a: bench/ascii-quality.py.
if /usr/bin/python3 -c 'import PIL, numpy' 2>/dev/null; then
  echo
  /usr/bin/python3 "$here/ascii-quality.py" "$ours"
fi
