#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program in desktop mode.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
exec "$BUILD_DIR/cmd/voralumeo/voralumeo" "$@"
