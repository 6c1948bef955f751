#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix inside the build tree.
# Usage: wine-run.sh win32|win64 PROGRAM [ARGUMENTS...]
# win32 uses the 32-bit loader and a 32-bit prefix, win64 wine64 and a 64-bit
# prefix. FRACTAL_WINEPREFIX is set by CTest; by hand it defaults to ./wineprefix.
set -euo pipefail
case ${1:-} in
  win32) loader=/usr/lib/wine/wine ;;
  win64) loader=/usr/lib/wine/wine64 ;;
  *) echo "usage: wine-run.sh win32|win64 PROGRAM [ARGUMENTS...]" >&2; exit 2 ;;
esac
export WINEARCH=$1
shift
export WINEPREFIX="${FRACTAL_WINEPREFIX:-$PWD/wineprefix}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="${WINEDEBUG:--all}"
mkdir -p "$WINEPREFIX"
exec "$loader" "$@"
