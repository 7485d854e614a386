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
tests=$root/$win_build/tests/app/win/winui_tests.exe

# One file: nothing but DLLs every Windows has, the manifest inside.
scripts/check-imports.sh "$exe"
texts=$(x86_64-w64-mingw32-strings -a "$exe")
for needed in Microsoft.Windows.Common-Controls PerMonitorV2; do
  if ! grep -qF "$needed" <<<"$texts"; then
    jxc_fail "the manifest of vorneljxcsj.exe lacks $needed"
  fi
done

work=$(mktemp -d)
# The tests' folders go below it: the Wine processes of two runs side by side may have the same
# identities, and so would their folders below /tmp.
export WINUI_TEST_TEMP=$work
prefix=$root/$win_build/wine-winui
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  [ -z "${wm_prefix:-}" ] || WINEPREFIX=$wm_prefix wineserver -k 2>/dev/null || true
  jxc_stop_all
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own.
jxc_start_xvfb 1280x1024x24 "$work/xvfb.log"

# Chinese Windows: code page 936 comes with a zh_CN locale.
jxc_wine_setup "$root/$win_build" "$prefix"
wine_env=("${jxc_wine_env[@]}")

# A prefix: "宋体"/SimSun drawn with the installed CJK font. MANAGED N: Wine draws the window
# frames itself and manages its windows without a window manager (with none, every hidden window
# would wait two seconds for one), so that screenshots show the captions; Y: a window manager
# frames and stacks them, as on an operator's desktop. Usage: make_prefix PREFIX N|Y
make_prefix() {
  local dir=$1 managed=$2
  [ -f "$dir/.winui-ready" ] && return 0
  jxc_wine_prefix "$root/$win_build" "$dir" "${wine_env[@]}"
  {
    printf '\xff\xfe'
    printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
      '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
      '"宋体"="WenQuanYi Zen Hei"' '"SimSun"="WenQuanYi Zen Hei"' '"NSimSun"="WenQuanYi Zen Hei"' '' \
      '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' "\"Decorated\"=\"$managed\"" \
      "\"Managed\"=\"$managed\"" '' | iconv -f UTF-8 -t UTF-16LE
  } > "$work/winui.reg"
  WINEPREFIX=$dir "${wine_env[@]}" wine regedit /S "$(winepath -w "$work/winui.reg")" >/dev/null 2>&1
  WINEPREFIX=$dir wineserver -w
  touch "$dir/.winui-ready"
}
make_prefix "$prefix" N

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
start_standin data --database winok --database winfail --database winbusy --database windlg \
  --database winwm --database winend --database winendbox --database winbig5 \
  --database winstart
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
run_tests() { # NAME GTEST-ARGUMENTS...
  local report
  report=$(jxc_gtest_report "$1" winui_tests windows)
  shift
  "${wine_env[@]}" WINUI_TEST_STANDIN_PORT="$port" WINUI_TEST_STATS_PORT="$stats_port" \
    JXCSJ_ODBC_DRIVER=FreeTDS WINUI_SCREENSHOT_DIR="$shots" wine "$tests" ${report:+"$report"} "$@"
}
if [ $# -gt 0 ]; then
  run_tests wine "$@"
else
  # The end of the session leaves its stop for the rest of the process: each such test runs in a
  # process of its own. The window manager's test runs in the last pass.
  run_tests wine --gtest_filter='-*EndOfSession*:*WindowManager*:*Big5*'
  # A package in Big5: the code page is read once, at the start of the process.
  JXCSJ_CODEPAGE=CP950 run_tests wine-big5 --gtest_filter='*Big5*'
  ends=$("${wine_env[@]}" wine "$tests" --gtest_list_tests --gtest_filter='*EndOfSession*' | tr -d '\r' |
    awk '/^[^ ]/ { suite = $1 } /^  [^ ]/ { print suite $1 }')
  [ -n "$ends" ] || jxc_fail "no EndOfSession test was found"
  for name in $ends; do
    run_tests "wine-${name#*.}" --gtest_filter="$name"
  done
fi

# The windows' layout again at twice the density on this 1280x1024 screen: everything scales, and
# the main window, which no longer fits at its designed place, moves fully onto the screen.
if [ $# -eq 0 ]; then
  set_dpi 192
  report=$(jxc_gtest_report wine-scale2 winui_tests windows)
  "${wine_env[@]}" WINUI_SCREENSHOT_DIR="$shots" WINUI_SCREENSHOT_TAG=scale2- \
    wine "$tests" --gtest_filter='*Layout*:Screenshot*' ${report:+"$report"}
  set_dpi 96
fi

# --- under a window manager ---------------------------------------------------------------------
# openbox on the same display, Wine managing its windows through it in a prefix of its own. While
# each box of a failed run is up, the test names its X window and the main window's, and a point
# on the main window beside the box; this script clicks there with the X pointer, as an operator
# would, and once the test has seen the click come and go, reads the X server's stacking: the box
# must lie above the main window and hold the focus.
if [ $# -eq 0 ]; then
  jxc_require xdotool
  jxc_start_openbox "$work/openbox.log"
  wm_prefix=$root/$win_build/wine-winui-wm
  make_prefix "$wm_prefix" Y
  handshake=$work/wm
  mkdir -p "$handshake"
  report=$(jxc_gtest_report wine-wm winui_tests windows)
  WINEPREFIX=$wm_prefix "${wine_env[@]}" WINUI_TEST_STANDIN_PORT="$port" JXCSJ_ODBC_DRIVER=FreeTDS \
    WINUI_WM_HANDSHAKE="$(winepath -w "$handshake")\\" wine "$tests" \
    --gtest_filter='*WindowManager*' ${report:+"$report"} &
  wm_test=$!
  jxc_track "$wm_test"

  # X window ids as decimal numbers: the root's list, bottom first, and the active window.
  stacking() { xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# //p' | tr ',' '\n' | xargs -r printf '%d\n'; }
  active() { xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# //p' | xargs -r printf '%d\n'; }
  verdict() { # MAIN BOX: "ok", or what the X server shows wrong
    local list main_at box_at
    list=$(stacking)
    main_at=$(grep -nx "$1" <<<"$list" | cut -d: -f1)
    box_at=$(grep -nx "$2" <<<"$list" | cut -d: -f1)
    if [ -z "$main_at" ] || [ -z "$box_at" ]; then
      echo "the window manager does not manage both windows (stacking: $(tr '\n' ' ' <<<"$list"))"
    elif ((box_at < main_at)); then
      echo "the main window lies above the box"
    elif [ "$(active)" != "$2" ]; then
      echo "the box lost the focus to X window $(active)"
    else
      echo ok
    fi
  }
  waiting_for() { [ -e "$handshake/$1" ] || [ -e "$handshake/finished" ] || ! kill -0 "$wm_test" 2>/dev/null; }
  round=0 verdicts=0 main='' box='' x='' y=''
  while :; do
    round=$((round + 1))
    jxc_await 120 waiting_for "box-$round.txt" || jxc_fail "no box came up in the window manager's test"
    [ -e "$handshake/box-$round.txt" ] || break
    eval "$(sed -n 's/^main=\([0-9]*\) box=\([0-9]*\) x=\(-\?[0-9]*\) y=\(-\?[0-9]*\)$/main=\1 box=\2 x=\3 y=\4/p' \
      "$handshake/box-$round.txt")"
    # (--sync waits for the pointer to move: it comes from one pixel beside the point.)
    xdotool mousemove --sync "$((x + 1))" "$y" mousemove --sync "$x" "$y" click 1
    touch "$handshake/clicked-$round"
    jxc_await 60 waiting_for "settled-$round" || jxc_fail "the test did not settle after click $round"
    [ -e "$handshake/settled-$round" ] || break
    said=$(verdict "$main" "$box")
    [ "$said" = ok ] && verdicts=$((verdicts + 1))
    echo "$said" >"$handshake/verdict-$round.part"
    mv "$handshake/verdict-$round.part" "$handshake/verdict-$round"
  done
  status=0
  wait "$wm_test" || status=$?
  jxc_forget "$wm_test"
  [ "$status" = 0 ] || jxc_fail "the window manager's test failed (status $status)"
  { [ -e "$handshake/finished" ] && ((verdicts == $(cat "$handshake/finished"))) && ((verdicts > 0)); } ||
    jxc_fail "the X server kept $verdicts of the boxes in front"
fi
