#!/usr/bin/env bash
# Builds the Debian package of fathomly with CPack.
#
#   scripts/package.sh          for this machine's architecture (amd64)
#   scripts/package.sh arm64    cross-built for 64-bit Arm (see scripts/build-arm64.sh)
#
# The package lands in build/package-<arch>/fathomly_<version>_<arch>.deb.
# BUILD_TYPE=RelWithDebInfo scripts/package.sh builds at -O2 instead of
# Release's -O3 (the binary is stripped either way).
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-$(dpkg --print-architecture)}
build=build/package-$arch
cmake_args=(-DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DFATHOMLY_BUILD_TESTS=OFF
            -DCMAKE_PROJECT_INCLUDE="$PWD/cmake/Packaging.cmake"
            -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
if [[ $arch == "$(dpkg --print-architecture)" ]]; then
  scripts/install-deps.sh
elif [[ $arch == arm64 ]]; then
  scripts/build-arm64.sh --deps-only
  export FATHOMLY_ARM64_EXTRA_PREFIX=$PWD/build-arm64/extra-prefix
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake")
  # dpkg-shlibdeps reads the arm64 libraries' package data with the cross tools.
  export DEB_HOST_ARCH=arm64
else
  echo "package.sh: no build set up for $arch" >&2
  exit 2
fi

cmake -S . -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" --target fathomly fathomly_package_files -j"$(nproc)"
rm -f "$build"/fathomly_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/fathomly_*_"$arch".deb
