# Pieces the scripts share; sourced, never run: . "$(dirname "$0")/lib.sh"
# shellcheck shell=bash
# Functions name what they do; each fails (returns non-zero, or exits through jxc_fail) with a
# message saying what is missing. Background processes started here are tracked in jxc_pids and
# stopped, last first, by jxc_stop_all (scripts call it from their EXIT trap).

jxc_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jxc_pids=()
jxc_name=$(basename "$0" .sh)

jxc_fail() {
  echo "$jxc_name: $*" >&2
  exit 1
}

# Polls a command until it succeeds, every 0.1 s for at most SECONDS seconds.
# Usage: jxc_await SECONDS COMMAND...
jxc_await() {
  local tries=$(($1 * 10))
  shift
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

jxc_track() { jxc_pids+=("$1"); }

# A process that has been waited for is no longer ours to stop.
jxc_forget() {
  local keep=() pid
  for pid in "${jxc_pids[@]}"; do
    [ "$pid" != "$1" ] && keep+=("$pid")
  done
  jxc_pids=("${keep[@]}")
}

jxc_stop_all() {
  local i pid
  for ((i = ${#jxc_pids[@]} - 1; i >= 0; i--)); do
    pid=${jxc_pids[$i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  jxc_pids=()
}

# Fails naming the first tool that is not installed; scripts/setup.sh installs them all.
jxc_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || jxc_fail "$tool is missing (scripts/setup.sh installs it)"
  done
}

# Starts the stand-in of the Linux build in the background and waits for its "listening on" line.
# Usage: jxc_start_standin BUILD_DIR LOG_FILE ARGS... (ARGS include --data and --port).
# Sets standin_pid and standin_port; returns 1 (the stand-in stopped) when it did not come up.
jxc_start_standin() {
  local build=$1 log=$2
  shift 2
  [ -x "$build/standin/tdsstandin" ] || jxc_fail "$build/standin/tdsstandin is missing: build first"
  : >"$log"
  "$build/standin/tdsstandin" "$@" >"$log" 2>&1 &
  standin_pid=$!
  jxc_track "$standin_pid"
  standin_port=""
  local tries=100
  while ((tries-- > 0)); do
    if grep -q 'listening on' "$log"; then
      standin_port=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$log" | head -n 1)
      return 0
    fi
    kill -0 "$standin_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
  jxc_forget "$standin_pid"
  standin_pid=""
  return 1
}

# Packs the demo package (demo/: the manifest and the scripts, UTF-8 there, the ANSI code page in
# the package, no folders) into OUT_DIR/Data1.cab with the jxcpack of the build.
# Usage: jxc_demo_package BUILD_DIR OUT_DIR [CODEPAGE]
jxc_demo_package() {
  local build=$1 out=$2 codepage=${3:-CP936} f
  local pkg
  pkg=$(mktemp -d "$out/.pkg.XXXXXX")
  local scripts=()
  for f in "$jxc_root"/demo/DOZUpdate.ini "$jxc_root"/demo/*.sql; do
    iconv -f UTF-8 -t "$codepage" "$f" >"$pkg/$(basename "$f")"
  done
  for f in "$jxc_root"/demo/*.sql; do
    scripts+=("$(basename "$f")")
  done
  (cd "$pkg" && "$build/tools/jxcpack/jxcpack" create "$out/Data1.cab" DOZUpdate.ini "${scripts[@]}") >/dev/null
  rm -rf "$pkg"
}

# A fresh password for a demo or check: nothing secret is built in.
jxc_random_password() {
  head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16
}

# The installed application's registry key as a registry export file, the password stored as the
# application stores it (jxcpasswd of the build). Usage: jxc_registry_file BUILD_DIR FILE LOGIN
# PASSWORD DATABASE
jxc_registry_file() {
  local build=$1 file=$2 login=$3 password=$4 database=$5 stored
  stored=$(printf '%s' "$password" | "$build/tools/jxcpasswd/jxcpasswd" encode)
  reg_escape() { printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g'; }
  {
    printf 'REGEDIT4\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\vornel\\ravadovar\\MdsParam]\r\n'
    printf '"Login"="%s"\r\n' "$(reg_escape "$login")"
    printf '"Password"="%s"\r\n' "$(reg_escape "$stored")"
    printf '"Database"="%s"\r\n' "$(reg_escape "$database")"
  } >"$file"
  chmod 600 "$file"
}

# A private X display. Usage: jxc_start_xvfb SCREEN LOG_FILE (SCREEN like 1280x800x24); exports
# DISPLAY.
jxc_start_xvfb() {
  jxc_require Xvfb
  local screen=$1 log=$2 displayfile
  displayfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$displayfile" 2>"$log" &
  jxc_track "$!"
  jxc_await 10 test -s "$displayfile" || { rm -f "$displayfile"; jxc_fail "Xvfb did not start"; }
  DISPLAY=:$(head -n 1 "$displayfile")
  export DISPLAY
  unset WAYLAND_DISPLAY
  rm -f "$displayfile"
}

# openbox on DISPLAY, waited for until it manages the screen. Usage: jxc_start_openbox LOG_FILE
jxc_start_openbox() {
  jxc_require openbox xprop
  openbox --sm-disable >"$1" 2>&1 &
  jxc_track "$!"
  # shellcheck disable=SC2317 # called through jxc_await
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  jxc_await 10 wm_running || jxc_fail "openbox did not start"
}

# Wine as on a Chinese Windows: the ANSI code page follows the locale, 936 for zh_CN (en_US, 1252,
# is an English one). The locales the system lacks are made in LOCALE_DIR. Sets jxc_wine_env (a
# command prefix: "${jxc_wine_env[@]}" wine ...) and exports JXCSJ_WINE_LOCPATH for
# scripts/wine-tool.sh. Usage: jxc_wine_locale LOCALE_DIR
jxc_wine_locale() {
  local wanted
  jxc_require wine localedef
  jxc_wine_env=(env LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8)
  unset JXCSJ_WINE_LOCPATH
  for wanted in zh_CN en_US; do
    if ! locale -a 2>/dev/null | grep -qiE "^$wanted\.utf-?8\$"; then
      mkdir -p "$1"
      [ -d "$1/$wanted.UTF-8" ] || localedef -i "$wanted" -f UTF-8 "$1/$wanted.UTF-8"
      export JXCSJ_WINE_LOCPATH=$1
    fi
  done
  [ -z "${JXCSJ_WINE_LOCPATH:-}" ] || jxc_wine_env+=(LOCPATH="$1")
}

# A Wine prefix at PREFIX, made once per Windows build folder: the first is made by wineboot in
# BUILD/wine-base (half a minute or more); every prefix is a copy of that one, its large files
# (DLLs and fonts, 540 of its 700 MB) hard links, which Wine writes only when it makes or updates
# a prefix, everything else (the registry, win.ini, the user's folders) copied, so that what
# one prefix is given stays in it.
# Usage: jxc_wine_prefix BUILD PREFIX [COMMAND-PREFIX...] (COMMAND-PREFIX: env settings for Wine,
# as jxc_wine_env). Does nothing when PREFIX is made already.
jxc_wine_prefix() {
  local build=$1 prefix=$2 base f
  shift 2
  [ -f "$prefix/system.reg" ] && return 0
  base=$build/wine-base
  if [ ! -f "$base/.jxc-ready" ]; then
    rm -rf "$base"
    WINEPREFIX=$base WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$@" wineboot -i >/dev/null 2>&1 ||
      jxc_fail "wineboot could not make the Wine prefix $base"
    WINEPREFIX=$base wineserver -w
    touch "$base/.jxc-ready"
  fi
  rm -rf "$prefix"
  mkdir -p "$prefix"
  { (cd "$base" && find . ! -name . ! -name .jxc-ready \( ! -type f -o -size -1024k -o -name '*.reg' \) \
    -print0 | tar --null --no-recursion -cf - -T -) | (cd "$prefix" && tar -xf -) &&
    cp -aln "$base/." "$prefix/" && rm -f "$prefix/.jxc-ready"; } ||
    jxc_fail "the Wine prefix $prefix could not be made from $base"
}

# The Wine of a Windows test run: Wine as on a Chinese Windows (jxc_wine_locale, the locales made
# in BUILD/locale), the prefix PREFIX made from the build's base (jxc_wine_prefix) and exported as
# WINEPREFIX, Wine's debug output off, no Mono or Gecko asked for (none is installed, and nothing
# here needs them). Usage: jxc_wine_setup BUILD PREFIX
jxc_wine_setup() {
  jxc_wine_locale "$1/locale"
  export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  jxc_wine_prefix "$1" "$2" "${jxc_wine_env[@]}"
}

# Where scripts/setup.sh installs the TDS clients the stand-in's tests run (tedious with every
# dependency pinned by tests/standin/clients/package-lock.json); the test looks in the same place.
jxc_tds_clients_dir() {
  local key
  key=$(sha256sum "$jxc_root/tests/standin/clients/package-lock.json" | cut -c1-16)
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/vorneljxcsj/tds-clients-$key"
}

# The GoogleTest option that writes an XML report where scripts/test.sh reads the skipped tests
# (JXCSJ_TEST_LOG_DIR), nothing when that is not set. WHERE names the run ("wine" for a Windows
# program or a program run against one); a Windows program gets a path on Wine's drive Z:.
# Usage: jxc_gtest_report WHERE PROGRAM [windows]
jxc_gtest_report() {
  [ -n "${JXCSJ_TEST_LOG_DIR:-}" ] || return 0
  local file name=${1//\//-} # a parameterised test's name holds slashes
  file=$(mktemp "$JXCSJ_TEST_LOG_DIR/$name--$(basename "$2").XXXXXX")
  rm -f "$file"
  file=$file.xml
  if [ "${3:-}" = windows ]; then
    file="Z:${file//\//\\}"
  fi
  echo "--gtest_output=xml:$file"
}

# The Ansible rollout of deploy/ansible against local stores (scripts/check-fleet.sh and
# bench/fleet/fleet_bench.sh). A store is a stand-in of its own with the database shopN, its
# backup and work folders under DIR/storeN. Usage: jxc_fleet_store BUILD_DIR DIR N [FAULTS...];
# sets fleet_line, the store's inventory line (ansible_connection=local), and fleet_port.
jxc_fleet_store() {
  local build=$1 dir=$2 n=$3
  shift 3
  mkdir -p "$dir/store$n/data" "$dir/store$n/backup"
  jxc_start_standin "$build" "$dir/store$n/standin.log" --data "$dir/store$n/data" --port 0 \
    --login-file "$dir/logins" --database "shop$n" "$@" || {
    cat "$dir/store$n/standin.log" >&2
    jxc_fail "the stand-in of store $n did not start"
  }
  # shellcheck disable=SC2034 # for the caller
  fleet_port=$standin_port
  fleet_line="store$n ansible_connection=local ansible_python_interpreter=$(command -v python3)"
  fleet_line+=" vorneljxcsj_upgrade_server=127.0.0.1,$standin_port vorneljxcsj_upgrade_database=shop$n"
  fleet_line+=" vorneljxcsj_upgrade_backup_dir=$dir/store$n/backup vorneljxcsj_upgrade_work_dir=$dir/store$n/work"
  fleet_line+=" vorneljxcsj_upgrade_program=$build/tools/jxcupgrade/jxcupgrade"
  # The stand-in writes the backup as this user: no owner to give the folder to.
  fleet_line+=" vorneljxcsj_upgrade_backup_owner="
}

# The stores' login in DIR/logins (for the stand-ins) and DIR/secret.yml (for the playbook), a
# fresh password kept out of every command line. Sets fleet_password.
jxc_fleet_secret() {
  local dir=$1
  fleet_password=$(jxc_random_password)
  (umask 077 && printf '%s:%s\n' sa "$fleet_password" >"$dir/logins" &&
    printf -- '---\nvorneljxcsj_upgrade_password: "%s"\n' "$fleet_password" >"$dir/secret.yml")
}

# Sets children_cpu: the CPU seconds (user and system) of this shell's children that ended so
# far. FILE is scratch space: times must run in this shell, not in a command substitution.
# Usage: jxc_children_cpu FILE
jxc_children_cpu() {
  times >"$1"
  # shellcheck disable=SC2034 # for the caller
  children_cpu=$(tail -n 1 "$1" | awk '{
    total = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); total += p[1] * 60 + substr(p[2], 1, length(p[2]) - 1) }
    print total
  }')
}

# ansible-playbook on deploy/ansible/upgrade.yml with the local stores' settings: the demo
# package of DIR/package, the build's jxcupgrade on the controller (the stores' own settings are
# in their inventory lines, where a case can change them), the rollouts' folders under DIR/reports.
# Usage: jxc_fleet_playbook BUILD_DIR DIR INVENTORY ARGS...
jxc_fleet_playbook() {
  local build=$1 dir=$2 inventory=$3
  shift 3
  ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_HOST_KEY_CHECKING=False \
    ANSIBLE_RETRY_FILES_ENABLED=False ANSIBLE_LOCAL_TEMP=$dir/ansible-local \
    ANSIBLE_REMOTE_TEMP=$dir/ansible-remote \
    ansible-playbook -i "$inventory" "$jxc_root/deploy/ansible/upgrade.yml" \
    -e "@$dir/secret.yml" \
    -e "vorneljxcsj_upgrade_package=$dir/package/Data1.cab" \
    -e "vorneljxcsj_upgrade_controller_program=$build/tools/jxcupgrade/jxcupgrade" \
    -e "vorneljxcsj_upgrade_reports_dir=$dir/reports" "$@"
}
