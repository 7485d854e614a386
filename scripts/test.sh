#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, then the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then a short run of the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
jobs=${JOBS:-$(nproc)}

BUILD_DIR=build scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

BUILD_DIR=build-asan scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DJXCSJ_SANITIZE=ON -DJXCSJ_BENCH=OFF
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900

CC=clang CXX=clang++ BUILD_DIR=build-fuzz scripts/build.sh -DCMAKE_BUILD_TYPE=Debug \
  -DJXCSJ_FUZZ=ON -DJXCSJ_TESTS=OFF -DJXCSJ_BENCH=OFF
for fuzzer in build-fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  echo "fuzz: $fuzzer"
  corpus=$(mktemp -d)
  "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -rss_limit_mb=1024 "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
done
echo "all tests passed"
