#!/usr/bin/env bash
# Runs a Windows program under Wine as the tools' tests run the Linux one: absolute Linux paths
# among the arguments (and in JXCSJ_REGISTRY_FILE) become Windows paths on Wine's drive Z:, the
# root folder. Usage: wine-tool.sh PROGRAM.exe ARGS...
set -euo pipefail
windows_path() {
  local p=$1
  printf 'Z:%s' "${p//\//\\}"
}
program=$1
shift
args=()
for a in "$@"; do
  if [[ "$a" == /* ]]; then
    args+=("$(windows_path "$a")")
  else
    args+=("$a")
  fi
done
if [[ "${JXCSJ_REGISTRY_FILE:-}" == /* ]]; then
  JXCSJ_REGISTRY_FILE=$(windows_path "$JXCSJ_REGISTRY_FILE")
  export JXCSJ_REGISTRY_FILE
fi
# TMPDIR means nothing to a Windows program (its temporary folder is the prefix's); Wine itself
# would put its own files there.
unset TMPDIR
# Wine's ANSI code page follows the locale: 936 for zh_CN, as on a Chinese Windows (the default);
# JXCSJ_WINE_LOCALE=en_US.UTF-8 makes it an English one (1252).
exec env ${JXCSJ_WINE_LOCPATH:+LOCPATH="$JXCSJ_WINE_LOCPATH"} LC_ALL="${JXCSJ_WINE_LOCALE:-zh_CN.UTF-8}" \
  wine "$program" "${args[@]}"
