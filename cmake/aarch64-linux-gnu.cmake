# Cross build for 64-bit Arm Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu) and the arm64 libraries of Debian's multiarch
# packages (libssl-dev:arm64, ...). scripts/build-arm64.sh installs
# both and passes this file as CMAKE_TOOLCHAIN_FILE.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch keeps the arm64 libraries beside the amd64 ones, in
# /usr/lib/aarch64-linux-gnu, and shares /usr/include. Programs (protoc) are
# the build machine's own. FATHOMLY_ARM64_EXTRA_PREFIX holds -dev packages
# that cannot be installed beside their amd64 twin (unpacked by the script).
list(APPEND CMAKE_FIND_ROOT_PATH / /usr/aarch64-linux-gnu)
if(DEFINED ENV{FATHOMLY_ARM64_EXTRA_PREFIX})
  list(PREPEND CMAKE_FIND_ROOT_PATH $ENV{FATHOMLY_ARM64_EXTRA_PREFIX})
  list(PREPEND CMAKE_PREFIX_PATH $ENV{FATHOMLY_ARM64_EXTRA_PREFIX}/usr)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Test programs (and GoogleTest's test discovery) run under qemu-user.
find_program(FATHOMLY_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FATHOMLY_QEMU_AARCH64})
