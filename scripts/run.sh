#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program in desktop mode.
#
# When no SQL Server is named (LUMEO_SQLSERVER unset), a stand-in SQL Server is started on
# 127.0.0.1 with the two sample companies loaded, and its address, login and password are printed
# for the Connection screen; it stops when the program ends. With LUMEO_SQLSERVER set (for
# example "sqlhost\\KLIP" or "10.0.0.5"), nothing is started and the program connects to that
# server as its users set it up.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}

if [ -z "${LUMEO_SQLSERVER:-}" ]; then
  run="$BUILD_DIR/run"
  mkdir -p "$run"
  tools/sqlstandin/standin start --data "$run/sqlserver" --info "$run/standin.info" >/dev/null
  trap 'tools/sqlstandin/standin stop --info "$run/standin.info" >/dev/null 2>&1 || true' EXIT
  if ! BUILD_DIR="$BUILD_DIR" tools/sampledata/load-sample.sh "$run/sample" --standin "$run/standin.info" \
      >"$run/load.log" 2>&1; then
    cat "$run/load.log" >&2
    exit 1
  fi
  host=$(sed -n 's/^host=//p' "$run/standin.info")
  port=$(sed -n 's/^port=//p' "$run/standin.info")
  login=$(sed -n 's/^login=//p' "$run/standin.info")
  echo "Stand-in SQL Server with the sample companies paldbDEMO1 and paldbDEMO2:"
  echo "  server   $host   port $port"
  echo "  login    $login   (SQL login; the password is in $run/standin.info)"
  echo "It is a SQL administrator: to sign in as a sample Klipboard user (tools/sampledata/README.md),"
  echo "create the read-only reporting login under Setup and connect with that login."
fi

# Where no window can open (no display), the page's address with its access token is the way in.
userdir="${LOCALAPPDATA:+$LOCALAPPDATA/VORA Lumeo}"
userdir="${userdir:-${XDG_STATE_HOME:-$HOME/.local/state}/VORA Lumeo}"
marker=$(mktemp)
(
  for _ in $(seq 100); do
    if [ -f "$userdir/running.url" ] && [ "$userdir/running.url" -nt "$marker" ]; then
      echo "VORA Lumeo is serving its pages at $(cat "$userdir/running.url")"
      break
    fi
    sleep 0.2
  done
  rm -f "$marker"
) &

"$BUILD_DIR/cmd/voralumeo/voralumeo" "$@"
