#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for FUZZ_SECONDS
# (default 20), FUZZ_JOBS (default 2) at a time, starting from its seed inputs in
# fuzz/corpus/<name>/ where there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ BUILD_DIR=build-fuzz scripts/build.sh -DCMAKE_BUILD_TYPE=Debug \
  -DJXCSJ_FUZZ=ON -DJXCSJ_TESTS=OFF -DJXCSJ_BENCH=OFF
# Every target the fuzz folder defines (fuzz/<name>_fuzz.cpp) must have been built: a run over
# fewer targets would pass without fuzzing some reader.
targets=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  # A program left from an earlier build does not count: the build must know the target.
  if ! grep -q "^build fuzz/$name:" build-fuzz/build.ninja || [ ! -x "build-fuzz/fuzz/$name" ]; then
    echo "fuzz: $name was not built (add it to fuzz/CMakeLists.txt)" >&2
    exit 1
  fi
  targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no fuzz target in fuzz/" >&2; exit 1; }
# Each target runs on one core for its time: two at a time (FUZZ_JOBS) take half as long on two
# cores. A target's output is shown when it ends, the whole of it when it failed.
running_names=()
running_pids=()
corpora=()
cleanup() {
  local pid
  for pid in "${running_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "${corpora[@]}"
}
trap cleanup EXIT
finish_first() { # waits for the first target still running, shows its end; fails with its status
  local name=${running_names[0]} pid=${running_pids[0]} status=0
  wait "$pid" || status=$?
  running_names=("${running_names[@]:1}")
  running_pids=("${running_pids[@]:1}")
  echo "fuzz: $name"
  if [ "$status" -ne 0 ]; then
    # The whole report: the input that failed is named in it.
    cat "build-fuzz/$name.log"
    exit "$status"
  fi
  tail -n 3 "build-fuzz/$name.log"
}
for name in "${targets[@]}"; do
  [ ${#running_pids[@]} -lt "${FUZZ_JOBS:-2}" ] || finish_first
  corpus=$(mktemp -d)
  corpora+=("$corpus")
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  "build-fuzz/fuzz/$name" -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=1024 -timeout=20 \
    -artifact_prefix="build-fuzz/$name-" \
    "$corpus" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1 &
  running_names+=("$name")
  running_pids+=("$!")
done
while [ ${#running_pids[@]} -gt 0 ]; do
  finish_first
done
echo "fuzz: ${#targets[@]} targets ran: ${targets[*]}"
