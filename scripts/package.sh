#!/usr/bin/env bash
# Builds the packages into PACKAGE_DIR (default packages/): the Debian package from a Release
# build in build-package/ (dependencies found by dpkg-shlibdeps), then the zip of the Windows
# programs from a Release build with mingw-w64 in build-package-windows/. Prints where both went.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${PACKAGE_DIR:-packages}")
mkdir -p "$out"
work=$(mktemp -d "$out/.cpack.XXXXXX")
trap 'rm -rf "$work"' EXIT

BUILD_DIR=build-package scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DJXCSJ_TESTS=OFF \
  -DJXCSJ_BENCH=OFF
cpack --config build-package/CPackConfig.cmake -G DEB -B "$work/deb" >/dev/null
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb')
mv "$deb" "$out"/

BUILD_DIR=build-package-windows scripts/build-windows.sh -DJXCSJ_TESTS=OFF
cpack --config build-package-windows/CPackConfig.cmake -G ZIP -B "$work/zip" >/dev/null
zip=$(find "$work/zip" -maxdepth 1 -name '*.zip')
mv "$zip" "$out"/

echo "package: the Debian package is $out/$(basename "$deb")"
echo "package: the Windows zip is $out/$(basename "$zip")"
