#!/usr/bin/env bash
# The plug-in library driven through the reference host, with its terminal
# dialog answered on standard input, from a first run with nothing stored to
# the values that later runs show and store.
# Usage: host-terminal-dialog-test.sh FRACTAL_HOST PLUGIN_LIBRARY
set -euo pipefail
host=$1
plugin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FRACTAL_SETTINGS_HOME=$work/config
stored=$FRACTAL_SETTINGS_HOME/Tarnwick/Vellacrest.ini

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# run NAME STATUS INPUT: one use of the command; INPUT answers the dialog.
run() {
  local name=$1 expected=$2 input=$3 status=0
  printf '%b' "$input" | "$host" "$plugin" -o "$work/$name.raw" --log "$work/$name.log" \
    >"$work/$name.out" 2>"$work/$name.err" || status=$?
  [[ $status == "$expected" ]] ||
    fail "$name: exit status $status, expected $expected: $(cat "$work/$name.out" "$work/$name.err")"
}
shows() { grep -qF -- "$2" "$work/$1.out" || fail "$1: the dialog does not show '$2'"; }
calls() {
  local got
  got=$(sed 's/(.*//' "$work/$1.log" | tr '\n' ' ')
  [[ $got == "$2" ]] || fail "$1: service calls '$got', expected '$2'"
}
stores() { [[ $(cat "$stored") == "$1" ]] || fail "stored values are: $(cat "$stored")"; }
size_is() { [[ $(stat -c %s "$work/$1.raw") == "$2" ]] || fail "$1: grid file is not $2 bytes"; }

# Nothing stored: the defaults, and the fresh random source's first draw.
run first 0 '\n\n\n\n\n\n\n'
shows first 'Grid Size [257] (65, 129, 257, 513, 1025): '
shows first 'Grid point spacing [30]: '
shows first 'Random number seed [346]: '
shows first 'Roughness [10] (0..100): Maximum height [1000]: Glaciation [20] (1..100): '
calls first 'NewGrid GetGridSize GetHeights SetHeights NotifyDone '
size_is first $((257 * 257 * 4))
stores $'[FractalPlugin]\nGridSizeIdx=2\nGridSpacing=30\nSeed=346\nRoughness=10\nMaxHeight=1000\nFlattening=20'

# New entries: a spacing that a float cannot hold, a fractional seed and height.
run second 0 '129\n0.1\n12.7\n55\n999.9\n\nOK\n'
grep -qF 'NewGrid(0, 129, 129, 0.100000001, 0.100000001)' "$work/second.log" || fail "second: NewGrid"
size_is second $((129 * 129 * 4))
stores $'[FractalPlugin]\nGridSizeIdx=1\nGridSpacing=0.10000000149011612\nSeed=12\nRoughness=55\nMaxHeight=999\nFlattening=20'
cp "$stored" "$work/after-second.ini"

# Cancelled: the stored values as shown by the dialog, no call, nothing stored.
run cancelled 1 '\n\n\n\n\n\nCancel\n'
shows cancelled 'Grid Size [129] '
shows cancelled 'Grid point spacing [0.100000001490116]: '
shows cancelled 'Random number seed [12]: '
shows cancelled 'Roughness [55] '
shows cancelled 'Maximum height [999]: '
calls cancelled ''
cmp -s "$stored" "$work/after-second.ini" || fail "cancelled: the stored values changed"

# An entry that is not a number: the one message, no call, nothing stored.
run rejected 1 '\n\n\n\nabc\n\n\n'
shows rejected 'Please enter valid numeric data for grid spacing and maxiumim height'
calls rejected ''
cmp -s "$stored" "$work/after-second.ini" || fail "rejected: the stored values changed"

# No input at all (a host without a terminal): cancelled.
run no_input 1 ''
calls no_input ''

# The same entries give the same heights.
run again 0 '\n\n12\n\n999\n\n\n'
cmp -s "$work/second.raw" "$work/again.raw" || fail "the same entries gave other heights"

echo "PASS"
