#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 (build-windows/) and tests them under Wine: every .exe
# imports only system DLLs; the Windows platform tests run against Wine's registry and files; the
# tools' own integration tests run a second time against jxcpack.exe, jxcpasswd.exe and
# jxcupgrade.exe, with the Linux stand-in as the server. Needs the Linux build in LINUX_BUILD_DIR
# (default build/) for those tests and the stand-in. The Wine prefix lives in build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
win=$root/${WINDOWS_BUILD_DIR:-build-windows}
linux=$root/${LINUX_BUILD_DIR:-build}

BUILD_DIR=$win scripts/build-windows.sh

# The programs must run on a Windows without anything installed: system DLLs only.
scripts/check-imports.sh "$win"/tools/*/*.exe

# A Chinese Windows: Wine's ANSI code page follows the locale, 936 for zh_CN. The locale is made
# in the build folder when the system has none.
if locale -a 2>/dev/null | grep -qiE '^zh_CN\.utf-?8$'; then
  unset JXCSJ_WINE_LOCPATH
else
  mkdir -p "$win/locale"
  [ -d "$win/locale/zh_CN.UTF-8" ] || localedef -i zh_CN -f UTF-8 "$win/locale/zh_CN.UTF-8"
  export JXCSJ_WINE_LOCPATH=$win/locale
fi
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_env() { env ${JXCSJ_WINE_LOCPATH:+LOCPATH=$JXCSJ_WINE_LOCPATH} LC_ALL=zh_CN.UTF-8 "$@"; }
[ -f "$WINEPREFIX/system.reg" ] || wine_env wineboot -i >/dev/null 2>&1
# One Wine server for the whole run, stopped at the end (this prefix's only).
wine_env wineserver -p || true # already running for this prefix: it serves this run too
trap 'wineserver -k || true' EXIT

(cd "$win/tests/windows" && wine_env wine windows_platform_tests.exe --gtest_brief=1)

# Wine's ODBC passes the calls to unixODBC, where the stand-in's driver is FreeTDS.
export JXCSJ_ODBC_DRIVER=FreeTDS
export JXCSJ_TEST_TOOL_WRAPPER=$root/scripts/wine-tool.sh
export JXCSJ_TEST_JXCPACK=$win/tools/jxcpack/jxcpack.exe
export JXCSJ_TEST_JXCPASSWD=$win/tools/jxcpasswd/jxcpasswd.exe
export JXCSJ_TEST_JXCUPGRADE=$win/tools/jxcupgrade/jxcupgrade.exe
"$linux/tests/archive/JxcpackTest" --gtest_brief=1
"$linux/tests/controls/jxcpasswd_test" --gtest_brief=1
"$linux/tests/tools/jxcupgrade_tests" --gtest_brief=1
echo "test-windows: all Windows tests passed"
