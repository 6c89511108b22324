#!/usr/bin/env bash
# Line coverage of imaging/, render/ and scaling/, file by file, from replaying
# the fuzz corpora through both entries: the seeds (make-seeds.py), the kept
# inputs (corpus-regress/) and any CORPUS folder given, each entry once
# for each way (fuzz/checks.h) and once with the
# ways as fuzzing picks them. The replayers are built with clang's
# source-based coverage in build-coverage, without sanitizers, so the bitmaps
# take the system's storage as the program's do. Prints a Markdown table (the
# one in fuzz/README.md); with --missed, also each line that never ran; with
# --readme, also puts the table in fuzz/README.md in place of the one there.
# Exits non-zero when a replay breaks a property.
#
# Usage: [JOBS=N] fuzz/coverage.sh [--missed] [--readme] [CORPUS...]
#   JOBS caps the build's parallel jobs (default: every processor).
#   A CORPUS folder holding decode/ and convert/ (as build-fuzz/corpus does)
#   feeds each entry its own; any other folder feeds both.
set -euo pipefail
cd "$(dirname "$0")/.."
missed=0
readme=0
while [ $# -gt 0 ]; do
  case $1 in
    --missed) missed=1 ;;
    --readme) readme=1 ;;
    *) break ;;
  esac
  shift
done

need=()
command -v clang++-14 >/dev/null || need+=(clang-14)
command -v llvm-cov-14 >/dev/null || need+=(llvm-14)
[ -x /usr/bin/python3 ] || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

build="build-coverage"
# A Debug build: an optimised one would write its source paths relative to the tree, which
# the report could then not match to imaging/, render/ and scaling/.
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DBUILD_TESTING=OFF -DINKTYPER_FUZZ_REPLAYERS=ON -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" \
  --target inktyper_replay_decode inktyper_replay_convert >/dev/null
/usr/bin/python3 fuzz/make-seeds.py "$build/seeds" >/dev/null

inputs() {  # the folders replayed through entry $1
  echo "$build/seeds/$1" fuzz/corpus-regress
  for corpus in "${corpora[@]}"; do
    if [ -d "$corpus/$1" ]; then echo "$corpus/$1"; else echo "$corpus"; fi
  done
}
corpora=("$@")
profiles=$build/profiles
rm -rf "$profiles"
mkdir -p "$profiles"

# Each replay in the background, its output kept for a failure's report.
pids=()
names=()
replay() {  # NAME ENTRY [VARIABLE=VALUE...]
  local name=$1 entry=$2
  shift 2
  # shellcheck disable=SC2046  # the folder names hold no blanks
  env LLVM_PROFILE_FILE="$profiles/$name-%p.profraw" "$@" \
    "$build/fuzz/inktyper_replay_$entry" $(inputs "$entry") >"$profiles/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
}
# Each way for every input, then the ways as fuzzing takes them, from a byte of each input.
for entry in decode convert; do
  for way in 0 1 2 3; do
    replay "$entry-way$way" "$entry" INKTYPER_FUZZ_WAY=$way
  done
  replay "$entry-by-input" "$entry"
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "coverage: the ${names[$i]} replay failed; the end of $profiles/${names[$i]}.log:" >&2
    tail -n 3 "$profiles/${names[$i]}.log" >&2
    failed=1
  fi
done

llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
objects=("$build/fuzz/inktyper_replay_decode" -object "$build/fuzz/inktyper_replay_convert")
sources=("$PWD/imaging" "$PWD/render" "$PWD/scaling")
# Both entries define the function libFuzzer calls, so llvm-cov warns that its
# counters differ between them; the library's code is the same in both.
quiet() { "$@" 2> >(grep -v 'functions have mismatched data' >&2); }
quiet llvm-cov-14 export -summary-only -instr-profile "$profiles/merged.profdata" \
  "${objects[@]}" "${sources[@]}" >"$profiles/summary.json"
/usr/bin/python3 - "$profiles/summary.json" "$PWD/" "$readme" <<'EOF'
import json, sys
files = json.load(open(sys.argv[1]))["data"][0]["files"]
table = ["| file | lines | not run | lines run |", "|---|--:|--:|--:|"]
for f in sorted(files, key=lambda f: f["filename"]):
    lines = f["summary"]["lines"]
    name = f["filename"].removeprefix(sys.argv[2])
    mark = "" if lines["percent"] >= 95 else " (below 95 %)"
    table.append(f"| `{name}` | {lines['count']} | {lines['count'] - lines['covered']} "
                 f"| {lines['percent']:.1f} %{mark} |")
print("\n".join(table))
if sys.argv[3] == "1":
    # The table stands between two marker comments.
    path = "fuzz/README.md"
    text = open(path).read()
    begin, end = "<!-- coverage.sh table -->\n", "<!-- /coverage.sh table -->\n"
    if text.count(begin) != 1 or text.count(end) != 1:
        sys.exit(f"{path} has no single pair of {begin.strip()} markers")
    head, rest = text.split(begin)
    open(path, "w").write(head + begin + "\n".join(table) + "\n" + end + rest.split(end)[1])
EOF
if [ "$missed" = 1 ]; then
  # Lines with a count of 0, as "file:line: text".
  quiet llvm-cov-14 show -instr-profile "$profiles/merged.profdata" "${objects[@]}" "${sources[@]}" \
    -show-line-counts -use-color=false |
    awk -v root="$PWD/" '
      /^\/.*:$/ { file = substr($0, 1, length($0) - 1); sub(root, "", file); next }
      match($0, /^ *[0-9]+\| *0\|/) {
        split($0, part, "|"); gsub(/ /, "", part[1])
        print file ":" part[1] ":" substr($0, RLENGTH + 1)
      }'
fi
exit "$failed"
