#!/usr/bin/env bash
# The window program in a real X server with a window manager (Xvfb + openbox), driven with
# xdotool as an operator would: the upgrade button, the connection dialog, the save dialog. While
# the stand-in server backs up slowly, another window covers the main window and goes away again;
# the main window must repaint its instruction panel while the backup still runs (a window that
# keeps the covering window's pixels looks hung); a close request and 退出 meanwhile ask whether to
# stop, 否 lets the run go on, and it must end with the success notice. Then a cut package: a
# termination signal while the start's box is up ends the program.
# Screenshots go to BUILD_DIR/screenshots/ (default build/).
set -Eeuo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$(pwd)
build=$root/${BUILD_DIR:-build}
shots=$build/screenshots
mkdir -p "$shots"

jxc_require Xvfb openbox xdotool xprop import display convert

work=$(mktemp -d)
cleanup() {
  jxc_stop_all
  rm -rf "$work"
}
trap cleanup EXIT
trap 'fail "line $LINENO: $BASH_COMMAND failed"' ERR

fail() {
  echo "check-window: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# --- the X server and the window manager --------------------------------------------------------
jxc_start_xvfb 1280x800x24 "$work/xvfb.log"
export QT_QPA_PLATFORM=xcb
jxc_start_openbox "$work/openbox.log"

# --- a slow stand-in and the demo package -------------------------------------------------------
run=$work/run
mkdir -p "$run/data" "$run/backup" "$run/tmp"
password=$(jxc_random_password)
# Ten progress steps of a second: the backup takes ten seconds. The trace shows which batch the
# server works on.
jxc_start_standin "$build" "$work/standin.log" --data "$run/data" --port 0 --login "sa:$password" \
  --database demo --stats-ms 1000 --delay-ms 50 --trace "$work/trace.txt" ||
  fail "the stand-in did not start"
port=$standin_port

jxc_demo_package "$build" "$run"
cp "$build/app/qt/vorneljxcsj" "$run/"
jxc_registry_file "$build" "$run/registry.reg" sa "$password" demo
export JXCSJ_REGISTRY_FILE=$run/registry.reg
export TMPDIR=$run/tmp

# --- the program --------------------------------------------------------------------------------
(cd "$run" && exec ./vorneljxcsj) >"$work/vorneljxcsj.log" 2>&1 &
app_pid=$!
jxc_track "$app_pid"

# The visible top-level windows of the program, by the title given.
window_named() { xdotool search --all --onlyvisible --pid "$app_pid" --name "$1" 2>/dev/null | head -n 1 || true; }
# Waits for a window of the program with that title; prints its id.
await_window() {
  local title=$1 seconds=$2 id=""
  local tries=$((seconds * 10))
  while ((tries-- > 0)); do
    id=$(window_named "$title")
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Gives the window the keyboard and presses the keys.
keys_to() {
  local id=$1
  shift
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowfocus --sync "$id"
  xdotool key --clearmodifiers "$@"
}
type_to() {
  xdotool windowfocus --sync "$1"
  xdotool type --clearmodifiers --delay 5 "$2"
}

main=$(await_window '数据库升级程式' 20) || fail "the main window did not appear"
keys_to "$main" alt+s

dialog=$(await_window '^数据库连接$' 10) || fail "the connection dialog did not appear"
# The computer-name box has the focus and holds this computer's name; the stand-in listens on a
# port of its own.
keys_to "$dialog" End
xdotool key --clearmodifiers --repeat 64 --delay 2 BackSpace
type_to "$dialog" "127.0.0.1,$port"
keys_to "$dialog" alt+o

# The save dialog, titled in the toolkit's Chinese; a notice instead means the connection failed.
save=""
for _ in $(seq 1 150); do
  save=$(window_named '^另存为$')
  [ -n "$save" ] && break
  [ -z "$(window_named '^提示信息$')" ] || fail "the connection failed"
  sleep 0.1
done
[ -n "$save" ] || fail "no save dialog titled 另存为 appeared"
import -window root "$shots/xvfb-save-dialog.png"
keys_to "$save" ctrl+a
type_to "$save" "$run/backup/demo"
keys_to "$save" Return

# --- cover the main window during the backup, then uncover it -----------------------------------
# The instruction panel lies at 125,11 (444 x 204) of the main window's client area.
eval "$(xdotool getwindowgeometry --shell "$main")"
panel="434x194+$((X + 130))+$((Y + 16))"
magenta_share() { convert "$1" -crop "$panel" +repage -fill black +opaque '#FF00FF' -format '%[fx:mean]' info:; }
colours() { convert "$1" -crop "$panel" +repage -format '%k' info:; }

# The last batch the server received is the backup (the progress readings of the program's
# second connection aside).
backing_up() {
  awk '/^batch [0-9]+$/ { n++ } /dm_exec_requests/ { n-- } /BACKUP DATABASE/ { b = n } END { exit !(b > 0 && b == n) }' "$work/trace.txt"
}
jxc_await 10 backing_up || fail "the backup did not start"

display -title cover -geometry 1280x800+0+0 -size 1280x800 xc:'#FF00FF' >"$work/display.log" 2>&1 &
cover_pid=$!
jxc_track "$cover_pid"
jxc_await 10 bash -c "xdotool search --onlyvisible --name '^cover\$' >/dev/null 2>&1" ||
  fail "the covering window did not appear"
covered() {
  import -window root "$work/covered.png"
  [ "$(magenta_share "$work/covered.png")" != 0 ]
}
jxc_await 5 covered || fail "the covering window does not lie over the main window"
cp "$work/covered.png" "$shots/xvfb-covered.png"
kill "$cover_pid"
wait "$cover_pid" 2>/dev/null || true
jxc_forget "$cover_pid"

# The panel is drawn again while the server still works on the backup.
repainted() {
  import -window root "$work/uncovered.png"
  [ "$(magenta_share "$work/uncovered.png")" = 0 ] && [ "$(colours "$work/uncovered.png")" -gt 8 ]
}
jxc_await 5 repainted || {
  cp "$work/uncovered.png" "$shots/xvfb-uncovered.png"
  fail "the main window kept the covering window's pixels while the backup ran (see $shots/xvfb-uncovered.png)"
}
cp "$work/uncovered.png" "$shots/xvfb-uncovered.png"
backing_up || fail "the backup had ended before the window was drawn again; it was not slow enough"

# What an impatient operator does meanwhile: the window manager's close (Alt+F4) and the
# accelerator of 退出 each ask whether to stop the upgrade; Enter takes 否, the default, and the
# run goes on.
no_question() { [ -z "$(window_named '^提示信息$')" ]; }
for keys in alt+F4 alt+x; do
  keys_to "$main" "$keys"
  question=$(await_window '^提示信息$' 10) || {
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended during the run ($keys was acted on)"
    fail "$keys during the backup asked nothing"
  }
  import -window root "$shots/xvfb-stop-question.png"
  keys_to "$question" Return
  jxc_await 5 no_question || fail "the question after $keys did not close on Enter"
done
grep -q '确定要停止升级吗' "$work/vorneljxcsj.log" &&
  fail "the stop question was not shown but written to stderr"

# --- the end of the run -------------------------------------------------------------------------
notice=$(await_window '^提示信息$' 40) || {
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended during the run (Alt+F4 or 退出 was acted on)"
  fail "no notice at the end of the run"
}
import -window root "$shots/xvfb-notice.png"
# A failed script would have kept the error log and asked about a restore; a failed backup leaves
# no backup file.
[ -f "$run/backup/demo.dat" ] || fail "the backup file was not written"
[ ! -f "$run/UpdateError.Txt" ] || fail "the run logged failures: $(iconv -f CP936 -t UTF-8 "$run/UpdateError.Txt")"
keys_to "$notice" Return
jxc_await 5 bash -c "[ -z \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^提示信息\$' 2>/dev/null)\" ]" ||
  fail "the notice did not close"

keys_to "$main" alt+x
jxc_await 10 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end on 退出"
status=0
wait "$app_pid" || status=$?
jxc_forget "$app_pid"
[ "$status" = 0 ] || fail "the program ended with status $status"

# --- a stop while a box of the start is up --------------------------------------------------------
# A package cut short: the start shows the reader's box (or a notice). A termination signal then
# closes the box as its close box would, and the program ends.
size=$(stat -c %s "$run/Data1.cab")
head -c $((size * 2 / 3)) "$run/Data1.cab" >"$run/cut.cab"
mv "$run/cut.cab" "$run/Data1.cab"
(cd "$run" && exec ./vorneljxcsj) >"$work/vorneljxcsj-start.log" 2>&1 &
app_pid=$!
jxc_track "$app_pid"
start_box=""
for _ in $(seq 1 200); do
  start_box=$(window_named '^(Vornel进销存网络版数据库升级程式|提示信息)$')
  [ -n "$start_box" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended at the start of a cut package"
  sleep 0.1
done
[ -n "$start_box" ] || fail "the start of a cut package showed no box"
import -window root "$shots/xvfb-start-box.png"
kill -TERM "$app_pid"
jxc_await 10 bash -c "! kill -0 $app_pid 2>/dev/null" ||
  fail "the program did not end on a termination signal while a box of the start was up"
status=0
wait "$app_pid" || status=$?
jxc_forget "$app_pid"
[ "$status" = 0 ] || fail "the program ended with status $status after the stop"
echo "check-window: the main window repainted during the backup, asked before stopping, and the run succeeded; a stop during the start ended the program ($shots/xvfb-*.png)"
