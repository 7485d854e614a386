#!/usr/bin/env bash
# Cross-builds the core and the tools for 64-bit Windows with mingw-w64 into BUILD_DIR (default
# build-windows/): jxcupgrade.exe, jxcpack.exe, jxcpasswd.exe and the Windows unit tests.
# Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-windows}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DJXCSJ_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}"
