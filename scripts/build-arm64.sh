#!/usr/bin/env bash
# Cross-builds fathomly for 64-bit Arm (aarch64) and runs the unit tests of
# that build under qemu-user.
#
#   scripts/build-arm64.sh              install what is missing, build, test
#   scripts/build-arm64.sh --deps-only  only install the cross toolchain and arm64 libraries
#   scripts/build-arm64.sh -R Logger    extra arguments go to ctest
#
# Uses Debian's cross compiler and Debian's arm64 library packages installed
# through multiarch (dpkg --add-architecture arm64). The build lands in
# build-arm64/; the exporter is build-arm64/fathomly.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-arm64
extra_prefix=$PWD/$build/extra-prefix

# Host tools: the cross compiler, qemu to run arm64 programs, protoc.
host_packages=(g++-aarch64-linux-gnu qemu-user cmake pkg-config protobuf-compiler
  nlohmann-json3-dev googletest)
# arm64 libraries; these -dev packages are Multi-Arch: same and install
# beside their amd64 twins.
arm64_packages=(libboost-dev libcurl4-openssl-dev libssl-dev libcrypt-dev libfmt-dev
  libkainjow-mustache-dev libprotobuf-dev zlib1g-dev libgtest-dev libgmock-dev
  libcivetweb-dev libnghttp2-dev libdeflate-dev)
# -dev packages that cannot be installed for arm64 beside their amd64 twin:
# libyaml-cpp-dev is not Multi-Arch: same, and prometheus-cpp-dev depends on
# the program package civetweb, of which only one architecture can be
# installed. They are unpacked into $extra_prefix instead, and their runtime
# libraries (Multi-Arch: same) are installed for arm64.
unpacked_packages=(libyaml-cpp-dev prometheus-cpp-dev)
unpacked_runtime=(libyaml-cpp0.7 libprometheus-cpp-core1.0 libprometheus-cpp-pull1.0
  libprometheus-cpp-push1.0)

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }

installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed; }

install_deps() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
    apt_get update -qq
  fi
  local missing=() pkg
  for pkg in "${host_packages[@]}"; do installed "$pkg" || missing+=("$pkg"); done
  for pkg in "${arm64_packages[@]}" "${unpacked_runtime[@]}"; do installed "$pkg:arm64" || missing+=("$pkg:arm64"); done
  if ((${#missing[@]})); then
    echo "build-arm64: installing ${missing[*]}" >&2
    apt_get update -qq
    # --no-remove: fail rather than take an amd64 package away from the native build.
    apt_get install -y -qq --no-install-recommends --no-remove "${missing[@]}" >/dev/null
  fi
  mkdir -p "$extra_prefix/debs"
  for pkg in "${unpacked_packages[@]}"; do
    if [[ ! -e $extra_prefix/debs/$pkg.unpacked ]]; then
      (cd "$extra_prefix/debs" && apt-get download -qq "$pkg:arm64")
      dpkg-deb -x "$extra_prefix/debs/${pkg}"_*_arm64.deb "$extra_prefix"
      touch "$extra_prefix/debs/$pkg.unpacked"
    fi
  done
  # The unpacked CMake files and development symlinks expect the runtime
  # libraries beside them: link in the system-wide arm64 copies.
  local file
  for pkg in "${unpacked_runtime[@]}"; do
    dpkg -L "$pkg:arm64" | grep '^/usr/lib/aarch64-linux-gnu/[^/]*\.so' | while read -r file; do
      ln -sfn "$file" "$extra_prefix/usr/lib/aarch64-linux-gnu/${file##*/}"
    done
  done
}

# Tests start the exporter and the mock API as child processes; the kernel
# runs those arm64 programs through qemu only with a binfmt_misc entry. The
# arm64 loader and libraries come from the multiarch packages, so qemu needs
# no -L prefix.
register_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc
  [[ -e $dir/qemu-aarch64 ]] && return 0
  if [[ ! -e $dir/register ]]; then
    $SUDO mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null || true
  fi
  local magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  local mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  if ! echo ":qemu-aarch64:M::$magic:$mask:$(command -v qemu-aarch64):" |
    $SUDO tee "$dir/register" >/dev/null 2>&1; then
    echo "build-arm64: cannot register qemu-aarch64 with binfmt_misc; tests that start" \
      "the exporter as a child process will fail with 'Exec format error'" >&2
  fi
}

install_deps
if [[ ${1:-} == --deps-only ]]; then exit 0; fi
register_binfmt

export FATHOMLY_ARM64_EXTRA_PREFIX=$extra_prefix
start=$(date +%s)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFATHOMLY_BUILD_TESTS=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"
built=$(date +%s)
file "$build/fathomly" 2>/dev/null || true
# The deploy checks need no arm64 build; the rest runs under qemu-aarch64.
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE 'deploy|package' "$@" || status=$?
echo "build-arm64: build $((built - start)) s, tests $(($(date +%s) - built)) s"
exit $status
