#!/usr/bin/env bash
# CI: a Release build of the programs (no tests, no benchmarks) compiles without warnings, as a
# user's own `cmake -DCMAKE_BUILD_TYPE=Release` build does; the optimiser sees more at -O3.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${RELEASE_BUILD_DIR:-build-release} scripts/build.sh -DCMAKE_BUILD_TYPE=Release \
  -DJXCSJ_WERROR=ON -DJXCSJ_TESTS=OFF -DJXCSJ_BENCH=OFF "$@"
echo "release build: no warnings"
