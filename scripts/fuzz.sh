#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for FUZZ_SECONDS
# (default 20), starting from its seed inputs in fuzz/corpus/<name>/ where there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ BUILD_DIR=build-fuzz scripts/build.sh -DCMAKE_BUILD_TYPE=Debug \
  -DJXCSJ_FUZZ=ON -DJXCSJ_TESTS=OFF -DJXCSJ_BENCH=OFF
for fuzzer in build-fuzz/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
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
