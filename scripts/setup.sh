#!/usr/bin/env bash
# Installs the system packages the project needs (Debian 12). Idempotent: when
# all are present it only checks and returns.
# Usage: scripts/setup.sh [build|wasm|test]
#   build  what building the command-line generator needs (scripts/run.sh)
#   wasm   that and what the explorer page needs (scripts/explore.sh):
#          Emscripten, Chromium for its tests, Debian's zlib source (compiled
#          to WebAssembly), the page's npm packages from explorer/package-lock.json
#   test   all of that and what every configuration's tests need
#          (scripts/test-all.sh; the default): cross compilers, qemu, Wine...
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config git
  libcli11-dev libopenexr-dev libtiff-dev zlib1g-dev nlohmann-json3-dev
  libzstd-dev libdeflate-dev  # a cloud-optimized GeoTIFF's tiles
)

# The explorer: Emscripten (its libraries prebuilt, no ports), Chromium for
# the headless tests, dpkg-dev to unpack zlib's source, npm for the page's
# packages where no node is installed, Pillow for the README's picture of the
# page (scripts/explorer-screenshot.sh).
wasm_packages=(emscripten chromium dpkg-dev python3-pil)

# wine32:i386 comes from Debian's i386 architecture, enabled below.
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libmpfr-dev libgmp-dev libpng-dev
  python3-gdal  # reads the GeoTIFFs back in the tests
  g++-i686-linux-gnu qemu-user-static
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 wine32:i386 xvfb xauth x11-apps imagemagick python3
  pybind11-dev python3-dev python3-numpy python3-pytest python3-distributed
  python3-dask python3-xarray python3-rioxarray  # the map as Dask and xarray arrays
  python3-zarr  # the tests store to_xarray's map as Zarr
  python3-pip python3-venv python3-setuptools python3-wheel  # the package built and installed by pip
  python3-psutil  # the tests list the sockets a local cluster listens on
  clang-16 libclang-rt-16-dev
  gdal-bin  # for the benchmarks: writers_bench sets gdal_translate beside the writers
  python3-matplotlib  # scripts/plots.py: the charts of docs/speed.md; its sample data holds a real DEM
  python3-scipy  # scripts/erosion_measures.py
  libxtensor-dev xtl-dev  # scripts/erosion_peer.sh: fastscapelib's stream power beside the erosion
)

part=${1:-test}
case $part in
  build) packages=("${build_packages[@]}") ;;
  wasm) packages=("${build_packages[@]}" "${wasm_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${wasm_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [build|wasm|test]" >&2; exit 2 ;;
esac
if [[ $part != build ]] && ! command -v npm >/dev/null; then packages+=(npm); fi

# zlib for WebAssembly, from Debian's source package of the zlib the native
# build links (deb-src through a private list: the system's stays as it is),
# and the page's npm packages as the lock file pins them.
wasm_sources() {
  local root deps work
  root=$(cd "$(dirname "$0")/.." && pwd)
  deps=$root/build/deps
  if [[ ! -f $deps/zlib/deflate.c ]]; then
    echo "setup: fetching Debian's zlib source into $deps/zlib"
    work=$(mktemp -d)
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$deps"
    local suite
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "deb-src http://deb.debian.org/debian ${suite} main" >"$work/sources.list"
    local apt_options=(-q -o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
    (cd "$work" && apt-get "${apt_options[@]}" update >/dev/null &&
      apt-get "${apt_options[@]}" source --download-only zlib >/dev/null &&
      rm -rf "$deps/zlib" && dpkg-source --no-check -x zlib_*.dsc "$deps/zlib" >/dev/null)
    local status=$?
    rm -rf "$work"
    ((status == 0)) || { echo "setup: could not fetch zlib's source" >&2; return 1; }
  fi
  if [[ ! -f $root/explorer/node_modules/.package-lock.json ||
        $root/explorer/package-lock.json -nt $root/explorer/node_modules/.package-lock.json ]]; then
    echo "setup: installing the explorer's npm packages (npm ci)"
    (cd "$root/explorer" && npm ci --no-audit --no-fund --loglevel=error) || return 1
  fi
}

# The mesh files' checks: the Khronos glTF validator and the peer
# triangulation of the mesh benchmark, as tests/meshes/node's lock file pins them.
mesh_checks() {
  local dir
  dir=$(cd "$(dirname "$0")/.." && pwd)/tests/meshes/node
  if [[ ! -f $dir/node_modules/.package-lock.json || $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
    echo "setup: installing the mesh checks' npm packages (npm ci)"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) || return 1
  fi
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  if [[ $part != build ]]; then wasm_sources; fi
  if [[ $part == test ]]; then mesh_checks; fi
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
for package in "${missing[@]}"; do
  if [[ $package == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
    break
  fi
done
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
if [[ $part != build ]]; then wasm_sources; fi
if [[ $part == test ]]; then mesh_checks; fi
