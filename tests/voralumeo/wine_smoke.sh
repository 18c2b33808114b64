#!/usr/bin/env bash
# Smoke checks of the Windows program under wine, from the Linux side:
#   wine_smoke.sh WINE-RUN VORALUMEO.EXE version|desktop
# version: --version prints its one line, also when started from cmd (the program has no console of
# its own and writes to cmd's), and a flag error its message there. desktop: the desktop mode serves its page and answers
# ping to a Linux client, writes running.url into a per-user folder whose name is not ASCII
# ("José" and a Chinese folder), and a second start only opens a window on the first server.
set -euo pipefail
wine_run=$1 exe=$2 what=$3
# The Windows view of a Linux path: wine's drive Z: is /.
win() { printf 'Z:%s' "${1//\//\\}"; }

case $what in
version)
  out=$("$wine_run" "$exe" --version 2>/dev/null | tr -d '\r')
  [ "$out" = "VORA Lumeo 1.6.0 (build 19) (1.6.0.19)" ] || { echo "unexpected version line: '$out'"; exit 1; }
  echo "version: $out"
  out=$("$wine_run" cmd /c "$(win "$exe") --version" 2>/dev/null | tr -d '\r')
  [ "$out" = "VORA Lumeo 1.6.0 (build 19) (1.6.0.19)" ] || { echo "through cmd: unexpected version line: '$out'"; exit 1; }
  echo "through cmd: $out"
  err=$("$wine_run" cmd /c "$(win "$exe") --port=many" 2>&1 | tr -d '\r' || true)
  case $err in
  *port*) echo "through cmd, a flag error shows" ;;
  *) echo "through cmd: no message for a flag error: '$err'"; exit 1 ;;
  esac
  ;;
desktop)
  tmp=$(mktemp -d /tmp/lumeo-wine-XXXXXX)
  pid=""
  cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$tmp"
  }
  trap cleanup EXIT
  user="$tmp/José/报表"
  mkdir -p "$user" "$tmp/machine"
  # wine sets the profile folders of its own user in every program it starts; cmd hands the
  # program the folders of this check instead.
  in_folders() {
    "$wine_run" cmd /c "set LOCALAPPDATA=$(win "$user")&& set ProgramData=$(win "$tmp/machine")&& $(win "$exe") $*"
  }
  in_folders >"$tmp/first.log" 2>&1 &
  pid=$!
  url_file="$user/VORA Lumeo/running.url"
  for _ in $(seq 1 600); do
    [ -s "$url_file" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the program ended early:"; cat "$tmp/first.log"; exit 1; }
    sleep 0.1
  done
  [ -s "$url_file" ] || { echo "no running.url in the per-user folder after 60 s"; ls -R "$tmp"; cat "$tmp/first.log"; exit 1; }
  url=$(tr -d '\r\n' <"$url_file")
  hostport=${url#http://}
  hostport=${hostport%%/*}
  token=${url##*t=}
  echo "running.url: $url"
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -X POST -H "X-VORA-Token: $token" \
    -H 'Content-Type: application/json' -d '{}' "http://$hostport/api/ping")
  [ "$code" = 200 ] || { echo "ping answered $code"; exit 1; }
  bad=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -X POST -H "X-VORA-Token: wrong" \
    -H 'Content-Type: application/json' -d '{}' "http://$hostport/api/ping")
  [ "$bad" = 403 ] || { echo "ping with a wrong token answered $bad"; exit 1; }
  page=$(curl -s --max-time 10 "http://$hostport/?t=$token")
  grep -qi "<html" <<<"$page" || { echo "the page was not served"; exit 1; }
  grep -q "$token" <<<"$page" || { echo "the page does not carry the token"; exit 1; }
  # One server per Windows user: a second start finds the first and ends with code 0.
  started=$(date +%s)
  in_folders --open help:quick >"$tmp/second.log" 2>&1 || { echo "the second start failed:"; cat "$tmp/second.log"; exit 1; }
  [ "$(tr -d '\r\n' <"$url_file")" = "$url" ] || { echo "the second start replaced running.url"; exit 1; }
  echo "second start ended in $(( $(date +%s) - started )) s"
  # The page says goodbye: the server ends by itself about 20 seconds later and removes running.url.
  curl -s -o /dev/null --max-time 10 -X POST "http://$hostport/api/bye?t=$token" || true
  for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 1; done
  if kill -0 "$pid" 2>/dev/null; then echo "the server did not end within 60 s of bye"; exit 1; fi
  pid=""
  [ ! -e "$url_file" ] || { echo "running.url was left behind"; exit 1; }
  echo "desktop: page, ping and single instance ok"
  ;;
*)
  echo "usage: wine_smoke.sh WINE-RUN EXE version|desktop" >&2
  exit 2
  ;;
esac
