#!/usr/bin/env bash
# Builds the libFuzzer targets with clang twice, in build-fuzz with
# AddressSanitizer and UndefinedBehaviorSanitizer and in build-fuzz-ubsan with
# UndefinedBehaviorSanitizer alone (so that the bitmaps keep the system's
# storage, which AddressSanitizer's malloc replaces), and runs each entry of
# each build for SECONDS (default 10) on its seed corpus and the kept crash
# inputs, with WORKERS processes each (default 1). Exits non-zero on any
# finding; the finding is left in BUILD/findings/ for fuzz/corpus-regress/.
#
# Usage: [JOBS=N] fuzz/fuzz.sh [SECONDS] [WORKERS]
#   JOBS caps the builds' parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
workers=${2:-1}

need=()
command -v clang++-14 >/dev/null || need+=(clang-14)
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
[ -x /usr/bin/python3 ] || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

# The two builds as BUILD=SANITIZERS.
builds=("build-fuzz=address,undefined" "build-fuzz-ubsan=undefined")
for pair in "${builds[@]}"; do
  build=${pair%%=*}
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DINKTYPER_FUZZ=ON -DINKTYPER_FUZZ_SANITIZERS="${pair#*=}" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target inktyper_fuzz_decode inktyper_fuzz_convert \
    inktyper_fuzz_png inktyper_fuzz_jpeg inktyper_fuzz_tiff
done

seeds="build-fuzz/seeds"
/usr/bin/python3 fuzz/make-seeds.py "$seeds"
# The library readers start from the real writers' files of their format.
for entry in png jpeg tiff; do
  mkdir -p "$seeds/$entry"
done
cp tests/data/real/images/*.png "$seeds/png/"
cp tests/data/real/images/*.jpg "$seeds/jpeg/"
cp tests/data/real/images/*.tif "$seeds/tiff/"
for pair in "${builds[@]}"; do
  build=${pair%%=*}
  mkdir -p "$build/findings"
  for entry in decode convert png jpeg tiff; do
    # New inputs go to the first folder, so the seeds and kept inputs stay as they are.
    mkdir -p "$build/corpus/$entry"
    echo "== $build $entry: ${seconds}s, $workers worker(s)"
    "$build/fuzz/inktyper_fuzz_$entry" -fork="$workers" -max_total_time="$seconds" \
      -timeout=10 -max_len=20000 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$entry-" \
      "$build/corpus/$entry" "$seeds/$entry" fuzz/corpus-regress 2>&1 |
      { grep -v '^  NEW_FUNC' || true; }  # the fork mode lists every function it reaches
  done
done
