#!/usr/bin/env bash
# Remakes the seed inputs of backup_fuzz (fuzz/corpus/backup_fuzz/) with the jxcpack of a build
# (default build/):
# one settings byte (see backup_fuzz.cpp), then a small valid package, one volume or two.
#   single-stored       mode all, names only; two members stored as they are
#   single-deflated     full paths (0x08), round trip deflated (0x20); members compressed, in folders
#   two-volumes         0x10: the first volume's length (two bytes, little-endian), both volumes
# Usage: fuzz/support/make-backup-seeds.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/fuzz/corpus/backup_fuzz
jxcpack=$root/${1:-build}/tools/jxcpack/jxcpack
mkdir -p "$here"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p pack/sub
printf '[JXCDB]\r\n1=a.sql\r\n2=b.sql\r\n' >pack/DOZUpdate.ini
printf 'CREATE TABLE t (id INT)\r\nGO\r\n' >pack/a.sql
for i in $(seq 1 40); do printf 'INSERT INTO t VALUES (%d)\r\nGO\r\n' "$i"; done >pack/sub/b.sql

settings() { printf "\\x$(printf '%02x' "$1")"; }
(cd pack && "$jxcpack" create -l none ../stored.cab DOZUpdate.ini a.sql) >/dev/null
{ settings 0; cat stored.cab; } >"$here/single-stored"
(cd pack && "$jxcpack" create -l fastest ../deflated.cab DOZUpdate.ini a.sql sub/b.sql) >/dev/null
{ settings $((0x08 | 0x20)); cat deflated.cab; } >"$here/single-deflated"
(cd pack && "$jxcpack" create -l none -v 900 ../split.cab DOZUpdate.ini a.sql sub/b.sql) >/dev/null
[ -f split.002 ] && [ ! -f split.003 ] || { echo "make-seeds: the split package is not two volumes" >&2; exit 1; }
first=$(stat -c %s split.cab)
{
  settings $((0x10))
  printf "\\x$(printf '%02x' $((first & 255)))\\x$(printf '%02x' $((first >> 8)))"
  cat split.cab split.002
} >"$here/two-volumes"
echo "make-seeds: $(ls "$here" | paste -sd ' ')"
