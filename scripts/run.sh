#!/usr/bin/env bash
# Sets up what is missing, builds the command-line generator and makes a
# terrain with the default entries: a 16-bit PNG heightmap and a shaded-relief
# preview in out/ (or the folder given as the first argument).
# Usage: scripts/run.sh [folder]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh build || { echo "run: setup failed" >&2; exit 1; }

# The tool alone: the tests, benchmarks and Python module need packages that
# only scripts/test-all.sh installs (its configure step turns them back on).
echo "=== building fractal-terrain (native preset)"
cmake --preset native -DFRACTAL_BUILD_TESTS=OFF -DFRACTAL_BUILD_BENCH=OFF -DFRACTAL_BUILD_PYTHON=OFF >/dev/null
cmake --build --preset native -j2 --target fractal-terrain

folder=${1:-out}
mkdir -p "$folder"
heightmap="$folder/terrain.png"
preview="$folder/terrain-preview.png"

echo "=== generating a terrain with the default entries"
build/native/cli/fractal-terrain -o "$heightmap" --preview "$preview"

echo
echo "The terrain is in $(realpath "$folder")/: terrain.png (heightmap), terrain-preview.png (preview)."
echo "Other entries and formats: build/native/cli/fractal-terrain --help"
