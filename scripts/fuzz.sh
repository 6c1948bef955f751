#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang-16, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a fixed time, starting from the
# seed corpus in fuzz/corpus/<target>/ and from what earlier runs found, kept in
# build/fuzz/runs/<target>/corpus/. An input that breaks a target is saved in
# build/fuzz/runs/<target>/ and the script fails.
# Usage: scripts/fuzz.sh [seconds per target] [target ...]   (default: 20 s, every target)
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(text_conversions_fuzz float_text_round_trip_fuzz settings_file_fuzz terminal_form_fuzz
           terrain_options_fuzz splat_rules_fuzz)
fi

bash scripts/setup.sh test || { echo "fuzz: setup failed" >&2; exit 1; }
if ! cmake --preset fuzz >/dev/null || ! cmake --build --preset fuzz; then
  echo "fuzz: the fuzz targets did not build" >&2
  exit 1
fi

# The targets' scratch files, on a memory filesystem where there is one;
# removed here, as libFuzzer's exit skips the targets' own clean-up.
scratch=$(mktemp -d "$( [[ -d /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/fractal-fuzz.XXXXXX") ||
  { echo "fuzz: cannot make a scratch directory" >&2; exit 1; }
trap 'rm -rf "$scratch"' EXIT

failed=()
for target in "${targets[@]}"; do
  run=build/fuzz/runs/$target
  mkdir -p "$run/corpus"
  echo "=== fuzz: $target for $seconds s"
  # -timeout: an input that takes this long counts as a hang.
  if TMPDIR=$scratch build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=4096 -print_final_stats=1 -artifact_prefix="$run/" \
       "$run/corpus" "fuzz/corpus/$target" >"$run/log" 2>&1; then
    grep -E "^stat::number_of_executed_units" "$run/log" | sed "s/^/    /"
  else
    tail -n 40 "$run/log"
    echo "=== fuzz: $target FAILED; the input is in $run/ (crash-*, timeout-*, leak-*)"
    failed+=("$target")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: failed targets: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran $seconds s without a fault"
