#!/usr/bin/env bash
# Runs a command and checks its exit status and output (stdout and stderr
# together), for tests of programs whose failures have meaningful statuses.
#
#   expect-status.sh STATUS [--expect REGEX]... [--reject REGEX]... -- COMMAND [ARG]...
#
# Passes when COMMAND exits with STATUS, its output matches every --expect
# extended regular expression and none of the --reject ones.
set -uo pipefail

[[ $# -ge 3 ]] || { echo "usage: $0 STATUS [--expect RE]... [--reject RE]... -- COMMAND..." >&2; exit 2; }
expected_status=$1
shift
expects=()
rejects=()
while [[ $# -gt 0 && $1 != -- ]]; do
  case $1 in
    --expect) expects+=("$2"); shift 2 ;;
    --reject) rejects+=("$2"); shift 2 ;;
    *) echo "$0: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ ${1:-} == -- ]] || { echo "$0: missing -- before the command" >&2; exit 2; }
shift

output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
echo "--- exit status ${status}"

failed=0
if [[ $status -ne $expected_status ]]; then
  echo "FAIL: exit status ${status}, expected ${expected_status}"
  failed=1
fi
for pattern in "${expects[@]}"; do
  grep -Eq -- "$pattern" <<<"$output" || { echo "FAIL: no output matches: ${pattern}"; failed=1; }
done
for pattern in "${rejects[@]}"; do
  if grep -Eq -- "$pattern" <<<"$output"; then
    echo "FAIL: output matches: ${pattern}"
    failed=1
  fi
done
exit "$failed"
