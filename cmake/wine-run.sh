#!/usr/bin/env bash
# Runs a 64-bit Windows program under wine64 with a prefix inside the build tree.
# FRACTAL_WINEPREFIX is set by CTest; by hand it defaults to ./wineprefix.
set -euo pipefail
export WINEPREFIX="${FRACTAL_WINEPREFIX:-$PWD/wineprefix}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
mkdir -p "$WINEPREFIX"
exec /usr/lib/wine/wine64 "$@"
