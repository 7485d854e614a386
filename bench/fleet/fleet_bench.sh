#!/usr/bin/env bash
# Rolls the demo package out with deploy/ansible to N local stores (default 50), each its own
# stand-in and database (ansible_connection=local), in the playbook's default waves, and prints
# the wall time and the controller's CPU seconds per store against the aim of 2 s per store.
# On one machine the stores' own work counts as the controller's: the figure is an upper bound.
# Run by hand; --short (two stores) is what the release stage of scripts/test.sh runs, to show that
# it still measures. Usage: bench/fleet/fleet_bench.sh [N|--short] [ansible-playbook options...]
# (e.g. -f 20, or -e '{"vorneljxcsj_upgrade_serial": [50]}'); programs from BUILD_DIR (default build/).
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"
cd "$jxc_root"
stores=${1:-50}
[ "$stores" != --short ] || stores=2
shift || true
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$jxc_root/$build ;; esac

run=$(mktemp -d "${TMPDIR:-/tmp}/fleet-bench.XXXXXX")
trap 'jxc_stop_all; rm -rf "$run"' EXIT
mkdir -p "$run/package"
jxc_demo_package "$build" "$run/package"
jxc_fleet_secret "$run"
{
  echo "[stores]"
  for n in $(seq 1 "$stores"); do
    jxc_fleet_store "$build" "$run" "$n"
    echo "$fleet_line"
  done
} > "$run/inventory.ini"

jxc_children_cpu "$run/times"
cpu_before=$children_cpu
start=$(date +%s.%N)
status=0
jxc_fleet_playbook "$build" "$run" "$run/inventory.ini" "$@" > "$run/rollout.log" 2>&1 || status=$?
end=$(date +%s.%N)
jxc_children_cpu "$run/times"
sed -n '/^ROLLOUT SUMMARY/,/^\(to try again\|nothing to try again\)/p' "$run/rollout.log" | head -n 3
[ "$status" = 0 ] || { tail -n 40 "$run/rollout.log"; jxc_fail "the rollout ended with status $status"; }
awk -v n="$stores" -v s="$start" -v e="$end" -v b="$cpu_before" -v c="$children_cpu" 'BEGIN {
  cpu = (c - b) / n
  printf "fleet_bench: %d stores, wall %.1f s (%.2f s per store)\n", n, e - s, (e - s) / n
  printf "fleet_bench: controller CPU %.2f s per store, %.2f of the aim of 2 s\n", cpu, cpu / 2
}'
