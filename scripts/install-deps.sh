#!/usr/bin/env bash
# Installs every package that building and testing fathomly needs, from
# Debian's archive. Quick when everything is present: apt-get update only
# runs when a package is missing.
set -euo pipefail

build_packages=(
  build-essential cmake pkg-config git
  lld-16
  libboost-dev
  libssl-dev libnghttp2-dev
  libcrypt-dev
  libyaml-cpp-dev
  nlohmann-json3-dev
  prometheus-cpp-dev
  libfmt-dev
  libkainjow-mustache-dev
  libdeflate-dev
)

test_packages=(
  googletest libgmock-dev libgtest-dev libbenchmark-dev
  zlib1g-dev
  libprotobuf-dev protobuf-compiler
  prometheus
  chromium
  curl openssl libcurl4-openssl-dev
  zsh
  jq yq systemd
)

# Optional: what tests/deploy/test_package.sh checks the package with
# (--with-package-test): lintian, and man to read the manual page.
package_test_packages=(lintian man-db groff-base bash zsh)

# Optional: clang for the libFuzzer targets (-DFATHOMLY_FUZZ=ON).
fuzz_packages=(clang)

# Optional: load generators for the scripts in bench/, valgrind for
# scripts/update-hot-functions.sh, and ISA-L, which bench/gzip_bench
# weighs against libdeflate and zlib (--with-bench).
bench_packages=(wrk hyperfine valgrind libisal-dev)

want=("${build_packages[@]}")
if [[ "${1:-}" == "--with-tests" ]]; then
  want+=("${test_packages[@]}")
fi
if [[ " $* " == *" --with-package-test "* ]]; then want+=("${package_test_packages[@]}"); fi
if [[ " $* " == *" --with-fuzz "* ]]; then want+=("${fuzz_packages[@]}"); fi
if [[ " $* " == *" --with-bench "* ]]; then want+=("${bench_packages[@]}"); fi

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
