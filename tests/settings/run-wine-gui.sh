#!/usr/bin/env bash
# Runs a Windows program that opens windows on a private X display, through
# the configuration's Wine command (cmake/wine-run.sh and its architecture),
# with the Wine prefix named by FRACTAL_WINEPREFIX.
# Usage: run-wine-gui.sh WINE-COMMAND... -- PROGRAM [ARGUMENTS...]
#
# Wine's desktop process takes its X display from the program that starts it
# and serves every program of the prefix while any of them runs. So windowed
# programs use a prefix of their own, and wait for an earlier Wine server of
# that prefix to end: the desktop then opens on this program's display.
set -euo pipefail
wine=()
while (($# > 0)) && [[ $1 != -- ]]; do
  wine+=("$1")
  shift
done
shift || { echo "usage: run-wine-gui.sh WINE-COMMAND... -- PROGRAM [ARGUMENTS...]" >&2; exit 2; }
WINEPREFIX=${FRACTAL_WINEPREFIX:?FRACTAL_WINEPREFIX names the Wine prefix} \
  /usr/lib/wine/wineserver -w || true
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "${wine[@]}" "$@"
