#!/usr/bin/env bash
# Where the instructions of a run go, stage by stage, on the pages of the growth
# table: the whole process counted by callgrind, each instruction charged by
# stage_split.py to the function it was written in (start-up, reading,
# decoding, counting, deciding, writing), for this tree and for earlier
# releases built from the repository's own history, each with -g and otherwise
# as a Release build. Beside each page its run-length tokens (from its coded
# bytes) and the instructions of decoding and counting for each of them.
#
# Usage: bench/stages.sh [out-dir]
#   out-dir holds the workloads (bench/make-workloads.sh makes them when its
#   pages.list is missing); defaults to bench/out. BEFORE (default "v1.2.0
#   v1.3.0") lists the tags to build beside this tree, into
#   build-stages/before-TAG; ROWS (default all) a pattern the row names must match.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
out=${1:-$here/out}
rows=${ROWS:-.}
# shellcheck source=need.sh
source "$here/need.sh"
need cmake cmake
need g++ g++
need valgrind valgrind
need addr2line binutils
need python3 python3

build=$root/build-stages
# buildWith SOURCE BUILD: a Release build with debug information, for callgrind's
# functions and addr2line's inlining. The code is what a Release build runs.
buildWith() {
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS=-g \
    >/dev/null
  cmake --build "$2" --target inktyper -j "$(nproc)" >/dev/null
}
buildWith "$root" "$build"
names=(tree)
binaries=("$build/inktyper")
for tag in ${BEFORE-v1.2.0 v1.3.0}; do
  git -C "$root" rev-parse -q --verify "$tag^{commit}" >/dev/null 2>&1 || continue
  dir=$build/before-${tag//[^A-Za-z0-9._-]/_}
  if [ ! -x "$dir/build/inktyper" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/source"
    git -C "$root" archive "$tag" | tar -x -C "$dir/source"
    buildWith "$dir/source" "$dir/build"
  fi
  names+=("$tag")
  binaries+=("$dir/build/inktyper")
done

[ -f "$out/pages.list" ] || "$here/make-workloads.sh" "$out" "$build/inktyper"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# stage_split.py needs only the standard library.
python=python3

# The same pages as the growth table of compare.sh, the enlarged one as well.
for factor in 2 4; do
  pcxtoppm "$out/a4.pcx" | ppmtopgm | pgmtopbm -threshold | pnmenlarge "$factor" |
    ppmtopcx -quiet >"$work/a4-enlarged-$((300 * factor)).pcx"
done
pages=()
while read -r name pcx; do
  for mode in --mix --braille -; do pages+=("$name $out/$pcx $mode"); done
done <"$out/pages.list"
for dpi in 600 1200; do
  pages+=("a4-enlarged-$dpi $work/a4-enlarged-$dpi.pcx --mix"
          "a4-enlarged-$dpi $work/a4-enlarged-$dpi.pcx --braille")
done

table=()
for entry in "${pages[@]}"; do
  read -r name page mode <<<"$entry"
  option=$mode label=${mode#--}
  [ "$mode" = - ] && option='' label=default
  read -r tokens literals ones longer lines copies fresh lineBytes < <("$python" "$here/stage_split.py" --tokens "$page")
  for columns in 80 200; do
    row=$name-$label-$columns
    [[ $row =~ $rows ]] || continue
    for i in "${!binaries[@]}"; do
      binary=${binaries[$i]}
      # shellcheck disable=SC2086  # option is empty or one word
      "$binary" $option "$page" "$columns" >/dev/null 2>&1 || continue
      # shellcheck disable=SC2086
      valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$work/callgrind.out" \
        "$binary" $option "$page" "$columns" >/dev/null 2>"$work/valgrind.err" || true
      read -r total startup reading decoding counting deciding writing other < <(
        "$python" "$here/stage_split.py" "$work/callgrind.out" "$binary")
      table+=("$row ${names[$i]} $total $startup $reading $decoding $counting $deciding\
 $writing $other $tokens $literals $ones $longer $lines $copies $fresh $lineBytes")
    done
  done
done

echo "Instructions of each run (callgrind, whole process) and how they split: start-up (the"
echo "loader, the C library's start and our arguments), reading, decoding, counting, deciding,"
echo "writing (rendering and writing the picture), other; in millions. Tokens: the page's"
echo "run-length tokens (literal bytes, runs of one byte, longer runs), in thousands; copies: its"
echo "scan lines coded exactly as the line before; fresh: the tokens of the other lines for each"
echo "byte of the image's lines; per token: the instructions of decoding and counting for each."
printf '%s\n' "${table[@]}" | awk '
  BEGIN {
    fmt = "%-28s %-7s %7s %8s %7s %8s %8s %8s %7s %6s %7s %-20s %6s %6s %7s\n"
    printf fmt, "", "build", "total", "start-up", "reading", "decoding", "counting",
                "deciding", "writing", "other", "tokens", "(literal/one/longer)", "copies",
                "fresh", "/token"
  }
  {
    m = 1000000
    printf fmt, $1, $2, sprintf("%.2f", $3 / m), sprintf("%.2f", $4 / m),
           sprintf("%.2f", $5 / m), sprintf("%.2f", $6 / m), sprintf("%.2f", $7 / m),
           sprintf("%.2f", $8 / m), sprintf("%.2f", $9 / m), sprintf("%.2f", $10 / m),
           sprintf("%.0f", $11 / 1000),
           sprintf("%.0f/%.0f/%.0f", $12 / 1000, $13 / 1000, $14 / 1000),
           sprintf("%.0f%%", 100 * $16 / $15), sprintf("%.3f", $17 / ($15 * $18)),
           sprintf("%.1f", ($6 + $7) / $11)
  }'
