#!/usr/bin/env bash
# Times our tool on each workload beside the floor (reading the PCX file and
# writing the picture's bytes, done by cat) and, on w1, beside a netpbm
# pipeline doing the same job. Counts our instructions with callgrind, our
# write calls to standard output with strace and our peak resident memory with
# /usr/bin/time, and prints one table. Its first row is the cost of starting
# at all: our usage text beside cat of nothing.
#
# Usage: bench/compare.sh [out-dir]   (out-dir defaults to bench/out)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
out=${1:-$here/out}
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
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target inktyper -j "$(nproc)" >/dev/null
ours=$build/inktyper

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
# Median of one command in a hyperfine CSV, in ms; nothing when not run.
median() { awk -F, -v name="$2" '$1 == name { printf "%.3f", $4 * 1000 }' "$1"; }
ratio() {
  if [ -z "$2" ]; then echo "-"; return; fi
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}
timeBoth() {  # name, then hyperfine's arguments
  local name=$1
  shift
  hyperfine -N -i --style basic --warmup 20 --min-runs 200 --export-csv "$work/$name.csv" "$@" >&2
}

timeBoth start -n ours "$ours" -n floor "cat /dev/null"
rows=("start - usage $(median "$work/start.csv" ours) $(median "$work/start.csv" floor)\
 $(ratio "$(median "$work/start.csv" ours)" "$(median "$work/start.csv" floor)") - - - - - -")

while read -r name pcx txt args; do
  # shellcheck disable=SC2086  # args is empty or one number
  if ! "$ours" "$out/$pcx" $args 2>/dev/null | cmp -s - "$out/$txt"; then
    echo "compare: our picture of $pcx differs from $txt" >&2
    exit 1
  fi
  commands=(-n ours "$ours $out/$pcx $args" -n floor "cat $out/$pcx $out/$txt")
  [ "$name" = w1 ] && commands+=(-n netpbm "bash -c '$netpbm 2>/dev/null'")
  timeBoth "$name" "${commands[@]}"
  oursMs=$(median "$work/$name.csv" ours)
  floorMs=$(median "$work/$name.csv" floor)
  netpbmMs=$(median "$work/$name.csv" netpbm)

  # shellcheck disable=SC2086
  valgrind --tool=callgrind --callgrind-out-file="$work/$name.callgrind" \
    "$ours" "$out/$pcx" $args >/dev/null 2>"$work/$name.valgrind"
  instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$name.valgrind")

  # shellcheck disable=SC2086
  strace -e trace=write -o "$work/$name.strace" "$ours" "$out/$pcx" $args >/dev/null 2>&1
  writes=$(grep -c '^write(1,' "$work/$name.strace" || true)

  # shellcheck disable=SC2086
  /usr/bin/time -v "$ours" "$out/$pcx" $args >/dev/null 2>"$work/$name.time"
  rssKiB=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$name.time")

  # The image's size from the header bounds, the picture's from its lines.
  read -r width height < <(od -An -tu2 -j 4 -N 8 "$out/$pcx" |
                             awk '{ print $3 - $1 + 1, $4 - $2 + 1 }')
  xchars=${args:-$width}
  ychars=$(wc -l <"$out/$txt")
  budgetKiB=$((($(bitmapBytes "$width" "$height") + $(bitmapBytes "$xchars" "$ychars")) / 1024 + 4096))

  rows+=("$name ${width}x$height ${xchars}x$ychars $oursMs $floorMs $(ratio "$oursMs" "$floorMs")\
 ${netpbmMs:--} $(ratio "$oursMs" "$netpbmMs") $instructions $writes $rssKiB $budgetKiB")
done <"$out/workloads.list"

echo "inktyper beside the floor (cat of the PCX and the picture) and netpbm; $(nproc) CPUs."
echo "Wall medians in ms; instructions for the whole process (callgrind); write calls to"
echo "standard output; peak RSS and its budget (both bitmaps + 4 MiB) in KiB."
echo "Goals: ours/floor <= 2, ours/netpbm <= 0.05, instructions <= 30000000, RSS <= budget."
printf '%s\n' "${rows[@]}" | awk '
  BEGIN {
    fmt = "%-5s %-10s %-10s %7s %7s %10s %8s %11s %12s %6s %6s %6s\n"
    printf fmt, "", "image", "picture", "ours", "floor", "ours/floor", "netpbm", "ours/netpbm",
                "instructions", "writes", "RSS", "budget"
  }
  { printf fmt, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12 }'
