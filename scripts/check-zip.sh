#!/usr/bin/env bash
# CI: the zip of the Windows programs, made by cpack from the Windows build in WINDOWS_BUILD_DIR
# (default build-windows/, the tree scripts/test-windows.sh builds; built here when it is not
# current). The zip holds in its root the four programs, README.txt and LICENSE.txt (the
# repository's LICENSE), nothing else; the README
# is UTF-8 with a BOM and CR LF line ends, the text of packaging/README-windows.txt.in with the
# version the programs report; each program imports only system DLLs.
set -euo pipefail
cd "$(dirname "$0")/.."
win=${WINDOWS_BUILD_DIR:-build-windows}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "zip test: $*" >&2; exit 1; }

BUILD_DIR=$win scripts/build-windows.sh >/dev/null
cpack --config "$win/CPackConfig.cmake" -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$win/CPackConfig.cmake")
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in $win/CPackConfig.cmake"
zip=$work/out/vorneljxcsj-$version-win64.zip
[ -f "$zip" ] || fail "cpack made no $(basename "$zip"):" "$work"/out/*.zip

programs=(vorneljxcsj.exe jxcupgrade.exe jxcpack.exe jxcpasswd.exe)
expected=$(printf '%s\n' "${programs[@]}" README.txt LICENSE.txt | sort)
entries=$(unzip -Z1 "$zip" | sort)
[ "$entries" = "$expected" ] ||
  fail "the zip holds $(echo "$entries" | paste -sd ' ') where it should hold exactly" \
    "$(echo "$expected" | paste -sd ' ')"
unzip -q "$zip" -d "$work/x"

cmp -s LICENSE "$work/x/LICENSE.txt" || fail "LICENSE.txt differs from the repository's LICENSE"

readme=$work/x/README.txt
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "README.txt has no UTF-8 BOM"
[ -z "$(tail -c 1 "$readme")" ] || fail "README.txt does not end with a line end"
! grep -q $'[^\r]$\|^$' "$readme" || fail "README.txt has lines that do not end in CR LF"
iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null 2>&1 || fail "README.txt is not UTF-8"
# The version line names what the tools report for --version; the window program's version
# resource (its file properties on Windows) names the same version.
text=$(grep -a -m 1 -o 'Version: [^'$'\r'']*' "$readme" | sed 's/^Version: //') ||
  fail "README.txt names no version"
[[ "$text" == "$version" || "$text" == "$version ("* ]] ||
  fail "README.txt names version \"$text\", the zip is $version"
for program in jxcupgrade.exe jxcpack.exe jxcpasswd.exe; do
  grep -a -q -F "$text" "$work/x/$program" || fail "$program does not report version \"$text\""
done
window_version=$(strings -e l "$work/x/vorneljxcsj.exe" | grep -A 1 -x FileVersion | sed -n 2p)
[ "$window_version" = "$version.0" ] ||
  fail "the version resource of vorneljxcsj.exe says $window_version, the zip is $version"
escaped=$(printf '%s' "$text" | sed 's/[&|\\]/\\&/g')
sed "s|@JXCSJ_VERSION_TEXT@|$escaped|" packaging/README-windows.txt.in | cmp -s - "$readme" ||
  fail "README.txt differs from packaging/README-windows.txt.in with the version filled in"

scripts/check-imports.sh "${programs[@]/#/$work/x/}"
echo "zip test: $(basename "$zip") holds the four programs, README.txt and LICENSE.txt, version $text"
