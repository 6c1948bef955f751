#!/usr/bin/env bash
# Opens the real parameters dialog (the 64-bit plug-in DLL under Wine, on a
# private X display) and saves a picture of it as build/artifacts/dialog.png,
# for a person to look at. Builds the win64 configuration first when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j2 --target dialog_window_tests

# The prefix of the windowed tests; see tests/settings/run-wine-gui.sh.
export FRACTAL_WINEPREFIX=$root/build/win64/wineprefix-gui
if [[ ! -e $FRACTAL_WINEPREFIX/system.reg ]]; then
  cmake/wine-run.sh wineboot --init
fi
WINEPREFIX=$FRACTAL_WINEPREFIX /usr/lib/wine/wineserver -w || true
mkdir -p build/artifacts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FRACTAL_DIALOG_PICTURE_READY=$work/ready
export FRACTAL_DIALOG_PICTURE_DONE=$work/done
picture=$root/build/artifacts/dialog.png
program=$(cmake/wine-run.sh winepath -w "$root/build/win64/tests/settings/dialog_window_tests.exe")

# A virtual desktop, so that Wine draws the title bar and frame itself (there
# is no window manager on the private display).
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
  "$1" explorer /desktop=fractal,1024x768 "$2" --gtest_filter=DialogWindowTest.ShownForAPicture &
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
  import -window root -crop "${width}x${height}+${left}+${top}" +repage "$3"
  touch "$FRACTAL_DIALOG_PICTURE_DONE"
  wait "$wine"
' _ "$root/cmake/wine-run.sh" "$program" "$picture"
echo "dialog-screenshot: saved $picture"
