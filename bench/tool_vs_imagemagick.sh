#!/usr/bin/env bash
# Whole-process time and peak memory of the z3az tool against ImageMagick's
# `convert` doing the same conversions of one photograph, both on one thread
# (the tool with --jobs 1, ImageMagick with MAGICK_THREAD_LIMIT=1). Each job runs RUNS times (default
# 5) in alternation, tool then convert; the table gives the medians of the
# wall time and of the peak resident size (/usr/bin/time), and the ratio
# tool/convert. A last row converts an 8192x8192 picture (the photograph
# scaled, made at run time) to DXT5 with its full chain and reports the
# peaks beside the 256 MB of the decoded picture.
#
#   bench/tool_vs_imagemagick.sh [PHOTO.png] [Z3AZ]
#   PHOTO  default /work/shared/bench-images/frame_1920x1080.png
#   Z3AZ   default build/release/tools/z3az/z3az
#   RUNS   runs per job (default 5); BIG=0 skips the 8192x8192 row
# Run it alone on the machine (under machine-lock): other work skews times.
set -euo pipefail
cd "$(dirname "$0")/.."
photo=${1:-/work/shared/bench-images/frame_1920x1080.png}
tool=$(realpath "${2:-build/release/tools/z3az/z3az}")
runs=${RUNS:-5}
big=${BIG:-1}
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$photo" "$work/in.png"
cd "$work"

# Seconds and kilobytes of one run of a command.
# (/usr/bin/time gives the peak; the wall time is taken around it, since its
# own count has only hundredths of a second.)
measure() {
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o time.txt "$@" >/dev/null 2>err.txt || { cat err.txt >&2; return 1; }
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}') $(cat time.txt)"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

levels() {  # the full chain length of the picture
  identify -format '%w %h' "$1" | awk '{m=($1>$2)?$1:$2; n=1; while (m>1) {m=int(m/2); n++} print n}'
}

row() {  # name, input, tool arguments..., --, convert arguments...
  local name=$1 input=$2
  shift 2
  local toolArgs=() convertArgs=()
  while [ "$1" != "--" ]; do toolArgs+=("$1"); shift; done
  shift
  convertArgs=("$@")
  : >t.txt
  : >c.txt
  for _ in $(seq "$runs"); do
    measure "$tool" --jobs 1 "${toolArgs[@]}" >>t.txt
    measure convert "${convertArgs[@]}" >>c.txt
  done
  local ts tm cs cm
  ts=$(cut -d' ' -f1 t.txt | median)
  tm=$(cut -d' ' -f2 t.txt | median)
  cs=$(cut -d' ' -f1 c.txt | median)
  cm=$(cut -d' ' -f2 c.txt | median)
  awk -v n="$name" -v ts="$ts" -v cs="$cs" -v tm="$tm" -v cm="$cm" 'BEGIN {
    printf "| %s | %.3f s, %.1f MB | %.3f s, %.1f MB | %.2f | %.2f |\n", n, ts, tm/1024, cs, cm/1024,
      (cs > 0 ? ts/cs : 0), (cm > 0 ? tm/cm : 0) }'
}

n=$(levels in.png)
echo "Photograph: $(identify -format '%wx%h' in.png), $runs runs per job in alternation, medians."
echo
echo "| Job | z3az (time, peak RSS) | convert (time, peak RSS) | time ratio | memory ratio |"
echo "|---|---|---|---|---|"
row "PNG to DDS DXT5 with $n levels" in.png --format DXT5 --mipmaps all in.png out.dds -- \
  in.png -define dds:compression=dxt5 -define dds:mipmaps=$((n - 1)) out-im.dds
row "PNG to TGA" in.png in.png out.tga -- in.png out-im.tga
row "PNG to HDR" in.png in.png out.hdr -- in.png out-im.hdr
row "PNG to BMP" in.png in.png out.bmp -- in.png out-im.bmp

if [ "$big" != 0 ]; then
  convert in.png -resize '8192x8192!' -depth 8 PNG24:big.png
  n=$(levels big.png)
  read -r tt tm < <(measure "$tool" --jobs 1 --format DXT5 --mipmaps all big.png big.dds)
  read -r ct cm < <(measure convert big.png -define dds:compression=dxt5 -define dds:mipmaps=$((n - 1)) big-im.dds)
  echo
  awk -v tt="$tt" -v tm="$tm" -v ct="$ct" -v cm="$cm" 'BEGIN {
    printf "8192x8192 PNG to DXT5 with its chain, one run: z3az %.2f s, peak %.0f MB (%.2f x the 256 MB decoded picture); convert %.2f s, peak %.0f MB\n",
      tt, tm/1024, tm/1024/256, ct, cm/1024 }'
fi
