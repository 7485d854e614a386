#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 (build-windows/) and tests them under Wine: every .exe
# imports only system DLLs; the Windows platform tests run against Wine's registry and files; the
# tools' own integration tests run a second time against jxcpack.exe, jxcpasswd.exe and
# jxcupgrade.exe, with the Linux stand-in as the server. Needs the Linux build in LINUX_BUILD_DIR
# (default build/) for those tests and the stand-in. The Wine prefix lives in build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$(pwd)
win=$root/${WINDOWS_BUILD_DIR:-build-windows}
linux=$root/${LINUX_BUILD_DIR:-build}

BUILD_DIR=$win scripts/build-windows.sh

# The programs must run on a Windows without anything installed: system DLLs only.
scripts/check-imports.sh "$win"/tools/*/*.exe

# A Chinese Windows: Wine's ANSI code page follows the locale, 936 for zh_CN.
jxc_wine_locale "$win/locale"
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_env() { "${jxc_wine_env[@]}" "$@"; }
[ -f "$WINEPREFIX/system.reg" ] || wine_env wineboot -i >/dev/null 2>&1
# One Wine server for the whole run, stopped at the end (this prefix's only).
wine_env wineserver -p || true # already running for this prefix: it serves this run too
trap 'wineserver -k || true' EXIT

report=$(jxc_gtest_report wine windows_platform_tests windows)
(cd "$win/tests/windows" && wine_env wine windows_platform_tests.exe --gtest_brief=1 ${report:+"$report"})

# Wine's ODBC passes the calls to unixODBC, where the stand-in's driver is FreeTDS.
export JXCSJ_ODBC_DRIVER=FreeTDS
export JXCSJ_TEST_TOOL_WRAPPER=$root/scripts/wine-tool.sh
export JXCSJ_TEST_JXCPACK=$win/tools/jxcpack/jxcpack.exe
export JXCSJ_TEST_JXCPASSWD=$win/tools/jxcpasswd/jxcpasswd.exe
export JXCSJ_TEST_JXCUPGRADE=$win/tools/jxcupgrade/jxcupgrade.exe
for program in archive/JxcpackTest controls/jxcpasswd_test tools/jxcupgrade_tests; do
  report=$(jxc_gtest_report wine "$program")
  "$linux/tests/$program" --gtest_brief=1 ${report:+"$report"}
done
echo "test-windows: all Windows tests passed"
