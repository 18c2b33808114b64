#!/usr/bin/env bash
# Installs the page tests' npm packages into tests/web/node_modules with npm ci from the committed
# package-lock.json; does nothing when they are in place for that lock file.
set -euo pipefail
cd "$(dirname "$0")"
exec 9>.npm-ci.lock
flock 9
if [ -f node_modules/.lumeo-lock ] && cmp -s package-lock.json node_modules/.lumeo-lock; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json node_modules/.lumeo-lock
