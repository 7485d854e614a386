#!/usr/bin/env bash
# Usage: scripts/check-imports.sh EXE...
# A Windows program must run on a Windows without anything installed: each EXE may import only
# DLLs every Windows has. Prints each program's imports; fails at the first other DLL.
set -euo pipefail
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|comdlg32|comctl32|ole32|odbc32|ws2_32|msvcrt)\.dll$'
for exe in "$@"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}')
  [ -n "$imports" ] || { echo "check-imports: no imports read from $exe" >&2; exit 1; }
  for dll in $imports; do
    if ! grep -qiE "$system_dlls" <<<"$dll"; then
      echo "check-imports: $(basename "$exe") imports $dll, which is no system DLL" >&2
      exit 1
    fi
  done
  echo "check-imports: $(basename "$exe") imports only system DLLs: $(paste -sd ' ' <<<"$imports")"
done
