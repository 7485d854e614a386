#!/usr/bin/env bash
# CI: the Debian package of the build in BUILD_DIR (default build/) installs into a scratch root
# (dpkg -x) with the four programs, their manual pages, the desktop entry, the icons, the
# copyright (MIT) and the changelog, the installed jxcupgrade and vorneljxcsj report the package's
# version, and lintian finds no error and no warning in it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(echo "$work"/deb/*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"

fail() { echo "install test: $*" >&2; exit 1; }
for program in vorneljxcsj jxcupgrade jxcpack jxcpasswd; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program missing"
  [ -s "$root/usr/share/man/man1/$program.1.gz" ] || fail "manual page of $program missing"
done
[ ! -e "$root/usr/bin/tdsstandin" ] || fail "the stand-in is installed"
[ -s "$root/usr/share/applications/vorneljxcsj.desktop" ] || fail "desktop entry missing"
for size in 16x16 32x32 48x48 256x256; do
  [ -s "$root/usr/share/icons/hicolor/$size/apps/vorneljxcsj.png" ] || fail "icon $size missing"
done

doc=$root/usr/share/doc/vorneljxcsj
grep -q '^License: Expat$' "$doc/copyright" 2>/dev/null || fail "no MIT (Expat) copyright file"
zcat "$doc/changelog.gz" 2>/dev/null | head -n 1 | grep -q "^vorneljxcsj ($(dpkg-deb -f "$deb" Version))" ||
  fail "the changelog is missing or does not begin with the package's version"

command -v lintian >/dev/null || fail "lintian is missing (scripts/setup.sh installs it)"
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || {
  grep -v 'running with root privileges' "$work/lintian.log" >&2
  fail "lintian found the above in $(basename "$deb")"
}

version=$(dpkg-deb -f "$deb" Version)
for program in jxcupgrade vorneljxcsj; do
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --version)
  case "$said" in
    "$program $version"*) ;;
    *) fail "$program --version said \"$said\", the package is $version" ;;
  esac
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libodbc2 zlib1g; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
echo "install test: $(basename "$deb") installs and reports version $version"
