#!/usr/bin/env bash
# Sets up and builds, packs the demo package, starts the SQL Server stand-in with a demo
# database, writes a registry file whose defaults point at it, and runs the upgrade: the window
# beside the package when a display is available, else jxcupgrade, printing the outcome.
# The stand-in is stopped at the end. Everything of the run lies in demo-run/.
# --no-build skips setup and build and takes the programs from BUILD_DIR (default build/) as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$(pwd)

BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
if [ "${1:-}" != "--no-build" ]; then
  scripts/setup.sh
  scripts/build.sh
fi
build=$root/$BUILD_DIR

run=$root/demo-run
rm -rf "$run"
mkdir -p "$run/data" "$run/backup" "$run/tmp"
cp "$build/app/qt/vorneljxcsj" "$build/tools/jxcupgrade/jxcupgrade" "$run/"

# The package holds its scripts and manifest in the ANSI code page, without folders.
codepage=${JXCSJ_CODEPAGE:-CP936}
jxc_demo_package "$build" "$run" "$codepage"
echo "demo: package $run/Data1.cab"
"$build/tools/jxcpack/jxcpack" list "$run/Data1.cab"

# A fresh password for every demo run: nothing secret is built in.
database=demo
user=sa
password=$(jxc_random_password)

# The connection dialog names the server by the computer name; on Debian that name resolves to
# a loopback address such as 127.0.1.1, where the stand-in must listen too.
host=$(hostname)
host_address=$(getent hosts "$host" | awk '{print $1; exit}' || true)
address_args=()
if [[ "$host_address" == 127.* && "$host_address" != 127.0.0.1 ]]; then
  address_args=(--address "$host_address")
fi

trap jxc_stop_all EXIT

# Starts the stand-in on the given port (0: a free one); sets port on success.
start_standin() {
  jxc_start_standin "$build" "$run/standin.log" --data "$run/data" --port "$1" \
    --login "$user:$password" --database "$database" "${address_args[@]}" || return 1
  port=$standin_port
}

port=""
if ! start_standin 1433; then
  echo "demo: port 1433 is taken, the stand-in takes a free port"
  start_standin 0 || { cat "$run/standin.log" >&2; echo "demo: the stand-in did not start" >&2; exit 1; }
fi
server=$host
if [ "$port" != 1433 ]; then
  server="$host,$port"
fi
echo "demo: stand-in on port $port (database $database, login $user)"

# The installed application's registry key, as a registry export file.
jxc_registry_file "$build" "$run/registry.reg" "$user" "$password" "$database"
export JXCSJ_REGISTRY_FILE=$run/registry.reg
# The work folder goes below the run folder, away from other users' temporary files.
export TMPDIR=$run/tmp

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: opening the window; in the connection dialog the server is \"$server\"."
  echo "demo: choose a backup file such as $run/backup/demo.dat"
  (cd "$run" && ./vorneljxcsj) || true
  status=0
else
  echo "demo: no display; running the same upgrade with jxcupgrade"
  status=0
  (cd "$run" && ./jxcupgrade --package "$run/Data1.cab" --server "$server" \
      --backup "$run/backup/demo.dat") || status=$?
  case $status in
    0) echo "demo: upgrade complete" ;;
    1) echo "demo: a script failed" ;;
    2) echo "demo: the connection failed" ;;
    3) echo "demo: the backup failed" ;;
    4) echo "demo: the package is missing, unreadable or incomplete" ;;
    *) echo "demo: jxcupgrade ended with status $status" ;;
  esac
  ls -l "$run/backup"
fi

# What the upgrade left in the demo database.
if command -v tsql >/dev/null; then
  echo "demo: the view v_Goods now holds:"
  printf 'SELECT GoodsID, GoodsName, Unit, Price FROM v_Goods\ngo\n' |
    LANG=C.UTF-8 tsql -H 127.0.0.1 -p "$port" -U "$user" -P "$password" -D "$database" -o q 2>&1 || true
fi

if [ -f "$run/UpdateError.Txt" ]; then
  echo "demo: error log $run/UpdateError.Txt:"
  iconv -f "$codepage" -t UTF-8 "$run/UpdateError.Txt" || cat "$run/UpdateError.Txt"
fi
jxc_stop_all
exit "$status"
