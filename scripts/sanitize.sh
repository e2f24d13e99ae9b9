#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc, leak detection on) and runs it with ctest. Any report fails the run.
#
#   scripts/sanitize.sh        build in build/sanitize, run every test
#
# SANITIZE_BUILD_DIR names another build directory. The plug-ins are loaded
# and unloaded during the tests; the stand-in host checks for leaks before
# each unload, so that a leak in a plug-in is reported with its frames.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${SANITIZE_BUILD_DIR:-build/sanitize}
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DTARN_SANITIZE=address,undefined
cmake --build "$build" -j "$jobs"

# Every finding stops the program that made it (abort_on_error and
# halt_on_error), so the test that ran it fails; leaks are looked for at exit.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:symbolize=1"
if command -v llvm-symbolizer >/dev/null 2>&1; then
  export ASAN_SYMBOLIZER_PATH
  ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi

ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error --timeout 600
