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
# marked '-nothp'. Last, --mix beside the default on w1, the growth table (A4
# pages rendered at 150 to 1200 dpi and one scanned, with --mix, --braille and
# the default, the enlarged a4 page and the grey page with --mix=dither, each
# beside its floor and beside an earlier release), the peak memory of --mix and
# of --braille on the 1200 dpi page beside a 1 x 1 image, the PBM page with
# --mix beside the same page as 1-bit PCX, --ascii beside --braille on the A4
# page, the readers of compressed formats (a photo as PNG and JPEG and the 300
# dpi page as G4 TIFF, each beside its floor: the library decoding it row by
# row into memory, then cat of the picture, bench/decode_floor.cpp; beside the
# netpbm decoder piped into our tool; and PCX runs' instructions beside
# v1.3.0's), and last, when Pillow and numpy are there, bench/ascii-quality.py.
#
# Usage: bench/compare.sh [out-dir [inktyper-binary]]
#   out-dir defaults to bench/out; without a binary, one is built in
#   build-bench (Release). PAIRS (default 200) sets the pairs per figure.
#   BEFORE (default v1.2.0) is the release tag built from this repository's
#   history (git archive, into build-bench/before-TAG) for the growth table to
#   pair against; empty, or outside a git checkout, no such column. TABLES=pages
#   times only the growth table, TABLES=formats only the readers' table.
#   READERS_BEFORE (default v1.3.0) is the release the PCX runs' instructions
#   are counted beside in the readers' table (empty: none).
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

# buildTag TAG: prints the path of our tool as released at TAG, built once from
# this repository's history into build-bench/before-TAG; nothing when TAG is not
# a commit here (or this is no git checkout).
buildTag() {
  git -C "$root" rev-parse -q --verify "$1^{commit}" >/dev/null 2>&1 || return 0
  local dir=$build/before-${1//[^A-Za-z0-9._-]/_}
  if [ ! -x "$dir/build/inktyper" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/source"
    git -C "$root" archive "$1" | tar -x -C "$dir/source"
    cmake -S "$dir/source" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$dir/build" --target inktyper -j "$(nproc)" >/dev/null
  fi
  echo "$dir/build/inktyper"
}

# The readers of compressed formats, each row (formats.list) beside its floor:
# the format's library decoding the file row by row into memory, then cat of
# the picture (decode_floor, built once a library, linking that one alone),
# paired on the three outputs; beside the pipeline it replaces (the netpbm or
# libjpeg decoder into our tool on standard input, run by sh), paired to
# /dev/null; and ours and the floor in instructions. Then the PCX runs'
# instructions beside READERS_BEFORE's: reading PCX must load nothing more.
readersTable() {
  need pngtopnm netpbm
  need djpeg libjpeg-turbo-progs
  [ -f "$out/formats.list" ] || "$here/make-workloads.sh" "$out" "$ours"
  local entry format library floorOf
  for entry in "1 png -lspng" "2 jpg -ljpeg" "3 tif -ltiff"; do
    read -r format floorOf library <<<"$entry"
    g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion -DFLOOR_FORMAT="$format" \
      "$here/decode_floor.cpp" -o "$build/floor-$floorOf" "$library"
  done
  local name file txt decoder args readerRows=()
  while read -r name file txt decoder args; do
    # shellcheck disable=SC2086  # args is a number, or an option and a number
    if ! "$ours" "$out/$file" $args 2>/dev/null | cmp -s - "$out/$txt"; then
      echo "compare: our picture of $file ($args) differs from $txt" >&2
      exit 1
    fi
    local mine="$ours $out/$file $args"
    local floor="$build/floor-${file##*.} $out/$file $out/$txt"
    local null fileOut pipe
    null=$(paired null "$mine" "$floor")
    fileOut=$(paired "$work/stdout" "$mine" "$floor")
    pipe=$(paired pipe "$mine" "$floor")
    # The pipeline, as a user types it; a picture other than ours is marked.
    local script=$work/$name.sh mark=
    # shellcheck disable=SC2086
    printf '%q %q 2>/dev/null | %q - %s\n' "$decoder" "$out/$file" "$ours" "$args" >"$script"
    sh "$script" 2>/dev/null | cmp -s - "$out/$txt" || mark="!"
    local versus
    versus=$(paired null "$mine" "sh $script")
    local image
    # The image's size from our progress line (a decoder piped into pamfile would
    # be cut off by its early exit).
    # shellcheck disable=SC2086
    image=$("$ours" "$out/$file" $args 2>&1 >/dev/null |
              sed -n 's/^Converting \([0-9]*x[0-9]*\) .*/\1/p')
    local columns=${args##* } lines
    lines=$(wc -l <"$out/$txt")
    local oursInstructions floorInstructions
    # shellcheck disable=SC2086
    oursInstructions=$(instructionsOf "$ours" "$out/$file" $args)
    # shellcheck disable=SC2086
    floorInstructions=$(instructionsOf $floor)
    readerRows+=("$name$mark $image ${columns}x$lines $(ratioCell "$null") $(ratioCell "$fileOut")\
 $(ratioCell "$pipe") $(awk '{ print $4, $5 }' <<<"$null") $oursInstructions $floorInstructions\
 $(ratioCell "$versus") $(awk '{ print $5 }' <<<"$versus")")
  done <"$out/formats.list"

  local readersBefore=${READERS_BEFORE-v1.3.0} earlierBuild='' pcxRows=()
  if [ -n "$readersBefore" ]; then earlierBuild=$(buildTag "$readersBefore"); fi
  for entry in "w1 w1.pcx 4000" "a4-mix-80 a4.pcx --mix 80" "a4-braille-80 a4.pcx --braille 80"; do
    read -r name file args <<<"$entry"
    local now earlier=-
    # shellcheck disable=SC2086
    now=$(instructionsOf "$ours" "$out/$file" $args)
    # shellcheck disable=SC2086
    [ -z "$earlierBuild" ] || earlier=$(instructionsOf "$earlierBuild" "$out/$file" $args)
    pcxRows+=("$name $now $earlier $(awk -v a="$now" -v b="$earlier" \
      'BEGIN { if (b + 0 > 0) printf "%+.2f%%", 100 * (a - b) / b; else print "-" }')")
  done

  echo "Readers of compressed formats beside the floor (the library decoding the file row by row"
  echo "into memory, then cat of the picture); $(nproc) CPUs, $pairs pairs. null, file, pipe:"
  echo "ours/floor, median of the pair-by-pair ratios (quartiles); wall medians in ms to /dev/null;"
  echo "instructions of the whole process (callgrind) of ours and of the floor; /pipeline: ours beside"
  echo "the decoder piped into our tool (pngtopnm, djpeg, tifftopnm), to /dev/null, and the"
  echo "pipeline's median ms; a name marked ! is a row where the pipeline printed another picture."
  echo "Goals: ours/floor <= 1.15 on every output."
  printf '%s\n' "${readerRows[@]}" | awk '
    BEGIN {
      fmt = "%-17s %-10s %-8s %-16s %-16s %-16s %6s %6s %11s %11s | %-16s %7s\n"
      printf fmt, "", "image", "picture", "null", "file", "pipe", "ours", "floor", "ours instr.",
                  "floor instr.", "/pipeline", "pipe ms"
    }
    { printf fmt, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12 }'
  echo "PCX runs' instructions (callgrind) beside ${readersBefore:-no earlier release} (goal: within 1 %):"
  printf '%s\n' "${pcxRows[@]}" | awk '
    BEGIN { fmt = "  %-14s %12s %12s %8s\n"; printf fmt, "", "ours", "before", "change" }
    { printf fmt, $1, $2, $3, $4 }'
}

if [ "${TABLES:-all}" = formats ]; then
  readersTable
  exit 0
fi

# TABLES=pages times only the growth table of the pages.
if [ "${TABLES:-all}" = all ]; then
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
fi

# Before: an earlier release (BEFORE, a tag; v1.2.0 unless set, empty for none) built
# from the repository's own history, once, beside this build; every growth row pairs
# ours against it as well.
before=${BEFORE-v1.2.0}
old=
[ -n "$before" ] && old=$(buildTag "$before")

# Growth: the pages rendered at 150, 300, 600 and 1200 dpi and the scanned one,
# then the a4 page enlarged (each pixel 2 x 2 and 4 x 4: most lines coded as the
# line before, which flatters a decoder) and the grey page; each mode to 80 and
# 200 columns beside its own floor and beside the earlier release. The default
# makes a bitmap of the whole image: rows where it refuses the page are left out.
for factor in 2 4; do
  pcxtoppm "$out/a4.pcx" | ppmtopgm | pgmtopbm -threshold | pnmenlarge "$factor" |
    ppmtopcx -quiet >"$work/a4-enlarged-$((300 * factor)).pcx"
done
growth=()
# name  file  mode (- for the default)
pages=()
while read -r name pcx; do
  for mode in --mix --braille -; do pages+=("$name $out/$pcx $mode"); done
done <"$out/pages.list"
for dpi in 600 1200; do
  pages+=("a4-enlarged-$dpi $work/a4-enlarged-$dpi.pcx --mix"
          "a4-enlarged-$dpi $work/a4-enlarged-$dpi.pcx --braille")
done
pages+=("a4pgm-300 $out/a4.pgm --mix=dither")
for entry in "${pages[@]}"; do
  read -r name page mode <<<"$entry"
  option=$mode label=${mode#--}
  [ "$mode" = - ] && option='' label=default
  for columns in 80 200; do
    # shellcheck disable=SC2086  # option is empty or one word
    "$ours" $option "$page" "$columns" >"$work/growth.txt" 2>/dev/null || continue
    mine="$ours $option $page $columns"
    floor="$cat $page $work/growth.txt"
    null=$(paired null "$mine" "$floor")
    file=$(paired "$work/stdout" "$mine" "$floor")
    pipe=$(paired pipe "$mine" "$floor")
    # shellcheck disable=SC2086
    instructions=$(instructionsOf "$ours" $option "$page" "$columns")
    # shellcheck disable=SC2086
    rssKiB=$(/usr/bin/time -f %M "$ours" $option "$page" "$columns" 2>&1 >/dev/null | tail -n 1)
    # The earlier release where it takes the same arguments; a picture of its own
    # that differs from ours is marked, the pairs are taken all the same.
    versus="- - - - - -" mark=
    # shellcheck disable=SC2086
    if [ -n "$old" ] && "$old" $option "$page" "$columns" >"$work/before.txt" 2>/dev/null; then
      cmp -s "$work/before.txt" "$work/growth.txt" || mark="!"
      theirs="$old $option $page $columns"
      oldNull=$(paired null "$mine" "$theirs")
      oldFile=$(paired "$work/stdout" "$mine" "$theirs")
      oldPipe=$(paired pipe "$mine" "$theirs")
      oldFloor=$(paired null "$theirs" "$floor")
      # shellcheck disable=SC2086
      versus="$(ratioCell "$oldNull") $(ratioCell "$oldFile") $(ratioCell "$oldPipe")\
 $(ratioCell "$oldFloor") $(awk '{ print $5 }' <<<"$oldNull")\
 $(instructionsOf "$old" $option "$page" "$columns")"
    fi
    growth+=("$name-$label-$columns$mark $(stat -c %s "$page") $(ratioCell "$null")\
 $(ratioCell "$file") $(ratioCell "$pipe") $(awk '{ print $4, $5 }' <<<"$null") $instructions\
 $rssKiB $versus")
  done
done

# Peak memory of --mix and --braille on the 1200 dpi page beside a 1 x 1 image.
pbmmake -black 1 1 | ppmtopcx -quiet >"$work/dot.pcx"
peakKiB() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
bigKiB=$(peakKiB "$ours" --mix "$out/page-1200.pcx" 200)
brailleKiB=$(peakKiB "$ours" --braille "$out/page-1200.pcx" 200)
dotKiB=$(peakKiB "$ours" "$work/dot.pcx")

if [ "${TABLES:-all}" = all ]; then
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
fi
echo "Growth: each mode on the pages at each resolution (file bytes), ours beside the floor"
echo "(cat of the file and the picture) and beside ${before:-no earlier release} (ours/before; before/floor"
echo "to /dev/null; its median ms and instructions). Columns as for the table above; a name"
echo "marked ! is a row where the earlier release printed another picture. Goals: ours/floor"
echo "<= 1.3 at 300 dpi and on the scanned page, <= 1.5 at 600, <= 2.0 at 1200; ours/before <= 1.0."
printf '%s\n' "${growth[@]}" | awk '
  BEGIN {
    fmt = "%-24s %8s %-16s %-16s %-16s %6s %6s %9s %5s | %-16s %-16s %-16s %-16s %6s %9s\n"
    printf fmt, "", "pcx", "null", "file", "pipe", "ours", "floor", "instr.", "RSS",
                "/before null", "/before file", "/before pipe", "before/floor", "before", "instr."
  }
  { printf fmt, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15 }'
if [ "${TABLES:-all}" = all ]; then
  echo "w1 beside netpbm (ours/netpbm, hyperfine, goal <= 0.05): $netpbmRatio"
  echo "w1 --mix beside w1 (null, file, pipe; goal <= 1.3): $mixed"
  echo "a4 PBM --mix beside a4 1-bit PCX --mix, 80 columns (null, file, pipe; goal <= 1.1): $pbmPage"
fi
echo "peak RSS of --mix on 9920x14032 to 200 columns beside a 1x1 image (goal: within 2048 KiB):"\
     "$bigKiB KiB, $dotKiB KiB"
echo "peak RSS of --braille on 9920x14032 to 200 characters beside a 1x1 image (goal: within"\
     "2048 KiB): $brailleKiB KiB, $dotKiB KiB"
if [ "${TABLES:-all}" = all ]; then
  echo "--ascii beside --braille on the a4 page (null, file, pipe; goal <= 1.1):"
  printf '  %s\n' "${asciiRows[@]}"
  echo
  readersTable
  # How --ascii draws, beside the '*' picture, chafa and jp2a: bench/ascii-quality.py.
  if /usr/bin/python3 -c 'import PIL, numpy' 2>/dev/null; then
    echo
    /usr/bin/python3 "$here/ascii-quality.py" "$ours"
  fi
fi
