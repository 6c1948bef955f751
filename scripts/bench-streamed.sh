#!/bin/sh
# Maps written in bands of rows, measured in one run against a baseline:
#   scripts/bench-streamed.sh compare [SIZE] [FORMAT]   (defaults 32769 r32)
#     the whole-map path against --stream: the same bytes, time and peak
#     memory (maximum resident set); needs room for two heightmaps.
#   scripts/bench-streamed.sh tiles [SIZE] [TILES]      (defaults 65537 16)
#     an r16 tile set against dd writing the same number of bytes (flushed
#     to disk, as the tool's commit does): time, peak memory, disk rate.
#   scripts/bench-streamed.sh file [SIZE] [FORMAT]      (defaults 65537 tif)
#     one heightmap file against dd writing as many bytes, as tiles does.
# TOOL (default build/native/cli/fractal-terrain) and SCRATCH (default
# /work/tmp-stream, removed at the end) come from the environment.
set -eu
mode=${1:-compare}
tool=${TOOL:-build/native/cli/fractal-terrain}
scratch=${SCRATCH:-/work/tmp-stream}
mkdir -p "$scratch/a" "$scratch/b"
trap 'rm -rf "$scratch"' EXIT

# Seconds and peak kilobytes of one run, from GNU time's report.
measure() {
  /usr/bin/time -f '%e %M' -o "$scratch/time" "$@" >/dev/null 2>&1
  cat "$scratch/time"
}

if [ "$mode" = compare ]; then
  size=${2:-32769}
  format=${3:-r32}
  whole=$(measure "$tool" --size "$size" -o "$scratch/a/map.$format")
  streamed=$(measure "$tool" --size "$size" -o "$scratch/b/map.$format" --stream)
  same=NO
  if cmp -s "$scratch/a/map.$format" "$scratch/b/map.$format" &&
     { [ ! -e "$scratch/a/map.$format.json" ] ||
       cmp -s "$scratch/a/map.$format.json" "$scratch/b/map.$format.json"; }; then
    same=yes
  fi
  echo "$whole $streamed" | awk -v size="$size" -v format="$format" -v same="$same" '{
    printf "%s points per side to .%s, same bytes: %s\n", size, format, same
    printf "%-10s %10s %10s\n", "path", "seconds", "peak MiB"
    printf "%-10s %10.1f %10.0f\n", "whole map", $1, $2 / 1024
    printf "%-10s %10.1f %10.0f\n", "streamed", $3, $4 / 1024
    printf "%-10s %10.2f %10.3f\n", "ratio", $3 / $1, $4 / $2
  }'
else
  size=${2:-65537}
  if [ "$mode" = file ]; then
    format=${3:-tif}
    what="one .$format"
    run=$(measure "$tool" --size "$size" -o "$scratch/a/map.$format")
    bytes=$(cat "$scratch/a/map.$format" | wc -c)
  else
    tiles=${3:-16}
    what="$tiles x $tiles r16 tiles"
    run=$(measure "$tool" --size "$size" -o "$scratch/a/map.r16" --tiles "$tiles")
    bytes=$(cat "$scratch"/a/*.r16 | wc -c)
  fi
  rm -rf "$scratch/a"
  mebibytes=$(( (bytes + 1048575) / 1048576 ))
  dd=$(measure dd if=/dev/zero of="$scratch/b/dd" bs=1M count="$mebibytes" conv=fsync)
  echo "$run $dd $bytes" | awk -v size="$size" -v what="$what" '{
    printf "%s points per side to %s, %.2f GB\n", size, what, $5 / 1e9
    printf "%-10s %10s %10s %10s\n", "", "seconds", "peak MiB", "MB/s"
    printf "%-10s %10.1f %10.0f %10.0f\n", "tool", $1, $2 / 1024, $5 / 1e6 / $1
    printf "%-10s %10.1f %10s %10.0f\n", "dd", $3, "", $5 / 1e6 / $3
    printf "%-10s %10.2f\n", "ratio", $1 / $3
  }'
fi
