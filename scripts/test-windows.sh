#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 (build-windows/) and tests them under Wine: every .exe
# imports only system DLLs; the Windows platform tests run against Wine's registry and files; the
# tools' own integration tests run a second time against jxcpack.exe, jxcpasswd.exe and
# jxcupgrade.exe, with the Linux stand-in as the server. Needs the Linux build in LINUX_BUILD_DIR
# (default build/) for those tests and the stand-in. The Wine prefix lives in build-windows/, made
# from the build's one base prefix (jxc_wine_prefix).
# Each GoogleTest run leaves a report for scripts/test.sh's list of skipped tests (jxc_gtest_report).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$(pwd)
win=$root/${WINDOWS_BUILD_DIR:-build-windows}
linux=$root/${LINUX_BUILD_DIR:-build}

BUILD_DIR=$win scripts/build-windows.sh

# The programs must run on a Windows without anything installed: system DLLs only.
scripts/check-imports.sh "$win"/tools/*/*.exe

# A Chinese Windows: Wine's ANSI code page follows the locale, 936 for zh_CN; an English one
# (JXCSJ_WINE_LOCALE=en_US.UTF-8, 1252) shows that the programs keep the package's code page
# whatever the machine's.
jxc_wine_setup "$win" "$win/wineprefix"
wine_env() { "${jxc_wine_env[@]}" LC_ALL="${JXCSJ_WINE_LOCALE:-zh_CN.UTF-8}" "$@"; }
# One Wine server for the whole run, stopped at the end (this prefix's only).
wine_env wineserver -p || true # already running for this prefix: it serves this run too
trap 'wineserver -k || true' EXIT

report=$(jxc_gtest_report wine windows_platform_tests windows)
(cd "$win/tests/platform/win" && JXCSJ_TEST_EXPECT_ACP=936 wine_env wine windows_platform_tests.exe \
  --gtest_brief=1 ${report:+"$report"})
report=$(jxc_gtest_report wine-en windows_platform_tests windows)
(cd "$win/tests/platform/win" && JXCSJ_WINE_LOCALE=en_US.UTF-8 JXCSJ_TEST_EXPECT_ACP=1252 \
  wine_env wine windows_platform_tests.exe --gtest_brief=1 ${report:+"$report"})
# The console services at a console: Wine makes a terminal on standard input the process's
# console (script gives it one); the output goes to a file, shown on failure.
console_log=$win/tests/platform/win/console.log
report=$(jxc_gtest_report wine windows_console_tests windows)
# shellcheck disable=SC2016 # the outer shell expands $report; the quotes are the inner shell's
if ! (cd "$win/tests/platform/win" && wine_env script -qec \
  "wine windows_console_tests.exe --gtest_brief=1 ${report:+'$report'} >'$console_log' 2>&1" /dev/null </dev/null >/dev/null); then
  cat "$console_log" >&2
  echo "test-windows: the console tests failed" >&2
  exit 1
fi

# Wine's ODBC passes the calls to unixODBC, where the stand-in's driver is FreeTDS.
export JXCSJ_ODBC_DRIVER=FreeTDS
export JXCSJ_TEST_TOOL_WRAPPER=$root/scripts/wine-tool.sh
export JXCSJ_TEST_JXCPACK=$win/tools/jxcpack/jxcpack.exe
export JXCSJ_TEST_JXCPASSWD=$win/tools/jxcpasswd/jxcpasswd.exe
export JXCSJ_TEST_JXCUPGRADE=$win/tools/jxcupgrade/jxcupgrade.exe
# The upgrade again on an English Windows: the same Chinese scripts, log and texts. It runs beside
# the runs below, in a prefix of its own: the work folder and the error log lie in the prefix's
# temporary folder, which two runs at once must not share. Its output is shown when it ends.
en_prefix=$win/wineprefix-en
jxc_wine_prefix "$win" "$en_prefix" wine_env
WINEPREFIX=$en_prefix wine_env wineserver -p || true
# The wrapper that runs jxcupgrade.exe there must give the programs the code page 1252, as the
# platform tests check it, or the run would test the Chinese case twice.
(cd "$win/tests/platform/win" && WINEPREFIX=$en_prefix JXCSJ_WINE_LOCALE=en_US.UTF-8 \
  JXCSJ_TEST_EXPECT_ACP=1252 "$JXCSJ_TEST_TOOL_WRAPPER" windows_platform_tests.exe --gtest_brief=1 \
  --gtest_filter=CodePageWin.TheRunHasTheMachineCodePageItWasSetUpFor) ||
  jxc_fail "the English run of the tools has not the code page 1252"
en_log=$win/jxcupgrade-en.log
report=$(jxc_gtest_report wine-en jxcupgrade_tests)
WINEPREFIX=$en_prefix JXCSJ_WINE_LOCALE=en_US.UTF-8 "$linux/tests/tools/jxcupgrade_tests" \
  --gtest_brief=1 ${report:+"$report"} >"$en_log" 2>&1 &
en_run=$!
stop_en() {
  [ -z "${en_run:-}" ] || kill "$en_run" 2>/dev/null || true
  WINEPREFIX=$en_prefix wineserver -k 2>/dev/null || true
}
trap 'stop_en; wineserver -k || true' EXIT
for program in tools/JxcpackTest tools/jxcpasswd_test tools/jxcupgrade_tests; do
  report=$(jxc_gtest_report wine "$program")
  "$linux/tests/$program" --gtest_brief=1 ${report:+"$report"}
done
en_status=0
wait "$en_run" || en_status=$?
en_run=""
cat "$en_log"
[ "$en_status" = 0 ] || jxc_fail "the upgrade's tests on an English Windows failed (status $en_status)"

# jxcupgrade.exe whose console is closed during the scripts, against a stand-in of its own that
# waits before every batch, so that the scripts are still running when the event comes, and
# holds every restore well beyond the few seconds the close allows; and during the backup,
# against one whose backups never end by themselves.
standin_dir=$(mktemp -d)
trap 'jxc_stop_all; rm -rf "$standin_dir"; stop_en; wineserver -k || true' EXIT
mkdir -p "$standin_dir/delay" "$standin_dir/slow"
jxc_start_standin "$linux" "$standin_dir/delay.out" --data "$standin_dir/delay" --port 0 \
  --login sa:Secret1 --database shop --delay-ms 100 --delay-pattern "Restore Database:10000" ||
  jxc_fail "the stand-in did not start"
delay_port=$standin_port
jxc_start_standin "$linux" "$standin_dir/slow.out" --data "$standin_dir/slow" --port 0 \
  --login sa:Secret1 --database shop --stats-ms 60000 || jxc_fail "the slow stand-in did not start"
slow_port=$standin_port
report=$(jxc_gtest_report wine windows_tool_tests windows)
# The reports the tests keep (status-N-NAME.json), checked here against the schema and the status
# their name gives: a Windows program cannot run the checker.
mkdir -p "$standin_dir/reports"
(cd "$win/tests/tools/win" && JXCSJ_TEST_STANDIN_PORT=$delay_port JXCSJ_TEST_SLOW_BACKUP_PORT=$slow_port \
  JXCSJ_TEST_REPORT_DIR="$(winepath -w "$standin_dir/reports")" \
  wine_env wine windows_tool_tests.exe --gtest_brief=1 ${report:+"$report"})
compgen -G "$standin_dir/reports/status-*.json" >/dev/null || jxc_fail "the tool tests kept no report"
python3 scripts/validate-report.py "$standin_dir"/reports/status-*.json
python3 - "$standin_dir"/reports/status-*.json <<'PY' || jxc_fail "a report of the Windows tool tests tells another status"
import json, os, sys
bad = 0
for path in sys.argv[1:]:
    wanted = int(os.path.basename(path).split("-")[1])
    told = json.load(open(path, encoding="utf-8"))["exit"]["status"]
    if told != wanted:
        print(f"{path}: exit.status {told}, the run ended with {wanted}", file=sys.stderr)
        bad = 1
sys.exit(bad)
PY
echo "test-windows: all Windows tests passed"
