#!/usr/bin/env bash
# The package as users get it: the wheel pip builds from the source tree,
# installed into a fresh virtual environment outside it, the Python tests
# run against that installation (not the build tree's module), then
# uninstalled, leaving nothing behind. Offline: the build requirements come
# from the system (pip's build isolation would fetch them from an index).
#
#   installed-package.sh SOURCE_DIR CMAKE_BUILD_DIR PYTHON TOOL
#
# CMAKE_BUILD_DIR keeps the extension's CMake tree between runs.
set -euo pipefail
source_dir=$1 cmake_build=$2 python=$3 tool=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/fractal-terrain-wheel.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$python" -m venv --system-site-packages "$work/venv"
venv_python=$work/venv/bin/python
pip=("$venv_python" -m pip --disable-pip-version-check --no-input --no-cache-dir)

FRACTAL_CMAKE_BUILD_DIR=$cmake_build "${pip[@]}" wheel --no-build-isolation --no-deps -w "$work/wheels" \
  "$source_dir"
"${pip[@]}" install --no-index --no-deps "$work"/wheels/fractal_terrain-*.whl

site=$("$venv_python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
cd "$work"
FRACTAL_TERRAIN_PACKAGE_DIR=$site FRACTAL_TERRAIN_PROGRAM=$tool PYTHONPATH=$source_dir/examples \
  "$venv_python" -m pytest -q -p no:cacheprovider "$source_dir/tests/python"

"${pip[@]}" uninstall -y fractal-terrain
leftover=$(find "$site" -iname '*fractal*')
if [ -n "$leftover" ]; then
  echo "installed-package.sh: left behind by pip uninstall:" >&2
  echo "$leftover" >&2
  exit 1
fi
