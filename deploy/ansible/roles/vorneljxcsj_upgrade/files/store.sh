# One store's work on a Linux host, in one process so that a store costs the controller one
# module run: make the folders, check the free space, check the package's plan, run the upgrade
# (or, in a dry run, jxcupgrade --check) bounded in time by the tool, keep the newest backups, and hand back
# the statuses and the files on stdout for the controller to keep.
#
# Output, one item a line: "@@NAME VALUE", and files as "@@file NAME", base64 lines, "@@end".
# The password arrives on stdin and goes to jxcupgrade's stdin only: read at once (a work that
# ended early would otherwise leave Ansible writing into a closed pipe), kept in a variable that
# is never exported, and written to jxcupgrade's stdin with the shell's own printf.
set -u
IFS= read -r password || true
say() { printf '@@%s %s\n' "$1" "$2"; }
emit() {
  if [ -s "$2" ]; then
    printf '@@file %s\n' "$1"
    base64 < "$2"
    printf '@@end\n'
  fi
}
# Ends the store's work with NAME (where it stopped) and a reason, the run never started.
stop() {
  say stage "$1"
  say reason "$2"
  exit 0
}

# This database's backups in the backup folder (named <database>_<yyyymmdd_hhmmss>.dat), oldest
# first: the time in their names orders them.
backups_of_database() {
  for f in "$backup_dir/$database"_*.dat; do
    case ${f##*/} in
      "$database"_[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]_[0-9][0-9][0-9][0-9][0-9][0-9].dat)
        [ -f "$f" ] && printf '%s\n' "$f" ;;
    esac
  done | sort
}

mode=$JXC_MODE
program=$JXC_PROGRAM
work=$JXC_WORK
backup_dir=$JXC_BACKUP_DIR
database=$JXC_DATABASE

if [ ! -e "$program" ]; then
  stop program "the program $program is not on this host"
elif [ ! -x "$program" ]; then
  stop program "the program $program cannot be run here (not executable)"
fi

if [ "$mode" = check ]; then
  # A dry run's folder is its own and goes at the end: nothing that it copied stays.
  stage=$JXC_STAGE
  trap 'rm -rf "$stage"' EXIT
  package=$stage/$JXC_PACKAGE_NAME
  scratch=$stage
else
  umask 077
  mkdir -p "$work" || stop folders "the work folder $work cannot be made"
  package=$work/$JXC_PACKAGE_NAME
  scratch=$(mktemp -d "$work/.store.XXXXXX") || stop folders "the work folder $work is not writable"
  trap 'rm -rf "$scratch"' EXIT
  rm -f "$work/report.json" "$work/UpdateError.Txt" ||
    stop folders "the report or the error log of an earlier run in $work cannot be removed"

  # The database server writes the backup under its own account: the folder must be its.
  if [ ! -d "$backup_dir" ]; then
    (umask 027 && mkdir -p "$backup_dir") || stop folders "the backup folder $backup_dir cannot be made"
  fi
  owner=$JXC_BACKUP_OWNER
  if [ -n "$owner" ]; then
    if ! id -u "$owner" > /dev/null 2>&1; then
      stop folders "there is no account $owner on this host for the backup folder (set vorneljxcsj_upgrade_backup_owner)"
    fi
    if [ "$(stat -c %U "$backup_dir")" != "$owner" ]; then
      if [ "$(id -u)" = 0 ]; then
        if ! chown "$owner" "$backup_dir" || ! chmod 0750 "$backup_dir"; then
          stop folders "the backup folder $backup_dir cannot be given to $owner"
        fi
      else
        stop folders "the backup folder $backup_dir is not $owner's, whose server writes the backup there: run the role with become, or give the folder to $owner beforehand"
      fi
    fi
  fi

  # Free space: at least the newest earlier backup of this database again, and the floor.
  need_kb=$((JXC_MIN_FREE_MB * 1024))
  newest=$(backups_of_database | tail -n 1)
  if [ -n "$newest" ]; then
    last_kb=$(( ($(stat -c %s "$newest") + 1023) / 1024 ))
    [ "$last_kb" -gt "$need_kb" ] && need_kb=$last_kb
  fi
  free_kb=$(df -Pk "$backup_dir" | awk 'NR == 2 { print $4 }')
  if [ -n "$free_kb" ] && [ "$free_kb" -lt "$need_kb" ]; then
    stop space "the backup folder $backup_dir has $((free_kb / 1024)) MB free, the backup needs about $((need_kb / 1024)) MB"
  fi
fi

export TMPDIR="$scratch"
"$program" --plan --package "$package" < /dev/null > "$scratch/plan.out" 2>&1
plan=$?
say plan "$plan"
if [ "$plan" != 0 ]; then
  emit plan.out "$scratch/plan.out"
  exit 0
fi

set -- --package "$package" --database "$database" --user "$JXC_USER" --password-stdin
[ -n "$JXC_SERVER" ] && set -- "$@" --server "$JXC_SERVER"
if [ "$mode" = check ]; then
  set -- --check "$@"
else
  set -- "$@" --backup "$backup_dir/$JXC_BACKUP_NAME" --restore-on-failure --report "$work/report.json"
fi
[ "$JXC_AGAIN" = true ] && set -- "$@" --again
# The tool keeps the time limit itself: it gives itself its own stop request, never a kill.
[ "$JXC_TIMEOUT" -gt 0 ] && set -- "$@" --time-limit "$JXC_TIMEOUT"
printf '%s\n' "$password" | "$program" "$@" > "$scratch/run.out" 2> "$scratch/run.err"
status=$?
password=
say status "$status"
emit stderr "$scratch/run.err"
emit stdout "$scratch/run.out"

if [ "$mode" != check ]; then
  emit report.json "$work/report.json"
  emit UpdateError.Txt "$work/UpdateError.Txt"
  # Keep the newest backups of this database after a complete run; the rest go.
  if [ "$status" = 0 ] && [ "$JXC_KEEP_BACKUPS" -gt 0 ]; then
    backups_of_database | sort -r | tail -n +"$((JXC_KEEP_BACKUPS + 1))" | while IFS= read -r f; do
      if rm -f "$f"; then
        say removed_backup "$f"
      else
        say kept_backup "$f (cannot be removed)"
      fi
    done
  fi
fi
exit 0
