#!/usr/bin/env bash
# Loads the sample companies into a SQL Server and checks their books.
#   load-sample.sh SCRIPTS-DIR CONNECTION...
# CONNECTION is what sampleload takes: --standin FILE (a running stand-in's details), or
# --host H --port P --user U --password-file F. The scripts are made first when the folder has
# none (or was made by a generator that wrote no intercompany.tsv), or always with
# SAMPLE_REMAKE=1 (small size; SAMPLE_SIZE=large for the large one; SAMPLE_EXTRA=N for N extra
# small companies). Every company script of the folder is loaded, with SAMPLE_COLLATION (say
# Latin1_General_CS_AS) as the databases' collation when it is set. The
# programs are taken from BUILD_DIR (default build/).
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: load-sample.sh SCRIPTS-DIR --standin FILE | --host H --port P --user U --password-file F" >&2
  exit 2
fi
dir=$1
shift
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${BUILD_DIR:-$root/build}/tools/sampledata"
if [ "${SAMPLE_REMAKE:-0}" = 1 ] || [ ! -f "$dir/paldbDEMO1.sql" ] || [ ! -f "$dir/paldbDEMO2.sql" ] ||
   [ ! -f "$dir/intercompany.tsv" ]; then
  rm -f "$dir"/paldb*.sql
  "$bin/sampledata" --out "$dir" --size "${SAMPLE_SIZE:-small}" --extra "${SAMPLE_EXTRA:-0}"
fi
scripts=("$dir"/paldb*.sql)
collation=()
if [ -n "${SAMPLE_COLLATION:-}" ]; then collation=(--collation "$SAMPLE_COLLATION"); fi
"$bin/sampleload" "$@" "${collation[@]}" "${scripts[@]}"
for script in "${scripts[@]}"; do
  db=$(basename "$script" .sql)
  "$bin/sampleload" "$@" --quiet --check --var DB="$db" "$root/tools/sampledata/check.sql"
done
