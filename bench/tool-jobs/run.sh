#!/usr/bin/env bash
# Whole-process wall time of the z3az tool with --jobs 2 against --jobs 1:
#  - a batch of 16 textures, 1024 x 1024 PNG to DXT5 DDS with full chains;
#  - one 4096 x 4096 PNG to DXT5 DDS with its chain.
# Runs alternate (1, 2, 1, 2, ...), five of each; the medians and their ratio
# are printed, with the peak resident memory of each, and the outputs of the
# two job counts are compared byte for byte.
#
#   bench/tool-jobs/run.sh [Z3AZ_BINARY] [IMAGES_DIR]
#
# The inputs are made at run time from texture_1024.png of the benchmark
# images (../shared/bench-images beside the project, or $Z3AZ_BENCH_IMAGES):
# the 4096 picture is ImageMagick's 4x enlargement of it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-$here/../../build/release/tools/z3az/z3az}
images=${2:-${Z3AZ_BENCH_IMAGES:-$here/../../../shared/bench-images}}
runs=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/in" "$work/out1" "$work/out2"
for i in $(seq -w 1 16); do cp "$images/texture_1024.png" "$work/in/t$i.png"; done
convert "$images/texture_1024.png" -resize 400% "$work/big.png"

# Prints "seconds kilobytes" of one run.
timed() { /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -n 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {  # name, then the command with JOBS standing for the job count
  local name=$1; shift
  local t1=() t2=() m1=() m2=()
  for _ in $(seq $runs); do
    for j in 1 2; do
      local cmd=("${@//JOBS/$j}")
      read -r secs kb < <(timed "${cmd[@]}")
      if [ "$j" = 1 ]; then t1+=("$secs"); m1+=("$kb"); else t2+=("$secs"); m2+=("$kb"); fi
    done
  done
  local a b ma mb
  a=$(printf '%s\n' "${t1[@]}" | median); b=$(printf '%s\n' "${t2[@]}" | median)
  ma=$(printf '%s\n' "${m1[@]}" | median); mb=$(printf '%s\n' "${m2[@]}" | median)
  awk -v n="$name" -v a="$a" -v b="$b" -v ma="$ma" -v mb="$mb" 'BEGIN {
    printf "| %s | %.3f s | %.3f s | %.2f x | %.0f MB | %.0f MB |\n", n, a, b, a / b, ma / 1024, mb / 1024 }'
}

echo "| job | --jobs 1 | --jobs 2 | speed-up | peak (1) | peak (2) |"
echo "|---|---|---|---|---|---|"
measure "16 x 1024 PNG to DXT5 with chains" \
  "$tool" --jobs JOBS -q --type dds --format DXT5 --mipmaps all --out-dir "$work/outJOBS" "$work"/in/*.png
measure "4096 PNG to DXT5 with chain" \
  "$tool" --jobs JOBS -q --format DXT5 --mipmaps all "$work/big.png" "$work/bigJOBS.dds"
# The loading alone, which is one stream of compressed data and runs on one
# thread whatever --jobs says.
read -r load _ < <(timed "$tool" info "$work/big.png")
echo
echo "4096 PNG load alone (z3az info): $load s"

for f in "$work"/out1/*.dds; do cmp -s "$f" "$work/out2/$(basename "$f")" || { echo "batch outputs differ: $f"; exit 1; }; done
cmp -s "$work/big1.dds" "$work/big2.dds" || { echo "4096 outputs differ"; exit 1; }
echo "outputs identical for --jobs 1 and 2"
