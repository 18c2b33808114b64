#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs the
# tests there, so that a read of freed memory, a leak or undefined behaviour fails the test run.
# Tests labelled "noasan" are left out; each says beside its definition why it cannot run there.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEO_SANITIZE=ON >/dev/null
fi
cmake --build "$BUILD_DIR" -- -j"$(nproc)"
# Redzones make every stack frame several times larger; deep but bounded recursion (the stand-in's
# parser refuses nesting past 1000 levels) needs a stack to match.
ulimit -s 65536 2>/dev/null || true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 900 -LE noasan)
