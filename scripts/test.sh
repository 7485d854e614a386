#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, the Windows build under Wine, the same
# tests under AddressSanitizer + UndefinedBehaviorSanitizer, the style checks, then a short run of
# the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
jobs=${JOBS:-$(nproc)}

BUILD_DIR=build scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJXCSJ_WERROR=ON
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
if command -v Xvfb >/dev/null; then scripts/check-window.sh; fi
scripts/check-install.sh
# README's first command, headless: the demo upgrade through jxcupgrade.
env -u DISPLAY -u WAYLAND_DISPLAY scripts/demo.sh --no-build
scripts/test-windows.sh
scripts/test-winui.sh
scripts/check-zip.sh

BUILD_DIR=build-asan scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DJXCSJ_WERROR=ON -DJXCSJ_SANITIZE=ON \
  -DJXCSJ_BENCH=OFF
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900

scripts/check-release.sh

scripts/check-style.sh

scripts/fuzz.sh
# The Ansible rollout to three stores on this machine, each with its own stand-in.
scripts/check-fleet.sh

echo "all tests passed"
