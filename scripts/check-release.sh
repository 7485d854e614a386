#!/usr/bin/env bash
# CI: a Release build of the programs (no tests) compiles without warnings, as a user's own
# `cmake -DCMAKE_BUILD_TYPE=Release` build does; the optimiser sees more at -O3. Then every
# benchmark of bench/ runs once in its short form, so that one that no longer measures (it fails,
# or leaves a process behind) is seen; the figures of a short run are not the aims' figures.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
build=${RELEASE_BUILD_DIR:-build-release}
BUILD_DIR=$build scripts/build.sh -DCMAKE_BUILD_TYPE=Release \
  -DJXCSJ_WERROR=ON -DJXCSJ_TESTS=OFF -DJXCSJ_BENCH=ON "$@"
echo "release build: no warnings"

# Every benchmark folder's program: bench/<what>/ builds <something>_bench, or holds a script
# <something>_bench.sh that runs the programs of the build it is given (BUILD_DIR).
benches=()
for dir in bench/*/; do
  if [ -f "$dir/CMakeLists.txt" ]; then
    name=$(sed -n 's/^add_executable(\([a-z_]*_bench\) .*/\1/p' "$dir/CMakeLists.txt")
    [ -n "$name" ] || jxc_fail "$dir builds no *_bench program"
    [ -x "$build/$dir$name" ] || jxc_fail "$build/$dir$name was not built"
    benches+=("$build/$dir$name")
  else
    scripts=("$dir"*_bench.sh)
    [ -x "${scripts[0]}" ] || jxc_fail "$dir has neither a CMakeLists.txt nor a *_bench.sh script"
    benches+=("${scripts[@]}")
  fi
done
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for bench in "${benches[@]}"; do
  name=$(basename "$bench")
  echo "release: $name --short"
  # In a session of its own, so that a process it leaves behind (a stand-in it did not stop) is
  # found and fails the check; the time limit ends one that hangs.
  status=0
  BUILD_DIR=$build setsid timeout 600 "$bench" --short </dev/null >"$log" 2>&1 &
  session=$!
  wait "$session" || status=$?
  cat "$log"
  left=$(ps -o pid=,args= -s "$session" || true)
  if [ -n "$left" ]; then
    kill -- "-$session" 2>/dev/null || true
    jxc_fail "$name left processes behind: $left"
  fi
  [ "$status" = 0 ] || jxc_fail "$name failed or did not end (status $status)"
done
echo "release: ${#benches[@]} benchmarks ran"
