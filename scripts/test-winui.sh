#!/usr/bin/env bash
# The Windows window program under Wine: builds vorneljxcsj.exe and its window tests with
# mingw-w64 (scripts/build-windows.sh), checks that the program is one file needing only system
# DLLs with its manifest inside, then runs the window tests on a private Xvfb display in a Wine
# prefix of the Windows build folder, against the Linux stand-in of the Linux build. Screenshots
# go to the Linux build's screenshots/ folder, beside the Qt ones.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
win_build=${WINDOWS_BUILD_DIR:-build-windows}
linux_build=${LINUX_BUILD_DIR:-build}
standin=$root/$linux_build/standin/tdsstandin
if [ ! -x "$standin" ]; then
  echo "test-winui: $standin is missing: build the Linux tree first" >&2
  exit 1
fi

BUILD_DIR=$win_build scripts/build-windows.sh
exe=$root/$win_build/app/win/vorneljxcsj.exe
tests=$root/$win_build/tests/winui/winui_tests.exe

# One file: nothing but DLLs every Windows has, the manifest inside.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case $dll in
    kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|comdlg32.dll|ole32.dll|msvcrt.dll|odbc32.dll|ws2_32.dll|advapi32.dll|shell32.dll) ;;
    *) echo "test-winui: vorneljxcsj.exe imports $dll, which is not a system DLL" >&2; exit 1 ;;
  esac
done
texts=$(x86_64-w64-mingw32-strings -a "$exe")
for needed in Microsoft.Windows.Common-Controls PerMonitorV2; do
  if ! grep -qF "$needed" <<<"$texts"; then
    echo "test-winui: the manifest of vorneljxcsj.exe lacks $needed" >&2
    exit 1
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
prefix=$root/$win_build/wine-winui
trap cleanup EXIT

# Chinese Windows: code page 936 comes with a zh_CN locale, made in the build folder when the
# system has none.
wine_env=(env LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8)
if ! grep -qiE '^zh_CN\.utf-?8$' <<<"$(locale -a 2>/dev/null)"; then
  locales=$root/$win_build/locale
  mkdir -p "$locales"
  [ -d "$locales/zh_CN.UTF-8" ] || localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8"
  wine_env+=(LOCPATH="$locales")
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A display of our own.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "test-winui: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")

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
  "$standin" --data "$work/$name" --port 0 --login sa:Secret1 "$@" > "$work/$name.out" &
  pids+=($!)
  for _ in $(seq 100); do grep -q "listening on" "$work/$name.out" 2>/dev/null && break; sleep 0.1; done
  started_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$name.out")
}
start_standin data --database winok --database winfail --database winbusy --database windlg
port=$started_port
start_standin stats --stats-ms 400 --database winstats
stats_port=$started_port
[ -n "$port" ] && [ -n "$stats_port" ] || { echo "test-winui: the stand-in did not start" >&2; exit 1; }

mkdir -p "$root/$linux_build/screenshots"
shots=$(winepath -w "$root/$linux_build/screenshots")
set_dpi() {
  "${wine_env[@]}" wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1
}
set_dpi 96
"${wine_env[@]}" WINUI_TEST_STANDIN_PORT="$port" WINUI_TEST_STATS_PORT="$stats_port" \
  JXCSJ_ODBC_DRIVER=FreeTDS WINUI_SCREENSHOT_DIR="$shots" wine "$tests" "$@"

# The windows' layout again at twice the density on this 1280x1024 screen: everything scales, and
# the main window, which no longer fits at its designed place, moves fully onto the screen.
if [ $# -eq 0 ]; then
  set_dpi 192
  "${wine_env[@]}" WINUI_SCREENSHOT_DIR="$shots" WINUI_SCREENSHOT_TAG=scale2- \
    wine "$tests" --gtest_filter='*Layout*:Screenshot*'
  set_dpi 96
fi
