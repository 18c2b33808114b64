#!/usr/bin/env bash
# Runs the tests of the Windows build (build-win/, see scripts/win-build.sh) under wine, headless:
# ctest runs each Windows test program through build-win/wine-run.sh. The wine prefix of the build
# is made on first use; one wine server serves the whole run and is ended after it.
set -euo pipefail
cd "$(dirname "$0")/.."
WIN_BUILD_DIR=${WIN_BUILD_DIR:-build-win}
[ -x "$WIN_BUILD_DIR/wine-run.sh" ] || { echo "win-test: build the Windows programs first (scripts/win-build.sh)" >&2; exit 1; }
export WINEPREFIX="$PWD/$WIN_BUILD_DIR/wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winebrowser.exe="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "win-test: making the wine prefix $WINEPREFIX"
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
# The first program of a wine session starts wine's own services, which live on and keep the
# standard streams they were given: started here on /dev/null, never on a test's pipe (ctest would
# wait for that pipe to close).
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
(cd "$WIN_BUILD_DIR" && ctest --output-on-failure -j"${JOBS:-$(nproc)}" --timeout 600 "$@")
