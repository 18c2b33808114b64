#!/usr/bin/env bash
# Loads the two sample companies of a folder of scripts into a SQL Server and checks their books.
#   load-sample.sh SCRIPTS-DIR HOST PORT LOGIN PASSWORD-FILE
# The scripts are made first when the folder has none (small size; SAMPLE_SIZE=large for the
# large one). The programs are taken from BUILD_DIR (default build/).
set -euo pipefail
if [ $# -ne 5 ]; then
  echo "usage: load-sample.sh SCRIPTS-DIR HOST PORT LOGIN PASSWORD-FILE" >&2
  exit 2
fi
dir=$1 host=$2 port=$3 login=$4 pwfile=$5
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${BUILD_DIR:-$root/build}/tools/sampledata"
if [ ! -f "$dir/paldbDEMO1.sql" ] || [ ! -f "$dir/paldbDEMO2.sql" ]; then
  "$bin/sampledata" --out "$dir" --size "${SAMPLE_SIZE:-small}"
fi
conn=(--host "$host" --port "$port" --user "$login" --password-file "$pwfile")
"$bin/sampleload" "${conn[@]}" "$dir/paldbDEMO1.sql" "$dir/paldbDEMO2.sql"
for db in paldbDEMO1 paldbDEMO2; do
  "$bin/sampleload" "${conn[@]}" --quiet --check --var DB="$db" "$root/tools/sampledata/check.sql"
done
