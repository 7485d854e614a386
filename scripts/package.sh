#!/usr/bin/env bash
# Builds the packages into PACKAGE_DIR (default packages/): the Debian package from a Release
# build in build-package/ (dependencies found by dpkg-shlibdeps), and the zip of the Windows
# programs from the Windows build.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${PACKAGE_DIR:-packages}")
mkdir -p "$out"

BUILD_DIR=build-package scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DJXCSJ_TESTS=OFF \
  -DJXCSJ_BENCH=OFF
cpack --config build-package/CPackConfig.cmake -G DEB -B "$out/.cpack" >/dev/null
mv "$out"/.cpack/*.deb "$out"/
rm -rf "$out/.cpack"
ls -l "$out"/*.deb
