#!/usr/bin/env bash
# Sets up, builds and runs the tests by stage; with no stage (or "all") every stage, as CI runs it.
# Usage: scripts/test.sh [linux|crash|window|windows|asan|release|style|fuzz|fleet|all]...
#   linux    the normal build (build/), every CTest test, the Debian package check, README's demo
#   crash    jxcupgrade killed at fixed points of a run, then the next run checked (scripts/check-crash.py)
#   window   the window program under Xvfb and openbox (scripts/check-window.sh)
#   windows  the Windows build under Wine: platform and tool tests, window tests, the zip
#   asan     the CTest tests again under AddressSanitizer + UndefinedBehaviorSanitizer
#   release  a Release build of the programs without warnings; every benchmark once, short
#   style    clang-format and clang-tidy on both systems' files, shellcheck on scripts/
#            (scripts/check-style.sh)
#   fuzz     the fuzz targets, a short run each (scripts/fuzz.sh)
#   fleet    the Ansible rollout to local stores, a table of cases (scripts/check-fleet.sh)
# Each stage's time and the total (set-up excluded) are printed at the end, also after a failure.
# Under CI=true the run ends by listing every test that was skipped and every test that started a
# run again because Wine lost its server; it fails when one was skipped that is not allowed below
# for its build, or when a test was restarted twice.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(all)
if [ "${stages[0]}" = all ]; then
  stages=(linux crash window windows asan release style fuzz fleet)
fi
for stage in "${stages[@]}"; do
  case $stage in
    linux | crash | window | windows | asan | release | style | fuzz | fleet) ;;
    *) jxc_fail "unknown stage $stage (linux, crash, window, windows, asan, release, style, fuzz, fleet or all)" ;;
  esac
done

export QT_QPA_PLATFORM=offscreen
jobs=${JOBS:-$(nproc)}

# The output of every test run, read for skips at the end.
logs=$(mktemp -d)
export JXCSJ_TEST_LOG_DIR=$logs

# Tests that may be skipped, with the reason: "BUILDS:NAME|REASON", BUILDS the runs the skip holds
# for, separated by commas: linux (build/), asan (build-asan/), wine-zh and wine-en (the Windows
# programs, or the tools' tests run against them, under Wine on a Chinese and an English Windows);
# NAME a pattern (* and ?) over the test names. A skip allowed for one build fails on another, and
# no build and name stand twice in the list.
wine_signal="the stop is asked for with a POSIX signal; the Windows program's console events are tested by windows_console_tests and windows_tool_tests"
allowed_skips=(
  "wine-zh,wine-en:Jxcupgrade.FullDiskWhileUnpackingNamesTheFileAndStopsTheRun|under Wine the temporary folder is the prefix's, which TMPDIR does not move, and no small file system can be mounted for a Windows program"
  "wine-zh,wine-en:Jxcupgrade.StopRequestEndsTheRunAfterTheBatchInFlight|$wine_signal"
  "wine-zh,wine-en:Jxcupgrade.PasswordFromATerminalIsNotEchoed|a POSIX pseudo terminal is no Windows console; the console's password read is tested by windows_console_tests"
  "wine-zh,wine-en:Jxcupgrade.StopDuringTheBackupLeavesNoSessionOpen|$wine_signal"
  "wine-zh,wine-en:Jxcupgrade.SecondRunOnTheSameWorkFolderIsRefused|under Wine the work folder lies in the prefix's temporary folder, which two test runs share"
  "wine-zh,wine-en:Jxcupgrade.SecondRunOnTheSameDatabaseIsRefusedWithStatus8|the first run is killed with a POSIX signal, which a Windows program under Wine does not take"
  "wine-zh,wine-en:Jxcupgrade.PathTheCodePageCannotHoldStopsTheRun|under Wine the temporary folder is the prefix's, which TMPDIR does not move"
  "wine-zh,wine-en:Jxcupgrade.StopBeforeAnyScriptCancelsTheBackupAndChangesNothing|$wine_signal"
  "wine-zh,wine-en:Jxcupgrade.HangupAtThePasswordPromptEndsBeforeAnythingIsDone|a hangup is a POSIX signal at a POSIX pseudo terminal, which is no Windows console"
  "wine-zh,wine-en:Jxcupgrade.ClosedOutputOnlyLosesTheText|a broken pipe is a POSIX signal"
  "wine-zh,wine-en:Jxcupgrade.OutOfMemoryInTheScriptsIsAFailedRun|the address space is limited with prlimit, which a Windows program under Wine does not honour"
  "asan:Jxcupgrade.OutOfMemoryInTheScriptsIsAFailedRun|under AddressSanitizer, which reserves more address space than the limit leaves"
  "wine-zh,wine-en:Jxcupgrade.SecondRunOnTheSameErrorLogIsRefused|under Wine both runs share the prefix's temporary folder"
  "wine-zh,wine-en:Jxcupgrade.LeftoverThatCannotBeRemovedEndsTheStart|under Wine the work folder lies in the prefix's temporary folder, which TMPDIR does not move"
  "wine-zh,wine-en:Jxcupgrade.ReportIsWrittenAfterAStopRequest|$wine_signal"
  "wine-zh,wine-en:Jxcupgrade.ReportReplacesOnlyTheNamedFile|the case plants a POSIX symbolic link at the report's name, which a Windows program under Wine sees as the link's target"
  "wine-zh,wine-en:Jxcupgrade.StopWhileConnectingOrVerifyingEndsWithStatus6|$wine_signal"
  "wine-zh,wine-en:Jxcupgrade.StopWhileTheInterruptedRunsBackupIsVerifiedRestoresNothing|$wine_signal"
  "wine-zh,wine-en:Jxcupgrade.StopWhileTheDatabaseLockIsTakenEndsAsAStop|$wine_signal"
  "wine-zh,wine-en:Jxcupgrade.StopAfterTheLastScriptLeavesACompleteRunComplete|$wine_signal"
  "wine-zh,wine-en:Jxcupgrade.StopDuringTheRestoreRecordsARestoreThatOutlastsTheHold|the stop is asked for with a POSIX signal; the console's close during the restore is tested by windows_tool_tests"
  "wine-zh,wine-en:Jxcupgrade.KillAfterATerminationSignalDuringTheRestoreLeavesTheWayBack|the stop is asked for with a POSIX signal; the console's close during the restore is tested by windows_tool_tests"
  "wine-zh,wine-en:Jxcupgrade/JxcupgradeErrorLog.StopsTheRunBeforeTheBackup/AnOldLogThatCannotBeRemoved|Wine reports the removal of an immutable file as done (its unlink fails unseen when the handle closes), so the run ends at the log's write instead (exit 9 all the same)"
  "wine-zh,wine-en:Jxcupgrade/JxcupgradeErrorLog.StopsTheRunBeforeTheBackup/AnotherRunHoldsIt|the other run's lock is taken from this machine, which Wine's locks do not see"
  "wine-zh,wine-en:Jxcupgrade/JxcupgradeErrorLog.StopsTheRunBeforeTheBackup/AnotherProgramHoldsIt|the log is held with a mount of this machine, which Wine does not see as a file another program has open"
  "wine-zh,wine-en:FilesWin.DeleteTreeRemovesReadOnlyFilesAndNeverFollowsLinks|Wine makes no directory symbolic link without the privilege Windows asks for"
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

# A run killed anywhere is found by the next one (the journal's row before the first script).
stage_crash() {
  linux_build
  scripts/check-crash.py --build build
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

# Lists the tests the logs report as skipped, and the tests that started a run again because Wine
# lost its server (with Wine's line); fails on a skip the list above does not allow, on a test
# restarted twice, and on a list that names a build it does not know or an entry twice.
check_skips() {
  local listed
  listed=$(printf '%s\n' "${allowed_skips[@]}")
  ALLOWED_SKIPS=$listed python3 - "$logs" <<'PY'
import fnmatch, glob, os, re, sys
import xml.etree.ElementTree as ET

builds = ("linux", "asan", "wine-zh", "wine-en")
allowed, bad = [], False
seen = set()
for entry in os.environ["ALLOWED_SKIPS"].splitlines():
    where, _, rest = entry.partition(":")
    pattern, _, reason = rest.partition("|")
    for build in where.split(","):
        if build not in builds:
            print(f"  allowed skip for an unknown build {build!r}: {entry}")
            bad = True
        if (build, pattern) in seen:
            print(f"  allowed twice: {build}:{pattern}")
            bad = True
        seen.add((build, pattern))
        allowed.append((build, pattern, reason))

def build_of_log(name):
    # run_ctest writes ctest-BUILD_DIR.log: build/ is the plain Linux build, build-asan/ the
    # sanitized one.
    return {"ctest-build.log": "linux", "ctest-build-asan.log": "asan"}.get(name)

def build_of_report(where):
    # jxc_gtest_report's WHERE: wine-en for the English Windows, every other Wine run
    # (wine, wine-scale2, wine-wm, wine-<test>) on the Chinese one.
    if where == "wine-en":
        return "wine-en"
    return "wine-zh" if where.startswith("wine") else where

skipped, restarts = set(), {}
for log in glob.glob(os.path.join(sys.argv[1], "*.log")):
    build = build_of_log(os.path.basename(log))
    if build is None:
        continue
    with open(log, errors="replace") as f:
        for line in f:
            m = re.match(r"\s*\d+ - (\S+) \(Skipped\)$", line.rstrip("\n"))
            if m:
                skipped.add((build, m.group(1)))
for report in glob.glob(os.path.join(sys.argv[1], "*.xml")):
    build = build_of_report(os.path.basename(report).split("--")[0])
    for case in ET.parse(report).iter("testcase"):
        name = case.get("classname") + "." + case.get("name")
        if case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped.add((build, name))
        for prop in case.iter("property"):
            if prop.get("name", "").startswith("wine_restart_"):
                restarts.setdefault((build, name), []).append(prop.get("value"))

if skipped:
    print("test: skipped tests:")
else:
    print("test: no test was skipped")
for build, name in sorted(skipped):
    reason = next((r for b, p, r in allowed if b == build and fnmatch.fnmatchcase(name, p)), None)
    if reason is None:
        print(f"  {build}:{name} (NOT ALLOWED)")
        bad = True
    else:
        print(f"  {build}:{name} (allowed: {reason})")
if restarts:
    print("test: tests that started a run again because Wine lost its server or ended them silently:")
for (build, name), lines in sorted(restarts.items()):
    twice = len(lines) > 1
    print(f"  {build}:{name}{' (RESTARTED ' + str(len(lines)) + ' TIMES)' if twice else ''}")
    for line in lines:
        print(f"      {line}")
    bad = bad or twice
sys.exit(1 if bad else 0)
PY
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
  check_skips || jxc_fail "a test was skipped that must run, a test restarted twice, or the list of allowed skips is wrong (see above and the test's output)"
fi
echo "test: stages passed: ${stages[*]}"
