#!/usr/bin/env bash
# Times our erosion beside fastscapelib's stream power on the same maps, with
# the same law (m = 0.5, n = 1), outlets, uplift, rain, capacity and rounds
# as `--erosion 50`, and prints the ratio of the times (ours / the peer's).
#
# Usage: scripts/erosion_peer.sh PEER_SOURCE [POINTS_PER_SIDE ...]   (default 1025 2049 4097)
#
# This script downloads nothing. The peer, fastscapelib 0.2.2 (header-only;
# it builds against Debian's xtensor 0.24), is a checkout outside this
# repository, for instance:
#   git clone https://github.com/fastscape-lem/fastscapelib /tmp/fastscapelib-git
#   mkdir -p /tmp/fastscapelib && git -C /tmp/fastscapelib-git archive v0.2.2 | tar -x -C /tmp/fastscapelib
# and Debian's xtensor and xtl (scripts/setup.sh test installs them):
#   apt-get install libxtensor-dev xtl-dev
# Our side is the tool of the native preset (cmake --preset native &&
# cmake --build --preset native --target fractal-terrain).
#
# What runs, for each size:
#   the map:  fractal-terrain --size N --seed 7 --glaciation 30 --spacing 90
#             --max-height 1500 -o in.r32 (also timed: the uneroded run)
#   ours:     the same with --erosion 50, on 1 and on 2 threads; its erosion
#             is the eroded run less the uneroded one
#   the peer: bench/peer/StreamPowerPeer.cpp on in.r32, built here with g++
#             -O3 against PEER_SOURCE/include; fill then route (pflood) and
#             route then basin graph with carved paths (mst), each round:
#             uplift, routes, drainage area, stream power, linear diffusion
# Each run is repeated and the least time kept; everything runs under nice.
# The machine is usually shared: the ratio is of processor time (user + sys)
# on one thread, which the other work disturbs least; wall times and the
# load (uptime) are printed beside it.
#
# Environment: REPEATS (3), PEER_REPEATS (REPEATS; the peer takes minutes a
# run at 4097), RESOLVERS ("pflood mst"), BUILD (build/native), WORK
# (/tmp/erosion-peer: maps, outputs and the driver), CXX (g++).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
peer=${1:-}
if [[ -z $peer || ! -f $peer/include/fastscapelib/eroders/spl.hpp ]]; then
  echo "usage: scripts/erosion_peer.sh PEER_SOURCE [POINTS_PER_SIDE ...]" >&2
  echo "PEER_SOURCE: a fastscapelib 0.2.2 checkout (see the top of this script)" >&2
  exit 2
fi
shift
sizes=("$@")
((${#sizes[@]})) || sizes=(1025 2049 4097)
repeats=${REPEATS:-3}
peer_repeats=${PEER_REPEATS:-$repeats}
resolvers=${RESOLVERS:-pflood mst}
build=${BUILD:-$root/build/native}
work=${WORK:-/tmp/erosion-peer}
cxx=${CXX:-g++}
tool=$build/cli/fractal-terrain
strength=50

[[ -x $tool ]] || { echo "no $tool: cmake --preset native && cmake --build --preset native --target fractal-terrain" >&2; exit 2; }
[[ -f /usr/include/xtensor/xtensor.hpp ]] || { echo "no Debian xtensor: apt-get install libxtensor-dev xtl-dev" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "no /usr/bin/time (Debian's time package)" >&2; exit 2; }
mkdir -p "$work"

driver=$work/stream_power_peer
source=$root/bench/peer/StreamPowerPeer.cpp
if [[ ! -x $driver || $source -nt $driver ]]; then
  echo "building $driver against $peer"
  nice -n 10 "$cxx" -std=c++17 -O3 -DNDEBUG -Wall -Wextra -isystem "$peer/include" "$source" -o "$driver"
fi
echo "peer: $(grep -o 'VERSION "[0-9.]*"' "$peer/CMakeLists.txt" | head -1), xtensor $(dpkg-query -W -f='${Version}' libxtensor-dev 2>/dev/null || echo '?')"

# Runs a command under /usr/bin/time; prints "processor_s wall_s peak_kB".
timed() {
  local out=$work/time.txt
  nice -n 10 /usr/bin/time -f "%U %S %e %M" -o "$out" "$@" >"$work/last.log" 2>&1 ||
    { cat "$work/last.log" >&2; return 1; }
  awk '{printf "%.3f %.3f %d\n", $1 + $2, $3, $4}' "$out"
}

# The least of each column over REPEATS runs: "processor_s wall_s peak_kB".
least() {
  local n=$1
  shift
  for ((i = 0; i < n; ++i)); do timed "$@"; done |
    awk 'NR == 1 || $1 < p {p = $1} NR == 1 || $2 < w {w = $2} NR == 1 || $3 < m {m = $3}
         END {printf "%.3f %.3f %d\n", p, w, m}'
}

# The mean absolute change of an eroded map from the input, in metres.
change() {
  /usr/bin/python3 - "$1" "$2" <<'EOF' 2>/dev/null || echo "?"
import sys
import numpy as np
a = np.fromfile(sys.argv[1], "<f4")
b = np.fromfile(sys.argv[2], "<f4")
print("%.1f" % np.abs(b - a).mean())
EOF
}

load() { uptime | sed 's/.*load average: //'; }

summary=$work/summary.txt
: >"$summary"
for size in "${sizes[@]}"; do
  map=(--size "$size" --seed 7 --glaciation 30 --spacing 90 --max-height 1500)
  input=$work/in$size.r32
  echo
  echo "== $size points per side ($((size - 1)) x $((size - 1)) torus), load before: $(load)"
  read -r plain1 plainwall1 _ < <(least "$repeats" "$tool" "${map[@]}" --threads 1 -o "$input")
  read -r _ plainwall2 _ < <(least "$repeats" "$tool" "${map[@]}" --threads 2 -o "$input")
  read -r ours1 ourswall1 oursmem < <(least "$repeats" "$tool" "${map[@]}" --threads 1 --erosion $strength -o "$work/ours$size.r32")
  rounds=$(grep -o 'erosion-iterations [0-9]*' "$work/last.log" | awk '{print $2}')
  read -r ours2 ourswall2 _ < <(least "$repeats" "$tool" "${map[@]}" --threads 2 --erosion $strength -o "$work/ours$size.r32")
  points=$(((size - 1) * (size - 1)))
  ours=$(awk -v a="$ours1" -v b="$plain1" 'BEGIN {printf "%.3f", a - b}')
  ourswall=$(awk -v a="$ourswall2" -v b="$plainwall2" 'BEGIN {printf "%.3f", a - b}')
  printf 'ours: %d rounds, erosion %.2f s processor on 1 thread (%.4f s a round, %.1f M point-rounds/s), %.2f s wall on 2 threads, peak %d MB, mean change %s m\n' \
    "$rounds" "$ours" "$(awk -v t="$ours" -v r="$rounds" 'BEGIN {print t / r}')" \
    "$(awk -v t="$ours" -v r="$rounds" -v p="$points" 'BEGIN {print p * r / t / 1e6}')" "$ourswall" \
    $((oursmem / 1024)) "$(change "$input" "$work/ours$size.r32")"
  for resolver in $resolvers; do
    best=""
    bestmem=0
    for ((i = 0; i < peer_repeats; ++i)); do
      read -r _ _ mem < <(timed "$driver" "$input" --strength $strength --rounds "$rounds" --resolver "$resolver" \
        -o "$work/peer${size}_$resolver.r32")
      line=$(grep '^RESULT' "$work/last.log")
      cpu=$(sed 's/.* cpu=\([^ ]*\).*/\1/' <<<"$line")
      if [[ -z $best ]] || awk -v a="$cpu" -v b="$(sed 's/.* cpu=\([^ ]*\).*/\1/' <<<"$best")" 'BEGIN {exit !(a < b)}'; then
        best=$line
        cp "$work/last.log" "$work/peer${size}_$resolver.log"
      fi
      ((mem > bestmem)) && bestmem=$mem
    done
    cpu=$(sed 's/.* cpu=\([^ ]*\).*/\1/' <<<"$best")
    wall=$(sed 's/.* wall=\([^ ]*\).*/\1/' <<<"$best")
    routes=$(sed 's/.* routes_per_round=\([^ ]*\).*/\1/' <<<"$best")
    ratio=$(awk -v a="$ours" -v b="$cpu" 'BEGIN {printf "%.3f", a / b}')
    printf 'peer %-6s: %.2f s processor (%.4f s a round, routes %.4f, %.2f M point-rounds/s), %.2f s wall, peak %d MB, mean change %s m; ours / peer %s\n' \
      "$resolver" "$cpu" "$(awk -v t="$cpu" -v r="$rounds" 'BEGIN {print t / r}')" "$routes" \
      "$(awk -v t="$cpu" -v r="$rounds" -v p="$points" 'BEGIN {print p * r / t / 1e6}')" "$wall" \
      $((bestmem / 1024)) "$(change "$input" "$work/peer${size}_$resolver.r32")" "$ratio"
    printf '%s %s %s %s %s %s %s %s\n' "$size" "$rounds" "$ours" "$ourswall" "$resolver" "$cpu" "$ratio" "$(load | tr -d ' ')" \
      >>"$summary"
  done
  echo "load after: $(load)"
done

echo
echo "--erosion $strength beside fastscapelib: processor time per round on one thread, M point-rounds/s; ours on 2 threads: wall s"
printf '%8s %7s %12s %10s %14s %8s %12s %10s %12s %s\n' points rounds "ours s/round" "ours Mpr/s" "ours 2thr wall" \
  resolver "peer s/round" "peer Mpr/s" "ours / peer" "load after"
awk '{p = ($1 - 1) * ($1 - 1) * $2 / 1e6
      printf "%8d %7d %12.4f %10.2f %14.2f %8s %12.4f %10.2f %12.3f %s\n", $1, $2, $3 / $2, p / $3, $4, $5, $6 / $2, p / $6,
             $7, $8}' "$summary"
