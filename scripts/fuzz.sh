#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for FUZZ_SECONDS
# (default 20), starting from its seed inputs in fuzz/corpus/<name>/ where there are any.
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
for name in "${targets[@]}"; do
  fuzzer=build-fuzz/fuzz/$name
  echo "fuzz: $name"
  corpus=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  status=0
  "$fuzzer" -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=1024 -timeout=20 \
    -artifact_prefix="build-fuzz/$name-" \
    "$corpus" "${seeds[@]}" >"$corpus.log" 2>&1 || status=$?
  tail -n 3 "$corpus.log"
  if [ "$status" -ne 0 ]; then
    # The whole report: the input that failed is named in it.
    cat "$corpus.log"
    rm -rf "$corpus" "$corpus.log"
    exit "$status"
  fi
  rm -rf "$corpus" "$corpus.log"
done
echo "fuzz: ${#targets[@]} targets ran: ${targets[*]}"
