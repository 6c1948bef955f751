#!/usr/bin/env bash
# Installs the system packages the project needs (Debian 12). Idempotent: when
# all are present it only checks and returns.
# Usage: scripts/setup.sh [build|test]
#   build  what building the command-line generator needs (scripts/run.sh)
#   test   that and what every configuration's tests need (scripts/test-all.sh;
#          the default): cross compilers, qemu, 32-bit and 64-bit Wine, Xvfb...
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config git
  libcli11-dev libopenexr-dev libtiff-dev zlib1g-dev nlohmann-json3-dev
)

# wine32:i386 comes from Debian's i386 architecture, enabled below.
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libmpfr-dev libgmp-dev libpng-dev
  python3-gdal  # reads the GeoTIFFs back in the tests
  g++-i686-linux-gnu qemu-user-static
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 wine32:i386 xvfb xauth x11-apps imagemagick python3
  pybind11-dev python3-dev python3-numpy python3-pytest python3-distributed
  python3-pip python3-venv python3-setuptools python3-wheel  # the package built and installed by pip
  clang-16 libclang-rt-16-dev
  gdal-bin  # for the benchmarks: writers_bench sets gdal_translate beside the writers
)

case ${1:-test} in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [build|test]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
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
