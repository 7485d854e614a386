#!/usr/bin/env bash
# Style checks: every tracked C++ file as clang-format leaves it, and no clang-tidy finding (the
# checks in .clang-tidy) in the sources of the product, the stand-in and the tools. clang-tidy
# reads the compile database of BUILD_DIR (default build/), which every build writes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${BUILD_DIR:-build}

git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "check-style: no $build_dir/compile_commands.json; build first" >&2
  exit 1
fi
# Generated moc files live in the build folder and are not matched.
run-clang-tidy -p "$build_dir" -j "${JOBS:-$(nproc)}" -quiet \
  "^$root/(app|archive|controls|platform|standin|tools)/.*\.cpp$" >"$build_dir/clang-tidy.log" 2>&1 ||
  {
    grep -v "warnings generated\|^Suppressed\|^Use -header-filter\|^clang-tidy-[0-9]* " \
      "$build_dir/clang-tidy.log" >&2
    echo "check-style: clang-tidy found the above" >&2
    exit 1
  }
echo "check-style: clean"
