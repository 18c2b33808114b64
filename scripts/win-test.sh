#!/usr/bin/env bash
# Runs the tests of the Windows build (build-win/, see scripts/win-build.sh) under wine, headless:
# ctest runs each Windows test program through build-win/wine-run.sh. The wine prefix of the build
# is made on first use; one wine server serves the whole run and is ended after it.
#
# The document tests of the Windows build write their PDF and XLSX files to build-win/documents
# (LUMEO_DOC_OUT) instead of checking them: the readers that check them (poppler-utils, openpyxl)
# are Linux programs. After the wine run, the same tests of the Linux build (build/, or BUILD_DIR)
# check those files in place of their own (LUMEO_DOC_IN); a file the Windows run did not write
# fails its test. Given ctest arguments (a part of the run), the Linux-side check is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
WIN_BUILD_DIR=${WIN_BUILD_DIR:-build-win}
HOST_BUILD_DIR=${BUILD_DIR:-build}
# The Linux test programs that check documents of the Windows build.
DOC_TESTS=(tests/export/export_test tests/export/export_large_test tests/pdf/pdf_test tests/xlsx/xlsx_test)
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
DOCS="$PWD/$WIN_BUILD_DIR/documents"
rm -rf "$DOCS"
mkdir -p "$DOCS"
# Under wine the Unix root is drive Z:.
export LUMEO_DOC_OUT="Z:$DOCS"
status=0
(cd "$WIN_BUILD_DIR" && ctest --output-on-failure -j"${JOBS:-$(nproc)}" --timeout 600 "$@") || status=$?
unset LUMEO_DOC_OUT
if [ $# -eq 0 ]; then
  echo "win-test: checking the documents of the Windows build with the Linux build's tests"
  for t in "${DOC_TESTS[@]}"; do
    prog="$HOST_BUILD_DIR/$t"
    if [ ! -x "$prog" ]; then
      echo "win-test: $prog is missing: build the Linux tree first (scripts/build.sh)" >&2
      status=1
      continue
    fi
    if ! out=$(cd "$HOST_BUILD_DIR" && LUMEO_DOC_IN="$DOCS" "./$t" --gtest_brief=1 2>&1); then
      echo "$out"
      echo "win-test: $t failed over the documents of the Windows build" >&2
      status=1
    fi
  done
fi
exit $status
