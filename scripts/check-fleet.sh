#!/usr/bin/env bash
# The Ansible rollout of deploy/ansible, for real on this machine: three stores in the inventory
# group "stores" (ansible_connection=local), each with its own stand-in and database, and the demo
# package. The first rollout applies the package on stores 1 and 3 and fails on store 2 (a batch
# of the demo's data script fails there only, through the stand-in's fault switch), where the
# backup is restored; the second finds the package applied on 1 and 3 (their journal rows stay as
# they were) and tries store 2 again. Every report fetched must be valid against
# docs/report.schema.json; jxcupgrade --history on store 1 must show one complete run; ansible-lint
# must pass on deploy/ansible. Takes the programs from BUILD_DIR (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/${BUILD_DIR:-build}
export ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_HOST_KEY_CHECKING=False
export ANSIBLE_LOCAL_TEMP ANSIBLE_REMOTE_TEMP

fail() {
  echo "check-fleet: FAILED: $*" >&2
  exit 1
}

run=$(mktemp -d "${TMPDIR:-/tmp}/check-fleet.XXXXXX")
ANSIBLE_LOCAL_TEMP=$run/ansible-local
ANSIBLE_REMOTE_TEMP=$run/ansible-remote
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$run"
}
trap cleanup EXIT

for program in tools/jxcupgrade/jxcupgrade tools/jxcpack/jxcpack standin/tdsstandin; do
  [ -x "$build/$program" ] || fail "$build/$program is not built"
done

# The demo package, as scripts/demo.sh packs it: scripts and manifest in the ANSI code page.
mkdir -p "$run/pkg" "$run/package"
for f in demo/DOZUpdate.ini demo/*.sql; do
  iconv -f UTF-8 -t "${JXCSJ_CODEPAGE:-CP936}" "$f" > "$run/pkg/$(basename "$f")"
done
(cd "$run/pkg" && "$build/tools/jxcpack/jxcpack" create "$run/package/Data1.cab" DOZUpdate.ini \
  $(cd "$root/demo" && ls ./*.sql | sed 's|^\./||')) > /dev/null

# A fresh password for the stand-ins, kept out of every command line: in a private vars file.
password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
umask 077
printf '%s:%s\n' sa "$password" > "$run/logins"
printf -- '---\nvorneljxcsj_upgrade_password: "%s"\n' "$password" > "$run/secret.yml"

# Starts store N's stand-in with its own data folder and database; extra arguments are its fault
# switches. Sets port_N.
start_store() {
  local n=$1
  shift
  mkdir -p "$run/store$n/data" "$run/store$n/backup" "$run/store$n/work"
  "$build/standin/tdsstandin" --data "$run/store$n/data" --port 0 --login-file "$run/logins" \
    --database "shop$n" "$@" > "$run/store$n/standin.log" 2>&1 &
  pids+=($!)
  local pid=$!
  for _ in $(seq 1 100); do
    if grep -q 'listening on' "$run/store$n/standin.log"; then
      eval "port_$n=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$run/store$n/standin.log" | head -n 1)"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$run/store$n/standin.log" >&2
  fail "the stand-in of store $n did not start"
}

start_store 1
# Store 2 lacks what the demo's data script needs: its second batch fails there.
start_store 2 --fail-pattern "'1003'"
start_store 3

{
  echo "[stores]"
  for n in 1 2 3; do
    port_var=port_$n
    echo "store$n ansible_connection=local ansible_python_interpreter=$(command -v python3)" \
      "vorneljxcsj_upgrade_server=127.0.0.1,${!port_var} vorneljxcsj_upgrade_database=shop$n" \
      "vorneljxcsj_upgrade_backup_dir=$run/store$n/backup vorneljxcsj_upgrade_work_dir=$run/store$n/work"
  done
} > "$run/inventory.ini"

reports=$run/reports
rollout() {
  local log=$1
  set +e
  ansible-playbook -i "$run/inventory.ini" deploy/ansible/upgrade.yml \
    -e "@$run/secret.yml" \
    -e "vorneljxcsj_upgrade_package=$run/package/Data1.cab" \
    -e "vorneljxcsj_upgrade_program=$build/tools/jxcupgrade/jxcupgrade" \
    -e "vorneljxcsj_upgrade_reports_dir=$reports" > "$log" 2>&1
  local status=$?
  set -e
  echo "$status"
}

# The recap's counts for a store: "ok=N changed=N unreachable=N failed=N".
recap() {
  sed -n "s/^$1 *: \(ok=[0-9]* *changed=[0-9]* *unreachable=[0-9]* *failed=[0-9]*\).*/\1/p" "$2" |
    tr -s ' '
}
counts_of() { recap "$1" "$2" | sed 's/ok=[0-9]* //'; }

# A store's outcome as its fetched report says.
outcome_of() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1], encoding="utf-8"))["outcome"])' \
    "$reports/$1/report.json"
}

history_of() {
  printf '%s\n' "$password" | "$build/tools/jxcupgrade/jxcupgrade" --history \
    --server "127.0.0.1,$2" --database "shop$1" --user sa --password-stdin
}

check_reports() {
  for n in 1 2 3; do
    [ -f "$reports/store$n/report.json" ] || fail "no report fetched from store$n ($1)"
  done
  python3 scripts/validate-report.py "$reports"/store{1,2,3}/report.json ||
    fail "a fetched report is not valid against the schema ($1)"
}

# --- first rollout ---------------------------------------------------------------------------
status=$(rollout "$run/first.log")
cat "$run/first.log"
# One store failed: the play reports it, and it did not stop the others.
[ "$status" = 2 ] || fail "first rollout: ansible-playbook exit status $status, expected 2"
[ "$(counts_of store1 "$run/first.log")" = "changed=1 unreachable=0 failed=0" ] ||
  fail "first rollout: store1 is not changed: $(recap store1 "$run/first.log")"
[ "$(counts_of store3 "$run/first.log")" = "changed=1 unreachable=0 failed=0" ] ||
  fail "first rollout: store3 is not changed: $(recap store3 "$run/first.log")"
[ "$(counts_of store2 "$run/first.log")" = "changed=0 unreachable=0 failed=1" ] ||
  fail "first rollout: store2 did not fail: $(recap store2 "$run/first.log")"
check_reports "first rollout"
[ "$(outcome_of store1)" = applied ] || fail "store1's report says $(outcome_of store1)"
[ "$(outcome_of store3)" = applied ] || fail "store3's report says $(outcome_of store3)"
[ "$(outcome_of store2)" = failed-restored ] || fail "store2's report says $(outcome_of store2)"
[ -s "$reports/store2/UpdateError.Txt" ] || fail "store2's error log was not fetched"
[ ! -e "$reports/store1/UpdateError.Txt" ] || fail "store1 left an error log"
grep -Eq '^ *"?store2 +failed and restored +1 ' "$run/first.log" ||
  fail "the summary table does not show store2 as failed and restored"
grep -Eq '^ *"?store1 +applied +0 +.*/store1/backup/shop1_' "$run/first.log" ||
  fail "the summary table does not show store1 as applied with its backup"

history1=$(history_of 1 "$port_1")
history3=$(history_of 3 "$port_3")
echo "$history1"
[ "$(echo "$history1" | tail -n +2 | wc -l)" = 1 ] || fail "store1's journal has not one row"
echo "$history1" | tail -n +2 | cut -f4 | grep -qx complete ||
  fail "store1's journal row is not a complete run"
history_of 2 "$port_2" | grep -q 'vorneljxcsj_upgrade_journal' ||
  fail "store2 was restored, yet its journal exists"

# --- second rollout --------------------------------------------------------------------------
status=$(rollout "$run/second.log")
cat "$run/second.log"
[ "$status" = 2 ] || fail "second rollout: ansible-playbook exit status $status, expected 2"
[ "$(counts_of store1 "$run/second.log")" = "changed=0 unreachable=0 failed=0" ] ||
  fail "second rollout: store1 is not ok: $(recap store1 "$run/second.log")"
[ "$(counts_of store3 "$run/second.log")" = "changed=0 unreachable=0 failed=0" ] ||
  fail "second rollout: store3 is not ok: $(recap store3 "$run/second.log")"
[ "$(counts_of store2 "$run/second.log")" = "changed=0 unreachable=0 failed=1" ] ||
  fail "second rollout: store2 was not tried again: $(recap store2 "$run/second.log")"
check_reports "second rollout"
[ "$(outcome_of store1)" = already-applied ] || fail "store1's second report says $(outcome_of store1)"
[ "$(outcome_of store3)" = already-applied ] || fail "store3's second report says $(outcome_of store3)"
[ "$(outcome_of store2)" = failed-restored ] || fail "store2's second report says $(outcome_of store2)"
grep -Eq '^ *"?store1 +already applied ' "$run/second.log" ||
  fail "the summary table does not show store1 as already applied"
[ "$(history_of 1 "$port_1")" = "$history1" ] || fail "store1's journal changed on the second rollout"
[ "$(history_of 3 "$port_3")" = "$history3" ] || fail "store3's journal changed on the second rollout"

# --- the role's own checks ------------------------------------------------------------------
ansible-playbook -i "$run/inventory.ini" --syntax-check deploy/ansible/upgrade.yml > /dev/null
(cd deploy/ansible && ansible-lint --offline -q) || fail "ansible-lint found problems in deploy/ansible"

echo "check-fleet: passed"
