#!/usr/bin/env bash
# Builds the whole project three times - a Release build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and quire.dll with its tests cross-built
# for Windows (mingw-w64) - with warnings as errors, and runs every test of
# each through ctest, the Windows ones under Wine. Fails on any failure or
# sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_variant() {
  local name=$1
  shift
  local dir=build/test-$name
  echo "=== $name build"
  cmake -S . -B "$dir" -DQUIRE_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  echo "=== $name tests"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

# The benchmarks are built (not run) here so that they keep compiling.
run_variant release -DCMAKE_BUILD_TYPE=Release -DQUIRE_BUILD_BENCHMARKS=ON
run_variant sanitize -DCMAKE_BUILD_TYPE=Debug -DQUIRE_SANITIZE=ON
run_variant windows -DCMAKE_BUILD_TYPE=Release --toolchain cmake/mingw-w64-x86_64.cmake
echo "=== all three builds passed"
