#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration against the stand-in
# SQL Server, API and document tests), again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then builds the Windows programs and runs the Windows tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 600)
./scripts/asan.sh
./scripts/win-build.sh
./scripts/win-test.sh
