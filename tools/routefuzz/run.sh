#!/usr/bin/env bash
# The long run of the route table's fuzz test: every mutation of every member of every route, with
# 50 MB texts, on the hosted settings file and on the own database (the test command runs a budget
# of it, two mutations per member in turn and 1 MB texts). Needs a built tree (BUILD_DIR, default
# build); it starts the stand-in SQL Server with the sample companies as the test command does,
# runs the test program and stops the stand-in again. It prints the number of requests and the
# slowest answers of each store.
#   tools/routefuzz/run.sh                      both stores
#   tools/routefuzz/run.sh RouteFuzz.OwnDatabase one of them (a gtest filter)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=$(cd "${BUILD_DIR:-build}" && pwd)
filter=${1:-RouteFuzz.*}
cd "$BUILD_DIR"
ctest --output-on-failure -R '^(sqlstandin_start|sampledata_load)$' -FC 'sqlstandin|sampledata' >/dev/null
trap 'ctest -R "^sqlstandin_stop$" -FS sqlstandin >/dev/null || true' EXIT
LUMEO_FUZZ=long ./tests/server/server_fuzz_test --gtest_filter="$filter"
