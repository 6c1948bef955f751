#!/usr/bin/env bash
# Sets up the machine, builds every configuration and runs every test.
# Usage: scripts/test-all.sh [preset ...]   (default: all presets)
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test || { echo "test-all: setup failed" >&2; exit 1; }

presets=("$@")
if ((${#presets[@]} == 0)); then
  # wasm after native: its tests compare the page with the native tool.
  presets=(native wasm sanitize linux-i686 win64 win32)
fi

failed=()
for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure, build, test"
  start=$SECONDS
  if cmake --preset "$preset" >/dev/null &&
     cmake --build --preset "$preset" &&
     ctest --preset "$preset"; then
    echo "=== ${preset}: passed in $((SECONDS - start)) s"
  else
    echo "=== ${preset}: FAILED after $((SECONDS - start)) s"
    failed+=("$preset")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "test-all: failed configurations: ${failed[*]}" >&2
  exit 1
fi
echo "test-all: every configuration built and passed"
