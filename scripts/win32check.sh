#!/usr/bin/env bash
# Cross-compiles the Windows layer with mingw-w64 so that it stays buildable for Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f cmake/win32check.cmake ]; then exit 0; fi
BUILD_DIR=${WIN32_BUILD_DIR:-build-win32}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DLUMEO_WIN32_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
fi
cmake --build "$BUILD_DIR" -- -j"$(nproc)"
