#!/usr/bin/env bash
# scripts/test.sh [VARIANT...] builds the project in each variant named (all,
# in this order, when none is; CI runs them all) with warnings as errors and
# runs its tests through ctest; fails on any failure or sanitizer report:
#   release    a Release build with the benchmarks built (not run); the
#              codec's tests once more for each other form: AVX2 (the AVX-512
#              one masked), AVX2 with its encoder building masks without pdep
#              (as on AMD processors before Zen 3), and SSE2; each rerun
#              checks that it took the form it names
#   sanitize   AddressSanitizer + UndefinedBehaviorSanitizer (Debug), with the
#              same three reruns of the codec's tests
#   windows    quire.dll and its tests cross-built for 64-bit Windows
#              (mingw-w64), run under Wine
#   windows32  the same for 32-bit Windows, under Wine's 32-bit loader
#   threads    the tests that start threads, under ThreadSanitizer
#   portable   the codec's tests with its portable form (no SSE2, as on ARM)
#   fuzz       every fuzz target run briefly with libFuzzer (clang)
set -euo pipefail
cd "$(dirname "$0")/.."

known=(release sanitize windows windows32 threads portable fuzz)
chosen=("$@")
[[ $# -gt 0 ]] || chosen=("${known[@]}")
is_known() {
  local name
  for name in "${known[@]}"; do
    [[ $1 == "$name" ]] && return 0
  done
  return 1
}
for variant in "${chosen[@]}"; do
  if ! is_known "$variant"; then
    echo "test.sh: unknown variant '$variant'; the variants: ${known[*]}" >&2
    exit 2
  fi
done

bash scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# A variant builds everything, or only the target in $target, and runs every
# test, or only those labelled $label.
run_variant() {
  local name=$1
  shift
  local dir=build/test-$name
  echo "=== $name build"
  cmake -S . -B "$dir" -DQUIRE_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs" ${target:+--target "$target"}
  echo "=== $name tests"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 ${label:+-L "$label"}
}

# The codec's tests (and the fuzz corpus) of variant $1 once more with the
# processor features in $2 masked, which must leave the form $3 (the test
# PcxCodecForm.IsTheOneTheTestCommandExpects fails otherwise; the AVX2 forms
# are expected of a processor with AVX2): the variant's own run took the
# AVX-512 form where the processor has it, and says so where it has not.
run_masked_codec() {
  echo "=== $1 tests of the codec, $2 masked: the $3 form"
  QUIRE_DISABLE_CPU_FEATURES=$2 QUIRE_EXPECT_CODEC_FORM=$3 \
    ctest --test-dir "build/test-$1" -j "$jobs" --output-on-failure --timeout 600 -L codec
}

variant_release() {
  # The benchmarks are built (not run) here so that they keep compiling.
  run_variant release -DCMAKE_BUILD_TYPE=Release -DQUIRE_BUILD_BENCHMARKS=ON
  run_masked_codec release avx512 avx2
  run_masked_codec release fastpdep avx2-shifts
  run_masked_codec release avx2 sse2
}

variant_sanitize() {
  run_variant sanitize -DCMAKE_BUILD_TYPE=Debug -DQUIRE_SANITIZE=ON
  run_masked_codec sanitize avx512 avx2
  run_masked_codec sanitize fastpdep avx2-shifts
  run_masked_codec sanitize avx2 sse2
}

variant_windows() {
  run_variant windows -DCMAKE_BUILD_TYPE=Release --toolchain cmake/mingw-w64-x86_64.cmake
}

variant_windows32() {
  run_variant windows32 -DCMAKE_BUILD_TYPE=Release --toolchain cmake/mingw-w64-i686.cmake
}

variant_threads() {
  target=test_threads label=threads \
    run_variant threads -DCMAKE_BUILD_TYPE=Debug -DQUIRE_SANITIZE_THREAD=ON \
    -DQUIRE_BUILD_TOOLS=OFF -DQUIRE_PYTHON=OFF
}

# The row codec of machine words alone, as machines without SSE2 (ARM) run it.
variant_portable() {
  QUIRE_EXPECT_CODEC_FORM=portable label=codec \
    run_variant portable -DCMAKE_BUILD_TYPE=Release -DQUIRE_PORTABLE_CODEC=ON \
    -DQUIRE_BUILD_TOOLS=OFF -DQUIRE_PYTHON=OFF -DQUIRE_INTEROP_TESTS=OFF
}

variant_fuzz() {
  CC=clang CXX=clang++ target=fuzz_all label=fuzz \
    run_variant fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIRE_SANITIZE=ON \
    -DQUIRE_BUILD_FUZZERS=ON -DQUIRE_INTEROP_TESTS=OFF -DQUIRE_PYTHON=OFF
}

for variant in "${chosen[@]}"; do
  "variant_$variant"
done
echo "=== passed: ${chosen[*]}"
