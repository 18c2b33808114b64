#!/usr/bin/env bash
# Builds the Windows programs and the Windows tests into build-win/ (mingw-w64, static, against
# the prefix of scripts/win-prefix.sh, which is built first when it is missing). The Linux build in
# build/ lends its stand-in SQL Server to the Windows tests.
set -euo pipefail
cd "$(dirname "$0")/.."
WIN_BUILD_DIR=${WIN_BUILD_DIR:-build-win}
HOST_BUILD_DIR=${BUILD_DIR:-build}
PREFIX=$(./scripts/win-prefix.sh | tail -1)
cmake -S . -B "$WIN_BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DLUMEO_WIN_PREFIX="$PREFIX" \
  -DLUMEO_HOST_BUILD_DIR="$(cd "$HOST_BUILD_DIR" 2>/dev/null && pwd || echo)" >/dev/null
cmake --build "$WIN_BUILD_DIR" -- -j"${JOBS:-$(nproc)}"
