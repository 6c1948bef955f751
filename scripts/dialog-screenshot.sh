#!/usr/bin/env bash
# Opens the real parameters dialog (the plug-in DLL under Wine, on a private X
# display) and saves a picture of it for a person to look at: the 64-bit DLL
# by default, the 32-bit one (the plug-in's real target) with win32.
# Usage: scripts/dialog-screenshot.sh [win64|win32]
#   picture: build/artifacts/dialog.png (win64), build/artifacts/dialog-win32.png
# Builds that configuration's dialog test program first when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
arch=${1:-win64}
case $arch in
  win64) picture=$root/build/artifacts/dialog.png ;;
  win32) picture=$root/build/artifacts/dialog-win32.png ;;
  *) echo "usage: scripts/dialog-screenshot.sh [win64|win32]" >&2; exit 2 ;;
esac
bash scripts/setup.sh test
cmake --preset "$arch" >/dev/null
cmake --build --preset "$arch" -j2 --target dialog_window_tests
wine=("$root/cmake/wine-run.sh" "$arch")

# The prefix of the windowed tests; see tests/settings/run-wine-gui.sh.
export FRACTAL_WINEPREFIX=$root/build/$arch/wineprefix-gui
if [[ ! -e $FRACTAL_WINEPREFIX/system.reg ]]; then
  "${wine[@]}" wineboot --init
fi
WINEPREFIX=$FRACTAL_WINEPREFIX /usr/lib/wine/wineserver -w || true
mkdir -p build/artifacts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FRACTAL_DIALOG_PICTURE_READY=$work/ready
export FRACTAL_DIALOG_PICTURE_DONE=$work/done
program=$("${wine[@]}" winepath -w "$root/build/$arch/tests/settings/dialog_window_tests.exe")

# A virtual desktop, so that Wine draws the title bar and frame itself (there
# is no window manager on the private display).
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
  "$1" "$2" explorer /desktop=fractal,1024x768 "$3" --gtest_filter=DialogWindowTest.ShownForAPicture &
  wine=$!
  for _ in $(seq 600); do
    [[ -s $FRACTAL_DIALOG_PICTURE_READY ]] && break
    sleep 0.1
  done
  if [[ ! -s $FRACTAL_DIALOG_PICTURE_READY ]]; then
    echo "dialog-screenshot: the dialog did not appear" >&2
    touch "$FRACTAL_DIALOG_PICTURE_DONE"
    wait "$wine" || true
    exit 1
  fi
  read -r left top width height <"$FRACTAL_DIALOG_PICTURE_READY"
  import -window root -crop "${width}x${height}+${left}+${top}" +repage "$4"
  touch "$FRACTAL_DIALOG_PICTURE_DONE"
  wait "$wine"
' _ "${wine[@]}" "$program" "$picture"
echo "dialog-screenshot: saved $picture"
