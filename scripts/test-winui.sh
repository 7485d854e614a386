#!/usr/bin/env bash
# The Windows window program under Wine: builds vorneljxcsj.exe and its window tests with
# mingw-w64 (scripts/build-windows.sh), checks that the program is one file needing only system
# DLLs with its manifest inside, then runs the window tests on a private Xvfb display in a Wine
# prefix of the Windows build folder, against the Linux stand-in of the Linux build. Screenshots
# go to the Linux build's screenshots/ folder, beside the Qt ones.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$PWD
win_build=${WINDOWS_BUILD_DIR:-build-windows}
linux_build=${LINUX_BUILD_DIR:-build}
standin=$root/$linux_build/standin/tdsstandin
[ -x "$standin" ] || jxc_fail "$standin is missing: build the Linux tree first"

BUILD_DIR=$win_build scripts/build-windows.sh
exe=$root/$win_build/app/win/vorneljxcsj.exe
tests=$root/$win_build/tests/winui/winui_tests.exe

# One file: nothing but DLLs every Windows has, the manifest inside.
scripts/check-imports.sh "$exe"
texts=$(x86_64-w64-mingw32-strings -a "$exe")
for needed in Microsoft.Windows.Common-Controls PerMonitorV2; do
  if ! grep -qF "$needed" <<<"$texts"; then
    jxc_fail "the manifest of vorneljxcsj.exe lacks $needed"
  fi
done

work=$(mktemp -d)
prefix=$root/$win_build/wine-winui
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  jxc_stop_all
  rm -rf "$work"
}
trap cleanup EXIT

# Chinese Windows: code page 936 comes with a zh_CN locale.
jxc_wine_locale "$root/$win_build/locale"
wine_env=("${jxc_wine_env[@]}")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A display of our own.
jxc_start_xvfb 1280x1024x24 "$work/xvfb.log"

# The prefix: "宋体"/SimSun drawn with the installed CJK font; Wine draws the window frames
# itself and manages its windows without a window manager (with none, every hidden window would
# wait two seconds for one), so that screenshots show the captions.
if [ ! -f "$prefix/.winui-ready" ]; then
  "${wine_env[@]}" wineboot -i >/dev/null 2>&1
  {
    printf '\xff\xfe'
    printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
      '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
      '"宋体"="WenQuanYi Zen Hei"' '"SimSun"="WenQuanYi Zen Hei"' '"NSimSun"="WenQuanYi Zen Hei"' '' \
      '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' '"Decorated"="N"' '"Managed"="N"' '' | iconv -f UTF-8 -t UTF-16LE
  } > "$work/winui.reg"
  "${wine_env[@]}" wine regedit /S "$(winepath -w "$work/winui.reg")" >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w
  touch "$prefix/.winui-ready"
fi

# The stand-ins, one database per test that runs against them: a plain one, and one whose backups
# and restores take ten steps 400 ms apart, reporting their progress as a real server does.
start_standin() { # NAME OPTIONS...: the port goes to started_port
  local name=$1
  shift
  mkdir -p "$work/$name"
  jxc_start_standin "$root/$linux_build" "$work/$name.out" --data "$work/$name" --port 0 \
    --login sa:Secret1 "$@" || jxc_fail "the stand-in did not start: $(cat "$work/$name.out")"
  started_port=$standin_port
}
start_standin data --database winok --database winfail --database winbusy --database windlg
port=$started_port
start_standin stats --stats-ms 400 --database winstats
stats_port=$started_port

mkdir -p "$root/$linux_build/screenshots"
shots=$(winepath -w "$root/$linux_build/screenshots")
set_dpi() {
  "${wine_env[@]}" wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1
}
set_dpi 96
report=$(jxc_gtest_report wine winui_tests windows)
"${wine_env[@]}" WINUI_TEST_STANDIN_PORT="$port" WINUI_TEST_STATS_PORT="$stats_port" \
  JXCSJ_ODBC_DRIVER=FreeTDS WINUI_SCREENSHOT_DIR="$shots" wine "$tests" ${report:+"$report"} "$@"

# The windows' layout again at twice the density on this 1280x1024 screen: everything scales, and
# the main window, which no longer fits at its designed place, moves fully onto the screen.
if [ $# -eq 0 ]; then
  set_dpi 192
  report=$(jxc_gtest_report wine-scale2 winui_tests windows)
  "${wine_env[@]}" WINUI_SCREENSHOT_DIR="$shots" WINUI_SCREENSHOT_TAG=scale2- \
    wine "$tests" --gtest_filter='*Layout*:Screenshot*' ${report:+"$report"}
  set_dpi 96
fi
