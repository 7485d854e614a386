#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default build/). Extra arguments go to cmake.
# Warnings on our code are errors here (the project's own default leaves them warnings for users).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DJXCSJ_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}"
