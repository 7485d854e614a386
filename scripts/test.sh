#!/usr/bin/env bash
# Sets up, builds and runs the tests by stage; with no stage (or "all") every stage, as CI runs it.
# Usage: scripts/test.sh [linux|window|windows|asan|release|style|fuzz|fleet|all]...
#   linux    the normal build (build/), every CTest test, the Debian package check, README's demo
#   window   the window program under Xvfb and openbox (scripts/check-window.sh)
#   windows  the Windows build under Wine: platform and tool tests, window tests, the zip
#   asan     the CTest tests again under AddressSanitizer + UndefinedBehaviorSanitizer
#   release  a Release build of the programs without warnings; every benchmark once, short
#   style    clang-format and clang-tidy on both systems' files (scripts/check-style.sh)
#   fuzz     the fuzz targets, a short run each (scripts/fuzz.sh)
#   fleet    the Ansible rollout to local stores, a table of cases (scripts/check-fleet.sh)
# Each stage's time and the total (set-up excluded) are printed at the end, also after a failure.
# Under CI=true the run ends by listing every test that was skipped and fails when one was skipped
# that is not allowed below, with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(all)
if [ "${stages[0]}" = all ]; then
  stages=(linux window windows asan release style fuzz fleet)
fi
for stage in "${stages[@]}"; do
  case $stage in
    linux | window | windows | asan | release | style | fuzz | fleet) ;;
    *) jxc_fail "unknown stage $stage (linux, window, windows, asan, release, style, fuzz, fleet or all)" ;;
  esac
done

export QT_QPA_PLATFORM=offscreen
jobs=${JOBS:-$(nproc)}

# The output of every test run, read for skips at the end.
logs=$(mktemp -d)
export JXCSJ_TEST_LOG_DIR=$logs

# Tests that may be skipped, with the reason: a pattern (* and ?) over the names the check below
# lists, "wine:" (or "wine-en:", the English Windows) before those run against or under Wine. Wine cannot do what these need; they run on
# Linux.
allowed_skips=(
  "wine*:Jxcupgrade.FullDiskWhileUnpackingNamesTheFileAndStopsTheRun|under Wine the temporary folder is the prefix's, which TMPDIR does not move, and no small file system can be mounted for a Windows program"
  "wine*:Jxcupgrade.StopRequestEndsTheRunAfterTheBatchInFlight|the stop is asked for with a POSIX signal; the Windows program's console events are tested by windows_console_tests and windows_tool_tests"
  "wine*:Jxcupgrade.PasswordFromATerminalIsNotEchoed|a POSIX pseudo terminal is no Windows console; the console's password read is tested by windows_console_tests"
  "wine*:Jxcupgrade.StopDuringTheBackupClosesTheSecondConnection|the stop is asked for with a POSIX signal; the Windows program's console events are tested by windows_console_tests and windows_tool_tests"
  "wine*:Jxcupgrade.SecondRunOnTheSameWorkFolderIsRefused|under Wine the work folder lies in the prefix's temporary folder, which two test runs share"
  "wine*:Jxcupgrade.SecondRunOnTheSameDatabaseIsRefusedWithStatus8|the first run is killed with a POSIX signal, which a Windows program under Wine does not take"
  "wine*:Jxcupgrade.PathTheCodePageCannotHoldStopsTheRun|under Wine the temporary folder is the prefix's, which TMPDIR does not move"
  "wine*:Jxcupgrade.StopDuringTheBackupClosesTheSecondConnection|the stop is asked for with a POSIX signal; the Windows program's console events are tested by windows_console_tests and windows_tool_tests"
  "wine*:Jxcupgrade.StopBeforeAnyScriptCancelsTheBackupAndChangesNothing|the stop is asked for with a POSIX signal; the Windows program's console events are tested by windows_console_tests and windows_tool_tests"
  "wine*:Jxcupgrade.HangupAtThePasswordPromptEndsBeforeAnythingIsDone|a hangup is a POSIX signal at a POSIX pseudo terminal, which is no Windows console"
  "wine*:Jxcupgrade.ClosedOutputOnlyLosesTheText|a broken pipe is a POSIX signal"
  "wine*:Jxcupgrade.OutOfMemoryInTheScriptsIsAFailedRun|the address space is limited with prlimit, which a Windows program under Wine does not honour"
  "Jxcupgrade.OutOfMemoryInTheScriptsIsAFailedRun|under AddressSanitizer, which reserves more address space than the limit leaves"
  "wine*:Jxcupgrade.SecondRunOnTheSameErrorLogIsRefused|under Wine both runs share the prefix's temporary folder"
  "wine*:Jxcupgrade.LeftoverThatCannotBeRemovedEndsTheStart|under Wine the work folder lies in the prefix's temporary folder, which TMPDIR does not move"
  "wine*:Jxcupgrade.ReportIsWrittenAfterAStopRequest|the stop is asked for with a POSIX signal; the Windows program's console events are tested by windows_console_tests and windows_tool_tests"
  "wine*:Jxcupgrade.ReportReplacesOnlyTheNamedFile|the case plants a POSIX symbolic link at the report's name, which a Windows program under Wine sees as the link's target"
  "wine*:FilesWin.DeleteTreeRemovesReadOnlyFilesAndNeverFollowsLinks|Wine makes no directory symbolic link without the privilege Windows asks for"
)

linux_build() {
  BUILD_DIR=build scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJXCSJ_WERROR=ON
}

# Every test of ours carries a label (jxc_test), so that each tier can be run alone.
check_labels() {
  local unlabelled
  unlabelled=$(ctest --test-dir "$1" --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    if not props.get("LABELS"):
        print(t["name"])')
  [ -z "$unlabelled" ] || jxc_fail "tests without a label (register them with jxc_test): $unlabelled"
}

run_ctest() { # BUILD_DIR TIMEOUT
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout "$2" 2>&1 | tee "$logs/ctest-$1.log"
  return "${PIPESTATUS[0]}"
}

stage_linux() {
  linux_build
  check_labels build
  # The package check (cpack and lintian, a minute of one core) reads only the finished build:
  # it runs beside the tests, most of which wait on the stand-in rather than compute.
  scripts/check-install.sh >"$logs/check-install.out" 2>&1 &
  local install=$! status=0
  run_ctest build 600 || status=$?
  wait "$install" || status=$?
  cat "$logs/check-install.out"
  [ "$status" = 0 ] || return "$status"
  # README's first command, headless: the demo upgrade through jxcupgrade.
  env -u DISPLAY -u WAYLAND_DISPLAY scripts/demo.sh --no-build
}

stage_window() {
  linux_build
  scripts/check-window.sh
}

stage_windows() {
  linux_build
  scripts/test-windows.sh
  scripts/test-winui.sh
  scripts/check-zip.sh
}

stage_asan() {
  BUILD_DIR=build-asan scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DJXCSJ_WERROR=ON -DJXCSJ_SANITIZE=ON \
    -DJXCSJ_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan 900
}

stage_release() { scripts/check-release.sh; }

stage_style() {
  linux_build
  BUILD_DIR=build-windows scripts/build-windows.sh
  scripts/check-style.sh
}

stage_fuzz() { scripts/fuzz.sh; }

# The Ansible rollout to three stores on this machine, each with its own stand-in.
stage_fleet() {
  linux_build
  scripts/check-fleet.sh
}

# Lists the tests the logs report as skipped; fails on one the list above does not allow.
check_skips() {
  local skipped name entry pattern reason bad=0
  # CTest's summary lists " 12 - Suite.Name (Skipped)"; the GoogleTest programs run outside CTest
  # leave XML reports, named WHERE--PROGRAM.xml (jxc_gtest_report), their tests WHERE:Suite.Name.
  skipped=$(python3 - "$logs" <<'PY'
import glob, os, re, sys
import xml.etree.ElementTree as ET
names = set()
for log in glob.glob(os.path.join(sys.argv[1], "*.log")):
    with open(log, errors="replace") as f:
        for line in f:
            m = re.match(r"\s*\d+ - (\S+) \(Skipped\)$", line.rstrip("\n"))
            if m:
                names.add(m.group(1))
for report in glob.glob(os.path.join(sys.argv[1], "*.xml")):
    where = os.path.basename(report).split("--")[0]
    for case in ET.parse(report).iter("testcase"):
        if case.get("result") == "skipped" or case.find("skipped") is not None:
            names.add(where + ":" + case.get("classname") + "." + case.get("name"))
print("\n".join(sorted(names)))
PY
  )
  if [ -z "$skipped" ]; then
    echo "test: no test was skipped"
    return 0
  fi
  echo "test: skipped tests:"
  while read -r name; do
    reason=""
    for entry in "${allowed_skips[@]}"; do
      pattern=${entry%%|*}
      # shellcheck disable=SC2053 # the pattern is a glob on purpose
      if [[ $name == $pattern ]]; then
        reason=${entry#*|}
        break
      fi
    done
    if [ -n "$reason" ]; then
      echo "  $name (allowed: $reason)"
    else
      echo "  $name (NOT ALLOWED)"
      bad=1
    fi
  done <<<"$skipped"
  [ "$bad" = 0 ] || jxc_fail "a test was skipped that must run (see above and its output)"
}

# Each stage's time, and the total without the set-up, printed at the end (also after a failure,
# so that a slow stage is seen either way).
stage_times=()
run_started=""
stage_running=""
minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
print_times() {
  [ -n "$run_started" ] || return 0
  local entry
  echo "test: stage times:"
  for entry in "${stage_times[@]}"; do
    echo "  ${entry%% *} $(minutes "${entry#* }")"
  done
  [ -z "$stage_running" ] || echo "  ${stage_running%% *} $(minutes $((SECONDS - ${stage_running#* }))) (failed)"
  echo "  total $(minutes $((SECONDS - run_started))) (set-up excluded)"
}
trap 'print_times; rm -rf "$logs"' EXIT

scripts/setup.sh
run_started=$SECONDS
for stage in "${stages[@]}"; do
  echo "test: stage $stage"
  stage_running="$stage $SECONDS"
  "stage_$stage"
  stage_times+=("$stage $((SECONDS - ${stage_running#* }))")
  stage_running=""
done
if [ "${CI:-}" = true ]; then
  check_skips
fi
echo "test: stages passed: ${stages[*]}"
