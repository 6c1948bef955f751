#!/usr/bin/env bash
# Runs a 64-bit Windows program that opens windows: under wine64, with the
# Wine prefix named by FRACTAL_WINEPREFIX, on a private X display.
#
# Wine's desktop process takes its X display from the program that starts it
# and serves every program of the prefix while any of them runs. So windowed
# programs use a prefix of their own, and wait for an earlier Wine server of
# that prefix to end: the desktop then opens on this program's display.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
WINEPREFIX=${FRACTAL_WINEPREFIX:?FRACTAL_WINEPREFIX names the Wine prefix} \
  /usr/lib/wine/wineserver -w || true
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$here/../../cmake/wine-run.sh" "$@"
