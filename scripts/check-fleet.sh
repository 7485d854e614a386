#!/usr/bin/env bash
# The Ansible rollout of deploy/ansible, for real on this machine, as a table of cases. Seven
# stores in the inventory group "stores", each with its own stand-in and database
# (ansible_connection=local), but store5, which cannot be reached (ssh to a closed port), and store6:
#   store1, store3  take the demo package;
#   store2          lacks what the demo's data script needs: a batch fails, the backup is restored;
#   store4          backs up slowly: its run outlives the time limit and is asked to stop;
#   store6          is lost during its run (a connection that fails the command);
#   store7          was left part way by a failed run without a restore before the rollouts.
# Each case is one ansible-playbook run, with ok and skipped tasks hidden (the table must come
# anyway); the table says the stores in inventory order ("3+name=value" gives store3 a role
# variable of its own), the extra options, the exit status expected and each store's row in the
# summary. No log (one case at -vvvv) or summary may hold the password. Every report kept must
# be valid against docs/report.schema.json; ansible-lint must pass on deploy/ansible; the Windows
# branch's arguments are rendered and checked. Prints the controller's CPU seconds per store.
# Takes the programs from BUILD_DIR (default build/; relative to the project, or absolute).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$jxc_root"
root=$jxc_root
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac

fail() { jxc_fail "FAILED: $*"; }

run=$(mktemp -d "${TMPDIR:-/tmp}/check-fleet.XXXXXX")
trap 'jxc_stop_all; rm -rf "$run"' EXIT

program=$build/tools/jxcupgrade/jxcupgrade
for p in tools/jxcupgrade/jxcupgrade tools/jxcpack/jxcpack standin/tdsstandin; do
  [ -x "$build/$p" ] || fail "$build/$p is not built"
done
mkdir -p "$run/package"
jxc_demo_package "$build" "$run/package" "${JXCSJ_CODEPAGE:-CP936}"
jxc_fleet_secret "$run"
password=$fleet_password

# The stores' lines and ports are read by name (${!line_var}, ${!port_var}).
jxc_fleet_store "$build" "$run" 1
# shellcheck disable=SC2034
line_1=$fleet_line port_1=$fleet_port
jxc_fleet_store "$build" "$run" 2 --fail-pattern "'1003'"
# shellcheck disable=SC2034
line_2=$fleet_line port_2=$fleet_port
jxc_fleet_store "$build" "$run" 3
# shellcheck disable=SC2034
line_3=$fleet_line port_3=$fleet_port
# A backup of ten steps of 2 s: far beyond the time limit of 3 s the rollouts give.
jxc_fleet_store "$build" "$run" 4 --stats-ms 2000
# shellcheck disable=SC2034
line_4=$fleet_line port_4=$fleet_port
# Left part way before the rollouts: a run of its own without a restore failed on it.
jxc_fleet_store "$build" "$run" 7 --fail-pattern "'1003'"
# shellcheck disable=SC2034
line_7=$fleet_line port_7=$fleet_port
mkdir -p "$run/store7/prep"
cp "$run/package/"* "$run/store7/prep/"
set +e
printf '%s\n' "$password" | "$program" --package "$run/store7/prep/Data1.cab" --server "127.0.0.1,$port_7" \
  --database shop7 --user sa --password-stdin --backup "$run/store7/backup/before" > "$run/store7/prep.log" 2>&1
prep=$?
set -e
[ "$prep" = 1 ] || { cat "$run/store7/prep.log"; fail "store7's run to leave it part way ended with $prep, not 1"; }
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
line_5="store5 ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=$closed_port"
line_5+=" ansible_ssh_common_args='-o ConnectTimeout=2 -o BatchMode=yes'"
line_5+=" vorneljxcsj_upgrade_database=shop5 vorneljxcsj_upgrade_work_dir=$run/store5/work"

# store6 is reached for the copy and lost when its run starts: a connection that is the local
# one but for the command that runs the store's work. It is lost last of its wave: once the
# stores named in LOSTLINK_AFTER have their folders in the newest rollout's folder.
mkdir -p "$run/connection_plugins"
cat > "$run/connection_plugins/lostlink.py" <<'PY'
import glob
import os
import time

from ansible.errors import AnsibleConnectionFailure
from ansible.plugins.connection.local import Connection as LocalConnection

DOCUMENTATION = """
name: lostlink
short_description: the local connection, lost when a command module is run
description: A store of scripts/check-fleet.sh that is lost during its run.
author: vorneljxcsj
"""


class Connection(LocalConnection):
    transport = "lostlink"

    def exec_command(self, cmd, in_data=None, sudoable=True):
        if "AnsiballZ_command" in cmd:
            reports = os.environ["LOSTLINK_REPORTS"]
            for _ in range(600):
                rollouts = sorted(glob.glob(reports + "/*/"), key=os.path.getmtime)
                if rollouts and all(os.path.isdir(rollouts[-1] + store)
                                    for store in os.environ.get("LOSTLINK_AFTER", "").split()):
                    break
                time.sleep(0.1)
            raise AnsibleConnectionFailure("the link to the store was lost")
        return super().exec_command(cmd, in_data=in_data, sudoable=sudoable)
PY
export ANSIBLE_CONNECTION_PLUGINS=$run/connection_plugins LOSTLINK_REPORTS=$run/reports LOSTLINK_AFTER="store1 store3"
line_6="store6 ansible_connection=lostlink ansible_python_interpreter=$(command -v python3)"
line_6+=" vorneljxcsj_upgrade_database=shop6 vorneljxcsj_upgrade_work_dir=$run/store6/work"
line_6+=" vorneljxcsj_upgrade_backup_dir=$run/store6/backup vorneljxcsj_upgrade_backup_owner="
line_6+=" vorneljxcsj_upgrade_program=$program"

reports=$run/reports
cpu_total=0
stores_total=0
# One rollout: the stores in this order, extra options. Sets status, log and folder (the
# rollout's own folder on the controller).
rollout() {
  local name=$1 order=$2
  shift 2
  {
    echo "[stores]"
    # "3+name=value" gives store3 the role variable vorneljxcsj_upgrade_name of its own.
    for item in $order; do
      local line_var=line_${item%%+*}
      echo "${!line_var}$([[ $item == *+* ]] && echo " vorneljxcsj_upgrade_${item#*+}")"
    done
  } > "$run/$name.ini"
  log=$run/$name.log
  local before
  before=$(ls "$reports" 2>/dev/null || true)
  set +e
  jxc_children_cpu "$run/times"
  local cpu_before=$children_cpu
  # The table must come whatever the display settings: every case hides ok and skipped tasks.
  ANSIBLE_DISPLAY_OK_HOSTS=false ANSIBLE_DISPLAY_SKIPPED_HOSTS=false \
    jxc_fleet_playbook "$build" "$run" "$run/$name.ini" -e vorneljxcsj_upgrade_timeout=3 "$@" > "$log" 2>&1
  status=$?
  set -e
  folder=$(comm -13 <(echo "$before") <(ls "$reports") | head -n 1)
  [ -n "$folder" ] && folder=$reports/$folder
  # The stores that ran (not those a stopped wave kept back) share the cost.
  count=$(python3 -c 'import json, sys
print(sum(s["outcome"] != "not-run" for s in json.load(open(sys.argv[1]))["stores"]))' "$folder/summary.json" 2>/dev/null || echo 0)
  jxc_children_cpu "$run/times"
  cpu=$(awk -v b="$cpu_before" -v c="$children_cpu" 'BEGIN { printf "%.2f", c - b }')
  cpu_total=$(awk -v a="$cpu_total" -v c="$cpu" 'BEGIN { print a + c }')
  stores_total=$((stores_total + count))
}

# A store's row of the summary file: "words".
words_of() {
  python3 - "$folder/summary.json" "$1" <<'PY'
import json, sys
rows = {s["store"]: s["words"] for s in json.load(open(sys.argv[1], encoding="utf-8"))["stores"]}
print(rows.get(sys.argv[2], "(no row)"))
PY
}

history_of() {
  local port_var=port_$1
  printf '%s\n' "$password" | "$program" --history --server "127.0.0.1,${!port_var}" \
    --database "shop$1" --user sa --password-stdin
}

# What a dry run must leave as it was: each store's journal, backups and work folder.
state_of() {
  for n in 1 2 3 4 7; do
    echo "store$n: $(history_of "$n" 2>&1 | tail -n +2 | cut -f1-4 | tr '\n' ' ')"
    echo "  backups: $(find "$run/store$n/backup" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')"
    echo "  work: $(find "$run/store$n" -mindepth 1 -maxdepth 1 -name 'work*' | wc -l)"
  done
}

# --- what each case checks beyond its rows ------------------------------------------------
before_dryrun() { state_before=$(state_of); }
after_dryrun() {
  [ "$(state_of)" = "$state_before" ] || fail "dryrun: a store changed: $(state_of)"
  grep -q 'dry run' "$log" || fail "dryrun: the table does not say it was a dry run"
  grep -Eq '^store7 +part way .*left database shop7 part way; its backup is .*/store7/backup/before' "$log" ||
    fail "dryrun: store7's row does not name the run that left it part way and its backup"
}
after_precheck() {
  grep -q "the pre-check failed: the package $run/package/Data9.cab is not on the controller" "$log" ||
    fail "precheck: the table does not say why the rollout stopped"
  [ ! -e "$run/store1/work" ] || fail "precheck: store1 was touched"
}
after_hostfaults() {
  grep -q "the program $run/none/jxcupgrade is not on this host" "$log" ||
    fail "hostfaults: the failure does not say the program is missing"
  grep -q "the backup folder $run/store1/backup has [0-9]* MB free, the backup needs about 999999999 MB" "$log" ||
    fail "hostfaults: the failure does not say the backup folder lacks space"
}
before_preflight() { before_dryrun; }
after_preflight() {
  [ "$(state_of)" = "$state_before" ] || fail "preflight: a store changed: $(state_of)"
  grep -q 'already applied: the package [0-9a-f]* completed on database shop1 at ' "$folder/summary.json" ||
    fail "preflight: store1's row does not say when the package completed"
  # The reason is the tool's own stderr, as the driver said it.
  grep -Eq '^store3 +cannot connect .* -- .*Unable to connect' "$log" ||
    fail "preflight: store3's row does not give the tool's stderr"
}
after_canary() {
  for n in 1 3 4; do
    [ -z "$(ls "$run/store$n/backup")" ] || fail "canary: store$n was touched after the canary failed"
    history_of "$n" | grep -q 'vorneljxcsj_upgrade_journal' || fail "canary: store$n has a journal"
  done
  grep -q "to try again: --limit 'store2,store1,store3,store4'" "$log" ||
    fail "canary: no --limit line for the stores to try again"
}
# Earlier backups of store3's database, and files that are not: after its complete run the
# newest three of its database stay.
before_wave() {
  for f in shop3_20200101_000000 shop3_20200102_000000 shop3_20200103_000000 shop30_20200101_000000 shop3_notes; do
    echo old > "$run/store3/backup/$f.dat"
  done
}
after_wave() {
  # Run as root, the store's work gave store1's backup folder to the database server's account.
  if [ "$(id -u)" = 0 ]; then
    [ "$(stat -c %U "$run/store1/backup")" = nobody ] || fail "wave: store1's backup folder is not nobody's"
  fi
  [ "$(cd "$run/store3/backup" && printf '%s\n' * | sed 's/shop3_2026[0-9]*_[0-9]*\.dat/NEW/' | LC_ALL=C sort | tr '\n' ' ')" = \
    "NEW shop30_20200101_000000.dat shop3_20200102_000000.dat shop3_20200103_000000.dat shop3_notes.dat " ] ||
    fail "wave: store3's backups are not the newest three of its database: $(ls "$run/store3/backup")"
  python3 scripts/validate-report.py "$folder"/store{1,2,3,4}/report.json ||
    fail "wave: a kept report is not valid against the schema"
  [ -s "$folder/store2/UpdateError.Txt" ] || fail "wave: store2's error log was not kept"
  [ ! -e "$folder/store1/UpdateError.Txt" ] || fail "wave: store1 left an error log"
  grep -q 'stopped before any script' "$folder/store4/report.json" ||
    fail "wave: store4's run was not asked to stop before its scripts"
  # The table: counts first, failures first, the --limit line for them.
  grep -Eq '^  applied: 2, failed and restored: 1, not reached: 1, timed out: 1$' "$log" ||
    fail "wave: no counts line"
  sed -n '/^ROLLOUT SUMMARY/,/^to try again/p' "$log" | sed -n '4p' | grep -Eq '^store2 ' ||
    fail "wave: the failures are not listed first"
  grep -q "to try again: --limit 'store2,store4,store5'" "$log" || fail "wave: no --limit line"
  grep -Eq '^store3 +applied +0 +.*/store3/backup/shop3_' "$log" ||
    fail "wave: the table does not show store3 as applied with its backup"
  grep -q '^store,outcome,words,' "$folder/summary.csv" || fail "wave: no summary.csv"
  history1=$(history_of 1)
  [ "$(echo "$history1" | tail -n +2 | wc -l)" = 1 ] || fail "wave: store1's journal has not one row"
  echo "$history1" | tail -n +2 | cut -f4 | grep -qx complete || fail "wave: store1's row is not complete"
  first_folder=$folder
}
# store6 was lost during its run: its row says so, and its wave was summed up (and the rollout
# ended) by the stores of that wave, not left waiting for it.
after_free() {
  grep -Eq '^store6 +not reached .*the host was lost during the run' "$log" ||
    fail "free: store6's row does not say it was lost during its run"
}
after_retry() {
  [ "$(history_of 1)" = "$history1" ] || fail "retry: store1's journal changed"
  [ "$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["stores"]))' "$folder/summary.json")" = 2 ] ||
    fail "retry: the summary lists stores outside --limit"
  { [ -s "$first_folder/summary.json" ] && [ -s "$first_folder/store1/report.json" ]; } ||
    fail "retry: the earlier rollout's folder did not survive"
  [ "$folder" != "$first_folder" ] || fail "retry: the rollout did not get a folder of its own"
}

serial() { printf -- '-e {"vorneljxcsj_upgrade_serial":[%s],"vorneljxcsj_upgrade_max_fail_percentage":%s}' "$1" "$2"; }
# name   | stores in order | options                               | exit | rows (store=words;...)
cases=(
  "precheck|1 3|-e vorneljxcsj_upgrade_package=$run/package/Data9.cab|2|store1=not run (wave stopped);store3=not run (wave stopped)"
  "hostfaults|3+program=$run/none/jxcupgrade 1+backup_min_free_mb=999999999|$(serial 2 0)|2|store3=failed;store1=failed"
  "dryrun|1 7 5 2 4|--check $(serial 3,10 0)|2|store1=would upgrade;store7=part way;store5=not reached;store2=not run (wave stopped);store4=not run (wave stopped)"
  "canary|2 1 3 4|$(serial 1,5 0)|2|store2=failed and restored;store1=not run (wave stopped);store3=not run (wave stopped);store4=not run (wave stopped)"
  "wave|1+backup_owner=nobody 2 3 4 5|$(serial 1,10 100)|2|store1=applied;store2=failed and restored;store3=applied;store4=timed out;store5=not reached"
  "free|1 6 3|-vvvv -e vorneljxcsj_upgrade_strategy=free $(serial 5 0)|2|store1=already applied;store6=not reached;store3=already applied"
  "retry|1 2 3 4 5|--limit store1,store2 $(serial 5 100)|2|store1=already applied;store2=failed and restored"
  "preflight|1 2 3+server=127.0.0.1,1|--tags preflight $(serial 10 100)|2|store1=already applied;store2=would upgrade;store3=cannot connect"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name order options expected rows <<< "$entry"
  # FLEET_CASES="wave retry" runs only those (while working on one).
  [ -z "${FLEET_CASES:-}" ] || [[ " $FLEET_CASES " == *" $name "* ]] || continue
  if declare -F "before_$name" > /dev/null; then "before_$name"; fi
  # shellcheck disable=SC2086 # the options are words
  rollout "$name" "$order" $options
  echo "=== case $name: exit status $status, folder $folder, controller CPU $cpu s for $count stores"
  sed -n '/^ROLLOUT SUMMARY/,/^\(to try again\|nothing to try again\)/p' "$log"
  if [ "$status" != "$expected" ]; then
    cat "$log"
    fail "$name: ansible-playbook exit status $status, expected $expected"
  fi
  { [ -n "$folder" ] && [ -s "$folder/summary.json" ]; } || { cat "$log"; fail "$name: no summary file"; }
  IFS=';' read -ra wanted <<< "$rows"
  for row in "${wanted[@]}"; do
    store=${row%%=*}
    got=$(words_of "$store")
    [ "$got" = "${row#*=}" ] || { cat "$log"; fail "$name: $store is \"$got\", expected \"${row#*=}\""; }
  done
  grep -q "$password" "$log" "$folder"/summary.* && fail "$name: the password is in the log or the summary"
  if declare -F "after_$name" > /dev/null; then "after_$name"; fi
done

# --- the Windows branch's arguments, rendered ---------------------------------------------
cat > "$run/windows.yml" <<'YML'
- name: Render the Windows branch's arguments
  hosts: localhost
  gather_facts: false
  tasks:
    - name: Load the role's values
      ansible.builtin.include_vars: "{{ role_dir }}/{{ item }}/main.yml"
      loop: [defaults, vars]
    - name: Print them
      ansible.builtin.debug:
        msg: "{{ {'plan': vorneljxcsj_upgrade_plan_argv, 'run': vorneljxcsj_upgrade_run_argv,
                  'space': vorneljxcsj_upgrade_space_parameters} | to_json }}"
    - name: Print why the free-space check stops a store, or not
      ansible.builtin.debug:
        msg: "{{ {'stop': vorneljxcsj_upgrade_space_stop} | to_json }}"
      loop:
        - {result: {free_mb: 50, need_mb: 120}}
        - {result: {free_mb: 120, need_mb: 120}}
        - {failed: false, msg: "Access is denied", result: {}}
        - {skipped: true}
      vars:
        vorneljxcsj_upgrade_space: "{{ item }}"
YML
ansible-playbook -i localhost, "$run/windows.yml" -e "role_dir=$root/deploy/ansible/roles/vorneljxcsj_upgrade" \
  -e '{"vorneljxcsj_upgrade_is_windows": true, "vorneljxcsj_upgrade_database": "Shop",
       "vorneljxcsj_upgrade_server": "SHOP\\SQLEXPRESS", "vorneljxcsj_upgrade_backup_dir": "D:\\Backups\\",
       "vorneljxcsj_upgrade_backup_name": "Shop_20261213_101500", "vorneljxcsj_upgrade_password": "x"}' \
  > "$run/windows.log" 2>&1 || { cat "$run/windows.log"; fail "the Windows branch's arguments do not render"; }
python3 - "$run/windows.log" <<'PY' || fail "the Windows branch's arguments are wrong"
import json, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
msgs = [json.loads(json.loads(m)) for m in re.findall(r'"msg": ("\{.*\}")', text)]
got, stops = msgs[0], [m["stop"] for m in msgs[1:]]
want_stops = [
    "the backup folder D:\\Backups has 50 MB free, the backup needs about 120 MB",
    "",
    "the free space of the backup folder D:\\Backups cannot be read: Access is denied",
    "",
]
if stops != want_stops:
    print("got  %s\nwant %s" % (stops, want_stops), file=sys.stderr)
    sys.exit(1)
want = {
    "plan": ["C:\\Program Files\\vorneljxcsj\\jxcupgrade.exe", "--plan", "--package",
             "C:\\vorneljxcsj\\work\\Shop\\Data1.cab"],
    "run": ["C:\\Program Files\\vorneljxcsj\\jxcupgrade.exe", "--package",
            "C:\\vorneljxcsj\\work\\Shop\\Data1.cab", "--database", "Shop", "--user", "sa",
            "--password-stdin", "--server", "SHOP\\SQLEXPRESS",
            "--backup", "D:\\Backups\\Shop_20261213_101500", "--restore-on-failure",
            "--report", "C:\\vorneljxcsj\\work\\Shop\\report.json", "--time-limit", "3600"],
    "space": {"Folder": "D:\\Backups", "Database": "Shop", "MinFreeMb": "100"},
}
if got != want:
    print("got  %s\nwant %s" % (got, want), file=sys.stderr)
    sys.exit(1)
PY

# --- the role's own checks ------------------------------------------------------------------
(cd deploy/ansible && ansible-lint --offline -q --profile production) ||
  fail "ansible-lint found problems in deploy/ansible"

awk -v c="$cpu_total" -v n="$stores_total" \
  'BEGIN { if (n) printf "check-fleet: controller CPU %.2f s per store, each run'"'"'s start-up included (%d store runs)\n", c / n, n }'
echo "check-fleet: passed"
