#!/usr/bin/env bash
# Style checks: every tracked C++ file as clang-format leaves it, no shellcheck finding in scripts/,
# and no clang-tidy finding (the checks in .clang-tidy) in any source of the product, the stand-in
# and the tools on either system, nor in the headers they include. clang-tidy reads the compile
# databases that every build writes: the Linux build's in BUILD_DIR (default build/) and the
# Windows build's in WINDOWS_BUILD_DIR (default build-windows/, built with mingw-w64), which has
# the Windows folders. A product source that neither database compiles fails the check: clang-tidy
# would never see it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$(pwd)
linux=${BUILD_DIR:-build}
windows=${WINDOWS_BUILD_DIR:-build-windows}
jobs=${JOBS:-$(nproc)}

git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
# The scripts, with the settings of .shellcheckrc (lib.sh followed where it is sourced).
jxc_require shellcheck
git ls-files -z 'scripts/*.sh' | xargs -0 shellcheck

for build in "$linux" "$windows"; do
  [ -f "$build/compile_commands.json" ] || jxc_fail "no $build/compile_commands.json; build first"
done

# The product's sources, and which database compiles each.
product='^(app|archive|controls|db|platform|standin|tools)/.*\.cpp$'
sources_of() {
  python3 -c '
import json, os, sys
root = sys.argv[2]
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root + "/"):
        print(path[len(root) + 1:])' "$1/compile_commands.json" "$root" | grep -E "$product" | sort -u
}
all=$(git ls-files | grep -E "$product" | sort -u)
in_linux=$(sources_of "$linux")
in_windows=$(sources_of "$windows")
unseen=$(comm -23 <(echo "$all") <(printf '%s\n%s\n' "$in_linux" "$in_windows" | sort -u))
[ -z "$unseen" ] || jxc_fail "no build compiles these sources, so clang-tidy cannot check them: $(paste -sd ' ' <<<"$unseen")"
windows_only=$(comm -23 <(echo "$in_windows") <(echo "$in_linux"))

headers="^$root/(app|archive|controls|db|platform|standin|tools)/.*\\.h\$"
tidy() { # LOG BUILD [EXTRA-ARG...] -- FILES...: run-clang-tidy over the files (below the root)
  local log=$1 build=$2 f files extra=()
  shift 2
  while [ "$1" != -- ]; do
    extra+=("$1")
    shift
  done
  shift
  files=$(for f in "$@"; do printf '^%s/%s$|' "$root" "$f"; done | sed 's/\./\\./g; s/|$//')
  run-clang-tidy -p "$build" -j "$jobs" -quiet "${extra[@]}" -header-filter="$headers" "$files" \
    >"$log" 2>&1 || {
    grep -v "warnings generated\|^Suppressed\|^Use -header-filter\|^clang-tidy-[0-9]* " "$log" >&2
    jxc_fail "clang-tidy found the above (compile database of $build)"
  }
}
mapfile -t linux_files <<<"$in_linux"
tidy "$linux/clang-tidy.log" "$linux" -- "${linux_files[@]}"
# The Windows folders, as mingw-w64 compiles them: clang takes the target and the Windows headers
# from the compiler's name, but must be shown where that compiler's C++ library lies.
if [ -n "$windows_only" ]; then
  mapfile -t windows_files <<<"$windows_only"
  mingw_cxx=()
  for dir in $(x86_64-w64-mingw32-g++-posix -E -x c++ - -v </dev/null 2>&1 |
    sed -n '/search starts here:/,/End of search list/p' | grep '^ .*/include/c++'); do
    mingw_cxx+=("-extra-arg=-isystem$dir")
  done
  [ ${#mingw_cxx[@]} -gt 0 ] || jxc_fail "the C++ library of x86_64-w64-mingw32-g++-posix was not found"
  tidy "$windows/clang-tidy.log" "$windows" "${mingw_cxx[@]}" -- "${windows_files[@]}"
fi
echo "check-style: clean ($(wc -l <<<"$in_linux") Linux and $(wc -l <<<"$windows_only") Windows-only sources)"
